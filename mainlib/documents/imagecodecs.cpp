// libjpeg and libpng report errors by longjmp: each encoder keeps the C++
// objects that the jump would skip outside the function that calls setjmp,
// and the callbacks never let an exception run through the C libraries.
#include "imagecodecs.h"

#include "core/gif.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace kb {

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void JpegSilent(j_common_ptr, int) {}

// Returns the encoded block (from malloc, via jpeg_mem_dest) or NULL.
bool JpegCompress(const Image& image, const std::vector<uint8_t>& gray, int quality, unsigned char** block,
                  unsigned long* size) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.emit_message = JpegSilent;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, block, size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    const bool indexed = image.bitsPerPixel <= 8;
    if (indexed) {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        bool four = image.bitsPerPixel == 32;
        cinfo.input_components = four ? 4 : 3;
        cinfo.in_color_space = four ? JCS_EXT_BGRX : JCS_EXT_BGR;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const size_t y = cinfo.next_scanline;
        JSAMPROW row = const_cast<JSAMPROW>(indexed ? gray.data() + y * image.width : image.Row(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct PngSink {
    std::vector<uint8_t>* out;
};

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + n);
    } catch (...) {
        png_error(png, "out of memory");
    }
}
void PngFlush(png_structp) {}
void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

bool PngCompress(const Image& image, const std::vector<png_bytep>& rows, bool gray, PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, PngWrite, PngFlush);
    int type;
    if (gray) {
        type = PNG_COLOR_TYPE_GRAY;
    } else if (image.bitsPerPixel <= 8) {
        type = PNG_COLOR_TYPE_PALETTE;
    } else {
        type = image.bitsPerPixel == 32 && image.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    }
    png_set_IHDR(png, info, image.width, image.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (type == PNG_COLOR_TYPE_PALETTE) {
        for (size_t i = 0; i < image.palette.size(); ++i)
            palette[i] = png_color{image.palette[i].r, image.palette[i].g, image.palette[i].b};
        png_set_PLTE(png, info, palette, int(image.palette.size()));
    }
    png_write_info(png, info);
    if (image.bitsPerPixel > 8) {
        png_set_bgr(png);
        if (image.bitsPerPixel == 32 && !image.hasAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out) {
    out.clear();
    if (image.Empty()) return false;
    if (image.bitsPerPixel <= 8 && !IsGrayRamp(image)) return false;
    // An identity ramp's index is its gray level.
    std::vector<uint8_t> gray;
    if (image.bitsPerPixel <= 8) gray = image.pixels;
    unsigned char* block = nullptr;
    unsigned long size = 0;
    bool ok = JpegCompress(image, gray, quality, &block, &size);
    if (ok && block && size) out.assign(block, block + size);
    std::free(block);
    return ok && !out.empty();
}

bool EncodePng(const Image& image, std::vector<uint8_t>& out) {
    out.clear();
    if (image.Empty() || (image.bitsPerPixel <= 8 && (image.palette.empty() || image.palette.size() > 256)))
        return false;
    bool gray = IsGrayRamp(image);
    std::vector<png_bytep> rows(image.height);
    for (size_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.Row(y));
    PngSink sink{&out};
    bool ok = PngCompress(image, rows, gray, &sink);
    if (!ok) out.clear();
    return ok && !out.empty();
}

bool EncodeImage(const Image& image, ImageFormat format, float quality, std::vector<uint8_t>& out) {
    switch (format) {
    case ImageFormat::Jpeg: {
        // libjpeg's own range; also keeps the float-to-int conversion defined.
        int q = quality >= 100.0f ? 100 : quality <= 1.0f ? 1 : int(quality);
        return EncodeJpeg(image, q, out);
    }
    case ImageFormat::Png:
        return EncodePng(image, out);
    case ImageFormat::Gif:
        return EncodeGif(image, out);
    case ImageFormat::Bmp:
    default:
        return EncodeBmp(image, out);
    }
}

}  // namespace kb
