#include "fileio.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>

namespace kb {

namespace {

template <typename Bytes>
bool ReadInto(const wchar_t* path, DWORD shareMode, uint64_t maxBytes, Bytes& bytes) {
    bytes.clear();
    if (!path || !*path) return false;
    HANDLE f = ::CreateFileW(path, GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(f, &size) && size.QuadPart >= 0 && uint64_t(size.QuadPart) <= maxBytes &&
        uint64_t(size.QuadPart) <= SIZE_MAX) {
        try {
            bytes.resize(size_t(size.QuadPart));
            size_t at = 0;
            ok = true;
            while (at < bytes.size()) {
                DWORD got = 0;
                // ReadFile takes a 32-bit count, so a file is read in pieces of at most 1 GiB: 2.5
                // GiB needs at least three reads. A read of zero bytes before the expected end, as
                // when the file shrank meanwhile, counts as failure.
                DWORD want = DWORD(std::min<size_t>(bytes.size() - at, 1u << 30));
                if (!::ReadFile(f, &bytes[at], want, &got, nullptr) || got == 0) {
                    ok = false;
                    break;
                }
                at += got;
            }
        } catch (const std::exception&) {   // out of memory, or longer than a string can be
            ok = false;
        }
    }
    ::CloseHandle(f);
    // Swapping with an empty container gives the memory back as well, which clear() need not do.
    if (!ok) Bytes().swap(bytes);
    return ok;
}

}  // namespace

bool PathUsable(const wchar_t* path) { return path && *path && wcslen(path) <= kMaxPathChars; }

bool PathExists(const wchar_t* path) {
    return path && *path && ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const wchar_t* path) {
    DWORD a = ::GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const wchar_t* path) {
    DWORD a = ::GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring FolderOfPath(const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

bool ReadWholeFile(const wchar_t* path, DWORD shareMode, uint64_t maxBytes, std::string& bytes) {
    return ReadInto(path, shareMode, maxBytes, bytes);
}

bool ReadWholeFile(const wchar_t* path, DWORD shareMode, uint64_t maxBytes, std::vector<uint8_t>& bytes) {
    return ReadInto(path, shareMode, maxBytes, bytes);
}

bool ReadFileStart(const wchar_t* path, DWORD shareMode, uint8_t* out, size_t n, size_t* got) {
    *got = 0;
    if (!path || !*path || !out) return false;
    HANDLE f = ::CreateFileW(path, GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    while (ok && *got < n) {
        DWORD read = 0;
        DWORD want = DWORD(std::min<size_t>(n - *got, 1u << 20));
        ok = ::ReadFile(f, out + *got, want, &read, nullptr) != FALSE;
        if (!ok || read == 0) break;
        *got += read;
    }
    ::CloseHandle(f);
    return ok;
}

bool WriteAll(HANDLE h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t at = 0;
    while (at < n) {
        DWORD done = 0;
        DWORD want = DWORD(std::min<size_t>(n - at, 1u << 24));
        // A piece written short counts as failure and is not resumed; 40 MiB goes out as 16, 16
        // and 8.
        if (!::WriteFile(h, p + at, want, &done, nullptr) || done != want) return false;
        at += done;
    }
    return true;
}

namespace {

// The folder part of a path (up to and with its last separator of either
// kind, or a drive's "X:"); empty for a bare name.
std::wstring FolderPartOf(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    if (cut != std::wstring::npos) return path.substr(0, cut + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return std::wstring();
}

// A temporary path in the extended form when it would pass the ordinary
// limit of 259 characters (a short target name beside a long folder): the
// full path is asked of the system at its own length, never into a buffer
// of fixed size. Paths already in the extended form, and relative ones the
// system cannot complete, are kept as they are.
std::wstring WithinPathLimit(const std::wstring& path) {
    if (path.size() < MAX_PATH || path.compare(0, 4, L"\\\\?\\") == 0) return path;
    DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring full(need, L'\0');
    DWORD got = ::GetFullPathNameW(path.c_str(), need, &full[0], nullptr);
    if (got == 0 || got >= need) return path;
    full.resize(got);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return path;
}

// Spreads the temporary names of one process over the name space so that
// two writers (or two processes) rarely meet; a meeting is retried.
volatile LONG g_temporaryCounter = 0;

}  // namespace

bool FileReplacement::Open(const std::wstring& target, DWORD* error) {
    Abandon();
    DWORD failure = ERROR_SUCCESS;
    const DWORD attributes = target.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(target.c_str());
    if (target.empty()) {
        failure = ERROR_INVALID_NAME;
    } else if (attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        // What creating over them does on Windows; Wine would truncate a
        // read-only file.
        failure = ERROR_ACCESS_DENIED;
    } else {
        const std::wstring folder = FolderPartOf(target);
        const DWORD process = ::GetCurrentProcessId();
        for (int attempt = 0; attempt < 64; ++attempt) {
            const DWORD mix = process * 2654435761u ^ DWORD(::InterlockedIncrement(&g_temporaryCounter)) * 40503u ^
                              ::GetTickCount() * DWORD(attempt + 1);
            std::wstring name = L"~kb";
            for (int shift = 28; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(mix >> shift) & 15];
            name += L".tmp";
            const std::wstring temporary = WithinPathLimit(folder + name);
            HANDLE f = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
            if (f != INVALID_HANDLE_VALUE) {
                m_file = f;
                m_target = target;
                m_temporary = temporary;
                m_targetAttributes = attributes;
                return true;
            }
            failure = ::GetLastError();
            if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (error) *error = failure;
    return false;
}

bool FileReplacement::Commit(DWORD* error, bool keepAttributes) {
    if (m_file == INVALID_HANDLE_VALUE) {
        if (error) *error = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD failure = ERROR_SUCCESS;
    const BOOL closed = ::CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    if (!closed)
        failure = ::GetLastError();
    else if (!::MoveFileExW(m_temporary.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING))
        failure = ::GetLastError();
    if (failure != ERROR_SUCCESS) {
        ::DeleteFileW(m_temporary.c_str());
        m_temporary.clear();
        if (error) *error = failure;
        return false;
    }
    m_temporary.clear();
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    if (keepAttributes && m_targetAttributes != INVALID_FILE_ATTRIBUTES && (m_targetAttributes & kept))
        ::SetFileAttributesW(m_target.c_str(), m_targetAttributes & kept);
    return true;
}

void FileReplacement::Abandon() {
    if (m_file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
    if (!m_temporary.empty()) {
        ::DeleteFileW(m_temporary.c_str());
        m_temporary.clear();
    }
}

bool WriteWholeFile(const std::wstring& path, const uint8_t* data, size_t n, DWORD* error) {
    FileReplacement file;
    if (!file.Open(path, error)) return false;
    if (!WriteAll(file.Handle(), data, n)) {
        // A write that stops short without an error is a full disk.
        const DWORD failure = ::GetLastError();
        if (error) *error = failure != ERROR_SUCCESS ? failure : ERROR_DISK_FULL;
        return false;   // the replacement deletes its temporary file
    }
    return file.Commit(error);
}

bool CreateDirectoryTree(const wchar_t* path) {
    if (!PathUsable(path)) return false;
    if (PathExists(path)) return IsFolder(path);
    std::wstring p(path);
    size_t cut = p.rfind(L'\\');
    // A missing path without a backslash cannot be anchored anywhere: refuse
    // it instead of answering that a folder exists.
    if (cut == std::wstring::npos) return false;
    std::wstring parent = p.substr(0, cut);
    // Each call drops the last name, so for C:\a\b\c with only C:\a present the recursion stops
    // there, and b and then c are made on the way back.
    if (!parent.empty() && !CreateDirectoryTree(parent.c_str())) return false;
    // A trailing backslash makes the path and its parent the same folder.
    if (PathExists(path)) return IsFolder(path);
    return ::CreateDirectoryW(path, nullptr) != FALSE;
}

bool EnsureFolder(const wchar_t* path) {
    if (!PathUsable(path)) return false;
    if (PathExists(path)) return true;
    return CreateDirectoryTree(path);
}

bool MakeFolderOf(const std::wstring& path) {
    const std::wstring folder = FolderOfPath(path);
    return !folder.empty() && EnsureFolder(folder.c_str());
}

void MakeFolderChain(const std::wstring& root, const std::wstring& folders) {
    if (folders.empty()) return;
    size_t cut = folders.find_last_of(L"\\/");
    if (cut != std::wstring::npos) MakeFolderChain(root, folders.substr(0, cut));
    std::wstring full = root + folders;
    if (full.size() >= 260) return;
    ::CreateDirectoryW(full.c_str(), nullptr);
}

}  // namespace kb
