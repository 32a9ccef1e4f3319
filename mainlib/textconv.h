// Text helpers of the main library: UTF-16 to UTF-8 or ANSI bytes and back,
// and the percent-encoder for URLs and POST bodies.
#pragma once

#include <string>

namespace kb {

// Converts the NUL-terminated text with its terminator into buf and returns
// the bytes written including the NUL; 0 for a NULL argument or a failed
// conversion. The buffer must hold the whole conversion: size it with
// WideToUtf8Size / WideToAnsiSize (an ANSI code page of UTF-8 takes three
// bytes for one UTF-16 unit, so no fixed bound per unit is safe there).
int WideToUtf8Buf(const wchar_t* text, char* buf);
int WideToAnsiBuf(const wchar_t* text, char* buf);

// The converter's own answer: bytes the conversion needs, terminator
// included; 0 for NULL.
int WideToUtf8Size(const wchar_t* text);
int WideToAnsiSize(const wchar_t* text);

// Exactly the string's length (embedded NULs included).
std::string WideToUtf8String(const std::wstring& text);
std::wstring Utf8ToWideString(const std::string& text);   // invalid bytes become U+FFFD
std::string WideToAnsiString(const std::wstring& text);
std::wstring AnsiToWideString(const std::string& text);

// Percent-encodes the text's UTF-8 (utf8 != 0) or ANSI bytes.
std::wstring UrlEncode(std::wstring text, int utf8);

// The encoding step alone, over bytes.
std::string UrlEncodeBytes(const std::string& bytes);

}  // namespace kb
