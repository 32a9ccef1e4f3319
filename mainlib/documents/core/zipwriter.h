// The ZIP archive writer: local entries one at a time, each deflated with
// our own compressor or stored, optionally under the traditional
// encryption, then the central directory and the end record.
#pragma once

#include "deflate.h"
#include "zipcrc.h"
#include "zipformat.h"

#include <memory>
#include <string>
#include <vector>

namespace kb {

// What the platform learned about a source before it is read.
struct ZipSourceInfo {
    uint32_t externalAttributes = 0x80000000u;
    int64_t size = -1;            // -1: no size known (not a disk file)
    uint32_t unixModify = 0, unixAccess = 0, unixCreate = 0;
    uint32_t dosDateTime = 0;     // date in the high half
};

// The raw deflate stream of a whole source made ahead of its turn (on
// another thread), with the source's CRC and length: the writer takes it
// in place of compressing the source when the entry is deflated.
struct ZipDeflated {
    std::vector<uint8_t> bytes;
    uint32_t crc = 0;
    uint64_t inBytes = 0;
};

// Compresses `size` bytes into `out` as the writer would; false when the
// compressor fails (the writer then compresses the source itself).
bool DeflateAhead(const uint8_t* data, size_t size, ZipDeflated& out, DeflateWorkspace* workspace);

// Fills the buffer with unpredictable bytes; false when it cannot.
using RandomBytesFn = bool (*)(uint8_t* buffer, size_t count);

struct ZipEntryRecord {
    uint16_t versionMadeBy = 0x0B17, versionNeeded = 20, flags = 0, method = 0;
    uint32_t dosDateTime = 0, crc = 0, compressedSize = 0, uncompressedSize = 0;
    uint16_t localFlags = 0;
    uint32_t externalAttributes = 0, localHeaderOffset = 0;
    std::string name;
    uint8_t localExtra[17];
    uint8_t centralExtra[9];
};

class ZipWriter {
public:
    ZipWriter(ZipSink* out, const char* password, RandomBytesFn random);
    ~ZipWriter();

    // Appends one entry named `name` (code-page bytes, already '/' separated) with
    // the bytes of `source`.
    // `ahead`, when given, is the deflate stream of the same bytes.
    uint32_t Add(const std::string& name, ZipInput* source, const ZipSourceInfo& info,
                 const ZipDeflated* ahead = nullptr);
    // Central directory and end record.
    uint32_t Finish();

    uint32_t StickyError() const { return m_sticky; }
    size_t EntryCount() const { return m_entries.size(); }

    // True when the name's suffix asks for storing (already compressed).
    static bool IsStoredSuffix(const std::string& name);

    // For tests of the size limits: pretend this many bytes came before.
    void SetBytesWrittenForTest(uint64_t n) { m_written = n; }

private:
    friend unsigned DeflateWriteThunk(void*, const uint8_t*, unsigned);
    friend int DeflateReadThunk(void*, uint8_t*, unsigned);

    uint32_t Write(const uint8_t* p, uint32_t n);
    int ReadSource(uint8_t* p, uint32_t n);
    bool WriteLocalHeader(const ZipEntryRecord& e);

    ZipSink* m_out;
    std::string m_password;
    bool m_hasPassword;
    RandomBytesFn m_random;
    uint32_t m_sticky = 0;
    uint64_t m_written = 0;       // counted from the archive's start
    bool m_encryptNow = false;
    ZipCryptoKeys m_keys;
    std::vector<uint8_t> m_scratch;
    std::vector<ZipEntryRecord> m_entries;
    // The current source.
    ZipInput* m_source = nullptr;
    uint64_t m_read = 0;
    uint32_t m_crc = 0;
    bool m_readError = false;
    uint64_t m_compressed = 0;
    std::vector<uint8_t> m_copy;
    DeflateWorkspace m_deflate;  // reused by every deflated entry
};

}  // namespace kb
