// The library's own small imaging layer: a decoded picture in memory, the
// BMP decoder that reads only within the bytes it is given and checks every
// field, the gray-ramp test, the raise to true colour and the BMP encoder.
// Platform-free: built into the DLL and natively for fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kb {

struct PaletteEntry {
    uint8_t r = 0, g = 0, b = 0;
};

// A picture of width x height pixels, rows top-down, no row padding.
// bitsPerPixel 1, 4 or 8: one palette index per byte of `pixels`;
// 24: B, G, R bytes; 32: B, G, R, A bytes, where A is real alpha only when
// `hasAlpha` (otherwise 255).
// A picture decoded with borrowed rows has no `pixels`: its rows are read
// where the decoded bytes hold them (row y at rowsAt + y * rowStep), and
// those bytes must outlive it. Row() serves both forms.
struct Image {
    uint32_t width = 0, height = 0;
    int bitsPerPixel = 0;
    std::vector<PaletteEntry> palette;
    bool hasAlpha = false;
    std::vector<uint8_t> pixels;
    const uint8_t* rowsAt = nullptr;
    ptrdiff_t rowStep = 0;

    bool Empty() const { return width == 0 || height == 0 || (pixels.empty() && !rowsAt); }
    size_t BytesPerPixel() const { return bitsPerPixel == 32 ? 4 : bitsPerPixel == 24 ? 3 : 1; }
    const uint8_t* Row(size_t y) const {
        return rowsAt ? rowsAt + ptrdiff_t(y) * rowStep : pixels.data() + y * width * BytesPerPixel();
    }
    // Copies borrowed rows into `pixels`; a picture of its own stays.
    void OwnRows();
};

// Largest picture an RLE bitmap may describe. Its pixel count is not bounded
// by the data length (runs, deltas and the end code cover pixels that no
// byte carries), so a few hostile bytes could otherwise demand gigabytes; a
// 32-bit process holds the 24-bit copy and an encoder's buffers of this
// many pixels (8192 x 4096) beside the host's own data.
constexpr uint64_t kMaxRlePixels = uint64_t(8192) * 4096;

// Decodes a whole BMP file (file header "BM", then a 12-, 40-, 108- or
// 124-byte information header) from data[0..length). 1, 4, 8, 16, 24 and
// 32 bits per pixel; BI_RGB, BI_RLE8, BI_RLE4 and BI_BITFIELDS; bottom-up
// or top-down rows. 16-bit pictures come out as 24-bit. False for anything
// malformed or truncated, leaving `out` empty. With borrowRows, a 24-bit
// uncompressed picture keeps its rows in `data` (no copy of the pixels is
// made: the caller keeps `data` alive while it uses the picture); every
// other kind is decoded into `pixels` as without it.
bool DecodeBmp(const uint8_t* data, size_t length, Image& out, bool borrowRows = false);

// True when the picture has a palette whose entry i is R = G = B = i for
// every entry: the identity gray ramp, which is kept as it is.
bool IsGrayRamp(const Image& image);

// Raises a palette picture to 24 bits per pixel; 24 and 32 stay.
void RaiseToTrueColour(Image& image);

// The picture as a BMP file: BITMAPINFOHEADER, bottom-up rows padded to 4
// bytes, the palette and the packed indices for 1/4/8 bits, 24 bits as is,
// 32 bits as is (with a V4 header carrying the alpha mask when it has alpha).
bool EncodeBmp(const Image& image, std::vector<uint8_t>& out);

}  // namespace kb
