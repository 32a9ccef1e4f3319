#include "core/emf.h"

namespace kb {

namespace {

const uint32_t kEmrHeader = 1;
const uint32_t kEmrEof = 14;
const uint32_t kEmfSignature = 0x464D4520u;  // " EMF"
const size_t kMinHeaderSize = 88;

uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool LooksLikeEmf(const uint8_t* data, size_t length) {
    return data && length >= kMinHeaderSize && U32(data) == kEmrHeader && U32(data + 40) == kEmfSignature;
}

bool EmfRecordsSound(const uint8_t* data, size_t length) {
    if (!LooksLikeEmf(data, length)) return false;
    size_t total = U32(data + 48);  // the header's nBytes
    if (total > length) return false;
    size_t at = 0;
    while (total - at >= 8) {
        uint32_t type = U32(data + at);
        size_t size = U32(data + at + 4);
        if (size < 8 || size % 4 != 0 || size > total - at) return false;
        if (at == 0 && (type != kEmrHeader || size < kMinHeaderSize)) return false;
        if (type == kEmrEof) return true;
        at += size;
    }
    return false;
}

}  // namespace kb
