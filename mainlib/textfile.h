// Whole-file text reading into UTF-8 and text writing in UTF-16LE, UTF-8 or
// the ANSI code page: the steps of tvr_fileread and tvr_filewrite that do
// not touch the file system.
#pragma once

#include <string>

namespace kb {

enum class TextEncoding { Utf16Le, Utf16Be, Utf8, Ansi };

// "UTF16/UCS-2" and "UTF8", compared exactly; any other text, NULL
// included, is the ANSI code page.
TextEncoding EncodingFromName(const wchar_t* name);

// What tvr_fileread returns for a file's bytes when the encoding argument
// chose `chosen`: a leading byte-order mark overrides it. The result is the
// UTF-8 text followed by zero bytes (three for the converted kinds, which
// include the converted terminator; two for UTF-8 taken as it is). False
// when the result is NULL (UTF-8 content that is empty).
bool DecodeTextFile(const std::string& bytes, TextEncoding chosen, std::string& block);

// The byte-order mark tvr_filewrite puts first ("" for the ANSI code page).
std::string ByteOrderMark(TextEncoding encoding);

// The text's bytes in the encoding, without terminator. The ANSI code page
// turns characters it lacks into its default character.
std::string EncodeText(const std::wstring& text, TextEncoding encoding);

}  // namespace kb
