// The ZIP archive reader over a random-access byte source: end-record
// search (self-extractor prefixes allowed), the central directory walk,
// entry descriptions, and entry data through zlib's raw inflate with the
// traditional decryption and a CRC-32 check.
#pragma once

#include "zipcrc.h"
#include "zipformat.h"

#include <memory>
#include <string>
#include <vector>

struct z_stream_s;

namespace kb {

// Inner codes between the reader's steps.
enum : int {
    kInnerOk = 0,
    kInnerIo = -1,
    kInnerParam = -102,
    kInnerBadArchive = -103,
    kInnerNoMemory = -104,
    kInnerCrc = -105,
    kInnerPassword = -106,
};

// One entry, as far as the archive tells it; the platform turns the times
// into its own form.
struct ZipEntryInfo {
    int32_t index = 0;
    std::string name;                  // at most 259 bytes of the stored name
    bool utf8Name = false;             // the language-encoding flag (bit 11): the name is UTF-8
    uint32_t windowsAttributes = 0;
    uint32_t dosDateTime = 0;
    uint32_t utFlags = 0;              // which extended times were found: 1 write, 2 access, 4 create
    uint32_t utModify = 0, utAccess = 0, utCreate = 0;
    uint32_t compressedSize = 0, uncompressedSize = 0;
};

// Windows attributes from an entry's external attributes.
uint32_t WindowsAttributesFromExternal(uint32_t external);

class ZipArchiveReader {
public:
    ZipArchiveReader();
    ~ZipArchiveReader();

    // Finds the end record and positions on the first entry; an inner code.
    int Open(ZipByteSource* source);
    uint32_t EntryCount() const { return m_count; }

    // Describes an entry (index -1: the count in `index`); a result code.
    uint32_t GetItem(int index, ZipEntryInfo& info);

    // Whether the entries' local spans (header, name, extra field and
    // compressed data) are apart: entries that share data would expand the
    // same bytes again and again. An inner code, -103 for an overlap.
    int CheckEntrySpans();

    // Entry data: open, read pieces until the end flag, close (which checks
    // the CRC-32). Inner codes.
    int OpenItem(int index, const char* password);
    int ReadItem(uint8_t* buffer, uint32_t count, bool& end);
    int CloseItem();

private:
    struct Central {
        uint16_t versionMadeBy, versionNeeded, flags, method;
        uint32_t dosDateTime, crc, compressedSize, uncompressedSize;
        uint16_t nameLength, extraLength, commentLength, diskStart, internalAttributes;
        uint32_t externalAttributes, localHeaderOffset;
        std::string name;
    };
    struct Stream;

    int ReadCentralHeader(bool withName);
    int GoToFirstItem();
    int WalkTo(uint32_t n);
    int CheckLocalHeader(uint64_t& extraPos, uint32_t& extraLen);
    void DropStream();

    ZipByteSource* m_src = nullptr;
    uint32_t m_count = 0;
    uint32_t m_current = 0;
    uint64_t m_headerPos = 0;
    bool m_currentValid = false;
    uint64_t m_prefix = 0;
    uint64_t m_endPos = 0;
    uint32_t m_cdSize = 0, m_cdOffset = 0;
    Central m_c{};
    std::unique_ptr<Stream> m_stream;
    int m_cachedIndex = -1;
    ZipEntryInfo m_cached;
};

}  // namespace kb
