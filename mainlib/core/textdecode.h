// The byte rules of whole text files: encoding names, byte-order marks, and
// the decoding of a file's bytes into the UTF-8 block tvr_fileread returns.
#pragma once

#include <cstddef>
#include <string>

namespace kb {

enum class TextEncoding { Utf16Le, Utf16Be, Utf8, Ansi };

// "UTF16/UCS-2" and "UTF8", compared exactly; any other text, NULL
// included, is the ANSI code page.
TextEncoding EncodingFromName(const wchar_t* name);

// The byte-order mark a written file starts with ("" for the ANSI code page).
std::string ByteOrderMark(TextEncoding encoding);

// UTF-16 units of the bytes (an odd last byte dropped) up to the first zero
// unit, as UTF-8; a surrogate without its partner becomes U+FFFD, as the
// system's converter does.
std::string Utf16BytesToUtf8(const char* data, size_t size, bool bigEndian);

// Converts text of the ANSI code page to UTF-8 (the platform's part).
using AnsiToUtf8Fn = std::string (*)(const std::string& ansi);

// The block for a file's bytes when the encoding argument chose `chosen`: a
// leading byte-order mark overrides it. The block is the UTF-8 text followed
// by zero bytes (three for the converted kinds, which include the converted
// terminator; two for UTF-8 taken as it is, zero bytes and all). Text of the
// ANSI code page ends at its first zero byte. False when there is no block
// (UTF-8 content that is empty).
bool DecodeTextBytes(const std::string& bytes, TextEncoding chosen, AnsiToUtf8Fn ansiToUtf8, std::string& block);

}  // namespace kb
