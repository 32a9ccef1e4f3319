// Framed buffers and zlib files through the compression exports.
#include "documents_test.h"

#include "core/base64.h"
#include "core/framed.h"

#include <zlib.h>

using namespace docstest;

TEST(Framed, TextExportsRoundTripAndRefuse) {
    EXPECT_EQ(TakeW(L().compress(L"", 1)), L"<null>");
    EXPECT_EQ(TakeW(L().compress(nullptr, 1)), L"<null>");
    // One letter with the header: the masked header, then zlib of 41 00.
    std::wstring a = TakeW(L().compress(L"A", 1));
    std::vector<uint8_t> bytes = kb::Base64Decode(reinterpret_cast<const uint8_t*>(std::string(a.begin(), a.end()).data()), a.size());
    ASSERT_GT(bytes.size(), 14u);
    std::string hdr;
    for (int i = 0; i < 14; ++i) hdr += char(bytes[i] ^ kb::CompressionFrameHeader::kFrameMask);
    EXPECT_EQ(hdr, "tevran02000000");
    uLongf n = 16;
    uint8_t plain[16];
    ASSERT_EQ(uncompress(plain, &n, bytes.data() + 14, uLong(bytes.size() - 14)), Z_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 2), std::string("A\0", 2));
    // Highly compressible text restores with and without the header (the
    // expansion is not guessed); a text made without the header is refused
    // with it; only the flag's low byte counts.
    const std::wstring texts[] = {L"A", std::wstring(1000, L'A'), std::wstring(200000, L'\uD55C'), L"x\u00e9\u4e2d"};
    for (const std::wstring& t : texts) {
        for (int flag : {0, 1, 0x100}) {
            std::wstring c = TakeW(L().compress(t.c_str(), flag));
            EXPECT_EQ(TakeW(L().uncompress(c.c_str(), flag)), t) << t.size() << " flag " << flag;
        }
        std::wstring plainC = TakeW(L().compress(t.c_str(), 0));
        EXPECT_EQ(TakeW(L().uncompress(plainC.c_str(), 1)), L"<null>");
    }
    EXPECT_EQ(TakeW(L().uncompress(L"", 1)), L"<null>");
    EXPECT_EQ(TakeW(L().uncompress(L"@@@@", 0)), L"<null>");
}

TEST(Framed, HeaderLengthIsABoundNeverAnAllocation) {
    const std::string data(5000, 'q');
    std::vector<uint8_t> framed;
    ASSERT_TRUE(kb::CompressFramed(reinterpret_cast<const uint8_t*>(data.data()), data.size(), framed, true));
    struct Case {
        uint32_t length;
        bool ok;
    } cases[] = {{5000, true}, {9000, true}, {4999, false}, {0, false}, {0xFFFFFFFEu, false}, {0xFFFFFFFFu, false},
                 {0x7FFFFFFFu, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> f = framed, out;
        kb::CompressionFrameHeader::Build(c.length, f.data());
        EXPECT_EQ(kb::UncompressFramed(f.data(), f.size(), out, true), c.ok) << c.length;
        if (c.ok) {
            EXPECT_EQ(out.size(), data.size());
        }
    }
    // Truncated streams fail at every length.
    for (size_t cut = 14; cut < framed.size(); ++cut) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(kb::UncompressFramed(framed.data(), cut, out, true)) << cut;
    }
    std::vector<uint8_t> out;
    EXPECT_FALSE(kb::UncompressFramed(framed.data(), 13, out, true));
    EXPECT_TRUE(kb::CompressFramed(nullptr, 0, out, true));
}

TEST(Framed, FileExports) {
    TempDir dir;
    const std::wstring src = dir / L"in.txt";
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 50) + "\n";
    ASSERT_TRUE(WriteFileBytes(src, text));
    EXPECT_TRUE(L().compressfile(src.c_str(), (dir / L"in.fr").c_str(), 1));
    EXPECT_TRUE(L().uncompressfile((dir / L"in.fr").c_str(), (dir / L"back.txt").c_str(), 1));
    EXPECT_EQ(ReadFileBytes(dir / L"back.txt"), text);
    // A byte-order mark in front is skipped and written back.
    ASSERT_TRUE(WriteFileBytes(dir / L"bom.fr", "\xEF\xBB\xBF" + ReadFileBytes(dir / L"in.fr")));
    EXPECT_TRUE(L().uncompressfile((dir / L"bom.fr").c_str(), (dir / L"bom.txt").c_str(), 0x100 | 1));
    EXPECT_EQ(ReadFileBytes(dir / L"bom.txt"), "\xEF\xBB\xBF" + text);
    // Plain zlib files: a tiny one grows and still works; ratios far beyond
    // any fixed guess restore.
    ASSERT_TRUE(WriteFileBytes(dir / L"five", "12345"));
    EXPECT_TRUE(L().compressfileex((dir / L"five").c_str(), (dir / L"five.z").c_str()));
    EXPECT_GT(ReadFileBytes(dir / L"five.z").size(), 5u);
    EXPECT_TRUE(L().uncompressfileex((dir / L"five.z").c_str(), (dir / L"five.out").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / L"five.out"), "12345");
    ASSERT_TRUE(WriteFileBytes(dir / L"zeros", std::string(3000000, '\0')));
    EXPECT_TRUE(L().compressfileex((dir / L"zeros").c_str(), (dir / L"zeros.z").c_str()));
    EXPECT_TRUE(L().uncompressfileex((dir / L"zeros.z").c_str(), (dir / L"zeros.out").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / L"zeros.out").size(), 3000000u);
    // An archive path naming its own source is refused before the source
    // is truncated.
    ASSERT_TRUE(WriteFileBytes(dir / L"self.zip", "precious"));
    EXPECT_FALSE(L().compressfile((dir / L"self.zip").c_str(), (dir / L"SELF.ZIP").c_str(), 0));
    const std::wstring selfList = (dir / L"five") + L"|" + (dir / L"self.zip");
    EXPECT_FALSE(L().compressfilepw(selfList.c_str(), (dir / L"self.zip").c_str(), L"pw"));
    EXPECT_EQ(ReadFileBytes(dir / L"self.zip"), "precious");
    // Refusals: missing or empty sources, corrupt data.
    ASSERT_TRUE(WriteFileBytes(dir / L"empty", ""));
    EXPECT_FALSE(L().compressfileex((dir / L"empty").c_str(), (dir / L"e.z").c_str()));
    EXPECT_FALSE(L().compressfile((dir / L"empty").c_str(), (dir / L"e.fr").c_str(), 1));
    EXPECT_FALSE(L().uncompressfileex((dir / L"in.txt").c_str(), (dir / L"x.out").c_str()));
    EXPECT_FALSE(L().uncompressfile((dir / L"in.txt").c_str(), (dir / L"x.out").c_str(), 1));
    EXPECT_FALSE(L().compressfile((dir / L"missing").c_str(), (dir / L"m.zip").c_str(), 0));
    EXPECT_FALSE(L().uncompressfilepw((dir / L"missing.zip").c_str(), dir.path().c_str(), L"pw"));
}

// A "|"-joined list of archive sources passes its existence check exactly
// when a file search finds each path (the search is the rule; a quicker
// check may only agree with it). A file it finds is archived; anything else
// (not found, or found but no file the writer can read) fails the call and
// leaves the old archive as it was, since the archive is only put in place
// once every source is written.
TEST(Framed, ArchiveSourcesAreThoseAFileSearchFinds) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"a.h", "alpha"));
    ASSERT_TRUE(WriteFileBytes(dir / L"b1.h", "beta"));
    ASSERT_TRUE(CreateDirectoryW((dir / L"sub").c_str(), nullptr));
    const std::wstring root = dir.path().substr(0, 3);  // the drive's root, "X:\"
    struct Case {
        std::wstring path;
        bool found;  // what the search answers, asserted below
        bool file;   // a file the writer then archives
    } cases[] = {
        {dir / L"a.h", true, true},
        {dir / L"A.H", true, true},
        {dir / L"a.h.", true, true},
        {dir / L"sub\\..\\a.h", true, true},
        {dir / L"b?.h", true, false},   // a pattern the search matches
        {dir / L"sub", true, false},    // a folder the search finds
        {dir / L"sub\\", false, false}, // a folder the search does not find
        {root, false, false},
        {root.substr(0, 2), false, false},  // "X:", a folder the search does not find
        {dir / L"a.h\\", false, false},
        {dir / L"a.h\\x", false, false},
        {dir / L"missing", false, false},
        {dir / L"c?.h", false, false},
    };
    const std::wstring archive = dir / L"out.zip";
    for (const Case& c : cases) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(c.path.c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
        ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.found) << kbtest::Narrow(c.path);
        ASSERT_TRUE(WriteFileBytes(archive, "precious"));
        const std::wstring list = c.path + L"|" + (dir / L"b1.h");
        const bool ok = L().compressfilepw(list.c_str(), archive.c_str(), nullptr);
        EXPECT_EQ(ok, c.file) << kbtest::Narrow(c.path);
        if (!c.file) EXPECT_EQ(ReadFileBytes(archive), "precious") << kbtest::Narrow(c.path);
        if (c.file) {
            Archive a(ReadFileBytes(archive));
            ASSERT_EQ(a.central.size(), 2u) << kbtest::Narrow(c.path);
            EXPECT_EQ(a.Name(1), "b1.h");
        }
    }
}
