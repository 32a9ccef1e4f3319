/*
 * Converts text between UTF-16 and UTF-8 or the ANSI code page, and percent-encodes it for URLs.
 * The pointer functions read up to the first zero and count the NUL, while the string functions go
 * by length, keep embedded zeros and count no NUL. Each conversion first asks the system for the
 * size, then converts with the same code page and flags. UrlEncode takes the pointer route, drops
 * the NUL and hands the bytes to UrlEncodeBytes.
 */
#include "textconv.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace kb {

namespace {

int QuerySize(UINT cp, const wchar_t* text) {
    if (!text) return 0;
    return ::WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
}

// The size of buf is not passed, so the caller must provide at least what the Size function of the
// same code page returns.
int ConvertToBuf(UINT cp, const wchar_t* text, char* buf) {
    if (!text || !buf) return 0;
    int need = QuerySize(cp, text);
    if (need <= 0) return 0;
    return ::WideCharToMultiByte(cp, 0, text, -1, buf, need, nullptr, nullptr);
}

std::string WideToBytes(UINT cp, const std::wstring& text) {
    // The system converter treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (text.empty()) return std::string();
    int len = static_cast<int>(text.size());
    int need = ::WideCharToMultiByte(cp, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return std::string();
    std::string out(static_cast<size_t>(need), '\0');
    ::WideCharToMultiByte(cp, 0, text.data(), len, &out[0], need, nullptr, nullptr);
    return out;
}

std::wstring BytesToWide(UINT cp, const std::string& text) {
    if (text.empty()) return std::wstring();
    int len = static_cast<int>(text.size());
    int need = ::MultiByteToWideChar(cp, 0, text.data(), len, nullptr, 0);
    // With flags 0, invalid bytes are replaced and do not fail the call: 61 FF 62 as UTF-8 gives
    // a, U+FFFD, b.
    if (need <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(need), L'\0');
    ::MultiByteToWideChar(cp, 0, text.data(), len, &out[0], need);
    return out;
}

// Bytes that pass unchanged: 0x1F (kept as the library has always passed it),
// and 0x21..0x7E apart from the characters that URLs reserve or reject.
bool PassesUnencoded(unsigned char c) {
    if (c == 0x1F) return true;
    // Space, controls, 7F and the bytes of non-ASCII characters end here, so the switch sees
    // visible ASCII only. Since & = / ? pass, a whole query keeps its structure, but a value
    // containing & is not escaped.
    if (c < 0x21 || c > 0x7E) return false;
    switch (c) {
        case '"': case '#': case '%': case '\'': case '+': case '<': case '>':
        case '[': case '\\': case ']': case '^': case '{': case '|': case '}': case '~':
            return false;
        default:
            return true;
    }
}

}  // namespace

int WideToUtf8Buf(const wchar_t* text, char* buf) { return ConvertToBuf(CP_UTF8, text, buf); }
int WideToAnsiBuf(const wchar_t* text, char* buf) { return ConvertToBuf(CP_ACP, text, buf); }
int WideToUtf8Size(const wchar_t* text) { return QuerySize(CP_UTF8, text); }
int WideToAnsiSize(const wchar_t* text) { return QuerySize(CP_ACP, text); }

std::string WideToUtf8String(const std::wstring& text) { return WideToBytes(CP_UTF8, text); }
std::wstring Utf8ToWideString(const std::string& text) { return BytesToWide(CP_UTF8, text); }
std::string WideToAnsiString(const std::wstring& text) { return WideToBytes(CP_ACP, text); }
std::wstring AnsiToWideString(const std::string& text) { return BytesToWide(CP_ACP, text); }

std::string UrlEncodeBytes(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3 + 1);
    // The unsigned type keeps c >> 4 within 0..15 for bytes from 80 up: B0 gives indexes 11 and 0,
    // so %B0.
    for (unsigned char c : bytes) {
        if (PassesUnencoded(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::wstring UrlEncode(std::wstring text, int utf8) {
    if (text.empty()) return std::wstring();
    // The scratch buffer is sized by the converter's own query: with an ANSI
    // code page of UTF-8 one UTF-16 unit takes three bytes.
    UINT cp = utf8 ? CP_UTF8 : CP_ACP;
    int need = QuerySize(cp, text.c_str());
    if (need <= 0) return std::wstring();
    std::vector<char> scratch(static_cast<size_t>(need) + 1, '\0');
    int n = ::WideCharToMultiByte(cp, 0, text.c_str(), -1, scratch.data(), need, nullptr, nullptr);
    if (n <= 0) return std::wstring();
    // n counts the NUL, which would otherwise come out as %00. For U+AC00 in UTF-8 n is 4, and the
    // three bytes left become %EA%B0%80.
    std::string encoded = UrlEncodeBytes(std::string(scratch.data(), static_cast<size_t>(n - 1)));
    return std::wstring(encoded.begin(), encoded.end());   // pure ASCII
}

}  // namespace kb
