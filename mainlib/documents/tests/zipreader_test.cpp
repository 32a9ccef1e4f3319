// The archive reader: attributes, codes, targets and whole-archive extraction.
#include "documents_test.h"

#include "core/zipreader.h"
#include "zipapi.h"

using namespace docstest;

TEST(ZipReader, AttributesCodesAndTargets) {
    struct Case {
        uint32_t external, attributes;
    } cases[] = {{0x00000001, 0x81}, {0x81000000, 0x81}, {0x81800020, 0xA0}, {0x00000010, 0x90},
                 {0x41ED0000, 0x90}, {0x00000026, 0xA6}, {0, 0x80}};
    for (const Case& c : cases) EXPECT_EQ(kb::WindowsAttributesFromExternal(c.external), c.attributes) << c.external;

    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / L"empty.txt", ""));
    ASSERT_TRUE(WriteFileBytes(dir / L"b.txt", "bee"));
    SetTimes(dir / L"b.txt", 1600000000);
    const std::wstring zip = dir / L"r.zip";
    kb::ZipHandle* w = kb::ZipCreate(zip.c_str(), nullptr);
    ASSERT_EQ(kb::ZipAddFile(w, L"empty.txt", (dir / L"empty.txt").c_str()), 0u);
    ASSERT_EQ(kb::ZipAddFile(w, L"a/b.txt", (dir / L"b.txt").c_str()), 0u);
    ASSERT_EQ(kb::ZipClose(w), 0u);
    const std::wstring root = dir / L"root";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    kb::ZipHandle* r = kb::UnzipOpen(zip.c_str(), nullptr, root.c_str());
    ASSERT_NE(r, nullptr);
    kb::ZipItemInfo info;
    EXPECT_EQ(kb::UnzipGetItem(r, -2, &info), 0x10000u);
    EXPECT_EQ(kb::UnzipGetItem(r, 2, &info), 0x10000u);
    EXPECT_EQ(kb::UnzipExtractItem(r, 2, (root + L"\\x").c_str()), 0x10000u);
    ASSERT_EQ(kb::UnzipGetItem(r, 1, &info), 0u);
    EXPECT_STREQ(info.name, L"a/b.txt");
    EXPECT_EQ(UnixOf(info.lastWrite), 1600000000);
    EXPECT_EQ(info.uncompressedSize, 3u);
    // An absolute target under a missing folder is not created.
    EXPECT_EQ(kb::UnzipExtractItem(r, 1, (root + L"\\a\\b.txt").c_str()), 0x200u);
    // A relative target gets its folder under the root.
    EXPECT_EQ(kb::UnzipExtractItem(r, 0, (root + L"\\empty.txt").c_str()), 0u);
    EXPECT_EQ(ReadFileBytes(root + L"\\empty.txt"), "");
    // An existing read-only target is not replaced.
    ASSERT_TRUE(WriteFileBytes(root + L"\\ro.txt", "keep"));
    SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(kb::UnzipExtractItem(r, 1, (root + L"\\ro.txt").c_str()), 0x200u);
    SetFileAttributesW((root + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadFileBytes(root + L"\\ro.txt"), "keep");
    EXPECT_EQ(kb::UnzipExtractItem(r, 1, (root + L"\\over.txt").c_str()), 0u);
    EXPECT_EQ(ReadFileBytes(root + L"\\over.txt"), "bee");
    EXPECT_EQ(kb::UnzipClose(r), 0u);
    // Next to the archive when no folder is given; sub-folders are made.
    EXPECT_TRUE(L().uncompressfile(zip.c_str(), L"", 0));
    EXPECT_EQ(ReadFileBytes(dir / L"a\\b.txt"), "bee");
    // Folder archives and a wrong password: earlier entries stay, the
    // failing one leaves nothing behind.
    const std::wstring enc = dir / L"enc.zip";
    const std::wstring list = (dir / L"b.txt") + L"|" + (dir / L"empty.txt");
    EXPECT_TRUE(L().compressfilepw(list.c_str(), enc.c_str(), L"right"));
    const std::wstring out = dir / L"out";
    EXPECT_FALSE(L().uncompressfilepw(enc.c_str(), out.c_str(), L"wrong"));
    EXPECT_EQ(GetFileAttributesW((out + L"\\b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(L().uncompressfilepw(enc.c_str(), out.c_str(), L"right"));
    EXPECT_EQ(ReadFileBytes(out + L"\\b.txt"), "bee");
}
