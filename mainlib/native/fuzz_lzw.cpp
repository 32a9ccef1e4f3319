// The GIF LZW coder against an independent decoder written here: any
// indices (first byte: the minimum code size) must come back unchanged, and
// true-colour pixels through the palette must stay within 256 colours.
#include "core/gif.h"

#include <cstring>
#include <vector>

namespace {

// A plain GIF LZW decoder: codes read from the low bit, the width grows
// when the table reaches a power of two, up to 12 bits.
bool Decode(const std::vector<uint8_t>& in, int minCodeSize, std::vector<uint8_t>& out) {
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    std::vector<uint16_t> prefix(4096);
    std::vector<uint8_t> suffix(4096), first(4096);
    for (unsigned i = 0; i < clear; ++i) {
        suffix[i] = uint8_t(i);
        first[i] = uint8_t(i);
    }
    unsigned width = unsigned(minCodeSize) + 1, next = end + 1;
    int previous = -1;
    size_t bitPos = 0;
    std::vector<uint8_t> stack;
    for (;;) {
        if (bitPos + width > in.size() * 8) return false;
        unsigned code = 0;
        for (unsigned b = 0; b < width; ++b, ++bitPos)
            code |= unsigned(in[bitPos / 8] >> (bitPos % 8) & 1) << b;
        if (code == clear) {
            width = unsigned(minCodeSize) + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        if (code == end) return true;
        if (code > next || (code == next && previous < 0)) return false;
        if (previous >= 0 && next < 4096) {
            prefix[next] = uint16_t(previous);
            first[next] = first[previous];
            suffix[next] = code == next ? first[previous] : first[code];
            ++next;
            if (next == (1u << width) && width < 12) ++width;
        }
        stack.clear();
        for (unsigned c = code; ; c = prefix[c]) {
            stack.push_back(suffix[c]);
            if (c < clear) break;
        }
        out.insert(out.end(), stack.rbegin(), stack.rend());
        previous = int(code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int minCodeSize = 2 + data[0] % 7;
    std::vector<uint8_t> indices(data + 1, data + size);
    for (uint8_t& v : indices) v &= uint8_t((1u << minCodeSize) - 1);
    std::vector<uint8_t> codes;
    if (!kb::LzwEncode(indices.data(), indices.size(), minCodeSize, codes)) __builtin_trap();
    std::vector<uint8_t> back;
    if (!Decode(codes, minCodeSize, back) || back != indices) __builtin_trap();

    // The same bytes as B, G, R pixels of a one-row picture.
    kb::Image image;
    image.width = uint32_t((size - 1) / 3);
    image.height = 1;
    image.bitsPerPixel = 24;
    image.pixels.assign(data + 1, data + 1 + image.width * 3);
    if (image.width) {
        std::vector<kb::PaletteEntry> palette;
        std::vector<uint8_t> idx;
        kb::IndexTrueColour(image, palette, idx);
        if (palette.empty() || palette.size() > 256 || idx.size() != image.width) __builtin_trap();
        for (uint8_t i : idx)
            if (i >= palette.size()) __builtin_trap();
    }
    return 0;
}
