// A host whose ANSI code page is UTF-8 (manifest activeCodePage): one UTF-16
// unit takes three ANSI bytes. The converters and the URL encoder must size
// their buffers by the converter's own answer, never by two bytes a unit.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "textconv.h"

namespace {

// A buffer of exactly n bytes that ends where a no-access page begins, so a
// single byte written past it faults at once.
struct GuardedBuffer {
    char* base = nullptr;
    char* data = nullptr;
    explicit GuardedBuffer(size_t n) {
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        size_t page = si.dwPageSize;
        size_t pages = (n + page - 1) / page + 1;
        base = static_cast<char*>(::VirtualAlloc(nullptr, pages * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        ::VirtualProtect(base + (pages - 1) * page, page, PAGE_NOACCESS, &old);
        data = base + (pages - 1) * page - n;
    }
    ~GuardedBuffer() { ::VirtualFree(base, 0, MEM_RELEASE); }
};

}  // namespace

TEST(AnsiUtf8, CodePageIsUtf8) { ASSERT_EQ(::GetACP(), 65001u); }

TEST(AnsiUtf8, BufferConversionFitsTheQueriedSize) {
    std::wstring hangul;
    for (int i = 0; i < 3000; ++i) hangul += static_cast<wchar_t>(0xAC00 + i);
    int need = kb::WideToAnsiSize(hangul.c_str());
    ASSERT_EQ(need, 3000 * 3 + 1);   // more than two bytes a unit
    GuardedBuffer buf(static_cast<size_t>(need));
    ASSERT_EQ(kb::WideToAnsiBuf(hangul.c_str(), buf.data), need);
    EXPECT_EQ(std::memcmp(buf.data, kb::WideToUtf8String(hangul).data(), static_cast<size_t>(need - 1)), 0);
    EXPECT_EQ(kb::WideToAnsiString(hangul), kb::WideToUtf8String(hangul));
}

TEST(AnsiUtf8, UrlEncodeOfLongHangulInAnsiMode) {
    std::wstring hangul(5000, L'\uAC00');
    std::wstring enc = kb::UrlEncode(hangul, 0);
    ASSERT_EQ(enc.size(), 5000u * 9);
    EXPECT_EQ(enc.substr(0, 9), L"%EA%B0%80");
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, nullptr));
}
