#include "core/cmdline.h"

namespace kb {

std::wstring QuoteArgument(const std::wstring& text) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            // The run is held back because its length in the output depends on what follows: with
            // two backslashes, a quote gives five, the end four, another character two.
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring StripSurroundingQuotes(const std::wstring& text) {
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') return text.substr(1, text.size() - 2);
    return text;
}

bool LooksLikeSwitch(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && text[i] <= L' ') ++i;
    return i < text.size() && (text[i] == L'-' || text[i] == L'/');
}

std::wstring EncodeUrlQuotes(const std::wstring& url) {
    std::wstring out;
    out.reserve(url.size());
    for (wchar_t c : url) {
        if (c == L'"') {
            out += L"%22";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kb
