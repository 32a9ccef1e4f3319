// Text conversions between UTF-16 and UTF-8 or the ANSI code page, shared by
// every library. The std::string forms are the conversions themselves; the
// other forms are thin wrappers for signatures that need NUL-terminated or
// new[] buffers.
#pragma once

#include <cstddef>
#include <string>

namespace kb {

// Exactly the string's length (embedded NULs included); empty when the
// conversion fails.
std::string WideToUtf8String(const std::wstring& text);
std::wstring Utf8ToWideString(const std::string& text);   // invalid bytes become U+FFFD
// The UTF-16 units of the UTF-8 text, and the conversion into a buffer of
// exactly that many units (no terminator written): one copy for large texts.
size_t Utf8ToWideLength(const std::string& text);
void Utf8ToWideInto(const std::string& text, wchar_t* out, size_t units);
std::string WideToAnsiString(const std::wstring& text);
std::wstring AnsiToWideString(const std::string& text);

// UTF-8 bytes of a given length (NULs included) as UTF-16, invalid bytes as
// U+FFFD. Utf8ToWideUnits is the units the conversion gives (never more
// than n); Utf8ToWideIn converts into out, which holds units, and returns
// the units written (0 for none, or when out is too small).
// IsWellFormedUtf8 is true for bytes without any invalid sequence (none
// included).
size_t Utf8ToWideUnits(const char* bytes, size_t n);
size_t Utf8ToWideIn(const char* bytes, size_t n, wchar_t* out, size_t units);
bool IsWellFormedUtf8(const char* bytes, size_t n);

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

// New NUL-terminated copies from new[] that the caller releases with
// delete[]: the text up to its first zero, in a zero-filled buffer one unit
// longer than the text with its NUL. NULL and a failed conversion give an
// empty copy.
char* WideToUtf8(const wchar_t* text, size_t* bytes = nullptr);   // bytes: length without the NUL
char* WideToAnsi(const wchar_t* text, size_t* bytes = nullptr);
wchar_t* Utf8ToWide(const char* text);
wchar_t* AnsiToWide(const char* text);

// Frees the buffer *buf holds, converts the text to the ANSI code page into
// a new buffer as WideToAnsi makes it, stores it in *buf and returns its
// length without the NUL.
int WideToAnsiAlloc(const wchar_t* text, char** buf);

}  // namespace kb
