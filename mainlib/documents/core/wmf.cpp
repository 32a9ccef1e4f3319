#include "core/wmf.h"

#include "core/emf.h"
#include "core/littleendian.h"

namespace kb {

namespace {

const uint32_t kPlaceableKey = 0x9AC6CDD7u;
const size_t kPlaceableSize = 22;
const size_t kHeaderSize = 18;  // 9 words
const uint16_t kNone = 0xFFFF;

enum Kind : uint8_t {
    kFixed,         // parameters only
    kCreates,       // creates an object in the lowest free slot
    kPoints,        // a point count, then the points
    kPolyPolygon,   // a polygon count, the point counts, then all the points
    kTextOut,       // a byte count, the string (padded to a word), then y, x
    kExtTextOut,    // y, x, count, options, a rectangle when asked, the string
    kPalette,       // a start, a count, then the entries
    kCreatePalette, // the same, creating an object
    kDibTransfer,   // raster operation and sizes, then a packed bitmap or none
    kDibBits,       // a colour usage, sizes, then a packed bitmap
    kDibBrush,      // creates a brush from a style, a usage and a bitmap
    kRegion,        // creates a region from its scan lines
    kEscape,        // a function, a byte count, then the bytes
    kFrame,         // the frame's height and width: from 0 to kMaxFrame
};

// Playback sizes a region's frame in device units and dies on negative or
// huge ones; GDI draws frames a few units wide.
const int32_t kMaxFrame = 0x1000;

// The bitmap's width and height (rows counted either way), from a header
// already checked to be there.
void DibSize(const uint8_t* dib, int64_t& width, int64_t& height) {
    if (Get32(dib) == 12) {
        width = Get16(dib + 4);
        height = Get16(dib + 6);
    } else {
        width = int32_t(Get32(dib + 4));
        height = int32_t(Get32(dib + 8));
        if (height < 0) height = -height;
    }
}

// A Windows metafile function ([MS-WMF] 2.3): its least number of 16-bit
// parameters and where the object indices it names are (word positions).
struct Rule {
    uint16_t function;
    uint8_t params;
    Kind kind;
    uint16_t indexAt = kNone, index2At = kNone;
    uint8_t extra = 0;  // kDibTransfer: parameters of the form without a bitmap; kDibBits: the usage's word
    // The source rectangle's words (x, y, width, height): inside the bitmap.
    uint8_t source[4] = {0, 0, 0, 0};
};

const Rule kRules[] = {
    {0x0000, 0, kFixed},             // end of file
    {0x001E, 0, kFixed},             // save DC
    {0x0035, 0, kFixed},             // realize palette
    {0x0037, 2, kPalette},           // set palette entries
    {0x00F7, 2, kCreatePalette},     // create palette
    {0x0102, 1, kFixed},             // set background mode
    {0x0103, 1, kFixed},             // set map mode
    {0x0104, 1, kFixed},             // set mix mode
    {0x0105, 1, kFixed},             // set relative mode
    {0x0106, 1, kFixed},             // set fill mode
    {0x0107, 1, kFixed},             // set stretch mode
    {0x0108, 1, kFixed},             // set character extra
    {0x0127, 1, kFixed},             // restore DC
    {0x012A, 1, kFixed, 0},          // invert region
    {0x012B, 1, kFixed, 0},          // paint region
    {0x012C, 1, kFixed, 0},          // select clip region
    {0x012D, 1, kFixed, 0},          // select object
    {0x012E, 1, kFixed},             // set text alignment
    {0x0139, 1, kFixed},             // resize palette
    {0x0142, 2, kDibBrush},          // create pattern brush from a bitmap
    {0x0149, 2, kFixed},             // set layout
    {0x01F0, 1, kFixed, 0},          // delete object
    {0x0201, 2, kFixed},             // set background colour
    {0x0209, 2, kFixed},             // set text colour
    {0x020A, 2, kFixed},             // set text justification
    {0x020B, 2, kFixed},             // set window origin
    {0x020C, 2, kFixed},             // set window extent
    {0x020D, 2, kFixed},             // set viewport origin
    {0x020E, 2, kFixed},             // set viewport extent
    {0x020F, 2, kFixed},             // offset window origin
    {0x0211, 2, kFixed},             // offset viewport origin
    {0x0213, 2, kFixed},             // line to
    {0x0214, 2, kFixed},             // move to
    {0x0220, 2, kFixed},             // offset clip region
    {0x0228, 2, kFixed, 0, 1},       // fill region: region, brush
    {0x0231, 2, kFixed},             // set mapper flags
    {0x0234, 1, kFixed, 0},          // select palette
    {0x02FA, 5, kCreates},           // create pen
    {0x02FB, 9, kCreates},           // create font
    {0x02FC, 4, kCreates},           // create brush
    {0x0324, 1, kPoints},            // polygon
    {0x0325, 1, kPoints},            // polyline
    {0x0410, 4, kFixed},             // scale window extent
    {0x0412, 4, kFixed},             // scale viewport extent
    {0x0415, 4, kFixed},             // exclude clip rectangle
    {0x0416, 4, kFixed},             // intersect clip rectangle
    {0x0418, 4, kFixed},             // ellipse
    {0x0419, 4, kFixed},             // flood fill
    {0x041B, 4, kFixed},             // rectangle
    {0x041F, 4, kFixed},             // set pixel
    {0x0429, 4, kFrame, 0, 1},       // frame region: region, brush, height, width
    {0x0436, 2, kPalette},           // animate palette
    {0x0521, 1, kTextOut},           // text
    {0x0538, 1, kPolyPolygon},       // poly-polygon
    {0x0548, 5, kFixed},             // extended flood fill
    {0x061C, 6, kFixed},             // rounded rectangle
    {0x061D, 6, kFixed},             // pattern transfer
    {0x0626, 2, kEscape},            // escape
    {0x06FF, 11, kRegion},           // create region
    {0x0817, 8, kFixed},             // arc
    {0x081A, 8, kFixed},             // pie
    {0x0830, 8, kFixed},             // chord
    {0x0940, 8, kDibTransfer, kNone, kNone, 9, {3, 2, 5, 4}},    // bitmap transfer
    {0x0A32, 4, kExtTextOut},        // extended text
    {0x0B41, 10, kDibTransfer, kNone, kNone, 11, {5, 4, 3, 2}},  // stretched bitmap transfer
    {0x0D33, 9, kDibBits, kNone, kNone, 0, {4, 3, 6, 5}},        // set bitmap bits to device
    {0x0F43, 11, kDibBits, kNone, kNone, 2, {6, 5, 4, 3}},       // stretch bitmap bits
};

const Rule* RuleOf(uint16_t function) {
    for (const Rule& r : kRules)
        if (r.function == function) return &r;
    return nullptr;
}

// The object table as playback fills it: a create takes the lowest free slot.
struct Objects {
    std::vector<bool> used;
    bool Create() {
        for (size_t i = 0; i < used.size(); ++i)
            if (!used[i]) return used[i] = true;
        return false;  // no slot left
    }
    bool Names(uint32_t index) const { return index < used.size(); }
    void Delete(uint32_t index) { used[index] = false; }
};

bool Within(uint64_t start, uint64_t count, uint64_t element, uint64_t size) {
    return start <= size && count * element <= size - start;
}

// The scan lines of a region object: each a count, top and bottom, that many
// pairs of edges and the count again, all within the record.
bool RegionSound(const uint8_t* p, size_t size) {
    if (size < 22) return false;
    uint32_t scans = Get16(p + 10);
    size_t at = 22;
    for (uint32_t i = 0; i < scans; ++i) {
        if (size - at < 6) return false;
        uint32_t count = Get16(p + at);
        if (!Within(at + 6, count, 2, size) || size - at - 6 - count * 2 < 2) return false;
        if (Get16(p + at + 6 + count * 2) != count || count % 2) return false;
        at += 8 + count * 2;
    }
    return true;
}

bool RecordSound(const uint8_t* record, size_t size, Objects& objects) {
    uint16_t function = uint16_t(Get16(record + 4));
    const Rule* rule = RuleOf(function);
    if (!rule) return false;
    const uint8_t* p = record + 6;  // the parameters
    size_t bytes = size - 6;
    if (bytes < size_t(rule->params) * 2) return false;
    auto word = [&](size_t i) { return Get16(p + i * 2); };
    for (uint16_t at : {rule->indexAt, rule->index2At})
        if (at != kNone && !objects.Names(word(at))) return false;
    if (function == 0x01F0) objects.Delete(word(0));
    switch (rule->kind) {
    case kFixed: return true;
    case kCreates: return objects.Create();
    case kPoints: return Within(2, word(0), 4, bytes);
    case kPolyPolygon: {
        uint64_t polygons = word(0), points = 0;
        if (!Within(2, polygons, 2, bytes)) return false;
        for (uint64_t i = 0; i < polygons; ++i) points += word(1 + i);
        return Within(2 + polygons * 2, points, 4, bytes);
    }
    case kTextOut: {
        uint64_t count = word(0);
        return Within(2, (count + 1) / 2 + 2, 2, bytes);  // the string, then y and x
    }
    case kExtTextOut: {
        uint64_t count = word(2);
        uint32_t options = word(3);
        const uint32_t kOpaque = 2, kClipped = 4;
        uint64_t start = 8 + ((options & (kOpaque | kClipped)) ? 8 : 0);
        return Within(start, (count + 1) / 2, 2, bytes);
    }
    case kPalette:
    case kCreatePalette:
        if (!Within(4, word(1), 4, bytes)) return false;
        return rule->kind == kPalette || objects.Create();
    case kDibTransfer:
    case kDibBits: {
        if (rule->kind == kDibTransfer && bytes == size_t(rule->extra) * 2) return true;  // no bitmap: a pattern
        const uint8_t* dib = p + rule->params * 2;
        uint32_t usage = rule->kind == kDibBits ? word(rule->extra) : 0;
        if (!PackedDibSound(dib, bytes - rule->params * 2, usage)) return false;
        // The source rectangle lies inside the bitmap: playback reads it.
        int64_t width, height;
        DibSize(dib, width, height);
        int64_t x = int16_t(word(rule->source[0])), y = int16_t(word(rule->source[1]));
        int64_t w = int16_t(word(rule->source[2])), h = int16_t(word(rule->source[3]));
        return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= width && y + h <= height;
    }
    case kFrame: {
        int32_t height = int16_t(word(2)), width = int16_t(word(3));
        return height >= 0 && width >= 0 && height <= kMaxFrame && width <= kMaxFrame;
    }
    case kDibBrush: {
        // Both styles carry a packed bitmap; a pattern's colours are RGB.
        const uint32_t kPattern = 3, kDibPattern = 5;
        if (word(0) != kPattern && word(0) != kDibPattern) return false;
        return PackedDibSound(p + 4, bytes - 4, word(0) == kPattern ? 0 : word(1)) && objects.Create();
    }
    case kRegion: return RegionSound(p, bytes) && objects.Create();
    case kEscape: return Within(4, word(1), 1, bytes);
    }
    return false;
}

}  // namespace

bool LooksLikeWmf(const uint8_t* data, size_t length) {
    if (!data) return false;
    size_t at = 0;
    if (length >= 4 && Get32(data) == kPlaceableKey) at = kPlaceableSize;
    if (length < at + kHeaderSize) return false;
    const uint8_t* h = data + at;
    uint32_t type = Get16(h), headerWords = Get16(h + 2), version = Get16(h + 4);
    return (type == 1 || type == 2) && headerWords == 9 && (version == 0x100 || version == 0x300);
}

bool WmfPlayableCopy(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    if (!LooksLikeWmf(data, length)) return false;
    try {
        size_t start = Get32(data) == kPlaceableKey ? kPlaceableSize : 0;
        const uint8_t* h = data + start;
        Objects objects;
        objects.used.assign(Get16(h + 10), false);
        size_t at = start + kHeaderSize;
        uint32_t largest = 0;
        while (length - at >= 6) {
            uint64_t words = Get32(data + at);  // 64 bits: twice a 32-bit count does not wrap
            if (words < 3 || words * 2 > length - at) return false;
            size_t size = size_t(words * 2);
            if (!RecordSound(data + at, size, objects)) return false;
            if (size / 2 > largest) largest = uint32_t(size / 2);
            at += size;
            if (Get16(data + at - size + 4) == 0) {
                out.assign(data, data + at);
                Put32(out.data() + start + 6, uint32_t((at - start) / 2));  // size in words
                Put32(out.data() + start + 12, largest);
                return true;
            }
        }
    } catch (...) {
    }
    out.clear();
    return false;
}

}  // namespace kb
