// The base64 functions over host text (UTF-16) and bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// Base64 of the per-unit UTF-8 of the text; empty for an empty text.
std::wstring Base64EncodeText(const std::wstring& text);
// Base64 of the bytes; empty for none.
std::wstring Base64EncodeBytes(const uint8_t* bytes, size_t n);
// Decodes the per-unit UTF-8 of the text. `bytes` is left empty for a text
// that yields nothing; *count is written only when bytes were produced.
void Base64DecodeText(const std::wstring& text, std::vector<uint8_t>& bytes, size_t* count);

}  // namespace kb
