#include "docfiles.h"

#include "kelmobrowser.h"

namespace kb {

bool PathExists(const wchar_t* path) {
    return path && *path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool ReadWholeFile(const wchar_t* path, DWORD shareMode, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!path || !*path) return false;
    HANDLE f = CreateFileW(path, GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    LARGE_INTEGER size;
    if (GetFileSizeEx(f, &size) && uint64_t(size.QuadPart) <= kMaxWholeFileBytes) {
        try {
            bytes.resize(size_t(size.QuadPart));
            size_t at = 0;
            ok = true;
            while (at < bytes.size()) {
                DWORD got = 0;
                if (!ReadFile(f, bytes.data() + at, DWORD(bytes.size() - at), &got, nullptr) || got == 0) {
                    ok = false;
                    break;
                }
                at += got;
            }
        } catch (...) {
            ok = false;
        }
    }
    CloseHandle(f);
    if (!ok) bytes.clear();
    return ok;
}

bool WriteWholeFile(const std::wstring& path, const uint8_t* data, size_t n, DWORD* error) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return false;
    }
    bool ok = true;
    size_t at = 0;
    while (ok && at < n) {
        DWORD done = 0;
        DWORD want = DWORD(std::min<size_t>(n - at, 1u << 24));
        ok = WriteFile(f, data + at, want, &done, nullptr) && done == want;
        at += done;
    }
    if (!ok && error) *error = GetLastError();
    if (!CloseHandle(f) && ok) {
        ok = false;
        if (error) *error = GetLastError();
    }
    return ok;
}

bool WriteTargetWithFolder(const std::wstring& target, const uint8_t* data, size_t n) {
    size_t cut = target.rfind(L'\\');
    std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
    if (!tvr_createfolder(folder.c_str())) return false;
    return WriteWholeFile(target, data, n);
}

void ReportFileError(const std::wstring& path, DWORD error) {
    wchar_t* sys = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&sys), 0, nullptr);
    std::wstring text = sys ? std::wstring(sys) : std::wstring(L"A file error occurred.");
    if (sys) LocalFree(sys);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    text += L"\n" + path;
    MessageBoxW(GetActiveWindow(), text.c_str(), L"KelmoBrowser", MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace kb
