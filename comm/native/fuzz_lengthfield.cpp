// The frame length field over any bytes: the first byte picks the width,
// the rest is the field. The field reads as the C library's strtoll reads a
// terminated copy of it (refused exactly when that value does not fit in an
// int), the payload length is that value less the width when the field
// counts itself (never below INT_MIN), and a parsed value formats back to a
// field that parses to the same value.
#include <climits>
#include <cstdint>
#include <cstdlib>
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
    char terminated[ktc::kMaxFieldWidth + 1];
    std::memcpy(terminated, field, static_cast<size_t>(width));
    terminated[width] = '\0';
    // strtoll saturates where atoi would wrap, so a value past an int stays one.
    const long long raw = std::strtoll(terminated, nullptr, 10);
    int value = 0;
    const bool parsed = ktc::ParseLengthField(field, width, &value);
    Check(parsed == (raw >= INT_MIN && raw <= INT_MAX));
    if (parsed) {
        Check(value == raw);
        for (int include = 0; include <= 1; ++include) {
            long long expected = include ? raw - width : raw;
            if (expected < INT_MIN) expected = INT_MIN;
            Check(ktc::PayloadLength(value, width, include) == expected);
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
