// tvr_fileread and tvr_filewrite as the host calls them, against the bytes
// Python's codecs give for the same texts (make_textfile_cases.py).
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mainlib_exports.h"
#include "testkit.h"

namespace {

using Library = kbtest::MainLibrary;

using kbtest::Unhex;

std::vector<std::vector<std::string>> LoadCases() { return kbtest::ReadFixtureRows("textfile_cases.txt"); }

bool ForThisCodePage(const std::string& acp) { return acp == "*" || acp == std::to_string(::GetACP()); }

std::string Hex(const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b.substr(0, 64)) { s += d[c >> 4]; s += d[c & 15]; }
    return s + (b.size() > 64 ? "..." : "");
}

}  // namespace

TEST(TextFile, ExpectedCodePage) {
    std::string want = kbtest::Env("KB_EXPECT_ACP");
    if (!want.empty()) {
        EXPECT_EQ(std::to_string(::GetACP()), want);
    }
}

// Runs body for every case of the kind that this code page can take;
// returns how many ran.
template <typename Body>
int ForEachCase(const std::string& kind, Body body) {
    auto rows = LoadCases();
    EXPECT_FALSE(rows.empty()) << "no fixture file";
    int run = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& f = rows[i];
        if (f[0] != kind || !ForThisCodePage(f[3])) continue;
        ++run;
        SCOPED_TRACE(f[1] + " as " + f[2]);
        body(std::to_wstring(i), f);
    }
    return run;
}

TEST(TextFile, ReadMatchesPythonCodecs) {
    Library k;
    ASSERT_TRUE(k.read && k.free);
    kbtest::TempDir dir;
    int run = ForEachCase("read", [&](const std::wstring& id, const std::vector<std::string>& f) {
        std::wstring path = dir / (L"r" + id + L".txt");
        ASSERT_TRUE(kbtest::WriteFileBytes(path, Unhex(f[4])));
        std::wstring arg = kbtest::Widen(f[2]);
        auto* block = static_cast<char*>(k.read(path.c_str(), arg.c_str(), false, nullptr));
        if (f[5] == "NULL") {
            EXPECT_EQ(block, nullptr);
        } else {
            std::string want = Unhex(f[5]);
            ASSERT_NE(block, nullptr);
            std::string got(block, std::min(_msize(block), want.size()));
            EXPECT_EQ(_msize(block), want.size());
            EXPECT_EQ(Hex(got), Hex(want));
            EXPECT_TRUE(got == want);
        }
        k.free(block);
    });
    EXPECT_GT(run, 20);
}

TEST(TextFile, WriteMatchesPythonCodecs) {
    Library k;
    ASSERT_TRUE(k.write);
    kbtest::TempDir dir;
    int run = ForEachCase("write", [&](const std::wstring& id, const std::vector<std::string>& f) {
        // Drive-rooted paths: no question, no dialog.
        std::wstring path = dir / (L"w" + id + L".txt");
        if (f[6] != "-") {
            ASSERT_TRUE(kbtest::WriteFileBytes(path, Unhex(f[6])));
        }
        std::wstring arg = kbtest::Widen(f[2]);
        std::wstring text = kbtest::Widen(Unhex(f[7]));
        EXPECT_TRUE(k.write(path.c_str(), text.c_str(), std::stoi(f[4]), arg.c_str(), f[5] == "1", nullptr, nullptr));
        std::string got = kbtest::ReadFileBytes(path), want = Unhex(f[8]);
        EXPECT_EQ(Hex(got), Hex(want));
        EXPECT_TRUE(got == want);
    });
    EXPECT_GT(run, 20);
}

TEST(TextFile, FilesAndFolders) {
    Library k;
    kbtest::TempDir dir;
    // Nothing to read, and no dialog asked for.
    EXPECT_EQ(k.read((dir / L"missing.txt").c_str(), L"UTF8", false, nullptr), nullptr);
    EXPECT_EQ(k.read(nullptr, L"UTF8", false, nullptr), nullptr);
    EXPECT_EQ(k.read(L"", L"UTF8", false, nullptr), nullptr);

    // An empty text with a mark into folders that do not exist yet.
    std::wstring nested = dir / L"new\\dir\\a.txt";
    EXPECT_TRUE(k.write(nested.c_str(), L"", 0, L"UTF8", true, nullptr, nullptr));
    EXPECT_EQ(kbtest::ReadFileBytes(nested), "\xEF\xBB\xBF");
    EXPECT_TRUE(k.write(nested.c_str(), L"", 0, L"UTF16/UCS-2", false, nullptr, nullptr));
    EXPECT_EQ(kbtest::ReadFileBytes(nested), "");

    // Twice in append mode with the mark asked for: both texts, no mark.
    std::wstring twice = dir / L"twice.txt";
    EXPECT_TRUE(k.write(twice.c_str(), L"\uac00", 1, L"UTF8", true, nullptr, nullptr));
    EXPECT_TRUE(k.write(twice.c_str(), L"AB", 1, L"UTF8", true, nullptr, nullptr));
    EXPECT_EQ(kbtest::ReadFileBytes(twice), "\xEA\xB0\x80" "AB");

    // The text round-trips through both exports.
    std::wstring round = dir / L"round.txt";
    const wchar_t* text = L"\ud55c\uae00 and \U0001F600 text\r\n";
    for (const wchar_t* enc : {L"UTF16/UCS-2", L"UTF8"}) {
        for (bool mark : {false, true}) {
            ASSERT_TRUE(k.write(round.c_str(), text, 0, enc, mark, nullptr, nullptr));
            auto* block = static_cast<char*>(k.read(round.c_str(), enc, false, nullptr));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(kbtest::Widen(block), text);
            k.free(block);
        }
    }

    // A file someone holds open for writing cannot be read; one held open at
    // all cannot be written (the writer shares nothing).
    std::wstring held = dir / L"held.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(held, "abc"));
    HANDLE h = ::CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(k.read(held.c_str(), L"UTF8", false, nullptr), nullptr);
    EXPECT_FALSE(k.write(held.c_str(), L"x", 0, L"UTF8", false, nullptr, nullptr));
    ::CloseHandle(h);
    auto* block = static_cast<char*>(k.read(held.c_str(), L"UTF8", false, nullptr));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    k.free(block);

    // A NULL encoding is the ANSI code page for both.
    EXPECT_TRUE(k.write(held.c_str(), L"abc", 0, nullptr, true, nullptr, nullptr));
    EXPECT_EQ(kbtest::ReadFileBytes(held), "abc");
    block = static_cast<char*>(k.read(held.c_str(), nullptr, false, nullptr));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, 6), std::string("abc\0\0\0", 6));
    k.free(block);

    // A folder in the way of the target's folder fails the write.
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"plainfile", "x"));
    EXPECT_FALSE(k.write((dir / L"plainfile\\a.txt").c_str(), L"x", 0, L"UTF8", false, nullptr, nullptr));
}
