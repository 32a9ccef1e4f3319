// The archive handle functions over files: the writer (ZipCreate,
// ZipAddFile, ZipClose) and the reader (UnzipOpen, UnzipGetItem,
// UnzipClose, ExtractItem), and the archive wrappers the exports use.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// 1 = reader, 2 = writer; the host never sees it.
struct ZipHandle {
    int32_t kind;
    void* object;
};

// One entry as the reader describes it, times in UTC.
struct ZipItemInfo {
    int32_t index;
    wchar_t name[260];
    uint32_t attributes;
    FILETIME lastAccess;
    FILETIME creation;
    FILETIME lastWrite;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
};

ZipHandle* ZipCreate(const wchar_t* path, const char* password);
uint32_t ZipAddFile(ZipHandle* h, const wchar_t* name, const wchar_t* source);
// ZipAddFile for each source under the name of the same index, in their
// order, up to the first failure (whose code it returns); the next sources
// are opened and read on a worker thread while the current one is
// compressed, the archive's bytes and the codes the same as one call each.
uint32_t ZipAddFiles(ZipHandle* h, const std::vector<std::wstring>& names, const std::vector<std::wstring>& sources);
uint32_t ZipClose(ZipHandle* h);
// Closes a writer without putting its archive in place: the file that was
// at the archive's path, if any, stays as it was.
uint32_t ZipDiscard(ZipHandle* h);

ZipHandle* UnzipOpen(const wchar_t* path, const char* password, const wchar_t* root);
uint32_t UnzipGetItem(ZipHandle* h, int index, ZipItemInfo* info);
uint32_t UnzipExtractItem(ZipHandle* h, int index, const wchar_t* target);
// Before a whole archive is extracted: 0x700 when two entries' data
// overlap (or an entry's local header cannot be read), else 0.
uint32_t UnzipCheckEntries(ZipHandle* h);
uint32_t UnzipClose(ZipHandle* h);

// Last results (process-wide, for diagnosis only).
uint32_t ZipWriterLastError();
uint32_t ZipReaderLastError();

// Unix time from a UTC file time, clamped to 1970..2037 with the time of
// day kept; and back (false for times before 1970).
uint32_t FileTimeToUnixTime(const FILETIME& utc);
bool UnixTimeToFileTime(uint32_t seconds, FILETIME& utc);
// DOS date (high half) and time of a UTC file time as local wall-clock time
// at that instant; times before 1980 are 1980-01-01 00:00.
uint32_t FileTimeToDos(const FILETIME& utc);
bool DosToFileTime(uint32_t dos, FILETIME& utc);

// Archive wrappers (false on the first failed step; files written so far
// stay).
bool ZipFile(const std::wstring& source, const std::wstring& archive, const wchar_t* password);
bool ZipFiles(const std::wstring& archive, const wchar_t* password, const std::vector<std::wstring>& sources);
bool UnzipAll(const std::wstring& archive, const std::wstring& folder, const wchar_t* password);

}  // namespace kb
