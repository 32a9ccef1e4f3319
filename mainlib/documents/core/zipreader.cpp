/*
 * Finds a ZIP archive's end record, walks its central directory by index, and copies or inflates
 * one entry at a time from a ZipByteSource. Open comes first, because it sets the offsets, the
 * prefix and the count the other methods work from. GetItem, OpenItem and CheckEntrySpans share
 * one directory cursor and, once the index is accepted, drop the open stream, so a read in
 * progress does not survive them. An entry is read with OpenItem, then ReadItem until it reports
 * the end, then CloseItem, which compares the CRC.
 */
#include "zipreader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kb {

namespace {
constexpr uint32_t kReadBuffer = 16384;
constexpr uint64_t kEndLookBack = 65535;
}  // namespace

// State of the one open entry. compressedLeft counts bytes not yet fetched from the source,
// uncompressedLeft those still owed to the caller. The input window of zs serves stored entries
// too, so inflating records separately whether zlib was initialised and needs inflateEnd.
struct ZipArchiveReader::Stream {
    std::vector<uint8_t> buffer;
    z_stream zs{};
    bool inflating = false;
    uint64_t dataPos = 0;
    uint32_t crc = 0, expectedCrc = 0;
    uint32_t compressedLeft = 0, uncompressedLeft = 0;
    uint16_t method = 0;
    bool encrypted = false;
    ZipCryptoKeys keys;
    uint32_t skip = 0;
    uint8_t checkByte = 0;
    bool ended = false;
    ~Stream() {
        if (inflating) inflateEnd(&zs);
    }
};

uint32_t WindowsAttributesFromExternal(uint32_t e) {
    uint32_t a = 0x80;
    if (e & 0x40000010u) a = 0x90;
    if (e & 0x20) a |= 0x20;
    if (e & 0x02) a |= 0x02;
    // Read-only comes from the DOS bit, or from a Unix mode in the high half that marks a regular
    // file without owner write permission: 0x81240000 (mode 0444) gives 0x81.
    if ((e & 0x01) || ((e & 0x80000000u) && !(e & 0x00800000u))) a |= 0x01;
    if (e & 0x04) a |= 0x04;
    return a;
}

ZipArchiveReader::ZipArchiveReader() = default;
ZipArchiveReader::~ZipArchiveReader() = default;

int ZipArchiveReader::Open(ZipByteSource* src) {
    m_src = src;
    if (!src || !src->CanSeek()) return kInnerIo;
    const uint64_t size = src->Size();
    const uint64_t back = std::min(size, kEndLookBack);
    // The fixed part of an end record is 22 bytes, so nothing shorter can be an archive.
    if (back < 22) return kInnerIo;
    std::vector<uint8_t> tail(static_cast<size_t>(back));
    if (!src->ReadAt(size - back, tail.data(), tail.size())) return kInnerIo;
    // The record nearest the end of the file wins.
    int64_t hit = -1;
    for (int64_t i = int64_t(back) - 4; i >= 0; --i) {
        if (tail[size_t(i)] == 0x50 && tail[size_t(i) + 1] == 0x4B && tail[size_t(i) + 2] == 0x05 &&
            tail[size_t(i) + 3] == 0x06) {
            hit = i;
            break;
        }
    }
    if (hit < 0) return kInnerIo;
    m_endPos = size - back + uint64_t(hit);
    uint8_t r[22];
    // The search matched only the signature. A hit in the last 21 bytes has no whole record behind
    // it and fails on this read.
    if (!src->ReadAt(m_endPos, r, 22)) return kInnerIo;
    const uint32_t disk = Get16(r + 4), startDisk = Get16(r + 6), onDisk = Get16(r + 8), total = Get16(r + 10);
    m_cdSize = Get32(r + 12);
    m_cdOffset = Get32(r + 16);
    // Only archives on a single disk are read, so the count for this disk must equal the total.
    if (disk != 0 || startDisk != 0 || onDisk != total) return kInnerBadArchive;
    if (m_endPos < uint64_t(m_cdOffset) + m_cdSize) return kInnerBadArchive;
    // Offsets in the archive count from its own start, and the prefix is what lies before that. A
    // directory at offset 1000 with size 200 and its end record at 1700 gives 500, which is added
    // to each offset before reading. The check above keeps the subtraction from wrapping.
    m_prefix = m_endPos - m_cdOffset - m_cdSize;
    // Data before the archive is a self-extractor's program, never a local
    // entry: an end record that leaves a local header in front of it is an
    // inner archive stored in a cut outer one, which must not pass as it.
    if (m_prefix > 0) {
        uint8_t sig[4];
        if (src->ReadAt(0, sig, 4) && Get32(sig) == kLocalSig) return kInnerBadArchive;
    }
    m_count = total;
    // The result is ignored on purpose of the flow: an empty archive yields kInnerParam here yet
    // opens with no entries, and a bad first header leaves m_currentValid false, so WalkTo tries
    // it again and reports it.
    GoToFirstItem();
    return kInnerOk;
}

int ZipArchiveReader::GoToFirstItem() {
    m_current = 0;
    m_headerPos = m_cdOffset;
    int r = m_count ? ReadCentralHeader(true) : kInnerParam;
    m_currentValid = r == kInnerOk;
    return r;
}

// Loads the record at m_headerPos into m_c without moving the cursor. A failure can leave m_c half
// filled, which is why both callers then clear m_currentValid.
int ZipArchiveReader::ReadCentralHeader(bool withName) {
    uint8_t h[46];
    if (!m_src->ReadAt(m_headerPos + m_prefix, h, 46)) return kInnerIo;
    if (Get32(h) != kCentralSig) return kInnerBadArchive;
    Central& c = m_c;
    c.versionMadeBy = uint16_t(Get16(h + 4));
    c.versionNeeded = uint16_t(Get16(h + 6));
    c.flags = uint16_t(Get16(h + 8));
    c.method = uint16_t(Get16(h + 10));
    c.dosDateTime = Get16(h + 12) | Get16(h + 14) << 16;
    c.crc = Get32(h + 16);
    c.compressedSize = Get32(h + 20);
    c.uncompressedSize = Get32(h + 24);
    c.nameLength = uint16_t(Get16(h + 28));
    c.extraLength = uint16_t(Get16(h + 30));
    c.commentLength = uint16_t(Get16(h + 32));
    c.diskStart = uint16_t(Get16(h + 34));
    c.internalAttributes = uint16_t(Get16(h + 36));
    c.externalAttributes = Get32(h + 38);
    c.localHeaderOffset = Get32(h + 42);
    c.name.clear();
    if (withName) {
        // One byte past the limit shows whether the cut splits a UTF-8
        // character; such a cut moves back to the character's start.
        size_t n = std::min<size_t>(c.nameLength, 260);
        c.name.resize(n);
        if (n && !m_src->ReadAt(m_headerPos + m_prefix + 46, reinterpret_cast<uint8_t*>(&c.name[0]), n))
            return kInnerIo;
        // Only the stored name is cut. If bytes 258 and 259 form one UTF-8 character, byte 259 is
        // a continuation byte and the name ends after 258 bytes. nameLength keeps the full value,
        // which WalkTo needs to find the next record.
        if (n > 259) {
            n = 259;
            if (c.flags & kUtf8NameFlag)
                while (n > 0 && (uint8_t(c.name[n]) & 0xC0) == 0x80) --n;
            c.name.resize(n);
        }
    }
    return kInnerOk;
}

// Records vary in length, so an entry is reached only by passing those before it; going back
// restarts at the first. Ascending indices therefore cost one record each. The caller must keep n
// below m_count.
int ZipArchiveReader::WalkTo(uint32_t n) {
    if (n < m_current || !m_currentValid) {
        if (GoToFirstItem() != kInnerOk) return kInnerBadArchive;
    }
    while (m_current < n) {
        // The step is computed from m_c, so m_c must still describe entry m_current at this point.
        m_headerPos += 46ull + m_c.nameLength + m_c.extraLength + m_c.commentLength;
        ++m_current;
        int r = ReadCentralHeader(true);
        if (r != kInnerOk) {
            m_currentValid = false;
            return r;
        }
    }
    return kInnerOk;
}

int ZipArchiveReader::CheckLocalHeader(uint64_t& extraPos, uint32_t& extraLen) {
    const Central& c = m_c;
    // Sizes of 0xFFFFFFFF point to ZIP64 records, which are not read here.
    if (c.compressedSize == 0xFFFFFFFFu || c.uncompressedSize == 0xFFFFFFFFu || c.localHeaderOffset == 0xFFFFFFFFu)
        return kInnerBadArchive;
    uint8_t h[30];
    const uint64_t at = uint64_t(c.localHeaderOffset) + m_prefix;
    if (!m_src->ReadAt(at, h, 30)) return kInnerIo;
    if (Get32(h) != kLocalSig) return kInnerBadArchive;
    const uint32_t flags = Get16(h + 6), method = Get16(h + 8);
    if (method != c.method || (c.method != 0 && c.method != 8)) return kInnerBadArchive;
    // With flag bit 3 the CRC and sizes follow the data in a descriptor, and the local fields need
    // not hold them. The central values are used from here on in either case.
    if (!(flags & 0x0008)) {
        if (Get32(h + 14) != c.crc || Get32(h + 18) != c.compressedSize || Get32(h + 22) != c.uncompressedSize)
            return kInnerBadArchive;
    }
    if (Get16(h + 26) != c.nameLength) return kInnerBadArchive;
    // Taken from the local header because its extra field may differ in length from the central
    // one; the start of the data depends on it.
    extraLen = Get16(h + 28);
    extraPos = at + 30 + c.nameLength;
    // The data must lie before the central directory: an entry that runs
    // into it (or past it) has sizes that do not fit its archive.
    const uint64_t dataEnd = extraPos + extraLen + c.compressedSize;
    if (dataEnd > uint64_t(m_cdOffset) + m_prefix) return kInnerBadArchive;
    return kInnerOk;
}

uint32_t ZipArchiveReader::GetItem(int index, ZipEntryInfo& info) {
    if (index < -1 || (index >= 0 && uint32_t(index) >= m_count)) return kZipBadArgument;
    DropStream();
    if (index == m_cachedIndex && index >= 0) {
        info = m_cached;
        return kZipOk;
    }
    // Index -1 asks for the archive itself: the entry count comes back in info.index.
    if (index == -1) {
        info = ZipEntryInfo();
        info.index = int32_t(m_count);
        return kZipOk;
    }
    if (WalkTo(uint32_t(index)) != kInnerOk) return kZipBadHeader;
    uint64_t extraPos = 0;
    uint32_t extraLen = 0;
    if (CheckLocalHeader(extraPos, extraLen) != kInnerOk) return kZipBadHeader;
    std::vector<uint8_t> extra(extraLen);
    if (extraLen && !m_src->ReadAt(extraPos, extra.data(), extraLen)) return kZipBadExtra;

    ZipEntryInfo e;
    e.index = index;
    e.name = m_c.name;
    e.utf8Name = (m_c.flags & kUtf8NameFlag) != 0;
    e.windowsAttributes = WindowsAttributesFromExternal(m_c.externalAttributes);
    e.dosDateTime = m_c.dosDateTime;
    e.compressedSize = m_c.compressedSize;
    e.uncompressedSize = m_c.uncompressedSize;
    size_t p = 0;
    // The break at the end of the loop keeps p below extraLen; without it this unsigned
    // subtraction would wrap and the loop would read past the buffer.
    while (extraLen - p > 4) {
        const uint32_t id = Get16(&extra[p]), len = Get16(&extra[p + 2]);
        const size_t dataStart = p + 4;
        // A field that claims more than is left is clipped to the end of the extra data.
        const size_t dataEnd = std::min<size_t>(dataStart + len, extraLen);
        if (id == 0x5455) {
            if (dataStart < dataEnd) {
                const uint8_t flags = extra[dataStart];
                size_t q = dataStart + 1;
                const uint32_t bits[3] = {1, 2, 4};
                uint32_t* slots[3] = {&e.utModify, &e.utAccess, &e.utCreate};
                for (int k = 0; k < 3; ++k) {
                    if (!(flags & bits[k])) continue;
                    // The times are packed without gaps: flags 5 puts modify at dataStart + 1 and
                    // create at dataStart + 5. If the field ends early, the missing time's bit
                    // stays out of utFlags.
                    if (q + 4 > dataEnd) break;
                    *slots[k] = Get32(&extra[q]);
                    e.utFlags |= bits[k];
                    q += 4;
                }
            }
            break;
        }
        p = dataStart + len;
        if (p >= extraLen) break;
    }
    m_cached = e;
    m_cachedIndex = index;
    info = e;
    return kZipOk;
}

void ZipArchiveReader::DropStream() { m_stream.reset(); }

int ZipArchiveReader::CheckEntrySpans() {
    DropStream();
    struct Span {
        uint64_t start, end;
    };
    std::vector<Span> spans;
    try {
        // Reserving for the whole count, at most 65535, means the later push_back calls never
        // allocate, so running out of memory can only happen here.
        spans.reserve(m_count);
    } catch (...) {
        return kInnerNoMemory;
    }
    for (uint32_t i = 0; i < m_count; ++i) {
        int r = WalkTo(i);
        if (r != kInnerOk) return r;
        uint8_t h[30];
        const uint64_t at = uint64_t(m_c.localHeaderOffset) + m_prefix;
        if (!m_src->ReadAt(at, h, 30)) return kInnerIo;
        if (Get32(h) != kLocalSig) return kInnerBadArchive;
        spans.push_back({at, at + 30 + Get16(h + 26) + Get16(h + 28) + m_c.compressedSize});
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap. After a span ending
    // at 150, a start of 150 is accepted and 140 is refused; gaps are allowed, for instance for
    // data descriptors.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end) return kInnerBadArchive;
    return kInnerOk;
}

int ZipArchiveReader::OpenItem(int index, const char* password) {
    if (index < 0 || uint32_t(index) >= m_count) return kInnerParam;
    DropStream();
    if (WalkTo(uint32_t(index)) != kInnerOk) return kInnerBadArchive;
    uint64_t extraPos = 0;
    uint32_t extraLen = 0;
    if (CheckLocalHeader(extraPos, extraLen) != kInnerOk) return kInnerBadArchive;
    const Central& c = m_c;
    const bool encrypted = c.flags & 1;
    // Sizes that cannot describe the data are refused before reading, so
    // no loop waits for bytes that never come.
    if (encrypted && c.compressedSize < 12) return kInnerBadArchive;
    // The 12-byte encryption header counts as compressed data: a stored entry of 100 bytes must
    // declare 100, or 112 when encrypted.
    if (c.method == 0 && uint64_t(c.compressedSize) != uint64_t(c.uncompressedSize) + (encrypted ? 12 : 0))
        return kInnerBadArchive;
    // Built in a local pointer and handed to m_stream last, so a failed open leaves no stream
    // behind.
    std::unique_ptr<Stream> s(new (std::nothrow) Stream());
    if (!s) return kInnerNoMemory;
    try {
        s->buffer.resize(kReadBuffer);
    } catch (...) {
        return kInnerNoMemory;
    }
    if (c.method != 0) {
        // Negative window bits select raw deflate data, as ZIP entries have no zlib header or
        // trailer.
        if (inflateInit2(&s->zs, -MAX_WBITS) != Z_OK) return kInnerNoMemory;
        s->inflating = true;
    }
    s->method = c.method;
    s->compressedLeft = c.compressedSize;
    s->uncompressedLeft = c.uncompressedSize;
    s->expectedCrc = c.crc;
    s->encrypted = encrypted;
    s->skip = encrypted ? 12 : 0;
    // The last byte of the encryption header is compared with this: the high byte of the DOS time
    // when flag bit 3 is set, otherwise the top byte of the CRC. A wrong password can match by
    // chance and then shows up as an inflate or CRC error.
    s->checkByte = uint8_t((c.flags & 0x0008) ? (c.dosDateTime >> 8) & 0xFF : c.crc >> 24);
    s->keys.Reset(password);
    s->dataPos = extraPos + extraLen;
    m_stream = std::move(s);
    return kInnerOk;
}

int ZipArchiveReader::ReadItem(uint8_t* buf, uint32_t count, bool& end) {
    end = false;
    Stream* s = m_stream.get();
    if (!s) return kInnerParam;
    // Limiting the request to what the entry still owes keeps inflate from writing beyond the
    // declared size.
    count = std::min(count, s->uncompressedLeft);
    if (count == 0) {
        end = true;
        return 0;
    }
    uint32_t done = 0;
    while (done < count) {
        // Refilled only when the window is empty, since new data overwrites the buffer from its
        // start.
        if (s->zs.avail_in == 0 && s->compressedLeft > 0) {
            uint32_t n = std::min(s->compressedLeft, kReadBuffer);
            if (!m_src->ReadAt(s->dataPos, s->buffer.data(), n)) return kInnerIo;
            s->dataPos += n;
            s->compressedLeft -= n;
            // The keys advance with each decrypted byte, so the bytes must pass through once and
            // in file order, including the 12 header bytes.
            if (s->encrypted)
                for (uint32_t i = 0; i < n; ++i) s->buffer[i] = s->keys.Decrypt(s->buffer[i]);
            s->zs.next_in = s->buffer.data();
            s->zs.avail_in = n;
        }
        while (s->skip > 0 && s->zs.avail_in > 0) {
            uint8_t b = *s->zs.next_in++;
            s->zs.avail_in--;
            // Only the twelfth byte is compared; the eleven before it are decrypted just to
            // advance the keys.
            if (--s->skip == 0 && b != s->checkByte) return kInnerPassword;
        }
        if (s->zs.avail_in == 0) {
            if (s->compressedLeft > 0) continue;
            // Out of input with bytes still owed: a stored entry is short. The
            // inflater may still hold output of its own (the rest of a match
            // that filled the last buffer): it is asked once more below, and
            // fails there when it has nothing.
            if (s->method == 0) return done ? int(done) : kInnerIo;
        }
        if (s->method == 0) {
            uint32_t k = std::min(count - done, s->zs.avail_in);
            std::memcpy(buf + done, s->zs.next_in, k);
            s->crc = ZipCrc32(s->crc, buf + done, k);
            s->zs.next_in += k;
            s->zs.avail_in -= k;
            s->uncompressedLeft -= k;
            done += k;
            if (s->uncompressedLeft == 0) end = true;
        } else {
            s->zs.next_out = buf + done;
            s->zs.avail_out = count - done;
            int r = inflate(&s->zs, Z_SYNC_FLUSH);
            uint32_t produced = (count - done) - s->zs.avail_out;
            s->crc = uint32_t(crc32(s->crc, buf + done, produced));
            s->uncompressedLeft -= produced;
            done += produced;
            if (r == Z_STREAM_END) {
                s->ended = true;
                // A stream that ends before its declared size is corrupt.
                if (s->uncompressedLeft != 0) return kInnerIo;
                end = true;
                return int(done);
            }
            // Bytes already produced are handed over first; the next call then meets the error
            // with done at 0 and reports it.
            if (r != Z_OK) return done ? int(done) : kInnerIo;
            if (produced == 0 && s->zs.avail_in > 0) return kInnerIo;  // no progress
            // The declared size decides the end here, even if inflate has not yet reported the end
            // of its stream.
            if (s->uncompressedLeft == 0) {
                end = true;
                return int(done);
            }
        }
    }
    return int(done);
}

int ZipArchiveReader::CloseItem() {
    Stream* s = m_stream.get();
    int r = kInnerOk;
    // Closing before all bytes were read also gives kInnerCrc, as the CRC is not complete. With no
    // open stream the result is kInnerOk.
    if (s && (s->uncompressedLeft != 0 || s->crc != s->expectedCrc)) r = kInnerCrc;
    DropStream();
    return r;
}

}  // namespace kb
