// The framed compression buffer (an optional masked 14-byte header, then a
// zlib stream) and plain zlib streams. Portable; zlib does the coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kb {

// 14 bytes: "tevran", then the uncompressed length as eight upper-case hex
// digits, least significant byte first; every byte XOR kFrameMask.
struct CompressionFrameHeader {
    static constexpr size_t kSize = 14;
    static constexpr uint8_t kFrameMask = 0xA5;
    static void Build(uint32_t length, uint8_t out[kSize]);
    // False when the magic does not match; digits other than 0-9 and A-F
    // count as 0.
    static bool Parse(const uint8_t in[kSize], uint32_t& length);
};

// Compresses with zlib at its default level; true with nothing written for
// empty input.
bool CompressFramed(const uint8_t* data, size_t n, std::vector<uint8_t>& out, bool header);

// Expands a framed buffer. The result grows as needed, so anything the
// library made restores however well it compressed; a header length is
// only a bound, checked against what the stream can hold at most.
bool UncompressFramed(const uint8_t* data, size_t n, std::vector<uint8_t>& out, bool header);

// One zlib stream (level 9) and back. InflateBuffer needs the stream to
// end exactly with the input.
bool DeflateBuffer(const uint8_t* data, size_t n, std::vector<uint8_t>& out);
bool InflateBuffer(const uint8_t* data, size_t n, std::vector<uint8_t>& out);

// Refusal bound for expanded sizes: deflate cannot expand more than about
// 1032:1, and nothing above this cap is held in memory at all.
constexpr uint64_t kMaxExpandedBytes = 512ull * 1024 * 1024;

}  // namespace kb
