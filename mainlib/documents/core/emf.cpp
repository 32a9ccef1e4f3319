#include "core/emf.h"

#include "core/littleendian.h"

namespace kb {

namespace {

const uint32_t kEmrHeader = 1;
const uint32_t kEmrEof = 14;
const uint32_t kEmfSignature = 0x464D4520u;  // " EMF"
const size_t kMinHeaderSize = 88;
const uint32_t kStockObject = 0x80000000u;

uint32_t U32(const uint8_t* p) { return Get32(p); }

// Records naming a slot of the metafile's handle table at offset 8; the
// select records may name a stock object (high bit set) instead.
struct HandleField {
    uint32_t type;
    bool stockToo;
};
const HandleField kHandleRecords[] = {
    {37, true},    // select object
    {38, false},   // create pen
    {39, false},   // create brush
    {40, false},   // delete object
    {48, true},    // select palette
    {49, false},   // create palette
    {50, false},   // set palette entries
    {51, false},   // resize palette
    {82, false},   // create font
    {93, false},   // create mono brush
    {94, false},   // create pattern brush
    {95, false},   // create extended pen
    {99, false},   // create colour space
    {101, false},  // delete colour space
    {122, false},  // create colour space (wide)
};

// Records carrying bitmaps: the offsets of their (offset, size) pairs,
// each pair naming bytes inside the record.
struct BitmapFields {
    uint32_t type;
    uint8_t pairs[4];  // record offsets of the offset fields; 0 ends the list
};
const BitmapFields kBitmapRecords[] = {
    {76, {84, 92}},            // bit block transfer
    {77, {84, 92}},            // stretch block transfer
    {78, {84, 92, 112, 120}},  // masked transfer
    {79, {96, 104, 124, 132}}, // parallelogram transfer
    {80, {48, 56}},            // set DIB bits
    {81, {48, 56}},            // stretch DIB bits
    {93, {16, 24}},            // mono brush
    {94, {16, 24}},            // pattern brush
    {95, {12, 20}},            // extended pen
    {114, {84, 92}},           // alpha blend
    {116, {84, 92}},           // transparent transfer
};

bool FieldsSound(const uint8_t* record, uint32_t type, size_t size, uint32_t handles) {
    for (const HandleField& h : kHandleRecords) {
        if (h.type != type) continue;
        if (size < 12) return false;
        uint32_t index = U32(record + 8);
        if (!(h.stockToo && (index & kStockObject)) && index >= handles) return false;
    }
    for (const BitmapFields& b : kBitmapRecords) {
        if (b.type != type) continue;
        for (uint8_t at : b.pairs) {
            if (!at) break;
            if (size < size_t(at) + 8) return false;
            size_t offset = U32(record + at), bytes = U32(record + at + 4);
            if (offset > size || bytes > size - offset) return false;
        }
    }
    return true;
}

}  // namespace

bool LooksLikeEmf(const uint8_t* data, size_t length) {
    return data && length >= kMinHeaderSize && U32(data) == kEmrHeader && U32(data + 40) == kEmfSignature;
}

bool EmfRecordsSound(const uint8_t* data, size_t length) {
    if (!LooksLikeEmf(data, length)) return false;
    size_t total = U32(data + 48);  // the header's nBytes
    uint32_t handles = Get16(data + 56);
    if (total > length) return false;
    size_t at = 0;
    while (total - at >= 8) {
        uint32_t type = U32(data + at);
        size_t size = U32(data + at + 4);
        if (size < 8 || size % 4 != 0 || size > total - at) return false;
        // The header record's type was checked by LooksLikeEmf.
        if (at == 0 && size < kMinHeaderSize) return false;
        if (type == kEmrEof) return true;
        if (!FieldsSound(data + at, type, size, handles)) return false;
        at += size;
    }
    return false;
}

}  // namespace kb
