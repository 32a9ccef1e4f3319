#include "core/urlencode.h"

namespace kb {

namespace {

// Bytes that pass unchanged: 0x1F (kept as the library has always passed it),
// and 0x21..0x7E apart from the characters that URLs reserve or reject.
bool PassesUnencoded(unsigned char c) {
    if (c == 0x1F) return true;
    if (c < 0x21 || c > 0x7E) return false;
    switch (c) {
        case '"': case '#': case '%': case '\'': case '+': case '<': case '>':
        case '[': case '\\': case ']': case '^': case '{': case '|': case '}': case '~':
            return false;
        default:
            return true;
    }
}

}  // namespace

void AppendPercentEscape(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string UrlEncodeBytes(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 + 1);
    for (unsigned char c : bytes) {
        if (PassesUnencoded(c)) out += static_cast<char>(c);
        else AppendPercentEscape(out, c);
    }
    return out;
}

std::wstring UrlEncodeBytesWide(const std::string& bytes) {
    std::string encoded = UrlEncodeBytes(bytes);
    return std::wstring(encoded.begin(), encoded.end());
}

}  // namespace kb
