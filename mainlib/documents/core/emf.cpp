#include "core/emf.h"

#include "core/littleendian.h"

#include <cstring>

namespace kb {

namespace {

const uint32_t kEmrHeader = 1;
const uint32_t kEmrEof = 14;
const uint32_t kEmrComment = 70;
const uint32_t kEmfSignature = 0x464D4520u;  // " EMF"
const uint32_t kEmfPlusSignature = 0x2B464D45u;  // "EMF+"
const size_t kMinHeaderSize = 88;
const uint32_t kStockObject = 0x80000000u;

uint32_t U32(const uint8_t* p) { return Get32(p); }

// A run of `count` elements of `element` bytes from `start` lies within
// `size` bytes (64-bit sums: no count can wrap them).
bool Within(uint64_t start, uint64_t count, uint64_t element, uint64_t size) {
    return start <= size && count * element <= size - start;
}

// ---- the record table --------------------------------------------------

enum Flag : uint8_t {
    kCount16 = 1,   // the count is a 16-bit field
    kOptional = 2,  // an offset of 0 means the array is absent
    kPoints = 4,    // 32-bit points: each coordinate within kCoordinateLimit
};

// Coordinates (and the bounds of the transfers, which playback sizes its
// intermediate bitmaps by) are bounded well inside GDI's 28-bit space (+-2^27): playback
// walks an arc's or ellipse's whole outline point by point in device units,
// and fed millions of units (after the mapping's scaling) it dies or never
// ends (found by the metafile fuzzer); 2^20 units is 10 m at 0.01 mm.
const int64_t kCoordinateLimit = int64_t(1) << 20;
// Pen widths and region frames: playback widens outlines by them point by
// point, and a width of millions never ends; GDI's pens are a few hundred
// units wide at most.
const int64_t kSizeLimit = 0x10000;
// Transform elements, scales and angles: finite and within this.
const float kFloatLimit = 1e6f;

bool CoordinatesSound(const uint8_t* p, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        int64_t v = int32_t(Get32(p + i * 4));
        if (v > kCoordinateLimit || v < -kCoordinateLimit) return false;
    }
    return true;
}

bool SizesSound(const uint8_t* p, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        int64_t v = int32_t(Get32(p + i * 4));
        if (v < 0 || v > kSizeLimit) return false;
    }
    return true;
}

bool FloatsSound(const uint8_t* p, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t bits = Get32(p + i * 4);
        float v;
        std::memcpy(&v, &bits, 4);
        if (!(v <= kFloatLimit && v >= -kFloatLimit)) return false;  // NaN fails both
    }
    return true;
}

// An array inside a record: its element count at `countAt`; its first
// byte at the offset the field at `offsetAt` holds, or else at `start`,
// or else (start 0) right after the array before it.
struct Array {
    uint16_t countAt = 0, offsetAt = 0, start = 0;
    uint8_t element = 0, flags = 0;
};

enum Slot : uint8_t { kNoSlot, kCreates, kUses, kSelects };  // kSelects: a stock object too
struct Handle {
    uint16_t at = 0;
    Slot use = kNoSlot;
};

// A bitmap: the record offsets of its header's offset (then its size, the
// bits' offset and size follow) and of its colour-table usage (0: RGB).
struct Bitmap {
    uint16_t at = 0, usageAt = 0;
    bool required = false;
    bool mono = false;  // a monochrome bitmap may come with no colour table (usage 2)
};

enum Special : uint8_t {
    kPlain,
    kHeaderRecord,  // description and pixel format
    kSumOfCounts,   // the first array's 32-bit counts add up to the second's count
    kTextA,         // an EMRTEXT at offset 36, 8-bit characters
    kTextW,         // the same, 16-bit characters
    kPolyTextA,     // EMRTEXTs from offset 40, their count at 36
    kPolyTextW,
    kSmallText,     // the small text record's optional rectangle and characters
    kGradient,      // vertices, then triangles or rectangles naming them
    kComment,       // an EMF+ stream is checked record by record
    kRestore,       // a restore names one of the states saved before it
    kBlend,         // the blend function's operation, flags and alpha format
    kParallelogram, // the parallelogram transfer's bounds: ordered, or the empty (0,0,-1,-1) kind
};

struct Rule {
    uint32_t type = 0;
    uint16_t fixed = 8;  // the fixed fields: the record is at least this long
    Array arrays[2];
    Handle handles[2];
    Bitmap bitmaps[2];
    uint16_t regionSizeAt = 0, regionAt = 0;
    uint16_t coordsAt = 0, floatsAt = 0, sizesAt = 0;  // 32-bit coordinates, floats, pen and frame sizes
    uint8_t coords = 0, floats = 0, sizes = 0;
    Special special = kPlain;

    constexpr Rule(uint32_t t, uint16_t f) : type(t), fixed(f) {}
    constexpr int FreeArray() const { return arrays[0].element ? 1 : 0; }
    // the array added last, which Pts() and Count16() describe
    constexpr int LastArray() const { return arrays[1].element ? 1 : 0; }
    // count at countAt, elements from a fixed start
    constexpr Rule At(uint16_t countAt, uint16_t start, uint8_t element) const {
        Rule r = *this;
        r.arrays[FreeArray()] = Array{countAt, 0, start, element, 0};
        return r;
    }
    // count at countAt, elements from the offset held at offsetAt
    constexpr Rule Offset(uint16_t countAt, uint16_t offsetAt, uint8_t element, uint8_t flags = 0) const {
        Rule r = *this;
        r.arrays[FreeArray()] = Array{countAt, offsetAt, 0, element, flags};
        return r;
    }
    // count at countAt, elements right after the previous array
    constexpr Rule After(uint16_t countAt, uint8_t element) const { return At(countAt, 0, element); }
    constexpr Rule Pts() const {
        Rule r = *this;
        r.arrays[LastArray()].flags |= kPoints;
        return r;
    }
    constexpr Rule Coords(uint16_t at, uint8_t n) const {
        Rule r = *this;
        r.coordsAt = at;
        r.coords = n;
        return r;
    }
    constexpr Rule Floats(uint16_t at, uint8_t n) const {
        Rule r = *this;
        r.floatsAt = at;
        r.floats = n;
        return r;
    }
    constexpr Rule Sizes(uint16_t at, uint8_t n) const {
        Rule r = *this;
        r.sizesAt = at;
        r.sizes = n;
        return r;
    }
    constexpr Rule Count16() const {
        Rule r = *this;
        r.arrays[LastArray()].flags |= kCount16;
        return r;
    }
    constexpr Rule Slot1(uint16_t at, Slot use) const {
        Rule r = *this;
        r.handles[handles[0].use ? 1 : 0] = Handle{at, use};
        return r;
    }
    constexpr Rule Dib(uint16_t at, uint16_t usageAt, bool required = false, bool mono = false) const {
        Rule r = *this;
        r.bitmaps[bitmaps[0].at ? 1 : 0] = Bitmap{at, usageAt, required, mono};
        return r;
    }
    constexpr Rule Region(uint16_t sizeAt, uint16_t at) const {
        Rule r = *this;
        r.regionSizeAt = sizeAt;
        r.regionAt = at;
        return r;
    }
    constexpr Rule Is(Special s) const {
        Rule r = *this;
        r.special = s;
        return r;
    }
};

// The records of [MS-EMF] that playback knows, by type: offsets from the
// record's start (type and size are its first 8 bytes; most drawing
// records then have a 16-byte bounds rectangle).
constexpr Rule kRules[] = {
    Rule(1, 88).Offset(60, 64, 2, kOptional).Is(kHeaderRecord),  // header: description
    Rule(2, 28).At(24, 28, 8).Pts(),     // poly Bezier: points
    Rule(3, 28).At(24, 28, 8).Pts(),     // polygon
    Rule(4, 28).At(24, 28, 8).Pts(),     // polyline
    Rule(5, 28).At(24, 28, 8).Pts(),     // poly Bezier to
    Rule(6, 28).At(24, 28, 8).Pts(),     // polyline to
    Rule(7, 32).At(24, 32, 4).After(28, 8).Pts().Is(kSumOfCounts),  // poly-polyline: counts, points
    Rule(8, 32).At(24, 32, 4).After(28, 8).Pts().Is(kSumOfCounts),  // poly-polygon
    Rule(9, 16).Coords(8, 2),   // set window extent
    Rule(10, 16).Coords(8, 2),  // set window origin
    Rule(11, 16).Coords(8, 2),  // set viewport extent
    Rule(12, 16).Coords(8, 2),  // set viewport origin
    Rule(13, 16).Coords(8, 2),  // set brush origin
    Rule(14, 20).Offset(8, 12, 4, kOptional),  // end of file: palette entries
    Rule(15, 20).Coords(8, 2),  // set pixel
    Rule(16, 12),  // set mapper flags
    Rule(17, 12),  // set map mode
    Rule(18, 12),  // set background mode
    Rule(19, 12),  // set fill mode
    Rule(20, 12),  // set mix mode
    Rule(21, 12),  // set stretch mode
    Rule(22, 12),  // set text alignment
    Rule(23, 32),  // set colour adjustment
    Rule(24, 12),  // set text colour
    Rule(25, 12),  // set background colour
    Rule(26, 16).Coords(8, 2),  // offset clip region
    Rule(27, 16).Coords(8, 2),  // move to
    Rule(28, 8),   // set meta region
    Rule(29, 24).Coords(8, 4),  // exclude clip rectangle
    Rule(30, 24).Coords(8, 4),  // intersect clip rectangle
    Rule(31, 24).Coords(8, 4),  // scale viewport extent
    Rule(32, 24).Coords(8, 4),  // scale window extent
    Rule(33, 8),   // save DC
    Rule(34, 12).Is(kRestore),  // restore DC
    Rule(35, 32).Floats(8, 6),  // set world transform
    Rule(36, 36).Floats(8, 6),  // modify world transform
    Rule(37, 12).Slot1(8, kSelects),  // select object
    Rule(38, 28).Slot1(8, kCreates).Sizes(16, 1),  // create pen: its width
    Rule(39, 24).Slot1(8, kCreates),  // create brush
    Rule(40, 12).Slot1(8, kUses),     // delete object
    Rule(41, 28).Coords(8, 3).Floats(20, 2),  // angle arc: centre, radius; angles
    Rule(42, 24).Coords(8, 4),  // ellipse
    Rule(43, 24).Coords(8, 4),  // rectangle
    Rule(44, 32).Coords(8, 6),  // rounded rectangle
    Rule(45, 40).Coords(8, 8),  // arc
    Rule(46, 40).Coords(8, 8),  // chord
    Rule(47, 40).Coords(8, 8),  // pie
    Rule(48, 12).Slot1(8, kSelects),  // select palette
    Rule(49, 16).Slot1(8, kCreates).At(14, 16, 4).Count16(),  // create palette: entries
    Rule(50, 20).Slot1(8, kUses).At(16, 20, 4),  // set palette entries
    Rule(51, 16).Slot1(8, kUses),  // resize palette
    Rule(52, 8),   // realize palette
    Rule(53, 24).Coords(8, 2),  // flood fill
    Rule(54, 16).Coords(8, 2),  // line to
    Rule(55, 40).Coords(8, 8),  // arc to
    Rule(56, 28).At(24, 28, 8).Pts().After(24, 1),  // poly draw: points, then their kinds
    Rule(57, 12),  // set arc direction
    Rule(58, 12).Floats(8, 1),  // set miter limit
    Rule(59, 8),   // begin path
    Rule(60, 8),   // end path
    Rule(61, 8),   // close figure
    Rule(62, 24),  // fill path
    Rule(63, 24),  // stroke and fill path
    Rule(64, 24),  // stroke path
    Rule(65, 8),   // flatten path
    Rule(66, 8),   // widen path
    Rule(67, 12),  // select clip path
    Rule(68, 8),   // abort path
    Rule(70, 12).At(8, 12, 1).Is(kComment),  // comment: its bytes
    Rule(71, 32).Slot1(28, kUses).Region(24, 32),  // fill region
    Rule(72, 40).Slot1(28, kUses).Region(24, 40).Sizes(32, 2),  // frame region: the frame's width and height
    Rule(73, 28).Region(24, 28),  // invert region
    Rule(74, 28).Region(24, 28),  // paint region
    Rule(75, 16).Region(8, 16),   // select clip region
    Rule(76, 100).Dib(84, 80).Coords(8, 8).Floats(52, 6),    // bit block transfer
    Rule(77, 108).Dib(84, 80).Coords(8, 8).Floats(52, 6),    // stretch block transfer
    Rule(78, 128).Dib(84, 80).Dib(112, 108, false, true).Coords(8, 8).Floats(52, 6),  // masked transfer: source, mask
    Rule(79, 140).Dib(96, 92).Dib(124, 120, false, true).Coords(8, 10).Floats(64, 6).Is(kParallelogram),  // parallelogram transfer
    Rule(80, 76).Dib(48, 64).Coords(8, 10),     // set DIB bits to device
    Rule(81, 80).Dib(48, 64).Coords(8, 10),     // stretch DIB bits
    Rule(82, 104).Slot1(8, kCreates).Coords(12, 2),  // create font: its height and width
    Rule(83, 76).Floats(28, 2).Coords(36, 2).Is(kTextA),      // text, 8-bit characters
    Rule(84, 76).Floats(28, 2).Coords(36, 2).Is(kTextW),      // text, 16-bit characters
    Rule(85, 28).At(24, 28, 4),   // poly Bezier, 16-bit points
    Rule(86, 28).At(24, 28, 4),   // polygon, 16-bit points
    Rule(87, 28).At(24, 28, 4),   // polyline, 16-bit points
    Rule(88, 28).At(24, 28, 4),   // poly Bezier to, 16-bit points
    Rule(89, 28).At(24, 28, 4),   // polyline to, 16-bit points
    Rule(90, 32).At(24, 32, 4).After(28, 4).Is(kSumOfCounts),  // poly-polyline, 16-bit points
    Rule(91, 32).At(24, 32, 4).After(28, 4).Is(kSumOfCounts),  // poly-polygon, 16-bit points
    Rule(92, 28).At(24, 28, 4).After(24, 1),  // poly draw, 16-bit points
    Rule(93, 32).Slot1(8, kCreates).Dib(16, 12, true, true),  // create mono brush
    Rule(94, 32).Slot1(8, kCreates).Dib(16, 12, true),  // create pattern brush
    Rule(95, 52).Slot1(8, kCreates).Dib(12, 0).At(48, 52, 4).Sizes(32, 1),  // create extended pen: style entries, width
    Rule(96, 40).Is(kPolyTextA),  // poly text, 8-bit characters
    Rule(97, 40).Is(kPolyTextW),  // poly text, 16-bit characters
    Rule(98, 12),  // set ICM mode
    Rule(99, 336).Slot1(8, kCreates),  // create colour space
    Rule(100, 12).Slot1(8, kSelects),  // set colour space
    Rule(101, 12).Slot1(8, kUses),     // delete colour space
    Rule(102, 12).At(8, 12, 1),   // GL record
    Rule(103, 28).At(24, 28, 1),  // bounded GL record
    Rule(104, 48),  // pixel format
    Rule(105, 16).At(12, 16, 1),  // draw escape
    Rule(106, 16).At(12, 16, 1),  // extended escape
    Rule(108, 36).Is(kSmallText),  // small text
    Rule(109, 24),  // force font mapping
    Rule(110, 20).At(12, 20, 1).After(16, 1),  // named escape: driver name, data
    Rule(111, 24).Slot1(8, kUses),  // colour-correct palette
    Rule(112, 20).At(12, 20, 1).After(16, 1),  // set ICM profile: name, data
    Rule(113, 20).At(12, 20, 1).After(16, 1),  // set ICM profile (wide)
    Rule(114, 108).Dib(84, 80).Coords(8, 8).Floats(52, 6).Is(kBlend),   // alpha blend
    Rule(115, 12),  // set layout
    Rule(116, 108).Dib(84, 80).Coords(8, 8).Floats(52, 6),   // transparent transfer
    Rule(118, 36).Is(kGradient),  // gradient fill
    Rule(119, 20),  // set linked fonts
    Rule(120, 16),  // set text justification
    Rule(121, 24).At(16, 24, 1).After(20, 1),  // colour match to profile: name, data
    Rule(122, 608).Slot1(8, kCreates).At(604, 608, 1),  // create colour space (wide): data
};

const Rule* RuleOf(uint32_t type) {
    for (const Rule& r : kRules)
        if (r.type == type) return &r;
    return nullptr;
}

// ---- bitmaps -------------------------------------------------------------

const uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

bool DibHeaderSound(const uint8_t* info, size_t infoBytes, size_t tableBytes, size_t bitsBytes, uint32_t usage,
                    bool packed) {
    // RGB colours, palette indices, or (2) a monochrome bitmap with no
    // colour table, which callers allow only where GDI writes one.
    if (infoBytes < 12 || usage > 2) return false;
    uint32_t headerSize = U32(info);
    uint64_t width, planes, bitCount, compression = kBiRgb, colours = 0;
    int64_t height;
    if (headerSize == 12) {
        width = Get16(info + 4);
        height = Get16(info + 6);  // unsigned: core bitmaps are bottom-up
        planes = Get16(info + 8);
        bitCount = Get16(info + 10);
    } else {
        if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
            return false;
        if (infoBytes < headerSize) return false;
        width = U32(info + 4);
        height = int32_t(U32(info + 8));
        planes = Get16(info + 12);
        bitCount = Get16(info + 14);
        compression = U32(info + 16);
        colours = U32(info + 32);
    }
    if (headerSize > infoBytes) return false;
    if (width == 0 || width > 0x7FFFFFFF || height == 0 || height == INT32_MIN || planes != 1) return false;
    switch (bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    // Run-length bits are refused: playback decodes them past their runs
    // (found by the metafile fuzzer), and GDI records only what it is given.
    if (compression == kBiRle8 || compression == kBiRle4) return false;
    if (compression == kBiBitfields && bitCount != 16 && bitCount != 32) return false;
    if (compression > kBiBitfields) return false;
    if (usage != 0 && bitCount > 8) return false;  // palette indices name colours of palette bitmaps only
    if (usage == 2 && bitCount != 1) return false;
    // The colour table: at most 2^bits entries for palette depths; the
    // bit-field masks follow a 40-byte header.
    // (Playback reads as many entries as the header names, even past the
    // depth's count: a larger count is refused, not cut down.)
    uint64_t entries = colours;
    if (bitCount <= 8) {
        if (entries > (uint64_t(1) << bitCount)) return false;
        if (entries == 0) entries = uint64_t(1) << bitCount;
    } else if (entries > 256) {
        return false;
    }
    uint64_t table = headerSize;
    if (compression == kBiBitfields && headerSize == 40) table += 12;
    if (compression == kBiBitfields) {
        // Each mask a run of set bits within the depth: playback shifts by
        // them, and an empty one divides by zero.
        if (table > tableBytes) return false;
        for (int i = 0; i < 3; ++i) {
            uint64_t mask = Get32(info + 40 + i * 4);
            if (mask == 0 || mask >> bitCount != 0) return false;
            uint64_t low = mask & (~mask + 1);  // the lowest set bit
            if (((mask + low) & mask) != 0) return false;  // not one run
        }
    }
    if (usage != 2) table += entries * (usage == 1 ? 2 : headerSize == 12 ? 3 : 4);
    if (table > tableBytes) return false;
    uint64_t heightRows = height < 0 ? uint64_t(-height) : uint64_t(height);
    uint64_t stride = (width * bitCount + 31) / 32 * 4;
    uint64_t need = stride * heightRows;
    if (packed) return need <= tableBytes - table;
    return need <= bitsBytes;
}

}  // namespace

bool DibSound(const uint8_t* info, size_t infoBytes, size_t tableBytes, size_t bitsBytes, uint32_t usage) {
    return info && infoBytes <= tableBytes && DibHeaderSound(info, infoBytes, tableBytes, bitsBytes, usage, false);
}

bool PackedDibSound(const uint8_t* data, size_t length, uint32_t usage) {
    return data && usage <= 1 && DibHeaderSound(data, length, length, 0, usage, true);
}

namespace {

// ---- EMF+ records in comments ([MS-EMFPLUS]) ------------------------------

const uint32_t kObjectSlots = 64;
const uint16_t kCompressed = 0x4000;  // points and rectangles as 16-bit integers
const uint16_t kRelative = 0x0800;    // points as relative offsets of varying size
const uint16_t kSolidColour = 0x8000; // a brush field holds a colour, not a slot
const uint16_t kContinued = 0x8000;   // an object continues in the next record

enum PlusSpecial : uint8_t {
    kPlusPlain,
    kPlusObject,  // an object definition, checked by its kind
    kPlusCurve,   // offset and segments within the points
    kPlusImagePoints,  // exactly three destination points
    kPlusDriverString,  // glyphs, positions and an optional matrix
};

// An EMF+ record type: the fixed fields of its data; one array (count at
// countAt, elements from start, of `element` bytes, or `compressed` bytes
// when the compressed flag is set); a brush field (brushAt, 0xFF: none) that
// names a slot unless the colour flag is set; whether the flags' low byte
// names an object slot; whether points may come relative.
struct PlusRule {
    uint16_t type;
    uint8_t fixed;
    uint8_t countAt, start, element, compressed;  // element 0: no array
    uint8_t brushAt;
    bool slotInFlags;
    PlusSpecial special;
};
const uint8_t kNoBrush = 0xFF;

// Rectangles are 16 bytes (8 compressed), points 8 (4 compressed).
constexpr PlusRule kPlusRules[] = {
    {0x4001, 16, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},   // header
    {0x4002, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // end of file
    {0x4003, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // comment: private bytes
    {0x4004, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // GDI records follow
    {0x4008, 0, 0, 0, 0, 0, kNoBrush, true, kPlusObject},    // object
    {0x4009, 4, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // clear
    {0x400A, 8, 4, 8, 16, 8, 0, false, kPlusPlain},          // fill rectangles
    {0x400B, 4, 0, 4, 16, 8, kNoBrush, true, kPlusPlain},    // draw rectangles
    {0x400C, 8, 4, 8, 8, 4, 0, false, kPlusPlain},           // fill polygon
    {0x400D, 4, 0, 4, 8, 4, kNoBrush, true, kPlusPlain},     // draw lines
    {0x400E, 4, 0, 0, 0, 0, 0, false, kPlusPlain},           // fill ellipse (+ rectangle)
    {0x400F, 0, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},     // draw ellipse (+ rectangle)
    {0x4010, 12, 0, 0, 0, 0, 0, false, kPlusPlain},          // fill pie (+ rectangle)
    {0x4011, 8, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},     // draw pie (+ rectangle)
    {0x4012, 8, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},     // draw arc (+ rectangle)
    {0x4013, 4, 0, 0, 0, 0, 0, true, kPlusPlain},            // fill region
    {0x4014, 4, 0, 0, 0, 0, 0, true, kPlusPlain},            // fill path
    {0x4015, 4, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},     // draw path (pen slot at 0)
    {0x4016, 12, 8, 12, 8, 4, 0, false, kPlusPlain},         // fill closed curve
    {0x4017, 8, 4, 8, 8, 4, kNoBrush, true, kPlusPlain},     // draw closed curve
    {0x4018, 16, 12, 16, 8, 4, kNoBrush, true, kPlusCurve},  // draw curve
    {0x4019, 4, 0, 4, 8, 4, kNoBrush, true, kPlusPlain},     // draw Beziers
    {0x401A, 24, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},    // draw image (+ rectangle)
    {0x401B, 28, 24, 28, 8, 4, kNoBrush, true, kPlusImagePoints},  // draw image to points
    {0x401C, 28, 8, 28, 2, 2, 0, true, kPlusPlain},          // draw string
    {0x401D, 8, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set rendering origin
    {0x401E, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set antialias mode
    {0x401F, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set text rendering hint
    {0x4020, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set text contrast
    {0x4021, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set interpolation mode
    {0x4022, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set pixel offset mode
    {0x4023, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set compositing mode
    {0x4024, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set compositing quality
    {0x4025, 4, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // save
    {0x4026, 4, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // restore
    {0x4027, 36, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},   // begin container
    {0x4028, 4, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // begin container, no parameters
    {0x4029, 4, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // end container
    {0x402A, 24, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},   // set world transform
    {0x402B, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // reset world transform
    {0x402C, 24, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},   // multiply world transform
    {0x402D, 8, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // translate world transform
    {0x402E, 8, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // scale world transform
    {0x402F, 4, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // rotate world transform
    {0x4030, 4, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // set page transform
    {0x4031, 0, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // reset clip
    {0x4032, 16, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},   // set clip rectangle
    {0x4033, 0, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},     // set clip path
    {0x4034, 0, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},     // set clip region
    {0x4035, 8, 0, 0, 0, 0, kNoBrush, false, kPlusPlain},    // offset clip
    {0x4036, 16, 12, 16, 2, 2, 0, true, kPlusDriverString},  // draw driver string: glyphs
    {0x4037, 4, 0, 0, 0, 0, kNoBrush, true, kPlusPlain},     // stroke and fill path
};

// The floats of the fixed fields (angles, tensions, transforms, source and
// layout rectangles): finite and within kFloatLimit, as the points are.
struct PlusFloats {
    uint16_t type;
    uint8_t at, count;
};
constexpr PlusFloats kPlusFloats[] = {
    {0x4010, 4, 2},   // fill pie: start and sweep angles
    {0x4011, 0, 2},   // draw pie
    {0x4012, 0, 2},   // draw arc
    {0x4016, 4, 1},   // fill closed curve: tension
    {0x4017, 0, 1},   // draw closed curve
    {0x4018, 0, 1},   // draw curve
    {0x401A, 8, 4},   // draw image: source rectangle
    {0x401B, 8, 4},   // draw image to points: source rectangle
    {0x401C, 12, 4},  // draw string: layout rectangle
    {0x4027, 0, 8},   // begin container: two rectangles
    {0x402A, 0, 6},   // set world transform
    {0x402C, 0, 6},   // multiply world transform
    {0x402D, 0, 2},   // translate
    {0x402E, 0, 2},   // scale
    {0x402F, 0, 1},   // rotate
    {0x4030, 0, 1},   // page scale
    {0x4032, 0, 4},   // clip rectangle
    {0x4035, 0, 2},   // offset clip
};

// The records whose fixed fields end in a rectangle (16 bytes, 8 compressed).
bool EndsInRectangle(uint16_t type) {
    return type == 0x400E || type == 0x400F || type == 0x4010 || type == 0x4011 || type == 0x4012 ||
           type == 0x401A;
}

const PlusRule* PlusRuleOf(uint16_t type) {
    for (const PlusRule& r : kPlusRules)
        if (r.type == type) return &r;
    return nullptr;
}

// A reader over one object's bytes: each take checks what it reads is there.
struct Reader {
    const uint8_t* p;
    size_t size, at = 0;
    bool Take(uint64_t bytes) {
        if (bytes > size - at) return false;
        at += size_t(bytes);
        return true;
    }
    bool U32(uint32_t& v) {
        if (size - at < 4) return false;
        v = Get32(p + at);
        at += 4;
        return true;
    }
    bool Array(uint64_t element) {  // a 32-bit count, then that many elements
        uint32_t n;
        return U32(n) && Take(n * element);
    }
};

bool PlusImageSound(Reader& r);
bool PlusPathSound(Reader& r);

bool PlusBrushSound(Reader& r) {
    uint32_t version, type, flags, wrap;
    if (!r.U32(version) || !r.U32(type)) return false;
    switch (type) {
    case 0: return r.Take(4);   // solid: a colour
    case 1: return r.Take(12);  // hatch: style, fore and back colours
    case 2:                     // texture: flags, wrap mode, transform, image
        if (!r.U32(flags) || !r.U32(wrap)) return false;
        if ((flags & 0x2) && !r.Take(24)) return false;
        return PlusImageSound(r);
    case 4:  // linear gradient: flags, wrap, rectangle, two colours, reserved
        if (!r.U32(flags) || !r.Take(4 + 16 + 8 + 8)) return false;
        if ((flags & 0x2) && !r.Take(24)) return false;   // transform
        if ((flags & 0x4) && !r.Array(8)) return false;   // preset colours: positions and colours
        if ((flags & 0x8) && !r.Array(8)) return false;   // horizontal blend: positions and factors
        if ((flags & 0x10) && !r.Array(8)) return false;  // vertical blend
        return true;
    default:
        return false;  // path gradients and unknown kinds are not played
    }
}

bool PlusPenSound(Reader& r) {
    uint32_t version, kind, flags, unit;
    if (!r.U32(version) || !r.U32(kind) || kind != 0 || !r.U32(flags) || !r.U32(unit)) return false;
    if (r.size - r.at < 4 || !FloatsSound(r.p + r.at, 1) || !r.Take(4)) return false;  // the width
    if (flags & 0x1800) return false;  // custom line caps are not played
    if ((flags & 0x1) && !r.Take(24)) return false;  // transform
    for (uint32_t bit = 0x2; bit <= 0x80; bit <<= 1)  // caps, join, miter, style, dash cap, dash offset
        if ((flags & bit) && !r.Take(4)) return false;
    if ((flags & 0x100) && !r.Array(4)) return false;  // dash lengths
    if ((flags & 0x200) && !r.Take(4)) return false;   // alignment
    if ((flags & 0x400) && !r.Array(4)) return false;  // compound line
    return PlusBrushSound(r);
}

bool PlusPathSound(Reader& r) {
    uint32_t version, count, flags;
    if (!r.U32(version) || !r.U32(count) || !r.U32(flags)) return false;
    if (flags & kRelative) return false;
    size_t points = r.at;
    if (!r.Take(uint64_t(count) * ((flags & kCompressed) ? 4 : 8))) return false;
    size_t types = r.at;
    if (!r.Take(count)) return false;
    // Each point's type: a start, a line or a Bezier point (with the dash,
    // marker and close flags), a figure opening with a start, Bezier points
    // in threes; playback reads the points a type promises.
    uint64_t bezier = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t t = r.p[types + i];
        uint8_t kind = t & 0x0F;
        if ((t & 0x40) || (kind != 0 && kind != 1 && kind != 3) || (i == 0 && kind != 0)) return false;
        if (kind == 3) ++bezier;
        else if (bezier % 3) return false;
        if (kind != 3) bezier = 0;
    }
    if (bezier % 3) return false;
    return (flags & kCompressed) || FloatsSound(r.p + points, uint64_t(count) * 2);
}

bool PlusRegionNodeSound(Reader& r, int depth, uint32_t& nodes) {
    uint32_t kind;
    if (depth > 32 || nodes == 0 || !r.U32(kind)) return false;
    --nodes;
    if (kind <= 5)  // a combination of two nodes
        return PlusRegionNodeSound(r, depth + 1, nodes) && PlusRegionNodeSound(r, depth + 1, nodes);
    switch (kind) {
    case 0x10000000: return r.Take(16);  // rectangle
    case 0x10000001: {                   // path, after its byte size
        uint32_t bytes;
        if (!r.U32(bytes) || bytes > r.size - r.at) return false;
        Reader inner{r.p + r.at, bytes};
        if (!PlusPathSound(inner)) return false;
        return r.Take(bytes);
    }
    case 0x10000002: case 0x10000003: return true;  // empty, infinite
    default: return false;
    }
}

bool PlusImageSound(Reader& r) {
    uint32_t version, type;
    if (!r.U32(version) || !r.U32(type) || type != 1) return false;  // bitmaps only: no nested metafile
    uint32_t width, height, stride, format, kind;
    if (!r.U32(width) || !r.U32(height) || !r.U32(stride) || !r.U32(format) || !r.U32(kind)) return false;
    if (kind == 1) return r.size > r.at;  // compressed: the codec reads its own bytes
    if (kind != 0 || width == 0 || height == 0) return false;
    uint32_t bits = (format >> 8) & 0xFF;
    if (bits == 0 || bits > 64 || uint64_t(width) * bits > uint64_t(stride) * 8) return false;
    if (format & 0x00010000u) {  // indexed: a palette first
        uint32_t paletteFlags;
        if (!r.U32(paletteFlags) || !r.Array(4)) return false;
    }
    return r.Take(uint64_t(stride) * height);
}

bool PlusObjectSound(const uint8_t* data, size_t size, uint32_t kind) {
    Reader r{data, size};
    uint32_t version, count;
    switch (kind) {
    case 1: return PlusBrushSound(r);
    case 2: return PlusPenSound(r);
    case 3: return PlusPathSound(r);
    case 4: {
        if (!r.U32(version) || !r.U32(count)) return false;
        uint32_t nodes = count + 1;  // the count leaves out the root
        return PlusRegionNodeSound(r, 0, nodes) && nodes == 0;
    }
    case 5: return PlusImageSound(r);
    case 6:  // font: version, size, unit, style, reserved, name length, name
        return size >= 8 && FloatsSound(data + 4, 1) && r.Take(20) && r.Array(2);
    case 7: {  // string format: 52 fixed bytes, tab stops, character ranges
        uint32_t tabs, ranges;
        return r.Take(52) && r.U32(tabs) && r.U32(ranges) && r.Take(uint64_t(tabs) * 4) &&
               r.Take(uint64_t(ranges) * 8);
    }
    case 8: return r.Take(24);  // image attributes
    default: return false;       // custom line caps and unknown kinds
    }
}

// An object may be cut into pieces over several records; the pieces are
// joined and the whole checked when the last has come.
struct PendingObject {
    std::vector<uint8_t> bytes;
    uint32_t total = 0, kind = 0, slot = 0;
    bool open = false;
};

bool PlusRecordSound(uint16_t type, uint16_t flags, const uint8_t* data, size_t size, PendingObject& pending) {
    const PlusRule* rule = PlusRuleOf(type);
    if (!rule) return false;
    if (pending.open && type != 0x4008) return false;  // a cut object goes on in the next record
    bool compressed = flags & kCompressed;
    if (rule->slotInFlags && (flags & 0xFF) >= kObjectSlots) return false;
    uint64_t fixed = rule->fixed;
    if (EndsInRectangle(type)) fixed += compressed ? 8 : 16;
    if (size < fixed) return false;
    if (EndsInRectangle(type) && !compressed && !FloatsSound(data + fixed - 16, 4)) return false;
    for (const PlusFloats& f : kPlusFloats)
        if (f.type == type && !FloatsSound(data + f.at, f.count)) return false;
    if (rule->brushAt != kNoBrush && !(flags & kSolidColour) && U32(data + rule->brushAt) >= kObjectSlots)
        return false;
    if (type == 0x4015 && U32(data) >= kObjectSlots) return false;  // the pen of a path
    if (rule->element) {
        if (rule->element != 2 && (flags & kRelative)) return false;
        uint64_t count = U32(data + rule->countAt);
        if (!Within(rule->start, count, compressed ? rule->compressed : rule->element, size)) return false;
        if (!compressed && rule->element >= 8 && !FloatsSound(data + rule->start, count * rule->element / 4))
            return false;  // float points and rectangles
        if (rule->special == kPlusCurve) {
            uint64_t offset = U32(data + 4), segments = U32(data + 8);
            if (count == 0 || offset + segments >= count) return false;
        }
        if (rule->special == kPlusImagePoints && count != 3) return false;
        if (rule->special == kPlusDriverString) {
            // glyphs, their positions, and a transform when the flag says so
            uint64_t need = 16 + count * 2 + count * 8 + (U32(data + 8) ? 24 : 0);
            if (need > size || !FloatsSound(data + 16 + count * 2, count * 2)) return false;
        }
    }
    if (type == 0x4001) {
        // The header's resolution scales every unit of the stream: GDI+
        // writes the device's (96 to a few thousand), and one of 2^30
        // makes playback's sizes overflow.
        const uint32_t kMaxDpi = 0x4000;
        uint32_t dpiX = U32(data + 8), dpiY = U32(data + 12);
        if (dpiX == 0 || dpiY == 0 || dpiX > kMaxDpi || dpiY > kMaxDpi) return false;
    }
    if (rule->special != kPlusObject) return true;
    uint32_t kind = (flags >> 8) & 0x7F, slot = flags & 0xFF;
    if (!(flags & kContinued) && !pending.open) return PlusObjectSound(data, size, kind);
    // A piece: the whole object's size first, then its next bytes.
    // A piece with the continuation flag starts with the whole object's
    // size; the last piece may come without the flag and without the size.
    const uint8_t* piece = data;
    size_t pieceSize = size;
    if (flags & kContinued) {
        if (size < 4) return false;
        uint32_t total = U32(data);
        piece += 4;
        pieceSize -= 4;
        if (!pending.open) {
            if (total == 0) return false;
            pending = PendingObject{};
            pending.open = true;
            pending.total = total;
            pending.kind = kind;
            pending.slot = slot;
        } else if (total != pending.total || kind != pending.kind || slot != pending.slot) {
            return false;
        }
    } else if (kind != pending.kind || slot != pending.slot) {
        return false;
    }
    if (pieceSize > pending.total - pending.bytes.size()) return false;
    pending.bytes.insert(pending.bytes.end(), piece, piece + pieceSize);
    bool complete = pending.bytes.size() == pending.total;
    if (!complete) return (flags & kContinued) != 0;
    pending.open = false;
    return PlusObjectSound(pending.bytes.data(), pending.bytes.size(), kind);
}

// The comment's bytes after "EMF+": records of type, flags, size and data
// size, each within the comment, its data within itself. Fewer than 12
// bytes at the end are no record and are not played (GDI+ writes such
// tails).
bool PlusRecordsSound(const uint8_t* p, size_t length, PendingObject& pending) {
    size_t at = 0;
    while (length - at >= 12) {
        uint16_t type = uint16_t(Get16(p + at)), flags = uint16_t(Get16(p + at + 2));
        size_t size = U32(p + at + 4), dataSize = U32(p + at + 8);
        if (size < 12 || size % 4 != 0 || size > length - at || dataSize > size - 12) return false;
        if (!PlusRecordSound(type, flags, p + at + 12, dataSize, pending)) return false;
        at += size;
    }
    return true;
}

// ---- one EMF record --------------------------------------------------------

// An EMRTEXT at `base`: characters from offString, and the spacing array
// (one value per character, two with the vertical-spacing option) from
// offDx when there is one.
bool TextSound(uint8_t* copy, const uint8_t* record, size_t size, size_t base, uint32_t charSize) {
    if (!Within(base, 1, 40, size)) return false;
    uint64_t chars = U32(record + base + 8), offString = U32(record + base + 12);
    uint32_t options = U32(record + base + 16);
    uint64_t offDx = U32(record + base + 36);
    if (chars == 0) return true;
    if (!Within(offString, chars, charSize, size)) return false;
    const uint32_t kVerticalSpacing = 0x2000;
    if (offDx == 0) return true;
    if (!Within(offDx, chars, 4, size)) return false;
    uint64_t values = chars;
    if (options & kVerticalSpacing) {
        if (Within(offDx, chars, 8, size)) {
            values = chars * 2;
        } else if (copy) {
            // GDI records the vertical-spacing option with one value per
            // character: played as it was recorded, horizontal spacing only.
            Put32(copy + base + 16, options & ~kVerticalSpacing);
        }
    }
    return CoordinatesSound(record + offDx, values);  // spacing moves the pen as far
}

bool RegionSound(const uint8_t* record, size_t size, const Rule& rule) {
    uint64_t bytes = U32(record + rule.regionSizeAt);
    if (!Within(rule.regionAt, 1, bytes, size)) return false;
    if (bytes == 0) return rule.type == 75;  // selecting no region resets the clipping
    const uint8_t* data = record + rule.regionAt;
    if (bytes < 32 || U32(data) != 32 || U32(data + 4) != 1) return false;  // a rectangle list
    return Within(32, U32(data + 8), 16, bytes);
}

bool HandleSound(const uint8_t* record, const Handle& h, uint32_t handles) {
    uint32_t slot = U32(record + h.at);
    if (h.use == kSelects && (slot & kStockObject)) return true;
    return slot >= 1 && slot < handles;  // slot 0 is the metafile itself
}

bool BitmapSound(uint8_t* copy, const uint8_t* record, size_t size, const Bitmap& b) {
    uint64_t offBmi = U32(record + b.at), cbBmi = U32(record + b.at + 4);
    uint64_t offBits = U32(record + b.at + 8), cbBits = U32(record + b.at + 12);
    if (!Within(offBmi, 1, cbBmi, size) || !Within(offBits, 1, cbBits, size)) return false;
    if (cbBmi == 0 && cbBits == 0 && !b.required) {
        // No bitmap: playback must not look at the offsets either.
        if (copy) {
            Put32(copy + b.at, 0);
            Put32(copy + b.at + 8, 0);
        }
        return true;
    }
    uint32_t usage = b.usageAt ? U32(record + b.usageAt) : 0;
    if (usage == 2 && !b.mono) return false;
    return DibSound(record + offBmi, size_t(cbBmi), size_t(size - offBmi), size_t(cbBits), usage);
}

bool GradientSound(const uint8_t* record, size_t size) {
    uint64_t vertices = U32(record + 24), shapes = U32(record + 28);
    uint32_t mode = U32(record + 32);
    if (mode > 2) return false;  // horizontal and vertical rectangles, triangles
    uint64_t corners = mode == 2 ? 3 : 2;
    if (!Within(36, vertices, 16, size)) return false;
    size_t at = 36 + size_t(vertices) * 16;
    if (!Within(at, shapes, corners * 4, size)) return false;
    for (uint64_t i = 0; i < shapes * corners; ++i)
        if (U32(record + at + i * 4) >= vertices) return false;
    return true;
}

bool SmallTextSound(const uint8_t* record, size_t size) {
    uint64_t chars = U32(record + 16);
    uint32_t options = U32(record + 20);
    const uint32_t kNoRectangle = 0x100, kSmallChars = 0x200;
    uint64_t start = 36 + ((options & kNoRectangle) ? 0 : 16);
    return Within(start, chars, (options & kSmallChars) ? 1 : 2, size);
}

// What the walk carries from record to record.
struct WalkState {
    PendingObject pending;
    int64_t saved = 0;  // states saved and not yet restored
};

bool RecordSound(uint8_t* copy, const uint8_t* record, size_t size, uint32_t handles, WalkState& state) {
    PendingObject& pending = state.pending;
    uint32_t type = U32(record);
    const Rule* rule = RuleOf(type);
    if (!rule || size < rule->fixed) return false;
    // The arrays, each within the record.
    uint64_t previousEnd = 0;
    uint64_t counts[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const Array& a = rule->arrays[i];
        if (!a.element) break;
        uint64_t count = (a.flags & kCount16) ? Get16(record + a.countAt) : U32(record + a.countAt);
        uint64_t start = a.offsetAt ? U32(record + a.offsetAt) : a.start ? a.start : previousEnd;
        counts[i] = count;
        if ((a.flags & kOptional) && start == 0) continue;
        if (count == 0 && a.offsetAt) continue;  // an empty array may have no place
        if (!Within(start, count, a.element, size)) return false;
        if ((a.flags & kPoints) && !CoordinatesSound(record + start, count * 2)) return false;
        previousEnd = start + count * a.element;
    }
    for (const Handle& h : rule->handles)
        if (h.use != kNoSlot && !HandleSound(record, h, handles)) return false;
    for (const Bitmap& b : rule->bitmaps)
        if (b.at && !BitmapSound(copy, record, size, b)) return false;
    if (rule->regionSizeAt && !RegionSound(record, size, *rule)) return false;
    if (rule->coords && !CoordinatesSound(record + rule->coordsAt, rule->coords)) return false;
    if (rule->floats && !FloatsSound(record + rule->floatsAt, rule->floats)) return false;
    if (rule->sizes && !SizesSound(record + rule->sizesAt, rule->sizes)) return false;
    switch (rule->special) {
    case kPlain: return true;
    case kParallelogram: {
        // Playback of this one transfer sizes its work by the bounds: a
        // rectangle turned inside out by hundreds of thousands of units
        // kills the player (found by the metafile fuzzer). GDI writes a
        // record's bounds ordered, or as (0,0,-1,-1) when it drew nothing.
        int64_t left = int32_t(U32(record + 8)), top = int32_t(U32(record + 12));
        int64_t right = int32_t(U32(record + 16)), bottom = int32_t(U32(record + 20));
        return right - left >= -1 && bottom - top >= -1;
    }
    case kHeaderRecord:
        // The pixel format's place, in headers long enough to have one.
        if (size >= 100 && U32(record + 88) != 0 && !Within(U32(record + 92), 1, U32(record + 88), size))
            return false;
        return true;
    case kSumOfCounts: {
        uint64_t sum = 0;
        for (uint64_t i = 0; i < counts[0]; ++i) sum += U32(record + 32 + i * 4);
        return sum == counts[1];
    }
    case kTextA: return TextSound(copy, record, size, 36, 1);
    case kTextW: return TextSound(copy, record, size, 36, 2);
    case kPolyTextA:
    case kPolyTextW: {
        uint64_t n = U32(record + 36);
        if (!Within(40, n, 40, size)) return false;
        for (uint64_t i = 0; i < n; ++i)
            if (!TextSound(copy, record, size, 40 + size_t(i) * 40, rule->special == kPolyTextA ? 1 : 2)) return false;
        return true;
    }
    case kSmallText: return SmallTextSound(record, size);
    case kBlend: {
        // The only operation is "source over", with no flags, and the
        // source's alpha either constant or per pixel.
        const uint8_t* blend = record + 40;
        return blend[0] == 0 && blend[1] == 0 && blend[3] <= 1;
    }
    case kRestore: {
        // Relative to the current state: -1 the last saved, and no further
        // back than the first (playback walks its saved list that far).
        int64_t level = int32_t(U32(record + 8));
        if (level >= 0 || -level > state.saved) return false;
        state.saved += level;
        return true;
    }
    case kGradient: return GradientSound(record, size);
    case kComment: {
        size_t bytes = U32(record + 8);
        if (bytes >= 4 && U32(record + 12) == kEmfPlusSignature)
            return PlusRecordsSound(record + 16, bytes - 4, pending);
        return true;  // other comments are not played
    }
    }
    return false;
}

// The walk: fills `copy` (when given) with the records up to the first
// end-of-file record, the header saying so.
bool Walk(const uint8_t* data, size_t length, std::vector<uint8_t>* copy) {
    if (!LooksLikeEmf(data, length)) return false;
    size_t total = U32(data + 48);  // the header's byte size
    uint32_t handles = Get16(data + 56);
    if (total > length || handles == 0) return false;  // slot 0 holds the metafile itself
    if (copy) copy->assign(data, data + total);
    WalkState state;
    size_t at = 0;
    uint32_t records = 0;
    while (total - at >= 8) {
        uint32_t type = U32(data + at);
        size_t size = U32(data + at + 4);
        if (size < 8 || size % 4 != 0 || size > total - at) return false;
        if (at == 0 ? size < kMinHeaderSize : type == kEmrHeader) return false;  // one header, first
        ++records;
        if (!RecordSound(copy ? copy->data() + at : nullptr, data + at, size, handles, state)) return false;
        if (type == 33) ++state.saved;  // save DC
        if (type == kEmrEof) {
            if (state.pending.open) return false;  // a cut object never ended
            // Playback finds the end record from its last field and reads
            // as many palette entries as the header says from it.
            if (U32(data + at + size - 4) != size || U32(data + at + 8) != U32(data + 68)) return false;
            if (copy) {
                copy->resize(at + size);
                Put32(copy->data() + 48, uint32_t(at + size));
                Put32(copy->data() + 52, records);
            }
            return true;
        }
        at += size;
    }
    return false;  // no end-of-file record
}

}  // namespace

bool LooksLikeEmf(const uint8_t* data, size_t length) {
    return data && length >= kMinHeaderSize && U32(data) == kEmrHeader && U32(data + 40) == kEmfSignature;
}

bool EmfPlayableCopy(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    try {
        if (Walk(data, length, &out)) return true;
    } catch (...) {
    }
    out.clear();
    return false;
}

bool EmfRecordsSound(const uint8_t* data, size_t length) {
    try {
        return Walk(data, length, nullptr);
    } catch (...) {
        return false;
    }
}

}  // namespace kb
