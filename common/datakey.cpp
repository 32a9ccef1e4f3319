/*
 * Turns a fresh GUID into a fixed-length text key, touching the caller's buffer only once the key
 * is complete.
 */
#include "datakey.h"

#include <objbase.h>
#include <windows.h>

#include <cstdio>

namespace kb {

int CreateDataKey(wchar_t* out, size_t capacity) {
    if (!out || capacity < kDataKeyChars + 1) return -1;
    GUID g;
    if (FAILED(::CoCreateGuid(&g))) return -1;
    wchar_t buf[kDataKeyChars + 8];
    // The widths add up to 8 + 4 + 4 + 8 * 2 = 32 digits.
    _snwprintf(buf, kDataKeyChars + 7, L"%.8lX%.4X%.4X%.2X%.2X%.2X%.2X%.2X%.2X%.2X%.2X",
               static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
               g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    buf[kDataKeyChars] = L'\0';
    for (size_t i = 0; i <= kDataKeyChars; ++i) out[i] = buf[i];
    return 0;
}

}  // namespace kb
