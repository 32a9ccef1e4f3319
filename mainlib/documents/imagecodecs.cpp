// libjpeg and libpng report errors by longjmp: each encoder keeps the C++
// objects that the jump would skip outside the function that calls setjmp,
// and the callbacks never let an exception run through the C libraries.
#include "imagecodecs.h"

#include "core/gif.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace kb {

namespace {

// Pictures are encoded into memory: the dispatcher at the end picks a codec, and the JPEG and PNG
// paths each split into an outer function that owns the vectors and an inner one that runs the C
// library under setjmp. Before the inner call, the outer one checks the picture and prepares what
// the library reads, either a gray plane or a table of row pointers. A library error jumps back
// into the inner function, which destroys the library's state and returns false. Success is
// reported only when the output holds bytes.
struct JpegError {
    // Has to stay the first member: the library only knows the address of mgr, and JpegErrorExit
    // casts that address back to the whole JpegError to reach jump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit never returns to its caller, so this jumps back to the setjmp
// in JpegCompress.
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

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + n);
    } catch (...) {
        png_error(png, "out of memory");
    }
}
void PngFlush(png_structp) {}
void PngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// The PNG pixel data: each row as PNG orders its bytes (R, G, B and alpha
// where the picture has it; palette indices and gray levels as they are),
// behind the filter that libpng's own choice would take: none for palette
// pictures, else of the five filters the one whose bytes, read as signed,
// sum smallest in magnitude.
class PngRows {
public:
    PngRows(const Image& image, bool palette)
        : m_image(image), m_palette(palette), m_channels(image.bitsPerPixel <= 8 ? 1 : image.hasAlpha ? 4 : 3),
          m_bytes(size_t(image.width) * m_channels) {}

    size_t Bytes() const { return m_bytes; }
    size_t Channels() const { return m_channels; }

    // Appends rows [from, to), each as its filter byte and filtered bytes.
    void Filter(size_t from, size_t to, std::vector<uint8_t>& out) const {
        std::vector<uint8_t> prev(m_bytes), cur(m_bytes), trial(m_bytes), best(m_bytes);
        if (from > 0) Convert(from - 1, prev.data());
        for (size_t y = from; y < to; ++y) {
            Convert(y, cur.data());
            const uint8_t* up = y > 0 ? prev.data() : nullptr;
            uint8_t kind = 0;
            if (m_palette) {
                best = cur;
            } else {
                uint64_t least = UINT64_MAX;
                for (uint8_t f = 0; f < 5; ++f) {
                    uint64_t sum = Apply(f, cur.data(), up, trial.data());
                    if (sum < least) {
                        least = sum;
                        kind = f;
                        best.swap(trial);
                    }
                }
            }
            out.push_back(kind);
            out.insert(out.end(), best.begin(), best.end());
            prev.swap(cur);
        }
    }

private:
    void Convert(size_t y, uint8_t* to) const {
        const uint8_t* from = m_image.Row(y);
        const size_t w = m_image.width;
        if (m_image.bitsPerPixel <= 8) {
            std::memcpy(to, from, w);
            return;
        }
        const size_t step = m_image.BytesPerPixel();
        for (size_t x = 0; x < w; ++x, from += step, to += m_channels) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            if (m_channels == 4) to[3] = from[3];
        }
    }

    // Filter f of the row into out; the sum of the results as signed bytes.
    uint64_t Apply(uint8_t f, const uint8_t* row, const uint8_t* up, uint8_t* out) const {
        const size_t n = m_bytes, bpp = m_channels;
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up ? up[i] : 0, c = up && i >= bpp ? up[i - bpp] : 0;
            int predicted = 0;
            switch (f) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            const uint8_t v = uint8_t(row[i] - predicted);
            out[i] = v;
            sum += v < 128 ? v : 256 - v;
        }
        return sum;
    }

    const Image& m_image;
    bool m_palette;
    size_t m_channels, m_bytes;
};

// The pixel data's zlib stream, compressed in strips of rows on a few
// threads: each strip is a run of raw deflate blocks primed with the 32 KB
// of filtered data before it and ended on a byte boundary (the last one
// ends the stream), so the strips joined are one stream that any inflater
// reads, within a fraction of a percent of the size of a stream made in one
// piece. Level 6 with the filtered strategy, as libpng compresses.
bool PngPixelStream(const PngRows& rows, size_t height, std::vector<uint8_t>& stream) {
    constexpr size_t kWindow = 32768, kStripBytes = size_t(1) << 21;
    const size_t line = rows.Bytes() + 1;
    const size_t perStrip = std::max<size_t>(1, kStripBytes / line);
    const size_t strips = (height + perStrip - 1) / perStrip;
    const size_t primeRows = (kWindow + line - 1) / line;
    struct Strip {
        std::vector<uint8_t> bytes;
        uLong adler = 1;
        size_t length = 0;
        bool ok = false;
    };
    std::vector<Strip> done(strips);
    std::atomic<size_t> next(0);
    auto work = [&] {
        try {
            for (size_t i; (i = next++) < strips;) {
                const size_t from = i * perStrip, to = std::min(height, from + perStrip);
                std::vector<uint8_t> filtered, prime;
                rows.Filter(from, to, filtered);
                if (from > 0) rows.Filter(from - std::min(from, primeRows), from, prime);
                Strip& s = done[i];
                // zlib's bound for these settings, and room for the flush.
                s.bytes.resize(compressBound(uLong(filtered.size())) + 64);
                z_stream zs{};
                if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) continue;
                const size_t dict = std::min(prime.size(), kWindow);
                bool ok = !dict || deflateSetDictionary(&zs, prime.data() + prime.size() - dict, uInt(dict)) == Z_OK;
                zs.next_in = filtered.data();
                zs.avail_in = uInt(filtered.size());
                zs.next_out = s.bytes.data();
                zs.avail_out = uInt(s.bytes.size());
                const bool last = to == height;
                const int rc = ok ? deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
                ok = ok && (last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
                const size_t made = zs.total_out;
                deflateEnd(&zs);
                s.bytes.resize(made);
                s.adler = adler32(1, filtered.data(), uInt(filtered.size()));
                s.length = filtered.size();
                s.ok = ok;
            }
        } catch (...) {
            next = strips;  // memory ran out: the strips not done stay failed
        }
    };
    const size_t threads = std::min<size_t>({strips, 4, std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::thread> more;
    try {
        for (size_t k = 1; k < threads; ++k) more.emplace_back(work);
    } catch (...) {
        // fewer threads than asked for: this one does the rest
    }
    work();
    for (std::thread& t : more) t.join();
    stream.assign({0x78, 0x9C});  // 32 KB window, default level
    uLong adler = 1;
    for (const Strip& s : done) {
        if (!s.ok) return false;
        stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
        adler = adler32_combine(adler, s.adler, z_off_t(s.length));
    }
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(uint8_t(adler >> shift));
    return true;
}

bool PngCompress(const Image& image, bool gray, const std::vector<uint8_t>& pixelStream, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, PngWrite, PngFlush);
    int type;
    if (gray) {
        type = PNG_COLOR_TYPE_GRAY;
    } else if (image.bitsPerPixel <= 8) {
        type = PNG_COLOR_TYPE_PALETTE;
    } else {
        type = image.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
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
    // The pixel data made above, in chunks of at most 1 MiB, and the end.
    constexpr size_t kChunk = size_t(1) << 20;
    for (size_t at = 0; at < pixelStream.size(); at += kChunk)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), pixelStream.data() + at,
                        std::min(kChunk, pixelStream.size() - at));
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool EncodeJpeg(const Image& image, int quality, std::vector<uint8_t>& out) {
    out.clear();
    if (image.Empty()) return false;
    // JPEG has no palette, so an indexed picture passes only if its indexes already are gray
    // levels; others must be raised to true colour before they get here.
    if (image.bitsPerPixel <= 8 && !IsGrayRamp(image)) return false;
    // An identity ramp's index is its gray level.
    std::vector<uint8_t> gray;
    if (image.bitsPerPixel <= 8) gray = image.pixels;
    unsigned char* block = nullptr;
    unsigned long size = 0;
    bool ok = JpegCompress(image, gray, quality, &block, &size);
    if (ok && block && size) out.assign(block, block + size);
    // Runs on failure too, since the library may have left a block behind; free accepts the null
    // of an untouched pointer.
    std::free(block);
    return ok && !out.empty();
}

bool EncodePng(const Image& image, std::vector<uint8_t>& out) {
    out.clear();
    if (image.Empty() || (image.bitsPerPixel <= 8 && (image.palette.empty() || image.palette.size() > 256)))
        return false;
    bool gray = IsGrayRamp(image);
    std::vector<uint8_t> stream;
    if (!PngPixelStream(PngRows(image, image.bitsPerPixel <= 8 && !gray), image.height, stream)) return false;
    bool ok = PngCompress(image, gray, stream, &out);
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
