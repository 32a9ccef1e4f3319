// GIF89a output of the imaging layer: the variable-width LZW coder, the
// palette of a true-colour picture (its own colours when it has at most
// 256, otherwise a median-cut palette) and the file itself.
#pragma once

#include "image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kb {

// Appends the LZW code stream of the indices (each below 2^minCodeSize,
// minCodeSize 2 to 8): a clear code first, codes of 3 to 12 bits packed
// from the low bit, a clear code whenever the table is full, the end code
// last. Not yet cut into sub-blocks. False for a bad code size or index.
bool LzwEncode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out);

// A palette of at most 256 colours for a 24- or 32-bit picture and the
// index of every pixel. Exact when the picture has at most 256 colours.
void IndexTrueColour(const Image& image, std::vector<PaletteEntry>& palette, std::vector<uint8_t>& indices);

// The picture as a GIF89a file with one image, not interlaced, and a global
// colour table of 2^k entries. Alpha is not kept. False when the picture is
// empty or wider or taller than 65535.
bool EncodeGif(const Image& image, std::vector<uint8_t>& out);

}  // namespace kb
