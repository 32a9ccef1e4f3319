/*
 * Turns a memory buffer into a zlib stream and back, with or without the masked header in front.
 * UncompressFramed and InflateBuffer both hand the stream to InflateGrowing and differ in the
 * first buffer size and the limit they pass; the compressing side asks zlib for a worst-case size
 * and then codes in one call. The header carries no flag saying it is there, so both directions
 * must be given the same `header` value. No state outlives a call, and a failure leaves the output
 * vector empty.
 */
#include "framed.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kb {

namespace {

const char kMagic[] = "tevran";
const char kHex[] = "0123456789ABCDEF";

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Streams zlib's inflate into a growing buffer. windowBits selects the
// wrapper (15 zlib). False for a corrupt or truncated stream, input left
// after the end, or more than `limit` bytes.
bool InflateGrowing(const uint8_t* data, size_t n, std::vector<uint8_t>& out, uint64_t limit, size_t firstGuess) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    out.clear();
    bool ok = false;
    try {
        out.resize(size_t(std::min<uint64_t>(std::max<size_t>(firstGuess, 64), limit)));
        zs.next_in = const_cast<uint8_t*>(data);
        zs.avail_in = 0;
        size_t inLeft = n;
        size_t produced = 0;
        for (;;) {
            if (zs.avail_in == 0 && inLeft) {
                // zlib counts input in a uInt, which may be narrower than size_t, so larger
                // buffers are fed in pieces of at most 1 GB; next_in runs on by itself across the
                // pieces.
                uInt k = uInt(std::min<size_t>(inLeft, 1u << 30));
                zs.avail_in = k;
                inLeft -= k;
            }
            // Doubling stops at the limit: with a limit of 1000 the sizes run 64, 128, 256, 512,
            // 1000. Once the limit is reached, inflate is called with no output room, which still
            // lets it read the end marker and checksum of a stream that fits exactly.
            if (produced == out.size() && out.size() < limit)
                out.resize(size_t(std::min<uint64_t>(std::max<uint64_t>(uint64_t(out.size()) * 2, 64), limit)));
            zs.next_out = out.data() + produced;
            zs.avail_out = uInt(std::min<size_t>(out.size() - produced, 1u << 30));
            uInt before = zs.avail_out;
            int r = inflate(&zs, Z_NO_FLUSH);
            produced += before - zs.avail_out;
            if (r == Z_STREAM_END) {
                ok = zs.avail_in == 0 && inLeft == 0;
                break;
            }
            if (r == Z_BUF_ERROR) {
                // No progress possible: either the input ran out (truncated)
                // or the output is full (grow and go on).
                if (produced == out.size() && out.size() < limit) continue;
                break;
            }
            // Corrupt data ends here, and so does a stream asking for a preset dictionary, since
            // none is supplied.
            if (r != Z_OK) break;
        }
        out.resize(produced);
    } catch (...) {
        ok = false;
    }
    // Reached after an exception too, so zlib's own state is released when a resize throws.
    inflateEnd(&zs);
    if (!ok) out.clear();
    return ok;
}

}  // namespace

void CompressionFrameHeader::Build(uint32_t length, uint8_t out[kSize]) {
    std::memcpy(out, kMagic, 6);
    // A length of 300 (0x12C) gives the bytes 2C, 01, 00, 00 and so the digits "2C010000". The
    // mask goes on last, over magic and digits alike.
    for (int i = 0; i < 4; ++i) {
        uint8_t b = uint8_t(length >> (8 * i));
        out[6 + 2 * i] = uint8_t(kHex[b >> 4]);
        out[7 + 2 * i] = uint8_t(kHex[b & 15]);
    }
    for (size_t i = 0; i < kSize; ++i) out[i] ^= kFrameMask;
}

bool CompressionFrameHeader::Parse(const uint8_t in[kSize], uint32_t& length) {
    uint8_t h[kSize];
    for (size_t i = 0; i < kSize; ++i) h[i] = in[i] ^ kFrameMask;
    if (std::memcmp(h, kMagic, 6) != 0) return false;
    length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(HexValue(h[6 + 2 * i]) * 16 + HexValue(h[7 + 2 * i])) << (8 * i);
    return true;
}

bool CompressFramed(const uint8_t* data, size_t n, std::vector<uint8_t>& out, bool header) {
    out.clear();
    if (!data || n == 0) return true;
    if (n > 0xFFFFFFFFu) return false;  // the header holds 32 bits
    try {
        // compressBound covers the worst case, so incompressible data still fits behind the
        // header; the final resize drops the surplus.
        uLong room = compressBound(uLong(n));
        size_t at = header ? CompressionFrameHeader::kSize : 0;
        out.resize(at + room);
        if (header) CompressionFrameHeader::Build(uint32_t(n), out.data());
        uLongf len = room;
        if (compress(out.data() + at, &len, data, uLong(n)) != Z_OK) {
            out.clear();
            return false;
        }
        out.resize(at + len);
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

bool UncompressFramed(const uint8_t* data, size_t n, std::vector<uint8_t>& out, bool header) {
    out.clear();
    if (!data || n == 0) return false;
    if (!header) return InflateGrowing(data, n, out, kMaxExpandedBytes, std::min<uint64_t>(uint64_t(n) * 6 + 12, kMaxExpandedBytes));
    if (n < CompressionFrameHeader::kSize) return false;
    uint32_t length = 0;
    if (!CompressionFrameHeader::Parse(data, length)) return false;
    const uint64_t body = n - CompressionFrameHeader::kSize;
    // The header's length is a limit; a stream that would produce more
    // fails, one that produces less is taken at its real length. A length
    // no stream of this size can reach is refused before any allocation.
    const uint64_t reachable = body * 1032 + 1024;
    if (uint64_t(length) > reachable || uint64_t(length) > kMaxExpandedBytes) return false;
    // A 100-byte input has a body of 86: lengths above 86 * 1032 + 1024 = 89776 were refused, and
    // the first buffer is at most 86 * 4 + 64 = 408 bytes, so a large claimed length costs no
    // memory until real output needs it.
    return InflateGrowing(data + CompressionFrameHeader::kSize, size_t(body), out, length,
                          std::min<uint64_t>(length, body * 4 + 64));
}

bool DeflateBuffer(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
    out.clear();
    z_stream zs{};
    if (deflateInit(&zs, 9) != Z_OK) return false;
    bool ok = false;
    try {
        // With room for the worst case a single Z_FINISH call must reach the end of the stream;
        // any other result counts as failure.
        out.resize(deflateBound(&zs, uLong(n)));
        zs.next_in = const_cast<uint8_t*>(data);
        zs.avail_in = uInt(n);
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        ok = deflate(&zs, Z_FINISH) == Z_STREAM_END;
        out.resize(zs.total_out);
    } catch (...) {
        ok = false;
    }
    deflateEnd(&zs);
    if (!ok) out.clear();
    return ok;
}

bool InflateBuffer(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
    return InflateGrowing(data, n, out, kMaxExpandedBytes, std::min<uint64_t>(uint64_t(n) * 3 + 1, kMaxExpandedBytes));
}

}  // namespace kb
