// The socket libraries' logger, checked on the bytes of its files.
#include <gtest/gtest.h>

#include <string>

#include "loglevel.h"
#include "mylog.h"
#include "testkit.h"

namespace {

// Stands in for local time in these tests: FixedClock copies it at every clock read, so assigning
// a new value moves a running logger to another hour or day.
SYSTEMTIME g_now;
void FixedClock(SYSTEMTIME* t) { *t = g_now; }

SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s, int ms) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

// UTF-16LE bytes of an ASCII text.
std::string U16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Mirrors the inverted format by complementing each byte, so the mark FF FE becomes 00 01.
std::string Invert(std::string s) {
    for (auto& c : s) c = static_cast<char>(~static_cast<unsigned char>(c));
    return s;
}

// The clock hook is shared by all loggers in the process, so TearDown puts the real clock back for
// tests that follow. Each test gets its own fixture and so its own dir.
class MyLogTest : public ::testing::Test {
protected:
    void SetUp() override { CMyLog::SetClockForTest(FixedClock); }
    void TearDown() override { CMyLog::SetClockForTest(nullptr); }
    std::wstring File(const wchar_t* date) { return dir / (std::wstring(L"app_") + date + L".log"); }
    kbtest::TempDir dir;
};

TEST_F(MyLogTest, LineAndMarkByteForByte) {
    // Only the value 1 inverts; 2 is there to show that another non-zero value writes plain bytes.
    struct Case { int enc; bool inverted; } cases[] = {{0, false}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        kbtest::TempDir d;
        g_now = At(2024, 6, 20, 14, 3, 7, 123);
        auto* log = new CMyLog;
        log->SetupLog(d.path().c_str(), L"app", L"INF", c.enc);
        EXPECT_EQ(log->Log(kb::kLevelDebug, L"Dropped> %s", L"below the level"), -1);
        EXPECT_EQ(log->Log(kb::kLevelInfo, L"StartServerSocket> %s %d", L"Listen() Success", 7), 0);
        EXPECT_EQ(log->Log(kb::kLevelError, L"X> [%-5s]", L"ab"), 0);
        // The logger keeps its file open with sharing denied, so it must be destroyed before the
        // bytes can be read back.
        delete log;
        std::string want = "\xFF\xFE" + U16("2024/06/20=14:03:07.123 [INFO ] StartServerSocket> Listen() Success 7\r\n") +
                           U16("2024/06/20=14:03:07.123 [ERROR] X> [ab   ]\r\n");
        std::string got = kbtest::ReadFileBytes(d / L"app_20240620.log");
        EXPECT_EQ(got, c.inverted ? Invert(want) : want) << "enc " << c.enc;
    }
}

// An empty name selects level 1, a single letter is enough, and a lower-case or overlong name
// gives 100 and leaves the logger unconfigured.
TEST_F(MyLogTest, LevelNamesAtSetup) {
    struct Case { const wchar_t* name; int level; bool writes; } cases[] = {
        {L"", 1, true}, {L"D", 1, true}, {L"INF", 2, true}, {L"W", 3, true}, {L"E", 4, true},
        {L"info", 100, false}, {L"DEBUGX", 100, false}, {L"UNKNOWN", 100, false},
    };
    g_now = At(2024, 6, 20, 9, 0, 0, 0);
    for (const auto& c : cases) {
        kbtest::TempDir d;
        CMyLog log;
        log.SetupLog(d.path().c_str(), L"app", c.name, 0);
        EXPECT_EQ(log.m_nLogLevel, c.level) << kbtest::Narrow(c.name);
        log.Log(kb::kLevelFatal, L"T> x");
        // Asks for attributes only, which works while log still holds the file exclusively.
        EXPECT_EQ(::GetFileAttributesW((d / L"app_20240620.log").c_str()) != INVALID_FILE_ATTRIBUTES, c.writes);
    }
    CMyLog none;
    none.SetupLog(nullptr, L"app", L"", 0);
    EXPECT_EQ(none.m_nOpenFlag, 0);
}

// The logger compares hours, not dates, so four lines cause three opens: at 14, 15 and 16 o'clock.
// The third line carries the date of the 21st yet lands in the file of the 20th.
TEST_F(MyLogTest, HourlyReopenAndDaySeam) {
    g_now = At(2024, 6, 20, 14, 59, 59, 999);
    auto* log = new CMyLog;
    log->SetupLog(dir.path().c_str(), L"app", L"", 0);
    log->Log(kb::kLevelInfo, L"A> one");
    g_now = At(2024, 6, 20, 15, 0, 0, 0);   // new hour: reopens the same day's file, no second mark
    log->Log(kb::kLevelInfo, L"A> two");
    g_now = At(2024, 6, 21, 15, 30, 0, 0);  // same hour next day: still the old file
    log->Log(kb::kLevelInfo, L"A> three");
    g_now = At(2024, 6, 21, 16, 0, 0, 1);   // the next hour opens the new day's file
    log->Log(kb::kLevelInfo, L"A> four");
    delete log;
    EXPECT_EQ(kbtest::ReadFileBytes(File(L"20240620")),
              "\xFF\xFE" + U16("2024/06/20=14:59:59.999 [INFO ] A> one\r\n") +
                  U16("2024/06/20=15:00:00.000 [INFO ] A> two\r\n") + U16("2024/06/21=15:30:00.000 [INFO ] A> three\r\n"));
    EXPECT_EQ(kbtest::ReadFileBytes(File(L"20240621")), "\xFF\xFE" + U16("2024/06/21=16:00:00.001 [INFO ] A> four\r\n"));
}

TEST_F(MyLogTest, HexDumpRows) {
    g_now = At(2024, 6, 20, 14, 3, 7, 123);
    auto* log = new CMyLog;
    log->SetupLog(dir.path().c_str(), L"app", L"DEBUG", 0);
    std::string data = "0123456789ABCDE}~";   // 17 bytes: a full row, then one byte
    // Byte 01 is unprintable and shows as a dot in the text column; the 17th byte, 7E, does too
    // because 7D is the last one shown as itself.
    data[1] = '\x01';
    EXPECT_EQ(log->DumpData(0, data.data()), -2);
    EXPECT_EQ(log->DumpData(4, nullptr), -1);
    EXPECT_EQ(log->DumpData(static_cast<int>(data.size()), data.data()), 0);
    EXPECT_EQ(log->DumpData(kb::kLevelError, 1, "~"), 0);   // the level-first form, labelled by level
    delete log;
    std::string rule = U16(std::string(78, '=') + "\r\n");
    std::string want = "\xFF\xFE" + rule + U16("2024/06/20=14:03:07.123 [DEBUG] Data Length = 17\r\n") +
                       U16("0000000000000000  30013233  34353637  38394142  4344457d    |0.23456789ABCDE}|\r\n") +
                       U16("0000000000000016  7e                                        |.               |\r\n") + rule +
                       rule + U16("2024/06/20=14:03:07.123 [ERROR] Data Length = 1\r\n") +
                       U16("0000000000000000  7e                                        |.               |\r\n") + rule;
    std::string got = kbtest::ReadFileBytes(File(L"20240620"));
    EXPECT_EQ(got, want);
    // The rows expected above are the format's: every dump row exactly 80
    // characters with its CR LF, the last (short) row included.
    std::string text;
    // Skips the two mark bytes and keeps the low byte of each UTF-16 unit, enough for ASCII text.
    for (size_t i = 2; i + 1 < want.size(); i += 2) text += want[i];
    int rows = 0;
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string row = text.substr(start, end + 2 - start);
        // A data row has its first non-digit at index 16. Stamped heads break at the slash at
        // index 4 and rules at index 0, so both are skipped.
        if (row.size() < 17 || row.find_first_not_of("0123456789") != 16) continue;   // not a data row
        EXPECT_EQ(row.size(), 80u) << row;
        ++rows;
    }
    // The 17 bytes take two rows and the one-byte dump takes one.
    EXPECT_EQ(rows, 3);

    // At INFO the DEBUG-labelled dump is not written, the level-first one is.
    kbtest::TempDir d2;
    auto* info = new CMyLog;
    info->SetupLog(d2.path().c_str(), L"app", L"I", 0);
    info->DumpData(3, "abc");
    // DEBUG is below INFO in this form as well, so neither call writes, and since a file is opened
    // only on the first write none exists.
    info->DumpData(kb::kLevelDebug, 3, "abc");
    EXPECT_EQ(::GetFileAttributesW((d2 / L"app_20240620.log").c_str()), INVALID_FILE_ATTRIBUTES);
    delete info;
}

TEST_F(MyLogTest, OldFilesDeletedOnlyWhenDated) {
    g_now = At(2024, 6, 20, 10, 0, 0, 0);
    // With ten days kept the cutoff is 20240610, inclusive. The .bak name goes because the pattern
    // ends in a wildcard; 2024x610 fits the pattern but fails the digit check.
    struct Case { const wchar_t* name; bool kept; } cases[] = {
        {L"app_20240609.log", false}, {L"app_20240610.log", false}, {L"app_20240610.log.bak", false},
        {L"app_20240611.log", true},  {L"app_20240620.log", true},  {L"app_backup01.log", true},
        {L"app_2024x610.log", true},  {L"other_20240101.log", true},
    };
    for (const auto& c : cases) kbtest::WriteFileBytes(dir / c.name, "x");
    CMyLog log;
    log.SetupLog(dir.path().c_str(), L"app", L"", 0);   // set-up runs the clean-up
    for (const auto& c : cases)
        EXPECT_EQ(::GetFileAttributesW((dir / c.name).c_str()) != INVALID_FILE_ATTRIBUTES, c.kept) << kbtest::Narrow(c.name);
    // The first run removed every expired file, so a second finds nothing to count.
    EXPECT_EQ(log.DeleteOldLogFiles(), 0);
}

TEST_F(MyLogTest, LongMessageCutAndNestedFolder) {
    g_now = At(2024, 6, 20, 10, 0, 0, 0);
    // None of the three folders exists yet; the first write creates the chain.
    std::wstring nested = dir / L"a\\b\\c";
    auto* log = new CMyLog;
    log->SetupLog(nested.c_str(), L"app", L"", 0);
    std::wstring big(3000, L'x');
    log->Log(kb::kLevelInfo, L"%s", big.c_str());
    delete log;
    std::string got = kbtest::ReadFileBytes(nested + L"\\app_20240620.log");
    // mark + 32-character head + 2047 characters + CR LF
    EXPECT_EQ(got.size(), 2u + 2u * (32 + 2047 + 2));

    // A folder longer than the platform's paths turns logging off for good.
    auto* longLog = new CMyLog;
    std::wstring tooLong = dir.path() + L"\\" + std::wstring(300, L'd');
    longLog->SetupLog(tooLong.c_str(), L"app", L"", 0);
    // WriteLog is called directly because Log returns 0 even when the write fails.
    EXPECT_EQ(longLog->WriteLog(L"INFO", L"x"), -1);
    // The cleared open flag shows that making the folder failed, before the path length was
    // checked.
    EXPECT_EQ(longLog->m_nOpenFlag, 0);
    delete longLog;
}

}  // namespace
