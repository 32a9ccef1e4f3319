// The metafile checks over any bytes: ASan checks every read stays inside
// them, and what the checker accepts is walked again here by rules written
// apart from its table, each from the record's layout as its own code:
// the chain (sizes, the one header, the end record reached), handle slots,
// the point and count arrays, the text strings and spacing, and the
// bitmaps' fields (each header's own size and the bits its width, height
// and depth need, within the record). The copy handed to the system ends
// at the first end-of-file record and says so in its header, and is itself
// accepted unchanged. Windows metafiles: the copy ends with its first
// end record, every record inside it, its header's size and largest
// record saying so.
#include "core/emf.h"
#include "core/wmf.h"

#include <cstring>
#include <vector>

namespace {

// The fuzz hosts are little-endian, as the format is.
uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t Le16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

void Fail() { __builtin_trap(); }

// [start, start + bytes) inside a record of `size` bytes, in 64 bits.
bool Inside(uint64_t start, uint64_t bytes, uint64_t size) { return start + bytes <= size; }

// A bitmap named by (offBmi, cbBmi, offBits, cbBits) at `at`: absent when
// both sizes are 0; otherwise its header's declared size is inside cbBmi
// and the rows its width, height and depth make are inside cbBits.
void CheckBitmap(const uint8_t* r, uint64_t size, uint64_t at) {
    uint64_t offBmi = Le32(r + at), cbBmi = Le32(r + at + 4), offBits = Le32(r + at + 8), cbBits = Le32(r + at + 12);
    if (!Inside(offBmi, cbBmi, size) || !Inside(offBits, cbBits, size)) Fail();
    if (cbBmi == 0 && cbBits == 0) return;
    if (cbBmi < 12) Fail();
    const uint8_t* h = r + offBmi;
    uint64_t headerSize = Le32(h);
    if (headerSize > cbBmi) Fail();
    uint64_t width, height, bpp, compression = 0;
    if (headerSize == 12) {
        width = Le16(h + 4);
        height = Le16(h + 6);
        bpp = Le16(h + 10);
    } else {
        width = Le32(h + 4);
        int32_t hh = int32_t(Le32(h + 8));
        height = hh < 0 ? uint64_t(-int64_t(hh)) : uint64_t(hh);
        bpp = Le16(h + 14);
        compression = Le32(h + 16);
    }
    if (compression == 1 || compression == 2) Fail();  // run-length bits are never played
    uint64_t rowBytes = ((width * bpp + 7) / 8 + 3) / 4 * 4;
    if (rowBytes * height > cbBits) Fail();
}

void CheckText(const uint8_t* r, uint64_t size, uint64_t at, uint64_t charBytes) {
    uint64_t chars = Le32(r + at + 8), offString = Le32(r + at + 12), offDx = Le32(r + at + 36);
    if (chars == 0) return;
    if (!Inside(offString, chars * charBytes, size)) Fail();
    if (offDx && !Inside(offDx, chars * 4, size)) Fail();
}

void CheckRecord(const uint8_t* r, uint64_t size, uint32_t handles) {
    const uint32_t type = Le32(r);
    auto slot = [&](uint64_t at, bool stock) {
        uint32_t s = Le32(r + at);
        if (stock && (s & 0x80000000u)) return;
        if (s == 0 || s >= handles) Fail();
    };
    switch (type) {
    case 2: case 3: case 4: case 5: case 6:  // 32-bit points
        if (!Inside(28, uint64_t(Le32(r + 24)) * 8, size)) Fail();
        break;
    case 85: case 86: case 87: case 88: case 89:  // 16-bit points
        if (!Inside(28, uint64_t(Le32(r + 24)) * 4, size)) Fail();
        break;
    case 7: case 8: case 90: case 91: {  // poly-poly: counts then points
        uint64_t polys = Le32(r + 24), points = Le32(r + 28), pointBytes = type < 90 ? 8 : 4;
        if (!Inside(32, polys * 4 + points * pointBytes, size)) Fail();
        uint64_t sum = 0;
        for (uint64_t i = 0; i < polys; ++i) sum += Le32(r + 32 + 4 * i);
        if (sum > points) Fail();
        break;
    }
    case 83: CheckText(r, size, 36, 1); break;
    case 84: CheckText(r, size, 36, 2); break;
    case 37: case 48: slot(8, true); break;
    case 38: case 39: case 40: case 49: case 50: case 51: case 82: case 93: case 94: case 95:
        slot(8, false);
        break;
    case 76: case 77: case 114: case 116: CheckBitmap(r, size, 84); break;
    case 78: CheckBitmap(r, size, 84); CheckBitmap(r, size, 112); break;
    case 79: CheckBitmap(r, size, 96); CheckBitmap(r, size, 124); break;
    case 80: case 81: CheckBitmap(r, size, 48); break;
    case 70: {  // a comment's bytes inside it
        if (!Inside(12, Le32(r + 8), size)) Fail();
        break;
    }
    default: break;
    }
}

void CheckEmf(const uint8_t* data, size_t length) {
    if (length < 88 || Le32(data) != 1 || Le32(data + 40) != 0x464D4520u) Fail();
    const uint64_t total = Le32(data + 48);
    const uint32_t handles = Le16(data + 56);
    if (total > length || Le32(data + 4) < 88 || handles == 0) Fail();
    uint64_t at = 0, records = 0;
    for (;;) {
        if (at + 8 > total) Fail();  // the end-of-file record never came
        const uint32_t type = Le32(data + at);
        const uint64_t size = Le32(data + at + 4);
        if (size < 8 || size % 4 || at + size > total) Fail();
        if (at > 0 && type == 1) Fail();
        ++records;
        CheckRecord(data + at, size, handles);
        if (type == 14) break;
        at += size;
    }
    // The copy: exactly the records up to the end-of-file record, the
    // header saying so, accepted again as it is.
    std::vector<uint8_t> copy, again;
    if (!kb::EmfPlayableCopy(data, length, copy)) Fail();
    const uint64_t end = at + Le32(data + at + 4);
    if (copy.size() != end || Le32(copy.data() + 48) != end || Le32(copy.data() + 52) != records) Fail();
    if (std::memcmp(copy.data() + 56, data + 56, 4)) Fail();
    if (!kb::EmfPlayableCopy(copy.data(), copy.size(), again) || again != copy) Fail();
}

void CheckWmf(const uint8_t* data, size_t length) {
    std::vector<uint8_t> copy;
    if (!kb::WmfPlayableCopy(data, length, copy)) return;
    const size_t start = Le32(data) == 0x9AC6CDD7u ? 22 : 0;
    if (copy.size() > length || std::memcmp(copy.data(), data, start + 6)) Fail();
    if (uint64_t(Le32(copy.data() + start + 6)) * 2 != copy.size() - start) Fail();
    uint64_t at = start + 18, largest = 0;
    for (;;) {
        if (at + 6 > copy.size()) Fail();
        const uint64_t size = uint64_t(Le32(copy.data() + at)) * 2;
        if (size < 6 || at + size > copy.size()) Fail();
        if (size / 2 > largest) largest = size / 2;
        at += size;
        if (Le16(copy.data() + at - size + 4) == 0) break;
    }
    if (at != copy.size() || Le32(copy.data() + start + 12) != largest) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kb::EmfRecordsSound(data, size)) CheckEmf(data, size);
    CheckWmf(data, size);
    return 0;
}
