// Whole-file reads and writes shared by the base64 and compression exports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fileio.h"

namespace kb {

// Largest file the exports take into memory (they work on whole files in a
// 32-bit process); larger ones, and files of 4 GiB or more, are refused.
constexpr uint64_t kMaxWholeFileBytes = 512ull * 1024 * 1024;

// The file's bytes, up to kMaxWholeFileBytes; shareMode 0 reads without
// sharing. False when it cannot be opened or read whole, or is too large.
inline bool ReadWholeFile(const wchar_t* path, DWORD shareMode, std::vector<uint8_t>& bytes) {
    return ReadWholeFile(path, shareMode, kMaxWholeFileBytes, bytes);
}

// The save step of the base64 exports: the target's folder (up to its last
// '\') is made first and must be made; then the bytes as the whole file.
bool WriteTargetWithFolder(const std::wstring& target, const uint8_t* data, size_t n);

// The class library's report of a file error: a message box with the
// system's text for the error and the file's name.
void ReportFileError(const std::wstring& path, DWORD error);

}  // namespace kb
