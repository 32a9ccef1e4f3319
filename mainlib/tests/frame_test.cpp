#include <gtest/gtest.h>
#include "testkit.h"
TEST(Frame, Loads) { EXPECT_NE(kbtest::LoadLibraryByName(L"KelmoBrowser.dll"), nullptr); }
