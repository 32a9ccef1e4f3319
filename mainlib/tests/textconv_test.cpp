// Text helpers of the main library against Python's codecs.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "testkit.h"
#include "core/textdecode.h"
#include "textconv.h"

namespace {

// One fixture row: a UTF-16 text with the bytes and percent-encoded forms expected for it.
// hasCp949 sets a text that has no CP949 form apart from one whose CP949 form is merely empty.
struct ConvCase {
    std::wstring text;
    std::string utf8;
    bool hasCp949;
    std::string cp949;
    std::string pctUtf8;
    std::string pctCp949;
};

// Rows with other than five fields are skipped without a failure, so the tests check the number of
// loaded cases themselves. No text may hold a zero unit: the same expected bytes serve the pointer
// helpers, which stop at a zero, and the string helpers, which go on past it.
std::vector<ConvCase> LoadCases() {
    std::vector<ConvCase> cases;
    for (const auto& f : kbtest::ReadFixtureRows("conv_cases.txt", '|')) {
        if (f.size() != 5) continue;
        ConvCase c;
        std::string u16 = kbtest::Unhex(f[0]);
        // The hex gives raw little-endian UTF-16 bytes, which is how wchar_t lies in memory on
        // Windows, so two bytes make one unit: AC 00 in the fixture would be U+00AC, 00 AC is
        // U+AC00.
        c.text.assign(reinterpret_cast<const wchar_t*>(u16.data()), u16.size() / 2);
        c.utf8 = kbtest::Unhex(f[1]);
        c.hasCp949 = f[2] != "-";
        c.cp949 = c.hasCp949 ? kbtest::Unhex(f[2]) : "";
        // A dot stands for an empty result in the two percent-encoded columns, while the dash
        // above means there is no result at all.
        c.pctUtf8 = f[3] == "." ? "" : f[3];
        c.pctCp949 = f[4] == "." ? "" : f[4];
        cases.push_back(c);
    }
    return cases;
}

std::wstring Ascii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The ANSI checks hold only where CP_ACP is 949. On other hosts they are skipped and the UTF-8
// checks still run.
bool KoreanCodePage() { return kbtest::Env("KB_EXPECT_ACP") == "949"; }

}  // namespace

TEST(Conversions, MatchPythonCodecs) {
    auto cases = LoadCases();
    ASSERT_GT(cases.size(), 200u) << "fixture conv_cases.txt missing";
    if (KoreanCodePage()) {
        ASSERT_EQ(::GetACP(), 949u);
    }
    int ansiChecked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(kbtest::Narrow(c.text));
        // Buffer variant: the converter's size query, then the conversion with its NUL.
        int need = kb::WideToUtf8Size(c.text.c_str());
        ASSERT_EQ(need, static_cast<int>(c.utf8.size()) + 1);
        std::vector<char> buf(static_cast<size_t>(need), '\x7f');
        ASSERT_EQ(kb::WideToUtf8Buf(c.text.c_str(), buf.data()), need);
        EXPECT_EQ(std::string(buf.data(), buf.size() - 1), c.utf8);
        EXPECT_EQ(buf.back(), '\0');
        // String variants, both directions.
        EXPECT_EQ(kb::WideToUtf8String(c.text), c.utf8);
        EXPECT_EQ(kb::Utf8ToWideString(c.utf8), c.text);
        // Counted and into a buffer of the caller's: the same units.
        EXPECT_EQ(kb::Utf8ToWideUnits(c.utf8.data(), c.utf8.size()), c.text.size());
        std::wstring into(c.utf8.size() + 1, L'\x7f');
        ASSERT_EQ(kb::Utf8ToWideIn(c.utf8.data(), c.utf8.size(), &into[0], into.size()), c.text.size());
        EXPECT_EQ(into.substr(0, c.text.size()), c.text);
        EXPECT_TRUE(kb::IsWellFormedUtf8(c.utf8.data(), c.utf8.size()));
        EXPECT_EQ(kb::UrlEncode(c.text, 1), Ascii(c.pctUtf8));
        if (KoreanCodePage() && c.hasCp949) {
            int an = kb::WideToAnsiSize(c.text.c_str());
            ASSERT_EQ(an, static_cast<int>(c.cp949.size()) + 1);
            std::vector<char> abuf(static_cast<size_t>(an));
            ASSERT_EQ(kb::WideToAnsiBuf(c.text.c_str(), abuf.data()), an);
            EXPECT_EQ(std::string(abuf.data(), abuf.size() - 1), c.cp949);
            EXPECT_EQ(kb::AnsiToWideString(c.cp949), c.text);
            EXPECT_EQ(kb::UrlEncode(c.text, 0), Ascii(c.pctCp949));
            ++ansiChecked;
        }
    }
    if (KoreanCodePage()) {
        EXPECT_GT(ansiChecked, 50);
    }
}

TEST(Conversions, EdgesOfTheBufferHelpers) {
    char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(kb::WideToUtf8Buf(L"", buf), 1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x');
    EXPECT_EQ(kb::WideToUtf8Buf(L"abc", nullptr), 0);
    EXPECT_EQ(kb::WideToUtf8Buf(nullptr, buf), 0);
    EXPECT_EQ(kb::WideToAnsiBuf(nullptr, buf), 0);
    EXPECT_EQ(kb::WideToAnsiBuf(L"abc", nullptr), 0);
    EXPECT_EQ(kb::WideToUtf8Size(nullptr), 0);

    // Embedded NULs are converted, not taken as the end.
    std::wstring withNul(L"a\0b", 3);
    EXPECT_EQ(kb::WideToUtf8String(withNul), std::string("a\0b", 3));
    EXPECT_EQ(kb::Utf8ToWideString(std::string("a\0b", 3)), withNul);
    EXPECT_EQ(kb::WideToUtf8String(L""), "");
    EXPECT_EQ(kb::Utf8ToWideString(""), L"");
    // Invalid UTF-8 becomes the replacement character; a lone surrogate EF BF BD.
    EXPECT_EQ(kb::Utf8ToWideString("a\xff" "b"), L"a\uFFFDb");
    EXPECT_EQ(kb::WideToUtf8String(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");

    // The counted forms: invalid bytes are counted and converted as U+FFFD
    // but are not well-formed; a buffer too small converts nothing.
    struct {
        const char* bytes;
        size_t n;
        const wchar_t* wide;
        bool wellFormed;
    } rows[] = {
        {"a\xff" "b", 3, L"a\uFFFDb", false},   {"ab\xe2\x82", 4, L"ab\uFFFD", false},
        {"\xed\xa0\x80", 3, nullptr, false},    {"a\0b", 3, nullptr, true},
        {"\xf0\x9f\x98\x80", 4, L"\xD83D\xDE00", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.n);
        EXPECT_EQ(kb::IsWellFormedUtf8(r.bytes, r.n), r.wellFormed);
        if (!r.wide) continue;
        std::wstring want(r.wide);
        EXPECT_EQ(kb::Utf8ToWideUnits(r.bytes, r.n), want.size());
        wchar_t out[8] = {};
        ASSERT_EQ(kb::Utf8ToWideIn(r.bytes, r.n, out, 8), want.size());
        EXPECT_EQ(std::wstring(out, want.size()), want);
        EXPECT_EQ(kb::Utf8ToWideIn(r.bytes, r.n, out, want.size() - 1), 0u);
    }
    EXPECT_EQ(kb::Utf8ToWideUnits(nullptr, 3), 0u);
    EXPECT_EQ(kb::Utf8ToWideUnits("abc", 0), 0u);
    EXPECT_TRUE(kb::IsWellFormedUtf8(nullptr, 0));
}

// The new[] forms: the text up to its first zero, in a zero-filled buffer
// one unit longer than the text with its NUL, against Python's codecs.
TEST(Conversions, NewBufferFormsMatchPythonCodecs) {
    auto cases = LoadCases();
    ASSERT_GT(cases.size(), 200u) << "fixture conv_cases.txt missing";
    for (const auto& c : cases) {
        SCOPED_TRACE(kbtest::Narrow(c.text));
        // Starts at a wrong value so that a call which forgets to store the length is caught.
        size_t n = 99;
        char* u8 = kb::WideToUtf8(c.text.c_str(), &n);
        ASSERT_NE(u8, nullptr);
        EXPECT_EQ(n, c.utf8.size());
        // n leaves out the NUL, so n + 2 bytes cover the text, its NUL and the spare zero. For a
        // two-byte text that is four bytes, all inside the buffer.
        EXPECT_EQ(std::string(u8, n + 2), c.utf8 + std::string(2, '\0'));
        delete[] u8;
        wchar_t* w = kb::Utf8ToWide(c.utf8.c_str());
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::wstring(w, c.text.size() + 2), c.text + std::wstring(2, L'\0'));
        delete[] w;
        if (KoreanCodePage() && c.hasCp949) {
            char* a = kb::WideToAnsi(c.text.c_str(), &n);
            EXPECT_EQ(std::string(a, n + 2), c.cp949 + std::string(2, '\0'));
            delete[] a;
            wchar_t* back = kb::AnsiToWide(c.cp949.c_str());
            EXPECT_EQ(std::wstring(back, c.text.size() + 2), c.text + std::wstring(2, L'\0'));
            delete[] back;
        }
    }
}

TEST(Conversions, NewBufferFormsStopAtTheFirstZero) {
    size_t n = 99;
    // The temporary string is gone after this statement, so the checks below also need the result
    // to be a copy of its own.
    char* cut = kb::WideToUtf8(std::wstring(L"ab\0cd", 5).c_str(), &n);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(cut, 4), std::string("ab\0\0", 4));
    delete[] cut;
    wchar_t* wcut = kb::Utf8ToWide(std::string("ab\0cd", 5).c_str());
    EXPECT_EQ(std::wstring(wcut, 4), std::wstring(L"ab\0\0", 4));
    delete[] wcut;
    // NULL gives an empty copy (two zero units).
    char* none = kb::WideToAnsi(nullptr, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(std::string(none, 2), std::string(2, '\0'));
    delete[] none;
    wchar_t* wnone = kb::AnsiToWide(nullptr);
    EXPECT_EQ(std::wstring(wnone, 2), std::wstring(2, L'\0'));
    delete[] wnone;
    // The allocating form replaces the buffer it is given (the old one is freed).
    char* buf = new char[4]();
    EXPECT_EQ(kb::WideToAnsiAlloc(L"abc", &buf), 3);
    EXPECT_EQ(std::string(buf, 5), std::string("abc\0\0", 5));
    // The returned length is 0, yet buf must now point to a new buffer of two zeros, not to the
    // old "abc" and not to NULL.
    EXPECT_EQ(kb::WideToAnsiAlloc(L"", &buf), 0);
    EXPECT_EQ(std::string(buf, 2), std::string(2, '\0'));
    delete[] buf;
    // The pointer was just deleted; left as it was, the next call would free it a second time. It
    // also shows that a NULL start is accepted.
    buf = nullptr;
    EXPECT_EQ(kb::WideToAnsiAlloc(L"xy", &buf), 2);
    delete[] buf;
    EXPECT_EQ(kb::WideToAnsiAlloc(L"xy", nullptr), 0);
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, nullptr));
}

// The platform-free UTF-16 decoder of text files gives what the system's
// converter gives, for any units: pairs, lone halves, zero units.
TEST(Conversions, PlatformFreeUtf16DecoderAgreesWithTheSystem) {
    // A fixed seed gives the same texts on each run, so the round number printed by a failure is
    // enough to find its text again.
    uint32_t seed = 20261226;
    // The callers take the upper 16 bits, because the low bits of such a generator repeat after
    // very short periods.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // The units sit on the edges where UTF-8 grows from one byte to two (7F, 80) and from two to
    // three (7FF, 800), beside high and low surrogates that pair up or stay alone by chance. None
    // is zero: the decoder would stop there while the string converter goes on, and the two would
    // differ.
    const wchar_t picks[] = {L'a', L'\u00e9', L'\uac00', L'\xd83d', L'\xde00', L'\xdbff', L'\xdc00', L'\xfffd',
                             L'\xffff', L'\x7f', L'\x80', L'\x7ff', L'\x800'};
    for (int round = 0; round < 2000; ++round) {
        std::wstring text;
        int len = 1 + static_cast<int>(next() >> 16) % 12;
        for (int i = 0; i < len; ++i) text += picks[(next() >> 16) % (sizeof picks / sizeof picks[0])];
        std::string le(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        std::string be(le.size(), '\0');
        // Swaps each byte pair to get the big-endian form of the same text: 61 00 becomes 00 61.
        // Both forms must decode to the same UTF-8.
        for (size_t i = 0; i < le.size(); i += 2) {
            be[i] = le[i + 1];
            be[i + 1] = le[i];
        }
        const std::string system = kb::WideToUtf8String(text);
        ASSERT_EQ(kb::Utf16BytesToUtf8(le.data(), le.size(), false), system) << round;
        ASSERT_EQ(kb::Utf16BytesToUtf8(be.data(), be.size(), true), system) << round;
    }
    // A zero unit ends the text; an odd last byte is dropped.
    std::string z("A\0\0\0B\0", 6);
    EXPECT_EQ(kb::Utf16BytesToUtf8(z.data(), z.size(), false), "A");
    std::string odd("A\0B", 3);
    EXPECT_EQ(kb::Utf16BytesToUtf8(odd.data(), odd.size(), false), "A");
}

TEST(UrlEncode, TableOfCases) {
    struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"a b+c", L"a%20b%2Bc"},
        {L"name=x&y=/z?", L"name=x&y=/z?"},
        {L"~", L"%7E"},
        {L"\x1f", L"\x1f"},   // passes unchanged, as it always has
        {L"\x1e", L"%1E"},
        {L"\r\n", L"%0D%0A"},
        {L"", L""},
        {L"\"#%'<>[\\]^{|}", L"%22%23%25%27%3C%3E%5B%5C%5D%5E%7B%7C%7D"},
        {L"!$&()*,-./:;=?@_`", L"!$&()*,-./:;=?@_`"},
        {L"\x7f", L"%7F"},
    };
    // The table is plain ASCII, which has the same bytes in UTF-8 and in the ANSI code pages
    // expected here, so both modes share one result.
    for (const auto& c : cases) {
        EXPECT_EQ(kb::UrlEncode(c.in, 1), c.out) << kbtest::Narrow(c.in);
        EXPECT_EQ(kb::UrlEncode(c.in, 0), c.out) << kbtest::Narrow(c.in);
    }
    EXPECT_EQ(kb::UrlEncode(L"\uAC00", 1), L"%EA%B0%80");
    if (KoreanCodePage()) {
        EXPECT_EQ(kb::UrlEncode(L"\uAC00", 0), L"%B0%A1");
    }
}

TEST(UrlEncode, EveryByteEncodesToASafeAsciiText) {
    std::string all;
    // Starts at 1, so the zero byte is not covered here.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string enc = kb::UrlEncodeBytes(all);
    const std::string allowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$&()*,-./:;=?@_`%\x1f";
    for (char c : enc) ASSERT_NE(allowed.find(c), std::string::npos) << int(static_cast<unsigned char>(c));
    // Decoding gives every byte back.
    std::string dec;
    for (size_t i = 0; i < enc.size(); ++i) {
        if (enc[i] == '%') {
            dec += static_cast<char>(std::stoi(enc.substr(i + 1, 2), nullptr, 16));
            // Skips the two hex digits; the loop's own step passes the percent sign. This is
            // unambiguous because a literal percent sign is itself encoded, as %25.
            i += 2;
        } else {
            dec += enc[i];
        }
    }
    EXPECT_EQ(dec, all);
}
