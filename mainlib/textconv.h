// The main library's view of the text helpers: the shared conversions of
// common/textconv.h and the URL encoder of core/urlencode.h, with the
// encoder of UTF-16 text in the main library's two byte forms.
#pragma once

#include <cwchar>
#include <string>

#include "../common/textconv.h"
#include "core/urlencode.h"

namespace kb {

// Percent-encodes the UTF-8 (utf8 != 0) or ANSI bytes of the text up to its
// first NUL; empty when the conversion fails.
inline std::wstring UrlEncode(std::wstring text, int utf8) {
    text.resize(wcslen(text.c_str()));
    return UrlEncodeBytesWide(utf8 ? WideToUtf8String(text) : WideToAnsiString(text));
}

}  // namespace kb
