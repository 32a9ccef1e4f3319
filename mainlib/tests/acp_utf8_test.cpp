// A host whose ANSI code page is UTF-8 (manifest activeCodePage): one UTF-16
// unit takes three ANSI bytes. The converters and the URL encoder must size
// their buffers by the converter's own answer, never by two bytes a unit.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit.h"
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

struct AcpCase {
    std::string name;
    std::wstring text;
    std::string utf8;   // Python's UTF-8 codec
    std::string pct;    // percent-encoding of those bytes
};

std::vector<AcpCase> LoadCases() {
    std::vector<AcpCase> cases;
    for (const auto& f : kbtest::ReadFixtureRows("acp_utf8.txt", '|')) {
        if (f.size() != 4) continue;
        std::string u16 = kbtest::Unhex(f[1]);
        cases.push_back({f[0], std::wstring(reinterpret_cast<const wchar_t*>(u16.data()), u16.size() / 2),
                         kbtest::Unhex(f[2]), f[3]});
    }
    return cases;
}

}  // namespace

TEST(AnsiUtf8, CodePageIsUtf8) { ASSERT_EQ(::GetACP(), 65001u); }

// The ANSI conversions give exactly Python's UTF-8, into buffers sized by
// the converter's own answer (each ends where a no-access page begins).
TEST(AnsiUtf8, ConversionsMatchPythonUtf8) {
    auto cases = LoadCases();
    ASSERT_EQ(cases.size(), 3u) << "fixture acp_utf8.txt missing";
    for (const AcpCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.utf8.size(), c.text.size() * 2);   // more than two bytes a unit
        int need = kb::WideToAnsiSize(c.text.c_str());
        ASSERT_EQ(need, static_cast<int>(c.utf8.size()) + 1);
        GuardedBuffer buf(static_cast<size_t>(need));
        ASSERT_EQ(kb::WideToAnsiBuf(c.text.c_str(), buf.data), need);
        EXPECT_EQ(std::string(buf.data, static_cast<size_t>(need)), c.utf8 + std::string(1, '\0'));
        EXPECT_EQ(kb::WideToAnsiString(c.text), c.utf8);
        EXPECT_EQ(kb::AnsiToWideString(c.utf8), c.text);
        size_t n = 0;
        char* copy = kb::WideToAnsi(c.text.c_str(), &n);
        EXPECT_EQ(std::string(copy, n + 2), c.utf8 + std::string(2, '\0'));
        delete[] copy;
        EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, nullptr));
    }
}

TEST(AnsiUtf8, UrlEncodeInAnsiModeMatchesPython) {
    auto cases = LoadCases();
    ASSERT_EQ(cases.size(), 3u) << "fixture acp_utf8.txt missing";
    for (const AcpCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kbtest::Narrow(kb::UrlEncode(c.text, 0)), c.pct);
        EXPECT_EQ(kbtest::Narrow(kb::UrlEncode(c.text, 1)), c.pct);
    }
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, nullptr));
}
