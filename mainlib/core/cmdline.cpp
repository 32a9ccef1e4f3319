/*
 * Plain text helpers for command lines: one builds a quoted argument, the others strip quotes or
 * test how a text begins and whether it has blanks.
 */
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

bool NeedsProgramQuotes(const std::wstring& path) {
    if (!path.empty() && path[0] == L'"') return false;
    return path.find_first_of(L" \t") != std::wstring::npos;
}

bool LooksLikeSwitch(const std::wstring& text) {
    size_t i = text.find_first_not_of(L" \t");
    return i != std::wstring::npos && (text[i] == L'-' || text[i] == L'/');
}

}  // namespace kb
