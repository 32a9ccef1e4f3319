// The metafile record walk over any bytes: ASan checks every read stays
// inside them, and a chain called sound is walked again here and holds what
// sound promises: an EMF header, every record at least 8 bytes, a multiple
// of 4 and inside the header's total (itself inside the bytes), the
// end-of-file record reached, and the objects' slots below the header's
// handle count (a selection may name a stock object).
#include "core/emf.h"

#include <cstring>

namespace {

// The fuzz hosts are little-endian, as the format is.
uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Record types whose field at offset 8 is a slot of the handle table.
bool NamesASlot(uint32_t type, bool& stockToo) {
    stockToo = type == 37 || type == 48;  // select object, select palette
    switch (type) {
    case 37: case 38: case 39: case 40: case 48: case 49: case 50: case 51:
    case 82: case 93: case 94: case 95: case 99: case 101: case 122:
        return true;
    default:
        return false;
    }
}

bool WalkHolds(const uint8_t* data, size_t size) {
    if (size < 88 || Le32(data) != 1 || Le32(data + 40) != 0x464D4520u) return false;
    const uint64_t total = Le32(data + 48);
    const uint32_t handles = uint32_t(data[56]) | uint32_t(data[57]) << 8;
    if (total > size || Le32(data + 4) < 88) return false;
    for (uint64_t at = 0; at + 8 <= total;) {
        const uint32_t type = Le32(data + at), length = Le32(data + at + 4);
        if (length < 8 || length % 4 || at + length > total) return false;
        if (type == 14) return true;
        bool stockToo = false;
        if (NamesASlot(type, stockToo)) {
            if (length < 12) return false;
            const uint32_t slot = Le32(data + at + 8);
            if (!(stockToo && (slot & 0x80000000u)) && slot >= handles) return false;
        }
        at += length;
    }
    return false;  // the end-of-file record never came
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (kb::EmfRecordsSound(data, size) && !WalkHolds(data, size)) __builtin_trap();
    return 0;
}
