// The text-file decoder over any bytes, each encoding argument: the block
// ends in its zero bytes, decoded text is well-formed UTF-8 with one code
// point for every unit or pair, and the decoder agrees with itself across
// byte orders.
#include "core/textdecode.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// ISO 8859-1 stands in for the ANSI code page: one code point per byte.
std::string Latin1ToUtf8(const std::string& ansi) {
    std::string out;
    for (unsigned char c : ansi) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Code points of well-formed UTF-8 (shortest forms, no surrogates, no zero);
// -1 for anything else.
long CountCodePoints(const std::string& s) {
    long n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || c == 0 || i + len > s.size()) return -1;
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = s[i + k];
            if ((d >> 6) != 2) return -1;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        i += len;
    }
    return n;
}

// Units up to the first zero unit, a valid pair counted once.
long ExpectedCodePoints(const uint8_t* p, size_t size, bool be) {
    size_t units = size / 2;
    auto unit = [&](size_t i) { return be ? (p[2 * i] << 8 | p[2 * i + 1]) : (p[2 * i + 1] << 8 | p[2 * i]); };
    long n = 0;
    for (size_t i = 0; i < units && unit(i) != 0; ++i, ++n) {
        unsigned u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            unsigned v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) ++i;
        }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const kb::TextEncoding chosen = kb::TextEncoding(data[0] % 4);
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string block;
    bool ok = kb::DecodeTextBytes(bytes, chosen, Latin1ToUtf8, block);
    if (!ok) {
        if (!block.empty()) __builtin_trap();
        return 0;
    }
    if (block.size() < 2 || block[block.size() - 1] != 0 || block[block.size() - 2] != 0) __builtin_trap();

    // Both byte orders through the converter itself.
    for (bool be : {false, true}) {
        std::string utf8 = kb::Utf16BytesToUtf8(bytes.data(), bytes.size(), be);
        if (CountCodePoints(utf8) != ExpectedCodePoints(data + 1, size - 1, be)) __builtin_trap();
        std::string swapped(bytes.size() / 2 * 2, '\0');
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            swapped[i] = bytes[i + 1];
            swapped[i + 1] = bytes[i];
        }
        if (kb::Utf16BytesToUtf8(swapped.data(), swapped.size(), !be) != utf8) __builtin_trap();
    }
    return 0;
}
