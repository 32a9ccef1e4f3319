// File and folder services shared inside the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fileio.h"

namespace kb {

// Deletes everything under the folder and, when depth > 0, the folder
// itself; 0 when the folder was listed, -1 when the listing failed. Links
// and junctions are removed themselves, never followed.
int DeleteFolderTree(const wchar_t* path, int depth);

// "a.b.c.d" from the file's version resource; empty when there is none.
std::wstring GetFileVersionString(const wchar_t* path);

// The record tvr_getfilestate returns, read by the host at fixed offsets.
#pragma pack(push, 1)
struct FileStateRecord {
    wchar_t creationStamp[15];
    wchar_t lastWriteStamp[15];
    wchar_t lastAccessStamp[15];
    wchar_t path[261];
    wchar_t folder[261];
    wchar_t fileName[261];
    wchar_t baseName[261];
    wchar_t extension[261];
    wchar_t version[261];
    uint8_t padding[2];
    int32_t size;
    uint8_t readOnly;
    uint8_t hidden;
    uint8_t system;
    uint8_t directory;
};
#pragma pack(pop)
static_assert(sizeof(FileStateRecord) == 3232, "FileStateRecord is 3232 bytes");
static_assert(offsetof(FileStateRecord, path) == 90, "path at 90");
static_assert(offsetof(FileStateRecord, version) == 2700, "version at 2700");
static_assert(offsetof(FileStateRecord, size) == 3224, "size at 3224");
static_assert(offsetof(FileStateRecord, directory) == 3231, "directory at 3231");

// The record tvr_getfilestate returns for the path (stamps in UTC or local
// time); false when the path is not usable or names nothing.
bool ReadFileState(const wchar_t* path, bool utc, FileStateRecord& rec);

}  // namespace kb
