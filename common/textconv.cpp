#include "textconv.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>

namespace kb {

namespace {

std::string WideToBytes(UINT cp, const std::wstring& text) {
    if (text.empty()) return std::string();
    int len = static_cast<int>(text.size());
    // The explicit length, instead of -1, keeps embedded NULs and leaves a terminator out of the
    // count. Empty text has to return earlier because the API rejects a length of 0.
    int need = ::WideCharToMultiByte(cp, 0, text.data(), len, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return std::string();
    std::string out(static_cast<size_t>(need), '\0');
    // A count that differs from the measured one is treated as failure, so the caller gets the
    // whole conversion or an empty string, not a partly filled one.
    if (::WideCharToMultiByte(cp, 0, text.data(), len, &out[0], need, nullptr, nullptr) != need) return std::string();
    return out;
}

std::wstring BytesToWide(UINT cp, const std::string& text) {
    if (text.empty()) return std::wstring();
    int len = static_cast<int>(text.size());
    int need = ::MultiByteToWideChar(cp, 0, text.data(), len, nullptr, 0);
    if (need <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(need), L'\0');
    if (::MultiByteToWideChar(cp, 0, text.data(), len, &out[0], need) != need) return std::wstring();
    return out;
}

int QuerySize(UINT cp, const wchar_t* text) {
    if (!text) return 0;
    // A length of -1 makes the converter read up to the NUL and count it: in UTF-8 L"ab" gives 3
    // and L"" gives 1, which leaves 0 for null or failure.
    return ::WideCharToMultiByte(cp, 0, text, -1, nullptr, 0, nullptr, nullptr);
}

int ConvertToBuf(UINT cp, const wchar_t* text, char* buf) {
    if (!text || !buf) return 0;
    int need = QuerySize(cp, text);
    if (need <= 0) return 0;
    return ::WideCharToMultiByte(cp, 0, text, -1, buf, need, nullptr, nullptr);
}

// The text and its NUL, then one more zero unit.
template <typename Unit, typename Text>
Unit* NewZeroFilledCopy(const Text& text) {
    // The trailing parentheses zero the array, so the extra units need no writes: "abc" gets 5
    // units, 3 copied and 2 zero.
    Unit* out = new Unit[text.size() + 2]();
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(Unit));
    return out;
}

char* ToBytes(UINT cp, const wchar_t* text, size_t* bytes) {
    std::string s = WideToBytes(cp, text ? std::wstring(text) : std::wstring());
    if (bytes) *bytes = s.size();
    return NewZeroFilledCopy<char>(s);
}

wchar_t* ToWide(UINT cp, const char* text) {
    return NewZeroFilledCopy<wchar_t>(BytesToWide(cp, text ? std::string(text) : std::string()));
}

}  // namespace

std::string WideToUtf8String(const std::wstring& text) { return WideToBytes(CP_UTF8, text); }
std::wstring Utf8ToWideString(const std::string& text) { return BytesToWide(CP_UTF8, text); }
size_t Utf8ToWideLength(const std::string& text) {
    if (text.empty()) return 0;
    int need = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    return need > 0 ? static_cast<size_t>(need) : 0;
}
void Utf8ToWideInto(const std::string& text, wchar_t* out, size_t units) {
    if (text.empty() || units == 0) return;
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out, static_cast<int>(units));
}
std::string WideToAnsiString(const std::wstring& text) { return WideToBytes(CP_ACP, text); }
std::wstring AnsiToWideString(const std::string& text) { return BytesToWide(CP_ACP, text); }

size_t Utf8ToWideUnits(const char* bytes, size_t n) {
    if (!bytes || n == 0 || n > size_t(INT_MAX)) return 0;
    int need = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(n), nullptr, 0);
    return need > 0 ? size_t(need) : 0;
}

size_t Utf8ToWideIn(const char* bytes, size_t n, wchar_t* out, size_t units) {
    if (!bytes || n == 0 || n > size_t(INT_MAX) || !out || units == 0) return 0;
    // n units always hold the conversion; a smaller buffer is checked first,
    // as the system may fill one that is too small in part.
    if (units < n && Utf8ToWideUnits(bytes, n) > units) return 0;
    int room = units > size_t(INT_MAX) ? INT_MAX : static_cast<int>(units);
    int got = ::MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(n), out, room);
    return got > 0 ? size_t(got) : 0;
}

bool IsWellFormedUtf8(const char* bytes, size_t n) {
    if (n == 0) return true;
    if (!bytes || n > size_t(INT_MAX)) return false;
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(n), nullptr, 0) > 0;
}

int WideToUtf8Buf(const wchar_t* text, char* buf) { return ConvertToBuf(CP_UTF8, text, buf); }
int WideToAnsiBuf(const wchar_t* text, char* buf) { return ConvertToBuf(CP_ACP, text, buf); }
int WideToUtf8Size(const wchar_t* text) { return QuerySize(CP_UTF8, text); }
int WideToAnsiSize(const wchar_t* text) { return QuerySize(CP_ACP, text); }

char* WideToUtf8(const wchar_t* text, size_t* bytes) { return ToBytes(CP_UTF8, text, bytes); }
char* WideToAnsi(const wchar_t* text, size_t* bytes) { return ToBytes(CP_ACP, text, bytes); }
wchar_t* Utf8ToWide(const char* text) { return ToWide(CP_UTF8, text); }
wchar_t* AnsiToWide(const char* text) { return ToWide(CP_ACP, text); }

int WideToAnsiAlloc(const wchar_t* text, char** buf) {
    if (!buf) return 0;
    // On entry *buf must be null or come from new[]. It is cleared before the conversion so that a
    // throwing allocation leaves the caller with null and not a freed pointer.
    delete[] *buf;
    *buf = nullptr;
    size_t n = 0;
    *buf = ToBytes(CP_ACP, text, &n);
    return static_cast<int>(n);
}

}  // namespace kb
