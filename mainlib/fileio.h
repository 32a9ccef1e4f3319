// The main library's one file-I/O helper: whole files read and written,
// folders made, paths tested. Each caller passes its own limit and keeps its
// own rule beside it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// The exports take ordinary Windows paths of at most this many characters;
// longer ones get the failure value of the export they are given to.
constexpr size_t kMaxPathChars = 259;

// True when the path is not NULL, not empty and not longer than kMaxPathChars.
bool PathUsable(const wchar_t* path);

// True when something (file or folder) is at the path; false for NULL or "".
bool PathExists(const wchar_t* path);

// True when a folder, or something that is not a folder, is at the path.
bool IsFolder(const wchar_t* path);
bool IsFile(const wchar_t* path);

// The folder of a path, up to and with its last '\'; empty without one.
std::wstring FolderOfPath(const std::wstring& path);

// tvr_filefind's answer: a usable path at which something exists.
inline bool UsablePathExists(const wchar_t* path) { return PathUsable(path) && PathExists(path); }

// The file's bytes, read whole; shareMode 0 reads without sharing. False
// (and nothing in bytes) when it cannot be opened or read whole, when memory
// runs out, or when it is larger than maxBytes.
bool ReadWholeFile(const wchar_t* path, DWORD shareMode, uint64_t maxBytes, std::string& bytes);
bool ReadWholeFile(const wchar_t* path, DWORD shareMode, uint64_t maxBytes, std::vector<uint8_t>& bytes);

// Up to n bytes from the start of the file (fewer when it is shorter) into
// out, their count in *got; false when it cannot be opened or read.
bool ReadFileStart(const wchar_t* path, DWORD shareMode, uint8_t* out, size_t n, size_t* got);

// Writes every byte through an open handle; true for none.
bool WriteAll(HANDLE h, const void* data, size_t n);
inline bool WriteAll(HANDLE h, const std::string& bytes) { return WriteAll(h, bytes.data(), bytes.size()); }

// A file written under a temporary name in its target's folder that takes
// the target's place only when Commit is called: a full disk, a failed
// encoding or a crash half-way never leaves a partial file where the user's
// file was. A replacement neither committed nor handed on is closed and
// deleted when it goes, and the target stays exactly as it was.
class FileReplacement {
public:
    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement() { Abandon(); }

    // Opens a new, empty temporary file beside the target (no sharing).
    // False, with the system error in *error, when the target is a folder
    // or read-only (neither is ever replaced), or when the file cannot be
    // made in the target's folder.
    bool Open(const std::wstring& target, DWORD* error = nullptr);

    // The open temporary file, for writing.
    HANDLE Handle() const { return m_file; }

    // Closes the temporary file and moves it onto the target. With
    // keepAttributes, a target that existed keeps its hidden, system and
    // archive attributes. False (with the error) when the close or the move
    // fails; the temporary file is gone then and the target untouched.
    bool Commit(DWORD* error = nullptr, bool keepAttributes = true);

    // Closes and deletes the temporary file; the target is left alone.
    void Abandon();

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::wstring m_target;
    std::wstring m_temporary;
    DWORD m_targetAttributes = INVALID_FILE_ATTRIBUTES;
};

// Writes all bytes as the file's whole content through a FileReplacement:
// the target is replaced only once every byte is written and the file
// closed. False with the system error in *error when any step fails; the
// target is then as it was.
bool WriteWholeFile(const std::wstring& path, const uint8_t* data, size_t n, DWORD* error = nullptr);

// Makes sure the path exists as a folder, creating every missing parent;
// true when it is a folder afterwards. A missing path without any backslash
// (a relative name, a drive that is not there) is refused.
bool CreateDirectoryTree(const wchar_t* path);

// tvr_createfolder's rule: a usable path that exists (whatever it is) is
// fine, a missing one is made with its parents.
bool EnsureFolder(const wchar_t* path);

// The folder of a file's path (up to its last '\'), made as EnsureFolder
// makes it; false for a path without any backslash.
bool MakeFolderOf(const std::wstring& path);

// Creates root + folders and each folder above it below root ('\' or '/'
// between names), leaving out paths of 260 characters or more and ignoring
// every failure: an extraction goes on, and the write of the file itself
// reports a folder that is missing.
void MakeFolderChain(const std::wstring& root, const std::wstring& folders);

}  // namespace kb
