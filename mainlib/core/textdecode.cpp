/*
 * Turns the raw bytes of a text into one UTF-8 block ended by zero bytes. In DecodeTextBytes a
 * byte order mark overrides the encoding the caller chose; the body is then copied as UTF-8,
 * converted by Utf16BytesToUtf8 in either byte order, or handed to the caller's ANSI function.
 * EncodingFromName and ByteOrderMark stand apart from that path: one maps a name to an encoding,
 * the other an encoding to its mark.
 */
#include "core/textdecode.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace kb {

namespace {

// Picks one to four bytes by range: U+20AC becomes E2 82 AC. Surrogates are not filtered here, so
// the caller must replace them first.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

TextEncoding EncodingFromName(const wchar_t* name) {
    if (name && wcscmp(name, L"UTF16/UCS-2") == 0) return TextEncoding::Utf16Le;
    if (name && wcscmp(name, L"UTF8") == 0) return TextEncoding::Utf8;
    // A null name and an unknown one both land here; the match above is exact, case included.
    return TextEncoding::Ansi;
}

std::string ByteOrderMark(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf16Le: return std::string("\xFF\xFE", 2);
        case TextEncoding::Utf16Be: return std::string("\xFE\xFF", 2);
        case TextEncoding::Utf8: return std::string("\xEF\xBB\xBF", 3);
        default: return std::string();
    }
}

std::string Utf16BytesToUtf8(const char* data, size_t size, bool bigEndian) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    // The division drops an odd last byte, so unit() never reads past the data.
    const size_t units = size / 2;
    auto unit = [&](size_t i) -> uint32_t {
        uint32_t a = p[2 * i], b = p[2 * i + 1];
        return bigEndian ? (b | (a << 8)) : (a | (b << 8));
    };
    std::string out;
    out.reserve(units * 3 / 2 + 1);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unit(i);
        // A zero unit ends the text even when more units follow.
        if (u == 0) break;
        if (IsHigh(u) && i + 1 < units && IsLow(unit(i + 1))) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i then skips the low half.
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // takes its place.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

bool DecodeTextBytes(const std::string& bytes, TextEncoding chosen, AnsiToUtf8Fn ansiToUtf8, std::string& block) {
    block.clear();
    // Bytes beyond a short input stay zero, and no mark contains a zero, so the comparisons need
    // no length checks.
    unsigned char head[4] = {0, 0, 0, 0};
    if (!bytes.empty()) memcpy(head, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    size_t start = 0;
    TextEncoding kind = chosen;
    if (head[0] == 0xFF && head[1] == 0xFE) {
        kind = TextEncoding::Utf16Le;
        start = 2;
    } else if (head[0] == 0xFE && head[1] == 0xFF) {
        kind = TextEncoding::Utf16Be;
        start = 2;
    } else if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        kind = TextEncoding::Utf8;
        start = 3;
    }
    if (start > bytes.size()) start = bytes.size();
    const char* body = bytes.data() + start;
    size_t size = bytes.size() - start;

    if (kind == TextEncoding::Utf8) {
        // Taken as it is, zero bytes included.
        if (size == 0) return false;
        block.assign(body, size);
        block.append(2, '\0');
        return true;
    }
    if (kind == TextEncoding::Ansi) {
        // Only the part before the first zero byte is converted; strnlen stops at size when there
        // is none.
        block = ansiToUtf8(std::string(body, strnlen(body, size)));
    } else {
        block = Utf16BytesToUtf8(body, size, kind == TextEncoding::Utf16Be);
    }
    // An empty UTF-16 body therefore still gives three zero bytes and true, unlike the empty UTF-8
    // body above.
    block.append(3, '\0');   // the converted terminator, then the block's two
    return true;
}

}  // namespace kb
