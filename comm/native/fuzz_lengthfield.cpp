// The frame length field over any bytes: the first byte picks the width,
// the rest is the field. A parsed value formats back to a field that parses
// to the same value, and the payload rule never accepts a length outside
// its bounds.
#include <climits>
#include <cstdint>
#include <cstring>

#include "lengthfield.h"

namespace {
void Check(bool ok) {
    if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int width = data[0] % (ktc::kMaxFieldWidth + 1);
    if (width < ktc::kMinFieldWidth || size - 1 < static_cast<size_t>(width)) return 0;
    char* field = new char[static_cast<size_t>(width)];
    std::memcpy(field, data + 1, static_cast<size_t>(width));
    int value = 0;
    if (ktc::ParseLengthField(field, width, &value)) {
        for (int include = 0; include <= 1; ++include) {
            int len = ktc::PayloadLength(value, width, include);
            if (ktc::PayloadLengthAcceptable(len)) Check(len > 0 && len <= ktc::kMaxFramePayload);
        }
        char out[ktc::kMaxFieldWidth + 1];
        if (value >= 0 && ktc::FormatLengthField(value, width, out)) {
            Check(std::strlen(out) == static_cast<size_t>(width));
            int back = -1;
            Check(ktc::ParseLengthField(out, width, &back) && back == value);
        }
    }
    delete[] field;
    return 0;
}
