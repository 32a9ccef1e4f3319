/*
 * Supplies the file-system and byte-level steps of log writing. A setting is first resolved to a
 * folder, whose chain is then created from the top down. The mark belongs at the start of a new
 * file, before any lines, and must use the same encoding and inversion as they do. Dates become
 * plain numbers, so that finding old files is an integer comparison.
 */
#include "logfile.h"

#include <cwchar>

#include "classlib/module.h"

namespace kb {

namespace {

bool MakeOneFolder(const std::wstring& path, ExistingFolder rule) {
    if (path.empty()) return true;
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    if (rule == ExistingFolder::kAlreadyExists) return ::GetLastError() == ERROR_ALREADY_EXISTS;
    // Creation also fails for folders that exist or may not be created, so the path itself is
    // asked whether it is a folder.
    DWORD attrs = ::GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::wstring LogFolderFromSetting(const wchar_t* setting) {
    const wchar_t* s = setting ? setting : L"";
    if (wcsstr(s, L":\\")) return s;
    return classlib::HostExeFolder().str() + s;
}

bool MakeLogFolderChain(const std::wstring& folder, ExistingFolder rule) {
    if (folder.size() > kMaxLogPath) return false;
    size_t first = folder.find(L'\\');
    if (first != std::wstring::npos) {
        // The search starts after the first backslash, so the drive alone is never created:
        // "C:\a\b" makes "C:\a" here and the full path below.
        for (size_t i = folder.find(L'\\', first + 1); i != std::wstring::npos; i = folder.find(L'\\', i + 1)) {
            if (!MakeOneFolder(folder.substr(0, i), rule)) return false;
        }
    }
    return MakeOneFolder(folder, rule);
}

size_t LogFileMark(bool utf8, bool inverted, unsigned char out[3]) {
    static const unsigned char kUtf8[] = {0xEF, 0xBB, 0xBF};
    static const unsigned char kUtf16[] = {0xFF, 0xFE};
    const unsigned char* mark = utf8 ? kUtf8 : kUtf16;
    size_t size = utf8 ? sizeof kUtf8 : sizeof kUtf16;
    for (size_t i = 0; i < size; ++i) out[i] = inverted ? static_cast<unsigned char>(~mark[i]) : mark[i];
    return size;
}

void InvertBytes(unsigned char* dst, const void* src, size_t size) {
    const unsigned char* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < size; ++i) dst[i] = static_cast<unsigned char>(~s[i]);
}

void WriteLogBytes(FILE* file, const void* data, size_t size, bool inverted) {
    if (!file || size == 0) return;
    if (!inverted) {
        fwrite(data, 1, size, file);
        return;
    }
    // Inverting piecewise through a stack buffer leaves the caller's data unchanged and needs no
    // heap, whatever the size.
    unsigned char chunk[2048];
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        size_t n = size < sizeof chunk ? size : sizeof chunk;
        InvertBytes(chunk, p, n);
        fwrite(chunk, 1, n, file);
        p += n;
        size -= n;
    }
}

void WriteLogMark(FILE* file, bool utf8, bool inverted) {
    unsigned char mark[3];
    size_t size = LogFileMark(utf8, inverted, mark);
    if (inverted) {
        for (size_t i = 0; i < size; ++i) fputc(mark[i], file);
    } else {
        fwrite(mark, 1, size, file);
    }
}

// Year, month and day in this order make numeric order match date order: 5 March 2024 gives
// 20240305.
long LogDateNumber(const SYSTEMTIME& t) { return t.wYear * 10000L + t.wMonth * 100L + t.wDay; }

long LogDateCutoff(const SYSTEMTIME& now, int keepDays) {
    FILETIME ft;
    if (!::SystemTimeToFileTime(&now, &ft)) return -1;
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    // FILETIME counts units of 100 nanoseconds, 10000000 to the second. Subtracting there handles
    // month ends: 3 days before 2 March 2023 gives 20230227.
    t.QuadPart -= static_cast<ULONGLONG>(keepDays) * 24ULL * 3600ULL * 10000000ULL;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    SYSTEMTIME cut;
    if (!::FileTimeToSystemTime(&ft, &cut)) return -1;
    return LogDateNumber(cut);
}

}  // namespace kb
