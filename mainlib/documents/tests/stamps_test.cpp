// File times through the archive: Unix and DOS stamps across daylight-saving time.
#include "documents_test.h"

#include "zipapi.h"

using namespace docstest;

TEST(Stamps, UnixAndDosTimesAcrossDaylightSaving) {
    // Summer and winter instants: the UT field holds the exact instant, the
    // DOS field the wall-clock time of that date, and both come back.
    TempDir dir;
    const uint64_t instants[] = {1721044800 /* 2024-07-15 12:00 UTC */, 1705320000 /* 2024-01-15 12:00 UTC */,
                                 315532800 + 86400 * 3};
    for (uint64_t t : instants) {
        const std::wstring f = dir / L"f.txt", zip = dir / L"t.zip";
        ASSERT_TRUE(WriteFileBytes(f, "t"));
        SetTimes(f, t);
        ASSERT_TRUE(L().compressfile(f.c_str(), zip.c_str(), 0));
        Archive a(ReadFileBytes(zip));
        EXPECT_EQ(a.UtModify(0), t);
        uint64_t v = 116444736000000000ull + t * 10000000ull;
        FILETIME utc{DWORD(v), DWORD(v >> 32)}, back;
        SYSTEMTIME st, local;
        FileTimeToSystemTime(&utc, &st);
        SystemTimeToTzSpecificLocalTime(nullptr, &st, &local);
        const uint32_t dos = a.Dos(0);
        EXPECT_EQ(dos >> 11 & 31, local.wHour) << t;
        EXPECT_EQ(dos & 0x7FF, uint32_t(local.wMinute) << 5 | local.wSecond / 2) << t;
        ASSERT_TRUE(kb::DosToFileTime(dos, back));
        EXPECT_EQ(UnixOf(back), int64_t(t)) << t;
        const std::wstring x = dir / L"x";
        ASSERT_TRUE(L().uncompressfile(zip.c_str(), x.c_str(), 0));
        WIN32_FILE_ATTRIBUTE_DATA fa;
        ASSERT_TRUE(GetFileAttributesExW((x + L"\\f.txt").c_str(), GetFileExInfoStandard, &fa));
        EXPECT_EQ(UnixOf(fa.ftLastWriteTime), int64_t(t));
    }
    // Under a zone with summer time the two instants differ by an hour.
    if (kbtest::Env("TZ") == "Europe/Berlin") {
        for (uint64_t t : {uint64_t(1721044800), uint64_t(1705320000)}) {
            uint64_t v = 116444736000000000ull + t * 10000000ull;
            FILETIME utc{DWORD(v), DWORD(v >> 32)};
            EXPECT_EQ(kb::FileTimeToDos(utc) >> 11 & 31, t == 1721044800 ? 14u : 13u) << t;
        }
    }
    // Before 1980 the DOS field is clamped; before 1970 the UT field keeps
    // the time of day on 1970-01-01.
    FILETIME old;
    uint64_t v = 116444736000000000ull - 86400ull * 400 * 10000000ull + 3723ull * 10000000ull;
    old.dwLowDateTime = DWORD(v);
    old.dwHighDateTime = DWORD(v >> 32);
    EXPECT_EQ(kb::FileTimeToDos(old), 0x00210000u);
    EXPECT_EQ(kb::FileTimeToUnixTime(old), 3723u);
}
