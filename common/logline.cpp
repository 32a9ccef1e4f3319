/*
 * Builds one log line by hand, character by character. FormatLogLineTo does the work in the
 * caller's buffer and cuts what does not fit, while FormatLogLine sizes a string large enough,
 * calls it and trims the result.
 */
#include "logline.h"

#include <cstdio>
#include <cwchar>

namespace kb {

namespace {
void Put2(wchar_t* p, int v) { p[0] = static_cast<wchar_t>(L'0' + (v / 10) % 10); p[1] = static_cast<wchar_t>(L'0' + v % 10); }
}  // namespace

size_t FormatLogLineTo(wchar_t* out, size_t capacity, const SYSTEMTIME& t, const wchar_t* levelName,
                       const wchar_t* text) {
    if (!out || capacity == 0) return 0;
    // "yyyy/mm/dd=hh:mm:ss.mmm [LEVEL] " is 31 characters; built by hand so
    // that no formatter (and no locale) is involved.
    wchar_t head[32];
    int y = t.wYear % 10000;
    head[0] = static_cast<wchar_t>(L'0' + y / 1000);
    head[1] = static_cast<wchar_t>(L'0' + (y / 100) % 10);
    Put2(head + 2, y % 100);
    head[4] = L'/';
    Put2(head + 5, t.wMonth);
    head[7] = L'/';
    Put2(head + 8, t.wDay);
    head[10] = L'=';
    Put2(head + 11, t.wHour);
    head[13] = L':';
    Put2(head + 14, t.wMinute);
    head[16] = L':';
    Put2(head + 17, t.wSecond);
    head[19] = L'.';
    head[20] = static_cast<wchar_t>(L'0' + (t.wMilliseconds / 100) % 10);
    Put2(head + 21, t.wMilliseconds % 100);
    head[23] = L' ';
    head[24] = L'[';
    size_t n = 25;
    const wchar_t* name = levelName ? levelName : L"";
    size_t nameLen = wcslen(name);
    size_t out_i = 0;
    auto put = [&](const wchar_t* s, size_t len) {
        // One place is always kept for the terminator, so a capacity of 10 yields at most 9
        // characters. A cut line may lose its line end.
        for (size_t i = 0; i < len && out_i + 1 < capacity; ++i) out[out_i++] = s[i];
    };
    put(head, n);
    put(name, nameLen);
    // Pads short names only: "INFO" gets one space, "UNKNOWN" none.
    for (size_t i = nameLen; i < 5; ++i) put(L" ", 1);
    put(L"] ", 2);
    if (text) put(text, wcslen(text));
    put(L"\r\n", 2);
    out[out_i] = L'\0';
    return out_i;
}

std::wstring FormatLogLine(const SYSTEMTIME& t, const wchar_t* levelName, const wchar_t* text) {
    // The fixed parts need at most 25 + 5 + 2 + 2 = 34 characters, so 40 leaves room and nothing
    // is cut.
    size_t len = 40 + (levelName ? wcslen(levelName) : 0) + (text ? wcslen(text) : 0);
    std::wstring out(len + 1, L'\0');
    size_t n = FormatLogLineTo(&out[0], out.size(), t, levelName, text);
    out.resize(n);
    return out;
}

}  // namespace kb
