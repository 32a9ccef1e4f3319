// What a ctest entry of the documents' tests needs from its run, checked so
// that a run without it fails instead of passing cases that returned early:
// KB_EXPECT_ACP names the ANSI code page the entry is for, KB_EXPECT_DISPLAY
// asks for the test display.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testkit.h"

TEST(RunConditions, AsTheEntryNeeds) {
    const std::string acp = kbtest::Env("KB_EXPECT_ACP");
    const bool display = kbtest::Env("KB_EXPECT_DISPLAY") == "1";
    ASSERT_TRUE(!acp.empty() || display) << "the entry names no condition";
    if (!acp.empty()) {
        EXPECT_EQ(std::to_string(::GetACP()), acp) << "the locale of the run does not give this code page";
    }
    if (display) {
        EXPECT_FALSE(kbtest::Env("DISPLAY").empty()) << "no display for the message-box checks";
    }
}
