// Identity of the library's type library (KelmoBrowser.idl holds the same).
#pragma once

#include <windows.h>

namespace kb {
// {7E3A52C4-1B9D-4F60-8C2E-5D94A1B3C7F0}
constexpr GUID kTypeLibId = {0x7e3a52c4, 0x1b9d, 0x4f60, {0x8c, 0x2e, 0x5d, 0x94, 0xa1, 0xb3, 0xc7, 0xf0}};
constexpr LCID kTypeLibLcid = 0x0409;
}  // namespace kb
