// Data keys: the names under which received payloads wait for the host.
#pragma once

#include <cstddef>

namespace kb {

constexpr size_t kDataKeyChars = 32;   // without the terminator

// A new key: the fields of a new GUID as 32 upper-case hexadecimal digits.
// out must hold at least 33 characters. 0, or -1 (out unchanged) when no
// GUID can be had.
int CreateDataKey(wchar_t* out, size_t capacity);

}  // namespace kb
