// Entry names in a double-byte ANSI code page.
#include "documents_test.h"

#include "core/zipformat.h"
#include "zipapi.h"

using namespace docstest;

TEST(DoubleByteNames, SeparatorBytesInsideCharactersStay) {
    // In code page 932 the second byte of U+8868 is 0x5C, the byte of '\'.
    ASSERT_EQ(GetACP(), 932u);  // its own test entry runs it in a Japanese locale
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"src.txt", "table"));
    const std::wstring zip = dir / L"dbcs.zip";
    kb::ZipHandle* h = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kb::ZipAddFile(h, L"\u8868\\\u8868.txt", (dir / L"src.txt").c_str()), 0u);
    EXPECT_EQ(kb::ZipClose(h), 0u);
    Archive a(ReadFileBytes(zip));
    EXPECT_EQ(a.Name(0), "\x95\x5C/\x95\x5C.txt");
    // Read back, the name is two characters around one separator and
    // passes the name rule (a byte-wise split at 0x5C would refuse it).
    // Extracting it needs the Japanese locale on the host to make such
    // file names, which this machine does not have.
    kb::ZipHandle* r = kb::UnzipOpen(zip.c_str(), nullptr, dir.path().c_str());
    ASSERT_NE(r, nullptr);
    kb::ZipItemInfo info;
    EXPECT_EQ(kb::UnzipGetItem(r, 0, &info), 0u);
    EXPECT_STREQ(info.name, L"\u8868/\u8868.txt");
    EXPECT_TRUE(kb::IsSafeEntryName(std::wstring(info.name)));
    EXPECT_EQ(kb::UnzipClose(r), 0u);
}
