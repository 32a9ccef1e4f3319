/*
 * Builds an archive front to back: Add writes a local header, the entry's data and, where needed,
 * a trailing descriptor, and Finish then writes the directory from the records Add collected. All
 * output goes through Write, which keeps m_written as the current archive offset and encrypts
 * while m_encryptNow is set. Data is copied as is, compressed through the two thunks, or taken
 * from a stream that DeflateAhead made earlier. ReadSource keeps the CRC and length of the plain
 * bytes, which Add puts into the record once the data is out.
 */
#include "zipwriter.h"

#include "deflate.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace kb {

namespace {

constexpr uint32_t kCopyBuffer = 16384;
constexpr uint64_t kMaxArchiveBytes = 0xFFFFFFFFull;  // 32-bit offsets, no ZIP64
constexpr size_t kMaxEntries = 65535;                  // 16-bit entry count

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Counts compressed bytes here because Write also carries headers, which must not enter the
// entry's compressed size. A short count tells the compressor that the output failed.
unsigned DeflateWriteThunk(void* c, const uint8_t* p, unsigned n) {
    auto* w = static_cast<ZipWriter*>(c);
    uint32_t k = w->Write(p, n);
    w->m_compressed += k;
    return k;
}

int DeflateReadThunk(void* c, uint8_t* p, unsigned n) { return static_cast<ZipWriter*>(c)->ReadSource(p, n); }

ZipWriter::ZipWriter(ZipSink* out, const char* password, RandomBytesFn random)
    : m_out(out), m_password(password ? password : ""), m_hasPassword(password && *password),
      m_random(random), m_copy(kCopyBuffer) {}

ZipWriter::~ZipWriter() {
    // The password does not outlive the writer in our memory.
    std::fill(m_password.begin(), m_password.end(), '\0');
}

// Looks only at what follows the last dot, ignoring case: "a.tar.GZ" gives ".GZ" and is stored,
// while "x.zip/readme" gives ".zip/readme" and is deflated.
bool ZipWriter::IsStoredSuffix(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string suffix = name.substr(dot);
    static const char* const kStored[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
    for (const char* s : kStored)
        if (EqualsNoCase(suffix, s)) return true;
    return false;
}

// Returns the number of bytes the sink took. Callers compare it with n, so the 0 returned at the
// size limit counts as a failed write.
uint32_t ZipWriter::Write(const uint8_t* p, uint32_t n) {
    if (n == 0) return 0;
    // Never let an offset or size wrap past what the format can hold.
    if (m_written + n > kMaxArchiveBytes) return 0;
    const uint8_t* data = p;
    if (m_encryptNow) {
        // Encrypts into a separate buffer because p is the caller's and const. Each Encrypt call
        // advances the key state, so bytes must pass through once and in archive order.
        if (m_scratch.size() < n) m_scratch.resize(size_t(n) * 2);
        for (uint32_t i = 0; i < n; ++i) m_scratch[i] = m_keys.Encrypt(p[i]);
        data = m_scratch.data();
    }
    uint32_t k = m_out->Write(data, n);
    m_written += k;
    return k;
}

// The CRC and length cover the plain bytes, before compression or encryption. m_readError lets Add
// fail the entry even if the compressor itself reports success.
int ZipWriter::ReadSource(uint8_t* p, uint32_t n) {
    int got = m_source->Read(p, n);
    if (got < 0) {
        m_readError = true;
        return -1;
    }
    m_read += uint32_t(got);
    m_crc = ZipCrc32(m_crc, p, size_t(got));
    return got;
}

// May run twice for one entry, the second time over the first. That works because the name and
// extra field keep their lengths, so the header ends at the same offset and the data behind it is
// untouched.
bool ZipWriter::WriteLocalHeader(const ZipEntryRecord& e) {
    uint8_t h[30];
    Put32(h, kLocalSig);
    Put16(h + 4, e.versionNeeded);
    Put16(h + 6, e.localFlags);
    Put16(h + 8, e.method);
    Put16(h + 10, e.dosDateTime & 0xFFFF);
    Put16(h + 12, e.dosDateTime >> 16);
    Put32(h + 14, e.crc);
    Put32(h + 18, e.compressedSize);
    Put32(h + 22, e.uncompressedSize);
    Put16(h + 26, uint32_t(e.name.size()));
    Put16(h + 28, sizeof e.localExtra);
    if (Write(h, 30) != 30) return false;
    if (Write(reinterpret_cast<const uint8_t*>(e.name.data()), uint32_t(e.name.size())) != e.name.size()) return false;
    return Write(e.localExtra, sizeof e.localExtra) == sizeof e.localExtra;
}

namespace {

struct AheadIo {
    const uint8_t* data;
    size_t left;
    std::vector<uint8_t>* out;
};

// Chunks as a disk file delivers them: all that is asked for, up to the end.
int AheadRead(void* c, uint8_t* p, unsigned n) {
    auto* io = static_cast<AheadIo*>(c);
    const size_t k = std::min<size_t>(n, io->left);
    if (k) std::memcpy(p, io->data, k);
    io->data += k;
    io->left -= k;
    return int(k);
}

// Takes everything offered. If the vector cannot grow, bad_alloc passes up through the compressor
// to the handler in DeflateAhead.
unsigned AheadWrite(void* c, const uint8_t* p, unsigned n) {
    static_cast<AheadIo*>(c)->out->insert(static_cast<AheadIo*>(c)->out->end(), p, p + n);
    return n;
}

}  // namespace

bool DeflateAhead(const uint8_t* data, size_t size, ZipDeflated& out, DeflateWorkspace* workspace) {
    out.bytes.clear();
    AheadIo io{data, size, &out.bytes};
    try {
        // Half the input is only a first guess at the compressed size; the vector still grows when
        // the data compresses badly.
        out.bytes.reserve(size / 2 + 64);
        if (RawDeflate(AheadRead, AheadWrite, &io, workspace).result != DeflateResult::Ok) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    out.crc = ZipCrc32(0, data, size);
    out.inBytes = size;
    return true;
}

uint32_t ZipWriter::Add(const std::string& nameIn, ZipInput* source, const ZipSourceInfo& info,
                        const ZipDeflated* ahead) {
    if (m_sticky) return kZipStickyError;
    if (nameIn.empty() || nameIn.size() > 259 || !source) return kZipBadArgument;
    if (m_entries.size() >= kMaxEntries) return kZipBadArgument;
    if (info.size >= int64_t(0xFFFFFFFF)) return kZipCannotOpen;  // would need ZIP64
    // Separators are already '/': the caller replaces them on the wide text,
    // since in double-byte code pages a 0x5C byte may end a character.
    const std::string& name = nameIn;

    ZipEntryRecord e;
    e.method = IsStoredSuffix(name) ? 0 : 8;
    // Bit 0 marks encryption, and bit 3 says the CRC and sizes follow the data, since neither is
    // known when the header is first written.
    e.flags = e.localFlags = uint16_t(m_hasPassword ? 0x0009 : 0x0008);
    e.dosDateTime = info.dosDateTime;
    const bool known = info.size >= 0;
    const uint32_t sizeAtOpen = known ? uint32_t(info.size) : 0xFFFFFFFFu;
    // A stored entry's final size can be told in advance: 100 bytes stay 100, or become 112 with
    // the 12-byte encryption header.
    e.compressedSize = (e.method == 0 && known) ? sizeAtOpen + (m_hasPassword ? 12 : 0) : 0;
    e.uncompressedSize = sizeAtOpen;
    e.name = name;
    e.externalAttributes = info.externalAttributes;
    if (m_written > kMaxArchiveBytes) return kZipWriteFailed;
    e.localHeaderOffset = uint32_t(m_written);
    uint8_t* x = e.localExtra;
    x[0] = 'U';
    x[1] = 'T';
    // 13 is one flag byte plus three 4-byte times; with the 4-byte tag and length this fills the
    // 17 bytes. Flag value 7 marks all three times as present.
    Put16(x + 2, 13);
    x[4] = 7;
    Put32(x + 5, info.unixModify);
    Put32(x + 9, info.unixAccess);
    Put32(x + 13, info.unixCreate);
    uint8_t* c = e.centralExtra;
    c[0] = 'U';
    c[1] = 'T';
    // The central copy carries only the modification time, hence 1 + 4 = 5 bytes, but its flag
    // byte still describes the local field.
    Put16(c + 2, 5);
    c[4] = 7;
    Put32(c + 5, info.unixModify);

    const uint64_t headerAt = m_written;
    if (!WriteLocalHeader(e)) return kZipWriteFailed;

    m_source = source;
    m_read = 0;
    m_crc = 0;
    m_readError = false;
    m_compressed = 0;
    // The keys start again from the password for each entry, so that one entry can be decrypted
    // without reading those before it.
    m_keys.Reset(m_hasPassword ? m_password.c_str() : nullptr);
    if (m_hasPassword) {
        uint8_t hdr[12];
        // A fresh random header for each entry; never a fixed one.
        if (!m_random || !m_random(hdr, 11)) return kZipWriteFailed;
        // The last header byte lets a reader test the password. With bit 3 set it is the high byte
        // of the DOS time, as the CRC is not known yet: 0x5A218C40 gives 0x8C.
        hdr[11] = uint8_t((e.dosDateTime >> 8) & 0xFF);
        m_encryptNow = true;
        uint32_t k = Write(hdr, 12);
        if (k != 12) {
            m_encryptNow = false;
            return kZipWriteFailed;
        }
        m_compressed += 12;
    }

    uint32_t code = kZipOk;
    if (e.method == 0) {
        for (;;) {
            int got = ReadSource(m_copy.data(), kCopyBuffer);
            if (got < 0) {
                code = kZipWriteFailed;  // a read error is not the end of the file
                break;
            }
            if (got == 0) break;
            uint32_t k = Write(m_copy.data(), uint32_t(got));
            m_compressed += k;
            if (k != uint32_t(got)) {
                code = kZipWriteFailed;
                break;
            }
        }
    } else if (ahead) {
        // The stream made ahead, written as the compressor would have.
        const uint8_t* p = ahead->bytes.data();
        size_t left = ahead->bytes.size();
        while (left > 0 && code == kZipOk) {
            // Pieces of at most 1 MiB keep the count within 32 bits and limit how far m_scratch
            // grows when encrypting.
            const uint32_t n = uint32_t(std::min<size_t>(left, 1u << 20));
            const uint32_t k = Write(p, n);
            m_compressed += k;
            if (k != n) code = kZipWriteFailed;
            p += n;
            left -= n;
        }
        // The source was not read on this path, so its length and CRC come from the prepared
        // stream.
        m_read = ahead->inBytes;
        m_crc = ahead->crc;
        e.flags |= 0x0002;  // maximum compression
    } else {
        DeflateOutcome o = RawDeflate(DeflateReadThunk, DeflateWriteThunk, this, &m_deflate);
        if (o.result != DeflateResult::Ok || m_readError) code = kZipWriteFailed;
        e.flags |= 0x0002;  // maximum compression
    }
    m_encryptNow = false;
    m_source = nullptr;
    if (code != kZipOk) return code;
    // Tests the real totals, because the source may have had no known size or may have grown since
    // it was opened.
    if (m_read >= 0xFFFFFFFFull || m_compressed >= 0xFFFFFFFFull) return kZipWriteFailed;

    e.uncompressedSize = uint32_t(m_read);
    e.crc = m_crc;
    const uint32_t headerCompressed = e.compressedSize;
    e.compressedSize = uint32_t(m_compressed);
    if (m_sticky) return m_sticky;

    // With a seekable sink the header is rewritten with the final values and bit 3 is cleared, so
    // 0x000A becomes 0x0002. Encrypted entries keep the descriptor, since their check byte was
    // made from the time and not the CRC.
    if (m_out->CanSeek() && !m_hasPassword) {
        e.flags &= uint16_t(~0x0008);
        e.localFlags = e.flags;
        const uint64_t end = m_written;
        // After a failed seek the output position is unknown, so the error sticks and later Add
        // calls are refused.
        if (!m_out->Seek(headerAt)) return m_sticky = kZipSeekFailed;
        m_written = headerAt;
        bool ok = WriteLocalHeader(e);
        // Returns to the end before looking at ok, so that m_written and the sink agree even when
        // the rewrite failed.
        if (!m_out->Seek(end)) return m_sticky = kZipSeekFailed;
        m_written = end;
        if (!ok) return kZipWriteFailed;
    } else {
        // The header already sent cannot be corrected here, so a stored entry whose size differs
        // from the promised one is an error.
        if (e.method == 0 && e.compressedSize != headerCompressed) return kZipSizeChanged;
        uint8_t d[16];
        Put32(d, kDescriptorSig);
        Put32(d + 4, e.crc);
        Put32(d + 8, e.compressedSize);
        Put32(d + 12, e.uncompressedSize);
        if (Write(d, 16) != 16) return kZipWriteFailed;
        // Makes the directory repeat the flags of the local header as it was written, without the
        // compression-level bit.
        e.flags = e.localFlags;
    }
    // Recorded only on success, so the directory does not list an entry that failed midway.
    m_entries.push_back(e);
    return kZipOk;
}

uint32_t ZipWriter::Finish() {
    const uint64_t start = m_written;
    bool failed = false;
    for (const ZipEntryRecord& e : m_entries) {
        if (failed) break;
        uint8_t h[46];
        Put32(h, kCentralSig);
        Put16(h + 4, e.versionMadeBy);
        Put16(h + 6, e.versionNeeded);
        Put16(h + 8, e.flags);
        Put16(h + 10, e.method);
        Put16(h + 12, e.dosDateTime & 0xFFFF);
        Put16(h + 14, e.dosDateTime >> 16);
        Put32(h + 16, e.crc);
        Put32(h + 20, e.compressedSize);
        Put32(h + 24, e.uncompressedSize);
        Put16(h + 28, uint32_t(e.name.size()));
        Put16(h + 30, sizeof e.centralExtra);
        Put16(h + 32, 0);
        Put16(h + 34, 0);
        Put16(h + 36, 0);
        Put32(h + 38, e.externalAttributes);
        Put32(h + 42, e.localHeaderOffset);
        failed = Write(h, 46) != 46 ||
                 Write(reinterpret_cast<const uint8_t*>(e.name.data()), uint32_t(e.name.size())) != e.name.size() ||
                 Write(e.centralExtra, sizeof e.centralExtra) != sizeof e.centralExtra;
    }
    // The count is taken before the list is cleared; Add's limit keeps it within 16 bits.
    const uint32_t count = uint32_t(m_entries.size());
    m_entries.clear();
    if (failed) return kZipWriteFailed;
    uint8_t r[22];
    Put32(r, kEndSig);
    Put16(r + 4, 0);
    Put16(r + 6, 0);
    Put16(r + 8, count);
    Put16(r + 10, count);
    // Directory size, taken before the end record is written: one entry with a 5-byte name gives
    // 46 + 5 + 9 = 60.
    Put32(r + 12, uint32_t(m_written - start));
    Put32(r + 16, uint32_t(start));
    Put16(r + 20, 0);
    if (Write(r, 22) != 22) return kZipWriteFailed;
    return kZipOk;
}

}  // namespace kb
