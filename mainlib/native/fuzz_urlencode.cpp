// The URL encoder over any bytes: only passing characters and "%XX" come
// out, they decode to the input, and the wide form is the same text.
#include "core/urlencode.h"

#include <cstdint>
#include <string>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;   // lower case is not what the encoder writes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string enc = kb::UrlEncodeBytes(in);
    std::string back;
    for (size_t i = 0; i < enc.size(); ++i) {
        char c = enc[i];
        if (c == '%') {
            if (i + 2 >= enc.size()) __builtin_trap();
            int hi = HexDigit(enc[i + 1]), lo = HexDigit(enc[i + 2]);
            if (hi < 0 || lo < 0) __builtin_trap();
            char b = char(hi * 16 + lo);
            // A byte that may pass is never encoded, and one that may not never passes.
            if (kb::UrlEncodeBytes(std::string(1, b)).size() != 3) __builtin_trap();
            back += b;
            i += 2;
        } else {
            if (kb::UrlEncodeBytes(std::string(1, c)) != std::string(1, c)) __builtin_trap();
            back += c;
        }
    }
    if (back != in) __builtin_trap();
    const std::wstring wide = kb::UrlEncodeBytesWide(in);
    if (wide != std::wstring(enc.begin(), enc.end())) __builtin_trap();
    return 0;
}
