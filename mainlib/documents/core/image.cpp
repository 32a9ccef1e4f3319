// The BMP decoder, the gray-ramp test, the raise to true colour and the BMP
// encoder. Every offset and count read from the file is checked against the
// given length before it is used, in 64-bit arithmetic.
#include "image.h"

#include <cstring>

#include "littleendian.h"

namespace kb {

namespace {

// Compression values as the header stores them. ReadHeader refuses every other value, so the
// decoders need to tell apart only these four.
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;
constexpr size_t kFileHeader = 14;

// A view of the input that does not own it. U16 and U32 do no checking of their own, so a Has call
// covering the same bytes must come first.
struct Bytes {
    const uint8_t* p;
    size_t n;
    // Testing at <= n first keeps n - at from wrapping. Comparing count with what is left avoids
    // the sum at + count, which could overflow.
    bool Has(uint64_t at, uint64_t count) const { return at <= n && count <= n - at; }
    uint16_t U16(size_t at) const { return uint16_t(Get16(p + at)); }
    uint32_t U32(size_t at) const { return Get32(p + at); }
};

// One colour channel of a bit-field pixel: where its bits sit and how to
// widen or narrow them to eight.
struct Channel {
    uint32_t mask = 0;
    int shift = 0, bits = 0;

    // Finds shift and bits by walking the mask: 0x03E0 gives shift 5 and bits 5. A zero mask is
    // accepted and leaves bits at 0, which means the channel is absent. Call it once per channel,
    // because shift and bits count up from their present values.
    bool Set(uint32_t m) {
        mask = m;
        if (!m) return true;
        while (!(m & 1)) { m >>= 1; ++shift; }
        while (m & 1) { m >>= 1; ++bits; }
        return m == 0;  // the bits must be contiguous
    }
    uint8_t Get(uint32_t v) const {
        if (!bits) return 0;
        uint32_t x = (v & mask) >> shift;
        // A channel of eight bits or more keeps its top eight bits.
        if (bits >= 8) return uint8_t(x >> (bits - 8));
        uint32_t max = (1u << bits) - 1;
        // Scales 0..max to 0..255 with rounding, so full intensity becomes exactly 255. For five
        // bits, 16 gives (16 * 255 + 15) / 31 = 132. A plain shift left by three would turn 31
        // into 248.
        return uint8_t((x * 255 + max / 2) / max);
    }
};

// The header's fields in one form for all accepted header sizes. Width and height are 64-bit so
// that negating the height and multiplying for sizes stay in range. Height is positive once
// ReadHeader succeeds, with the direction held in topDown. The channels are set only for 16 and 32
// bits per pixel.
struct Header {
    uint32_t headerSize = 0;
    int64_t width = 0, height = 0;
    bool topDown = false;
    uint32_t bpp = 0, compression = 0, colours = 0, imageSize = 0;
    size_t paletteAt = 0, entrySize = 4;
    Channel r, g, b, a;
};

// Checks the fixed part first, then that the whole information header is present, and only then
// reads its fields by offset. On success the bit depth and compression fit together, and paletteAt
// is the first byte after the header and any separate masks.
bool ReadHeader(const Bytes& in, Header& h) {
    if (!in.Has(0, kFileHeader + 4) || in.p[0] != 'B' || in.p[1] != 'M') return false;
    h.headerSize = in.U32(14);
    if (h.headerSize != 12 && h.headerSize != 40 && h.headerSize != 108 && h.headerSize != 124) return false;
    if (!in.Has(kFileHeader, h.headerSize)) return false;
    uint32_t planes;
    if (h.headerSize == 12) {
        h.width = in.U16(18);
        h.height = in.U16(20);
        planes = in.U16(22);
        h.bpp = in.U16(24);
        // The 12-byte header has unsigned 16-bit sizes, so its rows are always bottom-up, and its
        // palette entries are three bytes with no filler.
        h.entrySize = 3;
        if (h.bpp > 8 && h.bpp != 24) return false;
    } else {
        h.width = int32_t(in.U32(18));
        h.height = int32_t(in.U32(22));
        planes = in.U16(26);
        h.bpp = in.U16(28);
        h.compression = in.U32(30);
        h.imageSize = in.U32(34);
        h.colours = in.U32(46);
    }
    // INT32_MIN is refused because its magnitude is 2^31, one more than the largest positive
    // height a header can state.
    if (planes != 1 || h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return false;
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }
    switch (h.bpp) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    size_t afterHeader = kFileHeader + h.headerSize;
    switch (h.compression) {
    case kBiRgb:
        if (h.bpp == 16) {
            h.r.Set(0x7C00); h.g.Set(0x03E0); h.b.Set(0x001F);
        } else if (h.bpp == 32) {
            h.r.Set(0x00FF0000); h.g.Set(0x0000FF00); h.b.Set(0x000000FF);
            // The fourth byte is padding; only a V4/V5 header can call it alpha.
            if (h.headerSize >= 108 && in.U32(kFileHeader + 52) == 0xFF000000u) h.a.Set(0xFF000000u);
        }
        break;
    case kBiRle8:
    case kBiRle4:
        // RLE rows are placed from the bottom up by DecodeRle, so a top-down RLE picture is
        // refused here.
        if (h.bpp != (h.compression == kBiRle8 ? 8u : 4u) || h.topDown) return false;
        break;
    case kBiBitfields: {
        if (h.bpp != 16 && h.bpp != 32) return false;
        size_t masksAt = kFileHeader + 40;
        // With the 40-byte header the three masks follow it as 12 extra bytes, moving the palette
        // position from 54 to 66. In the larger headers the masks are at the same offset but
        // already inside the header, so nothing is added.
        if (h.headerSize == 40) {
            if (!in.Has(masksAt, 12)) return false;
            afterHeader += 12;
        }
        uint32_t rm = in.U32(masksAt), gm = in.U32(masksAt + 4), bm = in.U32(masksAt + 8);
        uint32_t am = h.headerSize >= 108 ? in.U32(masksAt + 12) : 0;
        uint32_t limit = h.bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        if (!rm || !gm || !bm || (rm | gm | bm | am) > limit) return false;
        // Channels may not share bits. Set then refuses any mask with a gap in it.
        if ((rm & gm) || (rm & bm) || (gm & bm) || (am & (rm | gm | bm))) return false;
        if (!h.r.Set(rm) || !h.g.Set(gm) || !h.b.Set(bm) || !h.a.Set(am)) return false;
        break;
    }
    default:
        return false;
    }
    h.paletteAt = afterHeader;
    if (h.bpp <= 8) {
        uint32_t max = 1u << h.bpp;
        // A count of zero means a full palette, for example 16 entries at 4 bits. So colours is at
        // least 1 for every palette picture, and index 0 is always valid.
        if (h.colours == 0) h.colours = max;
        if (h.colours > max) return false;
    } else {
        h.colours = 0;  // a palette beside true colour is only a display hint
    }
    return true;
}

bool ReadPalette(const Bytes& in, const Header& h, uint32_t pixelsAt, Image& out) {
    uint64_t bytes = uint64_t(h.colours) * h.entrySize;
    // The palette must end at or before the pixel data as well as lie within the input.
    if (h.paletteAt + bytes > pixelsAt || !in.Has(h.paletteAt, bytes)) return false;
    out.palette.resize(h.colours);
    for (uint32_t i = 0; i < h.colours; ++i) {
        const uint8_t* e = in.p + h.paletteAt + size_t(i) * h.entrySize;
        out.palette[i].b = e[0];
        out.palette[i].g = e[1];
        out.palette[i].r = e[2];
    }
    return true;
}

bool DecodeUncompressed(const Bytes& in, const Header& h, uint32_t pixelsAt, bool borrowRows, Image& out) {
    // Rows are padded to a multiple of four bytes. Five pixels of 24 bits are 120 bits: (120 + 31)
    // / 32 = 4 words, so 16 bytes with one of padding.
    uint64_t stride = (uint64_t(h.width) * h.bpp + 31) / 32 * 4;
    uint64_t total = stride * uint64_t(h.height);
    if (!in.Has(pixelsAt, total)) return false;
    size_t w = size_t(h.width), rows = size_t(h.height);
    // Only 24-bit rows can be borrowed, since their bytes are already in the B, G, R order of
    // Image. The range check above covers every row that Row() will later reach. A bottom-up file
    // gets a negative step.
    if (borrowRows && h.bpp == 24) {
        // The file's rows are the picture's rows, padding aside: the first
        // row of a bottom-up file is its last.
        const uint8_t* first = in.p + pixelsAt;
        out.rowsAt = h.topDown ? first : first + (rows - 1) * size_t(stride);
        out.rowStep = h.topDown ? ptrdiff_t(stride) : -ptrdiff_t(stride);
        return true;
    }
    size_t outBpp = out.BytesPerPixel();
    out.pixels.resize(w * rows * outBpp);
    uint32_t colours = uint32_t(out.palette.size());
    for (size_t row = 0; row < rows; ++row) {
        const uint8_t* src = in.p + pixelsAt + row * stride;
        size_t y = h.topDown ? row : rows - 1 - row;
        uint8_t* dst = out.pixels.data() + y * w * outBpp;
        switch (h.bpp) {
        case 1: case 4: case 8: {
            unsigned per = 8 / h.bpp, mask = (1u << h.bpp) - 1;
            for (size_t x = 0; x < w; ++x) {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
                unsigned shift = unsigned(8 - h.bpp * (x % per + 1));
                uint8_t v = uint8_t((src[x / per] >> shift) & mask);
                // An index outside the palette fails the whole picture. RaiseToTrueColour relies
                // on this, as it looks up the palette without a check.
                if (v >= colours) return false;
                dst[x] = v;
            }
            break;
        }
        case 24:
            std::memcpy(dst, src, w * 3);
            break;
        case 16:
            for (size_t x = 0; x < w; ++x) {
                uint32_t v = uint32_t(src[2 * x] | src[2 * x + 1] << 8);
                dst[3 * x] = h.b.Get(v);
                dst[3 * x + 1] = h.g.Get(v);
                dst[3 * x + 2] = h.r.Get(v);
            }
            break;
        case 32:
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* s = src + 4 * x;
                uint32_t v = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
                dst[4 * x] = h.b.Get(v);
                dst[4 * x + 1] = h.g.Get(v);
                dst[4 * x + 2] = h.r.Get(v);
                dst[4 * x + 3] = h.a.bits ? h.a.Get(v) : 255;
            }
            break;
        }
    }
    return true;
}

// RLE8 and RLE4: pixels not covered by any run stay index 0; runs that
// reach past a row's end are cut there. The end-of-bitmap code must come
// before the data end, so a cut file is refused.
bool DecodeRle(const Bytes& in, const Header& h, uint32_t pixelsAt, Image& out) {
    uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
    // Must come before the allocation below, as the input length puts no bound on the size.
    if (pixels > kMaxRlePixels) return false;
    size_t w = size_t(h.width), rows = size_t(h.height);
    out.pixels.assign(w * rows, 0);
    uint32_t colours = uint32_t(out.palette.size());
    bool four = h.compression == kBiRle4;
    size_t end = in.n;
    // A non-zero image size can only bring the end nearer, never past the input.
    if (h.imageSize && uint64_t(pixelsAt) + h.imageSize < end) end = pixelsAt + size_t(h.imageSize);
    size_t at = pixelsAt;
    size_t x = 0, y = 0;  // y counts rows from the bottom
    // Checks the index even for a pixel that falls outside the picture, then drops that pixel but
    // still advances x.
    auto put = [&](uint8_t v) {
        if (v >= colours) return false;
        if (x < w && y < rows) out.pixels[(rows - 1 - y) * w + x] = v;
        ++x;
        return true;
    };
    while (at + 2 <= end) {
        uint8_t count = in.p[at], value = in.p[at + 1];
        at += 2;
        if (count) {
            for (unsigned i = 0; i < count; ++i) {
                // An RLE4 run alternates the two halves of its byte, high half first: count 5 with
                // value 0x12 gives 1, 2, 1, 2, 1.
                uint8_t v = four ? uint8_t(i & 1 ? value & 15 : value >> 4) : value;
                if (!put(v)) return false;
            }
            continue;
        }
        switch (value) {
        case 0:
            x = 0;
            ++y;
            break;
        case 1:
            return true;
        case 2:
            // A delta moves right and up by the next two bytes; the skipped pixels keep index 0.
            if (at + 2 > end) return false;
            x += in.p[at];
            y += in.p[at + 1];
            at += 2;
            break;
        default: {
            // A literal run of value pixels, padded to an even number of bytes. Five RLE4 pixels
            // take 3 bytes and occupy 4, and all 4 must be present.
            size_t bytes = four ? (size_t(value) + 1) / 2 : value;
            size_t padded = (bytes + 1) & ~size_t(1);
            if (padded > end - at) return false;
            for (unsigned i = 0; i < value; ++i) {
                uint8_t v = four ? uint8_t(i & 1 ? in.p[at + i / 2] & 15 : in.p[at + i / 2] >> 4) : in.p[at + i];
                if (!put(v)) return false;
            }
            at += padded;
            break;
        }
        }
        if (y > rows) y = rows;  // further pixels fall outside and are dropped
    }
    return false;  // no end-of-bitmap code
}

}  // namespace

// Works on a local picture and moves it to out only on success, so a failure leaves out empty.
// Since out is reset first, data must not point into the pixels out holds.
bool DecodeBmp(const uint8_t* data, size_t length, Image& out, bool borrowRows) {
    out = Image();
    if (!data) return false;
    Bytes in{data, length};
    Header h;
    if (!ReadHeader(in, h)) return false;
    // The file size field is not trusted: writers differ on it, and a cut
    // file is refused by the checks of the pixel data (whole rows, the RLE
    // end code).
    uint32_t pixelsAt = in.U32(10);
    if (pixelsAt < h.paletteAt || pixelsAt >= length) return false;
    Image img;
    img.width = uint32_t(h.width);
    img.height = uint32_t(h.height);
    img.bitsPerPixel = h.bpp == 16 ? 24 : int(h.bpp);
    img.hasAlpha = h.bpp == 32 && h.a.bits > 0;
    // The palette has to be read before the pixels, because both decoders check each index against
    // its size.
    if (h.bpp <= 8 && !ReadPalette(in, h, pixelsAt, img)) return false;
    bool ok = h.compression == kBiRle8 || h.compression == kBiRle4 ? DecodeRle(in, h, pixelsAt, img)
                                                                   : DecodeUncompressed(in, h, pixelsAt, borrowRows, img);
    if (!ok) return false;
    out = std::move(img);
    return true;
}

// Row() depends on rowsAt, so the pointer is cleared only after all rows are copied. Afterwards
// the picture no longer needs the decoded bytes to stay alive.
void Image::OwnRows() {
    if (!rowsAt) return;
    const size_t rowBytes = size_t(width) * BytesPerPixel();
    std::vector<uint8_t> own(rowBytes * height);
    for (size_t y = 0; y < height; ++y) std::memcpy(own.data() + y * rowBytes, Row(y), rowBytes);
    pixels.swap(own);
    rowsAt = nullptr;
    rowStep = 0;
}

// The number of entries does not matter: a two-entry palette of 0,0,0 and 1,1,1 also passes.
bool IsGrayRamp(const Image& image) {
    if (image.bitsPerPixel > 8 || image.palette.empty()) return false;
    for (size_t i = 0; i < image.palette.size(); ++i) {
        const PaletteEntry& e = image.palette[i];
        if (e.r != i || e.g != i || e.b != i) return false;
    }
    return true;
}

// Reads pixels directly instead of through Row(), which fits because DecodeBmp borrows rows only
// for 24-bit pictures. Every index must be below the palette size.
void RaiseToTrueColour(Image& image) {
    if (image.bitsPerPixel > 8) return;
    size_t n = size_t(image.width) * image.height;
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        const PaletteEntry& e = image.palette[image.pixels[i]];
        rgb[3 * i] = e.b;
        rgb[3 * i + 1] = e.g;
        rgb[3 * i + 2] = e.r;
    }
    image.pixels.swap(rgb);
    image.palette.clear();
    image.bitsPerPixel = 24;
}

namespace {
void Put16(std::vector<uint8_t>& o, size_t at, uint32_t v) { kb::Put16(o.data() + at, v); }
void Put32(std::vector<uint8_t>& o, size_t at, uint32_t v) { kb::Put32(o.data() + at, v); }
}  // namespace

// Computes the full size in 64 bits before allocating, since the file's size and offset fields
// hold only 32. The image must not borrow its rows from out, which is cleared at the start.
bool EncodeBmp(const Image& image, std::vector<uint8_t>& out) {
    out.clear();
    int bpp = image.bitsPerPixel;
    if (image.Empty() || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)) return false;
    if (image.width > 0x7FFFFFFF || image.height > 0x7FFFFFFF) return false;
    size_t colours = bpp <= 8 ? image.palette.size() : 0;
    if (bpp <= 8 && (colours == 0 || colours > (size_t(1) << bpp))) return false;
    bool v4 = bpp == 32 && image.hasAlpha;
    uint32_t headerSize = v4 ? 108 : 40;
    uint64_t stride = (uint64_t(image.width) * bpp + 31) / 32 * 4;
    uint64_t pixelsAt = kFileHeader + headerSize + colours * 4;
    uint64_t total = pixelsAt + stride * image.height;
    if (total > 0xFFFFFFFFu) return false;
    // The zero fill matters: row padding, the fourth palette bytes and header fields not written
    // below stay zero, and packed indices are ORed into zero bytes.
    out.assign(size_t(total), 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, uint32_t(total));
    Put32(out, 10, uint32_t(pixelsAt));
    Put32(out, 14, headerSize);
    Put32(out, 18, image.width);
    Put32(out, 22, image.height);  // positive: bottom-up rows
    Put16(out, 26, 1);
    Put16(out, 28, uint32_t(bpp));
    Put32(out, 30, v4 ? kBiBitfields : kBiRgb);
    Put32(out, 34, uint32_t(stride * image.height));
    Put32(out, 38, 2835);  // 72 dots per inch
    Put32(out, 42, 2835);
    Put32(out, 46, uint32_t(colours));
    // These are the masks ReadHeader finds at offsets 54 to 66, so the alpha channel survives a
    // round trip.
    if (v4) {
        Put32(out, 54, 0x00FF0000);
        Put32(out, 58, 0x0000FF00);
        Put32(out, 62, 0x000000FF);
        Put32(out, 66, 0xFF000000);
        Put32(out, 70, 0x73524742);  // 'sRGB'
    }
    for (size_t i = 0; i < colours; ++i) {
        size_t at = kFileHeader + headerSize + 4 * i;
        out[at] = image.palette[i].b;
        out[at + 1] = image.palette[i].g;
        out[at + 2] = image.palette[i].r;
    }
    size_t w = image.width, bytesPer = image.BytesPerPixel();
    for (size_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.Row(y);
        // Row 0 of the picture goes last in the file: with three rows, y = 0 is written to file
        // row 2.
        uint8_t* dst = out.data() + size_t(pixelsAt) + (image.height - 1 - y) * size_t(stride);
        if (bpp >= 24) {
            std::memcpy(dst, src, w * bytesPer);
        } else {
            // Packs indices from the high bits down, the reverse of DecodeUncompressed: at 4 bits,
            // 3 and 10 become 0x3A. Each index must be below 2^bpp, or its upper bits would reach
            // a neighbouring pixel.
            unsigned per = 8 / unsigned(bpp);
            for (size_t x = 0; x < w; ++x)
                dst[x / per] |= uint8_t(src[x] << (8 - bpp * int(x % per + 1)));
        }
    }
    return true;
}

}  // namespace kb
