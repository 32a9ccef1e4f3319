/*
 * Turns bytes into base64 text and back, and UTF-16 units into UTF-8 bytes one unit at a time.
 * Both base64 directions rest on the same alphabet string: the encoder indexes it directly, the
 * decoder goes through a reverse table built from it on first use. That table is the only state
 * kept between calls.
 */
#include "base64.h"

namespace kb {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
    int32_t v[256];
    DecodeTable() {
        // Bytes outside the alphabet stay -1, which the decoder's mask of 63 turns into 63, the
        // value of '/'.
        for (int& x : v) x = -1;
        for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = i;
    }
};

const DecodeTable& Table() {
    static const DecodeTable table;
    return table;
}

}  // namespace

std::string Base64EncodeString(const uint8_t* b, size_t n) {
    std::string out;
    if (!b || n == 0) return out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((n + 2) / 3 * 4);
    char* o = &out[0];
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    // One leftover byte gives two characters and two pads, two give three and one. A lone 0xFF
    // becomes "/w==".
    if (i < n) {
        uint32_t v = uint32_t(b[i]) << 16 | (i + 1 < n ? uint32_t(b[i + 1]) << 8 : 0);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::vector<uint8_t> Base64Decode(const uint8_t* c, size_t n) {
    std::vector<uint8_t> out;
    if (!c) return out;
    const size_t groups = n / 4;
    if (groups == 0) return out;
    const int32_t* t = Table().v;
    out.resize(groups * 3);
    uint8_t* o = out.data();
    size_t pads = 0;
    for (size_t g = 0; g < groups; ++g, c += 4, o += 3) {
        uint32_t s1 = uint32_t(t[c[0]]) & 63, s2 = uint32_t(t[c[1]]) & 63, s3, s4;
        if (c[2] == '=') { s3 = 0; ++pads; } else s3 = uint32_t(t[c[2]]) & 63;
        if (c[3] == '=') { s4 = 0; ++pads; } else s4 = uint32_t(t[c[3]]) & 63;
        uint32_t v = s1 << 18 | s2 << 12 | s3 << 6 | s4;
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }
    // Every group has three bytes in place; the pads cut the end (at most
    // two per group, so the count stays at least one per group).
    out.resize(groups * 3 - pads);
    return out;
}

std::string EncodeUtf8PerUnit(const char16_t* s, size_t n) {
    std::string out;
    if (!s) return out;
    out.reserve(n);
    // A surrogate half takes the three-byte branch, so 0xD83D becomes ED A0 BD and a pair takes
    // six bytes.
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = s[i];
        if (u <= 0x7F) {
            out.push_back(char(u));
        } else if (u <= 0x7FF) {
            out.push_back(char(0xC0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

}  // namespace kb
