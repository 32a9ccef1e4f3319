/*
 * Picks the first usable adapter from a list and, separately, writes an address as hex pairs; the
 * caller uses the returned index to find the chosen adapter's bytes.
 */
#include "core/macaddress.h"

namespace kb {

int PickMacAdapter(const AdapterFacts* adapters, size_t count) {
    if (!adapters) return -1;
    for (size_t i = 0; i < count; ++i) {
        const AdapterFacts& a = adapters[i];
        if (a.up && a.physicalLength != 0 && !a.loopback) return static_cast<int>(i);
    }
    return -1;
}

std::string FormatMacAddress(const uint8_t* bytes, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(17);
    for (size_t i = 0; i < 6; ++i) {
        // Null bytes give 00-00-00-00-00-00 whatever length says.
        uint8_t b = (bytes && i < length) ? bytes[i] : 0;
        if (i) out += '-';
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

}  // namespace kb
