// Server-supplied head texts and host-supplied URLs and arguments: the date
// split, the length parser, the URL split and object encoding, and argument
// quoting, with the properties each must keep for any input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/downloadurl.h"
#include "core/httpdate.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// How the C run time splits one quoted argument back (the reader side).
std::wstring UnquoteOne(const std::wstring& s) {
    std::wstring out;
    size_t i = 0;
    bool inq = false;
    while (i < s.size()) {
        size_t bs = 0;
        while (i < s.size() && s[i] == L'\\') ++bs, ++i;
        if (i < s.size() && s[i] == L'"') {
            out.append(bs / 2, L'\\');
            if (bs % 2) {
                out += L'"';
            } else {
                inq = !inq;
            }
            ++i;
        } else {
            out.append(bs, L'\\');
            if (i < s.size()) {
                if (!inq && (s[i] == L' ' || s[i] == L'\t')) __builtin_trap();   // would split
                out += s[i++];
            }
        }
    }
    if (inq) __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes as text units: ASCII-heavy inputs reach the parsers' branches.
    std::wstring text;
    for (size_t i = 0; i < size; ++i) text += static_cast<wchar_t>(data[i] == 0xFF && i + 1 < size ? 0xAC00 + data[++i] : data[i]);

    kb::HttpDateFields f;
    if (kb::SplitHttpDate(text, f) && kb::HttpDateFieldsValid(f)) {
        kb::HttpDateFields back;
        if (!kb::ParseStamp(kb::FormatStamp(f), back)) __builtin_trap();
        if (back.year != f.year || back.month != f.month || back.day != f.day || back.hour != f.hour ||
            back.minute != f.minute || back.second != f.second)
            __builtin_trap();
    }
    std::vector<std::wstring> pieces;
    kb::SplitQuoted(pieces, L" ,", text);
    size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    if (total > text.size()) __builtin_trap();

    int64_t v = -1;
    if (kb::ParseLeadingDecimal(text, v) && v < 0) __builtin_trap();

    kb::DownloadUrl u;
    if (kb::SplitDownloadUrl(text, u)) {
        if (u.server.empty() || u.port == 0 || u.object.empty() || u.object[0] != L'/') __builtin_trap();
        if (u.object.find(L'#') != std::wstring::npos) __builtin_trap();
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string enc = kb::EncodeDownloadObject(bytes);
    for (size_t i = 0; i < enc.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(enc[i]);
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>^`{|}", c)) __builtin_trap();
        if (c == '%' && !(i + 2 < enc.size() && IsHex(enc[i + 1]) && IsHex(enc[i + 2]))) __builtin_trap();
    }
    // Never encoded twice.
    if (kb::EncodeDownloadObject(enc) != enc) __builtin_trap();

    std::wstring noNul;
    for (wchar_t c : text)
        if (c) noNul += c;
    if (UnquoteOne(kb::QuoteArgument(noNul)) != noNul) __builtin_trap();
    return 0;
}
