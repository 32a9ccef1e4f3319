/*
 * Checks the wide string class with literal inputs and exact expected results, from formatting and
 * slicing to splitting, comparing and joining. Two more tests cover the module helpers: one puts a
 * recording function in place of the message box, the other compares the reported paths with the
 * running test program. The string tests share no state; the message box test counts its calls in
 * a global.
 */
#include <gtest/gtest.h>

#include "classlib/cstring.h"
#include "classlib/module.h"

TEST(CString, FormatFollowsWindowsWideConventions) {
    CString s;
    s.Format(L"[%s]", L"Main");   // %s is wide in a wide format
    EXPECT_EQ(s, L"[Main]");
    s.Format(L"%hs|%ls|%d|%02X|%%", "narrow", L"wide", -7, 0xAB);
    EXPECT_EQ(s, L"narrow|wide|-7|AB|%");
    s.Format(L"%s\\%s", L"C:\\dir", L"name.txt");
    EXPECT_EQ(s, L"C:\\dir\\name.txt");
}

TEST(CString, FormatGrowsBeyondItsFirstBuffer) {
    // 100000 characters and the two brackets make 100002; looking at both ends shows that neither
    // was cut.
    std::wstring big(100000, L'x');
    CString s;
    s.Format(L"<%s>", big.c_str());
    ASSERT_EQ(s.GetLength(), 100002);
    EXPECT_EQ(s.Left(2), L"<x");
    EXPECT_EQ(s.Right(2), L"x>");
}

TEST(CString, SlicesAndSearches) {
    CString p(L"C:\\dir\\report.final.txt");
    int slash = p.ReverseFind(L'\\');
    EXPECT_EQ(slash, 6);
    EXPECT_EQ(p.Left(slash + 1), L"C:\\dir\\");
    EXPECT_EQ(p.Mid(slash + 1), L"report.final.txt");
    EXPECT_EQ(p.Mid(3, 3), L"dir");
    // Positions and counts outside the text are clamped, giving an empty or a whole string instead
    // of an error.
    EXPECT_EQ(p.Mid(100), L"");
    EXPECT_EQ(p.Left(-1), L"");
    EXPECT_EQ(p.Right(100), p);
    EXPECT_EQ(p.Find(L"final"), 14);
    EXPECT_EQ(p.Find(L'q'), -1);
    EXPECT_EQ(CString(L"abc").ReverseFind(L'\\'), -1);
}

TEST(CString, TokenizeSkipsEmptyPieces) {
    CString list(L",.jpg,,.png, .log,");
    std::vector<CString> got;
    int pos = 0;
    // The end shows in pos turning negative, not in an empty piece, so the string returned with it
    // is never stored.
    for (CString t = list.Tokenize(L",", pos); pos >= 0; t = list.Tokenize(L",", pos)) got.push_back(t);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], L".jpg");
    EXPECT_EQ(got[1], L".png");
    EXPECT_EQ(got[2], L" .log");   // nothing trimmed
}

TEST(CString, CaseAndCompare) {
    EXPECT_EQ(CString(L".TXT").CompareNoCase(L".txt"), 0);
    EXPECT_NE(CString(L".txt").CompareNoCase(L".txt2"), 0);
    EXPECT_EQ(AsciiCompareNoCase(L"\u00C4", L"\u00E4") != 0, true);   // only ASCII letters fold
    CString s(L"  MiXed  ");
    s.Trim().MakeLower();
    EXPECT_EQ(s, L"mixed");
    CString r(L"a-b-c");
    // Inserted text is not searched again, so two dashes count as two replacements although each
    // result holds the pattern.
    EXPECT_EQ(r.Replace(L"-", L"--"), 2);
    EXPECT_EQ(r, L"a--b--c");
    EXPECT_EQ(JoinStrings({CString(L"a"), CString(L"b")}, L"|"), L"a|b");
    EXPECT_EQ(JoinStrings({}, L"|"), L"");
}

namespace {
int g_boxCalls = 0;
int RecordBox(HWND, const wchar_t* text, const wchar_t* caption, UINT type) {
    ++g_boxCalls;
    EXPECT_STREQ(text, L"hello");
    EXPECT_STREQ(caption, L"Tevran");
    EXPECT_EQ(type, static_cast<UINT>(MB_YESNO));
    return IDNO;
}
}  // namespace

TEST(Module, MessageBoxGoesThroughTheHook) {
    // The former hook is kept and put back, so that later tests do not reach RecordBox.
    auto old = classlib::SetMessageBoxHook(RecordBox);
    EXPECT_EQ(classlib::ShowMessageBox(nullptr, L"hello", L"Tevran", MB_YESNO), IDNO);
    classlib::SetMessageBoxHook(old);
    EXPECT_EQ(g_boxCalls, 1);
}

TEST(Module, KnowsItsOwnModule) {
    EXPECT_EQ(classlib::ModuleInstance(), ::GetModuleHandleW(nullptr));   // linked into this exe
    CString path = classlib::ModulePath();
    // The file name is 18 characters long; its case may differ from the built name.
    EXPECT_EQ(path.Right(18).CompareNoCase(L"classlib_tests.exe"), 0);
    EXPECT_EQ(classlib::HostExeFolder(), path.Left(path.ReverseFind(L'\\') + 1));
}
