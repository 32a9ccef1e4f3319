// The main library's file-I/O helper: whole files within a caller's limit
// and sharing, folders made by each caller's rule.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fileio.h"
#include "testkit.h"

namespace {

using kbtest::IsFolder;

}  // namespace

TEST(FileIo, ReadWholeFileKeepsToTheCallersLimit) {
    kbtest::TempDir dir;
    const std::wstring f = dir / L"ten.bin";
    const std::string ten("0123\0\xff" "6789", 10);
    ASSERT_TRUE(kbtest::WriteFileBytes(f, ten));
    std::string s = "stale";
    std::vector<uint8_t> v{1, 2, 3};
    EXPECT_TRUE(kb::ReadWholeFile(f.c_str(), FILE_SHARE_READ, 10, s));
    EXPECT_EQ(s, ten);
    EXPECT_TRUE(kb::ReadWholeFile(f.c_str(), 0, 10, v));
    EXPECT_EQ(std::string(v.begin(), v.end()), ten);
    // One byte over the limit: refused, and nothing is handed back.
    EXPECT_FALSE(kb::ReadWholeFile(f.c_str(), FILE_SHARE_READ, 9, s));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(kb::ReadWholeFile(f.c_str(), FILE_SHARE_READ, 9, v));
    EXPECT_TRUE(v.empty());
    // Empty files, missing files, folders, NULL and "".
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"empty", ""));
    s = "stale";
    EXPECT_TRUE(kb::ReadWholeFile((dir / L"empty").c_str(), FILE_SHARE_READ, 10, s));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(kb::ReadWholeFile((dir / L"missing").c_str(), FILE_SHARE_READ, 10, s));
    EXPECT_FALSE(kb::ReadWholeFile(dir.path().c_str(), FILE_SHARE_READ, 10, s));
    EXPECT_FALSE(kb::ReadWholeFile(nullptr, FILE_SHARE_READ, 10, s));
    EXPECT_FALSE(kb::ReadWholeFile(L"", FILE_SHARE_READ, 10, s));
}

TEST(FileIo, ReadWholeFileOpensWithTheCallersSharing) {
    kbtest::TempDir dir;
    const std::wstring f = dir / L"held.txt";
    ASSERT_TRUE(kbtest::WriteFileBytes(f, "held"));
    // Another opener writing, sharing reads and writes: a reader that does
    // not share writing cannot open it; one that does reads it.
    HANDLE writer = ::CreateFileW(f.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string s;
    EXPECT_FALSE(kb::ReadWholeFile(f.c_str(), FILE_SHARE_READ, 100, s));
    EXPECT_TRUE(kb::ReadWholeFile(f.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE, 100, s));
    EXPECT_EQ(s, "held");
    ::CloseHandle(writer);
    // A reader that shares nothing keeps others out while it reads, and
    // cannot open a file another reader holds.
    HANDLE reader = ::CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(kb::ReadWholeFile(f.c_str(), 0, 100, s));
    EXPECT_TRUE(kb::ReadWholeFile(f.c_str(), FILE_SHARE_READ, 100, s));
    ::CloseHandle(reader);
}

TEST(FileIo, WriteWholeFileReplacesAndReportsFailures) {
    kbtest::TempDir dir;
    const std::wstring f = dir / L"out.bin";
    ASSERT_TRUE(kbtest::WriteFileBytes(f, "a much longer old content"));
    const uint8_t bytes[] = {'n', 0, 'w'};
    DWORD error = 0;
    EXPECT_TRUE(kb::WriteWholeFile(f, bytes, sizeof bytes, &error));
    EXPECT_EQ(kbtest::ReadFileBytes(f), std::string("n\0w", 3));
    EXPECT_TRUE(kb::WriteWholeFile(f, nullptr, 0));
    EXPECT_EQ(kbtest::ReadFileBytes(f), "");
    // A folder in the way, and a missing folder: false with the system's error.
    error = 0;
    EXPECT_FALSE(kb::WriteWholeFile(dir.path(), bytes, sizeof bytes, &error));
    EXPECT_NE(error, 0u);
    error = 0;
    EXPECT_FALSE(kb::WriteWholeFile(dir / L"no\\such.bin", bytes, sizeof bytes, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FileIo, FoldersByEachCallersRule) {
    kbtest::TempDir dir;
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"file.txt", "x"));
    struct Case {
        std::wstring path;
        bool tree, ensure;   // CreateDirectoryTree, EnsureFolder
    };
    const Case cases[] = {
        {dir / L"a\\b\\c", true, true},
        {dir / L"a\\b\\c\\", true, true},          // the trailing backslash names the same folder
        {dir / L"file.txt", false, true},           // something is there: fine for the export, no folder
        {dir / L"file.txt\\below", false, false},
        {L"kb_relative_folder_that_must_not_appear", false, false},
        {dir / std::wstring(260, L'x'), false, false},   // longer than the exports take
        {L"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kbtest::Narrow(c.path.substr(0, 80)));
        EXPECT_EQ(kb::CreateDirectoryTree(c.path.c_str()), c.tree);
        EXPECT_EQ(kb::EnsureFolder(c.path.c_str()), c.ensure);
    }
    EXPECT_TRUE(IsFolder(dir / L"a\\b\\c"));
    EXPECT_FALSE(kb::CreateDirectoryTree(nullptr));
    EXPECT_FALSE(kb::EnsureFolder(nullptr));
    EXPECT_EQ(::GetFileAttributesW(L"kb_relative_folder_that_must_not_appear"), INVALID_FILE_ATTRIBUTES);

    // The folder of a file's path.
    EXPECT_TRUE(kb::MakeFolderOf(dir / L"x\\y\\name.txt"));
    EXPECT_TRUE(IsFolder(dir / L"x\\y"));
    EXPECT_FALSE(IsFolder(dir / L"x\\y\\name.txt"));
    EXPECT_FALSE(kb::MakeFolderOf(L"name-without-folder.txt"));
    EXPECT_FALSE(kb::MakeFolderOf(dir / L"file.txt\\below\\name.txt"));
}

TEST(FileIo, FolderChainGoesOnPastFailures) {
    kbtest::TempDir dir;
    const std::wstring root = dir.path() + L"\\";
    kb::MakeFolderChain(root, L"p/q\\r");
    EXPECT_TRUE(IsFolder(root + L"p\\q\\r"));
    // A file in the way: that folder and those below fail, nothing else.
    ASSERT_TRUE(kbtest::WriteFileBytes(root + L"blocked", "x"));
    kb::MakeFolderChain(root, L"blocked\\below");
    EXPECT_FALSE(IsFolder(root + L"blocked\\below"));
    // The short folders of a chain too long for a path are still made.
    const std::wstring longName(250, L'n');
    kb::MakeFolderChain(root, L"s\\" + longName + L"\\t");
    EXPECT_TRUE(IsFolder(root + L"s"));
    EXPECT_FALSE(IsFolder(root + L"s\\" + longName + L"\\t"));
    // No folders named: the root stays as it was.
    const std::set<std::wstring> before = kbtest::FilesIn(dir.path());
    EXPECT_EQ(before, (std::set<std::wstring>{L"blocked", L"p", L"s"}));
    kb::MakeFolderChain(root, L"");
    EXPECT_EQ(kbtest::FilesIn(dir.path()), before);
}
