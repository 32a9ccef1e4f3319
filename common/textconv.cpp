#include "textconv.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace kb {

namespace {

char* ToBytes(UINT cp, const wchar_t* text, size_t* bytes) {
    if (bytes) *bytes = 0;
    if (!text) text = L"";
    int need = ::WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (need < 1) need = 1;
    char* out = new char[static_cast<size_t>(need) + 1]();
    int got = ::WideCharToMultiByte(cp, 0, text, -1, out, need, nullptr, nullptr);
    if (got <= 0) {
        out[0] = '\0';
        got = 1;
    }
    if (bytes) *bytes = static_cast<size_t>(got - 1);
    return out;
}

wchar_t* ToWide(UINT cp, const char* text) {
    if (!text) text = "";
    int need = ::MultiByteToWideChar(cp, 0, text, -1, nullptr, 0);
    if (need < 1) need = 1;
    wchar_t* out = new wchar_t[static_cast<size_t>(need) + 1]();
    if (::MultiByteToWideChar(cp, 0, text, -1, out, need) <= 0) out[0] = L'\0';
    return out;
}

}  // namespace

char* WideToUtf8(const wchar_t* text, size_t* bytes) { return ToBytes(CP_UTF8, text, bytes); }
char* WideToAnsi(const wchar_t* text, size_t* bytes) { return ToBytes(CP_ACP, text, bytes); }
wchar_t* Utf8ToWide(const char* text) { return ToWide(CP_UTF8, text); }
wchar_t* AnsiToWide(const char* text) { return ToWide(CP_ACP, text); }

int WideToAnsiAlloc(const wchar_t* text, char** buf) {
    if (!buf) return 0;
    delete[] *buf;
    size_t n = 0;
    *buf = ToBytes(CP_ACP, text, &n);
    return static_cast<int>(n);
}

}  // namespace kb
