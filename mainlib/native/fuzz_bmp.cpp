// The BMP decoder over any bytes (ASan checks every read stays inside
// them), with and without borrowed rows (the same answer and the same rows
// either way), then what the exports do with a decoded picture: the gray
// test, the raise to true colour, BMP and GIF encoding, and the BMP read
// back.
#include "core/gif.h"
#include "core/image.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kb::Image image, borrowed;
    const bool decoded = kb::DecodeBmp(data, size, image);
    if (kb::DecodeBmp(data, size, borrowed, true) != decoded) __builtin_trap();
    if (!decoded) {
        if (!image.pixels.empty() || image.width || borrowed.rowsAt || borrowed.width) __builtin_trap();
        return 0;
    }
    if (size_t(image.width) * image.height * image.BytesPerPixel() != image.pixels.size()) __builtin_trap();
    if (borrowed.width != image.width || borrowed.height != image.height ||
        borrowed.bitsPerPixel != image.bitsPerPixel)
        __builtin_trap();
    const size_t rowBytes = size_t(image.width) * image.BytesPerPixel();
    for (size_t y = 0; y < image.height; ++y)
        if (std::memcmp(borrowed.Row(y), image.Row(y), rowBytes) != 0) __builtin_trap();
    // Huge RLE pictures (a few bytes can ask for the limit) are only
    // decoded, so the fuzzer's time goes to the parsing.
    if (size_t(image.width) * image.height > (1u << 18)) return 0;
    if (!kb::IsGrayRamp(image)) kb::RaiseToTrueColour(image);
    std::vector<uint8_t> bmp;
    if (!kb::EncodeBmp(image, bmp)) __builtin_trap();
    kb::Image back;
    if (!kb::DecodeBmp(bmp.data(), bmp.size(), back)) __builtin_trap();
    if (back.width != image.width || back.height != image.height || back.pixels != image.pixels) __builtin_trap();
    std::vector<uint8_t> gif;
    if (image.width <= 0xFFFF && image.height <= 0xFFFF && !kb::EncodeGif(image, gif)) __builtin_trap();
    return 0;
}
