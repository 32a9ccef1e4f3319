// Text conversions of the socket libraries and the logger. Each returns a
// new NUL-terminated, zero-filled copy from new[] that the caller releases
// with delete[]; empty input gives an empty copy. The source must not be NULL.
#pragma once

#include <cstddef>

namespace kb {

char* WideToUtf8(const wchar_t* text, size_t* bytes = nullptr);   // bytes: length without the NUL
char* WideToAnsi(const wchar_t* text, size_t* bytes = nullptr);
wchar_t* Utf8ToWide(const char* text);   // up to the first zero byte
wchar_t* AnsiToWide(const char* text);

// Frees the buffer *buf holds, converts the text to the ANSI code page into
// a new zero-filled buffer (new[], one byte longer than the text with its
// NUL), stores it in *buf and returns its length without the NUL.
int WideToAnsiAlloc(const wchar_t* text, char** buf);

}  // namespace kb
