// A host whose ANSI code page is UTF-8: one UTF-16 unit takes up to three
// ANSI bytes, so the ANSI paths of the text-file exports must size their
// buffers by the converter, not by a fixed bytes-per-unit guess.
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "mainlib_exports.h"
#include "testkit.h"

TEST(TextFileAcpUtf8, LongHangulThroughTheAnsiPaths) {
    ASSERT_EQ(::GetACP(), 65001u);
    kbtest::MainLibrary k;
    ASSERT_TRUE(k.read && k.write && k.free);
    kbtest::TempDir dir;
    for (size_t n : {1u, 7u, 4096u, 100000u}) {
        SCOPED_TRACE(n);
        std::wstring text;
        for (size_t i = 0; i < n; ++i) text += static_cast<wchar_t>(0xAC00 + (i * 31) % 11172);
        std::string utf8 = kbtest::Narrow(text);
        ASSERT_EQ(utf8.size(), 3 * n);
        std::wstring path = dir / L"hangul.txt";
        ASSERT_TRUE(k.write(path.c_str(), text.c_str(), 0, L"ANSI", true, nullptr, nullptr));
        EXPECT_TRUE(kbtest::ReadFileBytes(path) == utf8);   // the ANSI bytes are UTF-8 here, never a mark
        auto* block = static_cast<char*>(k.read(path.c_str(), L"ANSI", false, nullptr));
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(_msize(block), utf8.size() + 3);
        EXPECT_TRUE(std::string(block, utf8.size() + 3) == utf8 + std::string(3, '\0'));
        k.free(block);
    }
    // The heap is still sound after all of it.
    EXPECT_TRUE(::HeapValidate(::GetProcessHeap(), 0, nullptr));
}
