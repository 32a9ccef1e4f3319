// Whole-file text reading into UTF-8 and text writing in UTF-16LE, UTF-8 or
// the ANSI code page: the steps of tvr_fileread and tvr_filewrite that do
// not touch the file system. The byte rules themselves are platform-free
// (core/textdecode.h); these add the ANSI code page's conversions.
#pragma once

#include <string>

#include "core/textdecode.h"

namespace kb {

// What tvr_fileread returns for a file's bytes (DecodeTextBytes with the
// ANSI code page of the process).
bool DecodeTextFile(const std::string& bytes, TextEncoding chosen, std::string& block);

// The text's bytes in the encoding, without terminator. The ANSI code page
// turns characters it lacks into its default character.
std::string EncodeText(const std::wstring& text, TextEncoding encoding);

}  // namespace kb
