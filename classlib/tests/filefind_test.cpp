/*
 * Lists a temporary folder holding a hidden file, a file without an extension and a subfolder.
 * Names are gathered into sets, so the order in which the system returns them does not matter. A
 * missing folder must fail both the first and the next step.
 */
#include <gtest/gtest.h>

#include <set>

#include "classlib/filefind.h"
#include "testkit.h"

TEST(CFileFind, WalksEveryEntryWithItsAttributes) {
    kbtest::TempDir dir;
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"a.txt", "a"));
    ASSERT_TRUE(kbtest::WriteFileBytes(dir / L"noext", "bb"));
    ASSERT_TRUE(::CreateDirectoryW((dir / L"sub").c_str(), nullptr));
    ::SetFileAttributesW((dir / L"a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);

    std::set<std::wstring> names, dirs, hidden;
    CFileFind ff;
    bool more = ff.FindFile((dir.path() + L"\\*.*").c_str());
    ASSERT_TRUE(more);
    while (more) {
        // The result tells whether another entry follows the one just made current, so the body
        // still handles the entry when it is false.
        more = ff.FindNextFile();
        if (ff.IsDots()) continue;
        names.insert(ff.GetFileName().str());
        if (ff.IsDirectory()) dirs.insert(ff.GetFileName().str());
        if (ff.IsHidden()) hidden.insert(ff.GetFileName().str());
        EXPECT_EQ(ff.GetFilePath(), CString(dir / ff.GetFileName().str()));
        if (ff.GetFileName() == L"noext") {
            EXPECT_EQ(ff.GetLength(), 2u);
        }
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L"a.txt", L"noext", L"sub"}));
    EXPECT_EQ(dirs, std::set<std::wstring>{L"sub"});
    EXPECT_EQ(hidden, std::set<std::wstring>{L"a.txt"});
}

TEST(CFileFind, MissingFolderFindsNothing) {
    CFileFind ff;
    EXPECT_FALSE(ff.FindFile(L"Z:\\no\\such\\folder\\*.*"));
    EXPECT_FALSE(ff.FindNextFile());
}
