// The four output formats of the image exports over the imaging layer of
// core/: JPEG through libjpeg and PNG through libpng (both built for MinGW
// only, so they stay out of the platform-free list), GIF and BMP of our own.
#pragma once

#include "core/image.h"

#include <cstdint>
#include <vector>

namespace kb {

// The formats by the numbers the host's documentation knows them by.
enum class ImageFormat : int { Bmp = 1, Gif = 2, Jpeg = 3, Png = 4 };

// JPEG of an 8-bit gray-ramp picture (one component) or a 24/32-bit one
// (RGB; a fourth byte is dropped). `quality` as libjpeg takes it: below 1
// counts as 1, above 100 as 100.
bool EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out);

// PNG: a gray ramp as 8-bit gray, other palettes as a palette, 24 bits as
// RGB, 32 bits as RGBA when the picture has alpha and RGB otherwise.
bool EncodePng(const Image& image, std::vector<uint8_t>& out);

// The picture in the format, into memory; `quality` only counts for JPEG.
bool EncodeImage(const Image& image, ImageFormat format, float quality, std::vector<uint8_t>& out);

}  // namespace kb

namespace kb {

// Format choice: by the target's extension (".jpg", ".jpeg", ".png", ".gif";
// anything else, none included, is BMP) or by a word without the dot (NULL
// is BMP); case does not count.
ImageFormat FormatOfPath(const wchar_t* path);
ImageFormat FormatOfWord(const wchar_t* word);

}  // namespace kb
