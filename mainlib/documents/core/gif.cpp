// The GIF89a encoder with its LZW coder and the palette quantiser.
#include "gif.h"

#include <algorithm>
#include <cstring>

#include "littleendian.h"

namespace kb {

namespace {

// GIF's LZW codes are at most 12 bits wide, so the string table holds codes 0 to 4095 and must be
// restarted after that.
constexpr int kMaxCodeBits = 12;
constexpr unsigned kTableLimit = 1u << kMaxCodeBits;

// Packs codes of varying width into bytes, lowest bit first. Between calls at most 7 bits wait in
// m_acc, so a 12-bit code brings it to 19 bits at most and 32 are ample. It appends to a vector it
// does not own, which must outlive it.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void Put(unsigned code, int bits) {
        m_acc |= uint32_t(code) << m_count;
        m_count += bits;
        while (m_count >= 8) {
            m_out.push_back(uint8_t(m_acc));
            m_acc >>= 8;
            m_count -= 8;
        }
    }
    // Writes the last partial byte, its unused high bits 0. Without this call the tail of the end
    // code could be lost.
    void Flush() {
        if (m_count > 0) m_out.push_back(uint8_t(m_acc));
        m_acc = 0;
        m_count = 0;
    }

private:
    std::vector<uint8_t>& m_out;
    uint32_t m_acc = 0;
    int m_count = 0;
};

// The string table: (prefix code, next index) to code, open addressing.
class LzwTable {
public:
    LzwTable() : m_keys(kSlots), m_codes(kSlots) { Reset(); }
    // Clearing the keys is enough: a code is read only after its key has matched, so stale codes
    // are never seen.
    void Reset() { std::fill(m_keys.begin(), m_keys.end(), kEmpty); }
    // The code of (prefix, c), or -1 with *slot where to add it.
    int Find(unsigned prefix, uint8_t c, size_t* slot) const {
        // A prefix is below 4096, so the key takes at most 20 bits and cannot equal kEmpty.
        uint32_t key = prefix << 8 | c;
        // Multiplicative hash: the product wraps at 32 bits and its top 13 bits pick the slot. At
        // most 4096 of the 8192 slots are ever filled, so the probe always meets an empty one and
        // ends.
        size_t i = (key * 2654435761u) >> (32 - kSlotBits);
        while (m_keys[i] != kEmpty) {
            if (m_keys[i] == key) return m_codes[i];
            i = (i + 1) & (kSlots - 1);
        }
        *slot = i;
        return -1;
    }
    // The slot must come from a Find that has just missed on the same pair, with no Add or Reset
    // in between.
    void Add(size_t slot, unsigned prefix, uint8_t c, unsigned code) {
        m_keys[slot] = prefix << 8 | c;
        m_codes[slot] = uint16_t(code);
    }

private:
    static constexpr int kSlotBits = 13;  // twice the 4096 codes: short probes
    static constexpr size_t kSlots = size_t(1) << kSlotBits;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<uint32_t> m_keys;
    std::vector<uint16_t> m_codes;
};

}  // namespace

// Appends one LZW code stream to `out`, from the opening clear code to the end code; nothing is
// written when the arguments are refused. For minCodeSize 2 and the single index 1 the codes are
// 4, 1 and 5 at 3 bits each, giving the bytes 4C 01. An empty input gives just clear and end.
bool LzwEncode(const uint8_t* indices, size_t count, int minCodeSize, std::vector<uint8_t>& out) {
    if (minCodeSize < 2 || minCodeSize > 8 || (count && !indices)) return false;
    const unsigned clear = 1u << minCodeSize, end = clear + 1;
    for (size_t i = 0; i < count; ++i)
        if (indices[i] >= clear) return false;
    BitWriter bits(out);
    LzwTable table;
    int width = minCodeSize + 1;
    // Codes below `clear` stand for the indices themselves, and `clear` and `end` take the next
    // two. With minCodeSize 2 the first string gets code 6.
    unsigned next = end + 1;
    bits.Put(clear, width);
    if (count) {
        unsigned prefix = indices[0];
        for (size_t i = 1; i < count; ++i) {
            uint8_t c = indices[i];
            size_t slot = 0;
            int code = table.Find(prefix, c, &slot);
            if (code >= 0) {
                // The string so far plus c is already in the table, so keep extending it and write
                // nothing yet.
                prefix = unsigned(code);
                continue;
            }
            bits.Put(prefix, width);
            if (next < kTableLimit) {
                table.Add(slot, prefix, c, next++);
                // The decoder, one entry behind, widens when its table
                // reaches the next power of two.
                if (next > (1u << width) && width < kMaxCodeBits) ++width;
            } else {
                // The table is full: the clear code goes out at the old width, and only then do
                // both sides start again with an empty table and short codes. Writing it after the
                // width reset would make it unreadable.
                bits.Put(clear, width);
                table.Reset();
                width = minCodeSize + 1;
                next = end + 1;
            }
            // The index that broke the match has not been written; it begins the next string.
            prefix = c;
        }
        bits.Put(prefix, width);
        // The decoder adds an entry for this last code too before it reads
        // the end code.
        if (next >= (1u << width) && width < kMaxCodeBits) ++width;
    }
    bits.Put(end, width);
    bits.Flush();
    return true;
}

namespace {

// 15-bit colour key (5 bits a channel) of a B, G, R pixel.
inline unsigned Key15(const uint8_t* p) { return unsigned(p[2] >> 3) << 10 | unsigned(p[1] >> 3) << 5 | (p[0] >> 3); }

// A block of cells in the 32x32x32 colour grid. After Shrink the bounds are tight: every face
// touches an occupied cell.
struct Box {
    uint8_t lo[3], hi[3];  // inclusive 5-bit bounds: r, g, b
    uint64_t population;
};

// Pixel count and channel sums for each 15-bit cell. The sums keep the full 8-bit values, so
// palette averages do not lose the low 3 bits. EncodeGif's limit of 65535 a side keeps a count
// within 32 bits.
struct Histogram {
    std::vector<uint32_t> count = std::vector<uint32_t>(32768);
    std::vector<uint64_t> sum[3] = {std::vector<uint64_t>(32768), std::vector<uint64_t>(32768),
                                     std::vector<uint64_t>(32768)};
    uint32_t At(int r, int g, int b) const { return count[unsigned(r) << 10 | unsigned(g) << 5 | unsigned(b)]; }
};

// Recounts the population and pulls the bounds in to the occupied cells. A box with no pixels
// keeps its bounds and gets population 0.
void Shrink(const Histogram& h, Box& box) {
    uint8_t lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    box.population = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                uint32_t n = h.At(r, g, b);
                if (!n) continue;
                box.population += n;
                int v[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    lo[c] = std::min<uint8_t>(lo[c], uint8_t(v[c]));
                    hi[c] = std::max<uint8_t>(hi[c], uint8_t(v[c]));
                }
            }
    if (box.population) {
        std::memcpy(box.lo, lo, 3);
        std::memcpy(box.hi, hi, 3);
    }
}

// Splits the box at the population median of its longest side; false when
// it is a single cell.
bool Split(const Histogram& h, Box& box, Box& other) {
    int axis = 0, longest = -1;
    for (int c = 0; c < 3; ++c)
        if (box.hi[c] - box.lo[c] > longest) {
            longest = box.hi[c] - box.lo[c];
            axis = c;
        }
    if (longest <= 0) return false;
    std::vector<uint64_t> slice(32);
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                int v[3] = {r, g, b};
                slice[size_t(v[axis])] += h.At(r, g, b);
            }
    uint64_t half = box.population / 2, run = 0;
    int cut = box.lo[axis];
    // The loop stops short of hi, so the second half always keeps at least one slice. Slices 3, 4,
    // 5 holding 5, 1, 4 pixels give half = 5 and cut = 3: the box keeps 3 and the other takes 4 to
    // 5. With tight bounds both end slices are occupied, so neither half is empty.
    for (int v = box.lo[axis]; v < box.hi[axis]; ++v) {
        run += slice[size_t(v)];
        cut = v;
        if (run >= half) break;
    }
    other = box;
    box.hi[axis] = uint8_t(cut);
    other.lo[axis] = uint8_t(cut + 1);
    Shrink(h, box);
    Shrink(h, other);
    return true;
}

// Reduces the image to at most 256 colours by splitting boxes of the histogram, then averaging
// each box. It replaces whatever a failed ExactColours left in both vectors.
void MedianCut(const Image& image, std::vector<PaletteEntry>& palette, std::vector<uint8_t>& indices) {
    const size_t n = size_t(image.width) * image.height, step = image.BytesPerPixel();
    Histogram h;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = image.pixels.data() + i * step;
        unsigned k = Key15(p);
        ++h.count[k];
        h.sum[0][k] += p[2];
        h.sum[1][k] += p[1];
        h.sum[2][k] += p[0];
    }
    std::vector<Box> boxes(1, Box{{0, 0, 0}, {31, 31, 31}, 0});
    Shrink(h, boxes[0]);
    while (boxes.size() < 256) {
        // The most populous box that can still be split.
        size_t best = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
            if (splittable && (best == boxes.size() || b.population > boxes[best].population)) best = i;
        }
        if (best == boxes.size()) break;
        Box other{};
        if (!Split(h, boxes[best], other)) break;
        boxes.push_back(other);
    }
    palette.clear();
    for (const Box& b : boxes) {
        uint64_t s[3] = {0, 0, 0}, total = 0;
        for (int r = b.lo[0]; r <= b.hi[0]; ++r)
            for (int g = b.lo[1]; g <= b.hi[1]; ++g)
                for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
                    unsigned k = unsigned(r) << 10 | unsigned(g) << 5 | unsigned(bl);
                    total += h.count[k];
                    for (int c = 0; c < 3; ++c) s[c] += h.sum[c][k];
                }
        if (!total) continue;
        // The mean is weighted by pixels, so a common shade pulls the entry towards itself.
        palette.push_back(PaletteEntry{uint8_t(s[0] / total), uint8_t(s[1] / total), uint8_t(s[2] / total)});
    }
    // Each 15-bit cell maps to its nearest palette colour, found once.
    std::vector<int16_t> nearest(32768, -1);
    indices.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = image.pixels.data() + i * step;
        unsigned k = Key15(p);
        if (nearest[k] < 0) {
            // The centre of the cell stands for all its pixels: cell value 31 becomes 252. The
            // search covers the whole palette, so a cell may get a colour from a box other than
            // its own; on a tie the earlier entry wins.
            int r = int(k >> 10) * 8 + 4, g = int(k >> 5 & 31) * 8 + 4, b = int(k & 31) * 8 + 4;
            int bestIndex = 0;
            long bestDistance = -1;
            for (size_t j = 0; j < palette.size(); ++j) {
                long dr = r - palette[j].r, dg = g - palette[j].g, db = b - palette[j].b;
                long d = dr * dr + dg * dg + db * db;
                if (bestDistance < 0 || d < bestDistance) {
                    bestDistance = d;
                    bestIndex = int(j);
                }
            }
            nearest[k] = int16_t(bestIndex);
        }
        indices[i] = uint8_t(nearest[k]);
    }
}

// The exact colours when there are at most 256 of them; false otherwise.
bool ExactColours(const Image& image, std::vector<PaletteEntry>& palette, std::vector<uint8_t>& indices) {
    const size_t n = size_t(image.width) * image.height, step = image.BytesPerPixel();
    constexpr size_t kSlots = 1024;  // four times the most colours kept
    // Keys are 24-bit colours, so 0xFFFFFFFF can mark an empty slot and, in lastKey, no previous
    // pixel.
    std::vector<uint32_t> keys(kSlots, 0xFFFFFFFFu);
    std::vector<uint8_t> values(kSlots);
    palette.clear();
    indices.resize(n);
    uint32_t lastKey = 0xFFFFFFFFu;
    uint8_t lastIndex = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = image.pixels.data() + i * step;
        uint32_t key = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        // Runs of one colour skip the hash lookup.
        if (key != lastKey) {
            size_t s = (key * 2654435761u) >> 22;
            while (keys[s] != 0xFFFFFFFFu && keys[s] != key) s = (s + 1) & (kSlots - 1);
            if (keys[s] != key) {
                // A 257th colour ends the search with palette and indices partly filled; the
                // caller must not use them then.
                if (palette.size() == 256) return false;
                keys[s] = key;
                values[s] = uint8_t(palette.size());
                palette.push_back(PaletteEntry{p[2], p[1], p[0]});
            }
            lastKey = key;
            lastIndex = values[s];
        }
        indices[i] = lastIndex;
    }
    return true;
}

void PutU16(std::vector<uint8_t>& o, unsigned v) {
    uint8_t field[2];
    Put16(field, v);
    o.insert(o.end(), field, field + 2);
}

}  // namespace

void IndexTrueColour(const Image& image, std::vector<PaletteEntry>& palette, std::vector<uint8_t>& indices) {
    if (!ExactColours(image, palette, indices)) MedianCut(image, palette, indices);
}

bool EncodeGif(const Image& image, std::vector<uint8_t>& out) {
    if (image.rowsAt) {
        // The palette search walks the pixels as one run.
        Image own = image;
        // The recursive call ends only because rowsAt is no longer set after this.
        own.OwnRows();
        return EncodeGif(own, out);
    }
    out.clear();
    // The format stores width and height in 16 bits.
    if (image.Empty() || image.width > 0xFFFF || image.height > 0xFFFF) return false;
    std::vector<PaletteEntry> palette;
    std::vector<uint8_t> converted;
    const std::vector<uint8_t>* indices = &image.pixels;
    if (image.bitsPerPixel <= 8) {
        palette = image.palette;
    } else {
        IndexTrueColour(image, palette, converted);
        indices = &converted;
    }
    if (palette.empty() || palette.size() > 256) return false;
    // k is the smallest number of bits, at least 1, that covers the palette: 5 colours give k = 3
    // and a table of 8, 256 give k = 8.
    int k = 1;
    while ((size_t(1) << k) < palette.size()) ++k;
    std::vector<uint8_t> codes;
    // LZW needs a minimum code size of 2 even for a two-colour table. An index at or above 1 <<
    // max(2, k) fails here, while `out` is still empty.
    if (!LzwEncode(indices->data(), indices->size(), std::max(2, k), codes)) return false;

    static const char kSignature[] = "GIF89a";
    out.insert(out.end(), kSignature, kSignature + 6);
    PutU16(out, image.width);
    PutU16(out, image.height);
    // The low three bits hold k - 1, from which a reader works out the table length, so the loop
    // below must write exactly 1 << k entries. For k = 3 the byte is F2.
    out.push_back(uint8_t(0x80 | 7 << 4 | (k - 1)));  // global table, 8-bit colour resolution
    out.push_back(0);                                // background colour index
    out.push_back(0);                                // square pixels
    for (size_t i = 0; i < (size_t(1) << k); ++i) {
        PaletteEntry e = i < palette.size() ? palette[i] : PaletteEntry{};
        out.push_back(e.r);
        out.push_back(e.g);
        out.push_back(e.b);
    }
    out.push_back(0x2C);  // image descriptor at (0, 0), no local table
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, image.width);
    PutU16(out, image.height);
    out.push_back(0);
    out.push_back(uint8_t(std::max(2, k)));
    // The code stream goes out in blocks of at most 255 bytes, each after its length: 600 bytes
    // become 255, 255 and 90. No block here has length 0, which would end the data early.
    for (size_t at = 0; at < codes.size(); at += 255) {
        size_t n = std::min<size_t>(255, codes.size() - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), codes.begin() + long(at), codes.begin() + long(at + n));
    }
    out.push_back(0);     // block terminator
    out.push_back(0x3B);  // trailer
    return true;
}

}  // namespace kb
