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
        if (!::WriteFile(h, p + at, want, &done, nullptr) || done != want) return false;
        at += done;
    }
    return true;
}

bool WriteWholeFile(const std::wstring& path, const uint8_t* data, size_t n, DWORD* error) {
    HANDLE f = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        if (error) *error = ::GetLastError();
        return false;
    }
    bool ok = WriteAll(f, data, n);
    if (!ok && error) *error = ::GetLastError();
    if (!::CloseHandle(f) && ok) {
        ok = false;
        if (error) *error = ::GetLastError();
    }
    return ok;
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
