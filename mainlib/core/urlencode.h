// Percent-encoding of bytes for URLs and POST bodies.
#pragma once

#include <string>

namespace kb {

// Appends the byte as "%XX" (upper-case hex).
void AppendPercentEscape(std::string& out, unsigned char c);

// Each byte that URLs reserve or reject becomes "%XX" (upper-case hex); 0x1F
// and the other printable ASCII characters pass unchanged.
std::string UrlEncodeBytes(const std::string& bytes);

// The same, as UTF-16 text (the result is pure ASCII).
std::wstring UrlEncodeBytesWide(const std::string& bytes);

}  // namespace kb
