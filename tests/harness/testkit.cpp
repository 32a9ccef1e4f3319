/*
 * Gives the tests their Windows plumbing: loading a library and checking its exports, converting
 * text, reading and writing files, pumping messages and making throwaway folders. Text is UTF-16
 * towards Windows and UTF-8 in byte strings, with Widen and Narrow as the bridge that the
 * environment and fixture helpers build on. Export lookups report trouble as test failures, while
 * the file helpers answer with an empty or false result. The one piece of shared state is the
 * atomic counter that numbers the temporary folders.
 */
#include "testkit.h"

#include "export_table.h"

#include <cstring>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace kbtest {

HMODULE LoadLibraryByName(const wchar_t* name) { return ::LoadLibraryW(name); }

FARPROC ResolveExport(HMODULE lib, const char* name, unsigned ordinal) {
    if (!lib) {
        ADD_FAILURE() << "library not loaded";
        return nullptr;
    }
    FARPROC byName = ::GetProcAddress(lib, name);
    // An ordinal travels as a pointer whose high bits are zero, which is how GetProcAddress tells
    // it from a name.
    FARPROC byOrdinal = ::GetProcAddress(lib, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
    // These checks do not stop the test, so a caller can still get null back after a failure.
    EXPECT_NE(byName, nullptr) << name << " not exported by name";
    EXPECT_EQ(byName, byOrdinal) << name << " is not at ordinal " << ordinal;
    return byName;
}

// Searches the tables of all libraries in order and the first match wins. The 0 for an unknown
// name also tells DriverExport to skip the lookup by ordinal.
unsigned FixedOrdinal(const char* name) {
    for (const auto& library : FixedExportTable())
        for (const auto& entry : library.exports)
            if (std::strcmp(entry.name, name) == 0) return entry.ordinal;
    ADD_FAILURE() << name << " is not in the fixed export table";
    return 0;
}

std::wstring Widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    // The length is passed explicitly, so NULs inside the text survive and n counts no terminator.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string Narrow(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::string ReadFileBytes(const std::wstring& path) {
    // Sharing everything lets a test read a file that another handle still has open for writing,
    // such as a live log.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives the same empty result as an empty one; Exists tells them
    // apart.
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    ::CloseHandle(h);
    return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    // Empty bytes need no write: CREATE_ALWAYS has already left an empty file.
    bool ok = bytes.empty() || (::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                                put == bytes.size());
    ::CloseHandle(h);
    return ok;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
    DWORD a = ::GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::set<std::wstring> FilesIn(const std::wstring& folder) {
    std::set<std::wstring> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") out.insert(n);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return out;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::wstring EnvPath(const char* name) {
    std::wstring w = Widen(Env(name));
    // A Unix path from ctest: reach it through Wine's Z: drive.
    if (!w.empty() && w[0] == L'/') {
        // For example, /tmp/fx becomes Z:\tmp\fx.
        for (auto& c : w) if (c == L'/') c = L'\\';
        w = L"Z:" + w;
    }
    return w;
}

std::wstring FixtureDir() {
    std::wstring w = EnvPath("KB_FIXTURES");
    if (w.empty()) return L"";
    if (w.back() != L'\\') w += L'\\';
    return w;
}

std::vector<std::vector<std::string>> ReadFixtureRows(const char* name, char sep) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(Narrow(FixtureDir()) + name);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, sep)) f.push_back(field);
        // getline yields no field after a final separator, so it is added here: with ';', "a;b;"
        // gives three fields, the last empty. Blank lines give no row.
        if (!line.empty() && line.back() == sep) f.push_back("");
        if (!f.empty()) rows.push_back(f);
    }
    return rows;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    // Takes whole pairs only: "4a4" gives the single byte 0x4A and the odd digit is dropped. A
    // pair that does not start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    while (!done()) {
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
        if (::GetTickCount() - start > timeoutMs) return false;
        // One message at a time, asking done() after each: a queue that
        // never runs dry (windows repainting all the time) cannot hold the
        // answer back.
        MSG msg;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            // The wait below is reached only with an empty queue, and lasts at most 10 ms so that
            // a condition no message announces is noticed too.
            continue;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            std::wstring full = path + L"\\" + n;
            ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link to a folder is not descended into, so its target's contents stay; DeleteFileW
            // refuses it and RemoveDirectoryW removes just the link.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveTree(full);
            else if (!::DeleteFileW(full.c_str()))
                ::RemoveDirectoryW(full.c_str());
        } while (::FindNextFileW(h, &fd));
        ::FindClose(h);
    }
    ::RemoveDirectoryW(path.c_str());
}

namespace {
std::atomic<int> g_tempCounter{0};
}

TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    std::wstring b = base;
    if (!b.empty() && b.back() == L'\\') b.pop_back();
    for (;;) {
        m_path = b + L"\\kbt" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(++g_tempCounter);
        // Creation fails on a name already taken, perhaps left by an earlier process with the same
        // id, and the next number is tried.
        if (::CreateDirectoryW(m_path.c_str(), nullptr)) break;
    }
}

TempDir::~TempDir() { RemoveTree(m_path); }

}  // namespace kbtest
