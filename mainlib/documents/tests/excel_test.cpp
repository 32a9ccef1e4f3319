// The spreadsheet session, its reading and the five spreadsheet exports,
// against the stand-in application (standin\excel.exe), which this program
// registers in the prefix before the first case. Every case checks that no
// stand-in process is left when it ends.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <json/writer.h>

#include <ctime>
#include <thread>

#include "classlib/module.h"
#include "core/base64.h"
#include "dialogs.h"
#include "excel_exports.h"
#include "excel_json.h"
#include "excel_session.h"
#include "gui_driver.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "testkit.h"

using kb::CTevranExcel;

// GoogleTest picks a PrintTo overload by the argument's type, so a failed comparison of two
// CString values prints quoted narrow text that can be read in a console log.
void PrintTo(const CString& s, std::ostream* os) { *os << '"' << kbtest::Narrow(s.str()) << '"'; }

namespace {

// The folder comes back without a trailing backslash: C:\t\tests.exe gives C:\t. StandinExe
// therefore starts its own part with one.
std::wstring ExeFolder() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring s = self;
    return s.substr(0, s.find_last_of(L'\\'));
}

std::wstring StandinExe() { return ExeFolder() + L"\\standin\\excel.exe"; }

// Runs a program to its end and returns its exit code. The odd start values keep failures apart
// from a real 0: 999 when the process could not be created, 998 when its exit code could not be
// read. A process still running after 60 seconds is left alone and reported as STILL_ACTIVE (259),
// so callers need only compare with 0.
DWORD RunAndWait(const std::wstring& exe, const std::wstring& args) {
    // The quotes keep the path one argument when the build folder has spaces in its name.
    std::wstring cmd = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line buffer, so it gets the string's own
    // modifiable storage and not a constant.
    if (!::CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 999;
    ::WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 998;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

// GoogleTest runs this set-up once, before the first case. A fatal failure here keeps the cases
// from running, which is wanted: without the registration each spreadsheet case would fail for the
// same reason.
class RegisterStandin : public ::testing::Environment {
public:
    void SetUp() override {
        // The documents kept for the Python check are this run's alone.
        const std::wstring json = kbtest::EnvPath("KB_XL_JSON_OUT");
        // An unset variable gives an empty path, which must not reach the recursive removal.
        if (!json.empty()) kbtest::RemoveTree(json);
        ASSERT_EQ(RunAndWait(StandinExe(), L"/regserver"), 0u);
    }
};
// The initializer of this namespace variable does the registration with GoogleTest before main
// runs. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new RegisterStandin());

// Message boxes of the session (linked into this program) land here.
std::vector<std::pair<std::wstring, UINT>> g_boxes;
int RecordBox(HWND, const wchar_t* text, const wchar_t*, UINT type) {
    g_boxes.emplace_back(text, type);
    return IDOK;
}
// The texts of the boxes shown, for a failure's message.
std::string BoxTexts() {
    std::string out;
    for (auto& b : g_boxes) out += "[" + kbtest::Narrow(b.first) + "] ";
    return out;
}

// Reads whitespace-separated decimal numbers and stops at the first thing that is not one. The
// order of the file is kept: cases take element 0 as the process started first and element 1 as
// the second.
std::vector<DWORD> ReadPids(const std::wstring& file) {
    std::vector<DWORD> out;
    std::istringstream in(kbtest::ReadFileBytes(file));
    unsigned long pid;
    while (in >> pid) out.push_back(static_cast<DWORD>(pid));
    return out;
}

// Being able to open a process id does not prove that the process is alive, because the object
// outlasts it while somebody holds a handle. The wait of zero milliseconds decides: a timeout
// means running, a signalled handle means ended. An id that cannot be opened counts as ended.
bool Running(DWORD pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return alive;
}

// One case's stand-in set-up: its log, its state file and its switches, all
// passed through the environment the started server inherits. At the end,
// every stand-in process this case started must be gone (any left is ended
// and the case fails).
using Switches = std::map<std::wstring, std::wstring>;

// Declare it before the session in a case. Locals are destroyed in reverse order, so the session
// then closes its application first and this destructor waits for a process that was already told
// to go. Declared the other way round, it would wait for a server the session still holds. The
// fixed variable names also mean that two of these must not be alive at the same time.
class Standin {
public:
    explicit Standin(Switches switches = {}) : m_switches(std::move(switches)) {
        Set(L"KB_XL_LOG", Log());
        Set(L"KB_XL_STATE", State());
        Set(L"KB_XL_PID", PidFile());
        Set(L"KB_XL_CONTROL", m_dir / L"control.txt");
        // The control file has to exist before a server starts, since a server may consult its
        // switches from its first call on.
        WriteControl();
        // The list of boxes is shared by the whole program, so each case starts by dropping what
        // an earlier one recorded.
        g_boxes.clear();
        m_oldHook = classlib::SetMessageBoxHook(RecordBox);
    }
    ~Standin() {
        classlib::SetMessageBoxHook(m_oldHook);
        for (const wchar_t* n : {L"KB_XL_LOG", L"KB_XL_STATE", L"KB_XL_PID", L"KB_XL_CONTROL"})
            ::SetEnvironmentVariableW(n, nullptr);
        // The process ids are read from the file in the case's folder, not through the variables
        // cleared just above, so the order of these two steps does no harm.
        for (DWORD pid : Pids()) {
            bool gone = kbtest::PumpUntil([&] { return !Running(pid); }, 20000);
            if (!gone) {
                // A non-fatal failure, because the loop must go on to the other processes and
                // because a destructor cannot use the ASSERT forms, which return from the
                // function.
                ADD_FAILURE() << "stand-in process " << pid << " left running";
                HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
                if (h) {
                    ::TerminateProcess(h, 7);
                    ::CloseHandle(h);
                }
            }
        }
    }
    std::wstring Log() const { return m_dir / L"calls.log"; }
    std::wstring State() const { return m_dir / L"state.txt"; }
    std::wstring PidFile() const { return m_dir / L"pids.txt"; }
    std::vector<DWORD> Pids() const { return ReadPids(PidFile()); }
    std::wstring Dir() const { return m_dir.path(); }
    std::wstring Book(const wchar_t* name, const std::string& text) const {
        std::wstring p = m_dir / name;
        kbtest::WriteFileBytes(p, text);
        return p;
    }
    // The calls in order, without the server's own notes; the given paths
    // replaced by <name> placeholders.
    std::vector<std::string> Calls(const std::map<std::wstring, std::string>& names = {}) const {
        std::vector<std::string> out;
        std::istringstream in(kbtest::ReadFileBytes(Log()));
        std::string line;
        while (std::getline(in, line)) {
            // Lines that start with two dashes are the server's notes about itself, such as its
            // exit. They are not calls; LogHas still finds them, because it searches the raw file.
            if (line.rfind("--", 0) == 0) continue;
            for (auto& kv : names) {
                std::string p = kbtest::Narrow(kv.first);
                // The search begins at the start of the line after each replacement, so a
                // placeholder must not contain the path it replaces, or the loop would not end.
                for (size_t at; (at = line.find(p)) != std::string::npos;) line.replace(at, p.size(), kv.second);
            }
            out.push_back(line);
        }
        return out;
    }
    bool LogHas(const std::string& text) const { return kbtest::ReadFileBytes(Log()).find(text) != std::string::npos; }

    // Sets (or with NULL clears) a switch; running stand-ins see it at their next call.
    void Switch(const wchar_t* name, const wchar_t* value) {
        // A switch holds one value at a time: setting KB_XL_FAIL to a second member drops the
        // first.
        if (value) m_switches[name] = value;
        else m_switches.erase(name);
        WriteControl();
    }

private:
    // Writes the whole file again, one name=value line per switch. That is how a cleared switch
    // disappears: it is simply not written any more.
    void WriteControl() {
        std::wstring text;
        for (auto& kv : m_switches) text += kv.first + L"=" + kv.second + L"\n";
        kbtest::WriteFileBytes(m_dir / L"control.txt", kbtest::Narrow(text));
    }
    static void Set(const wchar_t* name, const std::wstring& value) { ::SetEnvironmentVariableW(name, value.c_str()); }
    // Members are destroyed after the destructor's body has run, so the folder is still there
    // while the body reads the process ids from it.
    kbtest::TempDir m_dir;
    std::map<std::wstring, std::wstring> m_switches;
    // The hook that was in place before this case, put back at its end so that a later test does
    // not record into this list.
    classlib::MessageBoxHook m_oldHook;
};

// Enters a single-threaded apartment for the life of the object. Declare it first in a case, so
// that it is destroyed last: interface pointers still held by a session must be released before
// CoUninitialize. The export cases do without it, because the exports see to COM on the calling
// thread themselves.
struct Com {
    Com() { ::CoInitialize(nullptr); }
    ~Com() { ::CoUninitialize(); }
};

const std::string kSimpleBook = "sheet First\nA1 s:x\n";

// Lets an expected list stand inside an EXPECT_EQ. The preprocessor splits macro arguments at
// commas within bare braces but not at those within a call's parentheses.
std::vector<std::string> Lines(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

// The fifteen arguments of a read-only open, in the order of the Workbooks.Open method: the third
// is the read-only flag and the fifth the password. The types count as well as the values: this
// open passes its flags as 16-bit integers (I2:1), while the show export passes some as BOOL and
// is compared with its own text.
const char kReadOnlyOpen[] =
    "Workbooks.Open call(BSTR:\"<book>\", I2:0, I2:1, I2:5, BSTR:\"\", BSTR:\"\", I2:1, missing, BSTR:\"\", "
    "I2:0, I2:1, I2:0, I2:1, I2:0, I2:0)";

HMODULE Lib();

// ---------------------------------------------------------------- session

TEST(Session, OpenReadOnlyAndCloseMakeExactlyTheseCalls) {
    Com com;
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    {
        // The inner block ends the session before the log is compared, so calls made by its
        // destructor would show up as extra lines.
        CTevranExcel s;
        CString err;
        ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
        EXPECT_TRUE(err.IsEmpty());
        EXPECT_EQ(st.Pids().size(), 1u);
        s.ExcelClose();
        EXPECT_EQ(s.m_pApplication, nullptr);
        EXPECT_EQ(s.m_Workbook.m_lpDispatch, nullptr);
        // The single Quit in the list below is the proof that this second close reached no server.
        s.ExcelClose();   // twice: no call
    }
    // The sequence is part of the contract. Four calls open the book; the read of
    // Application.Application asks whether the server still answers; then Saved is set to true
    // ahead of Close, so that the application sees nothing left to save and has no reason to ask;
    // Quit comes last. Adding a call to the session also moves the call numbers used with
    // KB_XL_DIE_AT in other cases.
    EXPECT_EQ(st.Calls({{book, "<book>"}}),
              Lines({"Application.Visible put(BOOL:false)", "Application.DisplayAlerts put(BOOL:false)",
                     "Application.Workbooks get()", kReadOnlyOpen, "Application.Application get()",
                     "Workbook.Saved put(BOOL:true)", "Workbook.Close call(I2:0, missing, missing)",
                     "Application.Quit call()"}));
    EXPECT_TRUE(g_boxes.empty());
}

TEST(Session, PlainOpenSaveAsPerExtensionAndTheOpeningPassword) {
    Com com;
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", "password pw\nsheet First\nA1 s:kept\n");
    struct Case {
        const wchar_t* name;
        const char* format;
    } cases[] = {{L"out.XLSX", "I4:51"}, {L"out.xls", "I4:1"}, {L"out.csv", "I4:1"}, {L"noext", "I4:1"}};
    CTevranExcel s;
    CString err;
    // The last number chooses the plain open: apart from the path, the password and two flags, the
    // arguments are left out, and the log shows them as missing.
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"pw", 0, err), 1);
    std::vector<std::string> expected = {
        "Application.Visible put(BOOL:false)", "Application.DisplayAlerts put(BOOL:false)",
        "Application.Workbooks get()",
        "Workbooks.Open call(BSTR:\"<book>\", missing, missing, missing, BSTR:\"pw\", missing, missing, missing, "
        "missing, missing, missing, missing, missing, I2:0, I2:0)"};
    std::map<std::wstring, std::string> names = {{book, "<book>"}};
    // The file format follows the extension without regard to case: out.XLSX gets 51, and
    // everything else here, even a name without an extension, gets 1. SaveAs is given an empty
    // password, yet the log must show "pw": the password of the opening is carried over to the
    // saved file.
    for (const Case& c : cases) {
        std::wstring out = st.Dir() + L"\\" + c.name;
        // The output paths differ, so each is mapped to the same placeholder and the expected
        // lines stay alike.
        names[out] = "<out>";
        EXPECT_EQ(s.SaveAs(out.c_str(), L"", 0), 1);
        expected.push_back("Application.Application get()");
        expected.push_back(std::string("Workbook.SaveAs call(BSTR:\"<out>\", ") + c.format +
                           ", BSTR:\"pw\", BSTR:\"\", BOOL:false, BOOL:false, I4:1, I4:1, missing, missing, missing)");
        EXPECT_EQ(kbtest::ReadFileBytes(out), "password pw\nsheet First\nA1 s:kept\n");
    }
    // A failed save with the close flag still closes the session.
    st.Switch(L"KB_XL_FAIL", L"Workbook.SaveAs");
    // The third argument asks for the session to be closed after saving. The return value reports
    // the save, 0 here, while the close takes place regardless.
    EXPECT_EQ(s.SaveAs((st.Dir() + L"\\x.xlsx").c_str(), L"", 1), 0);
    st.Switch(L"KB_XL_FAIL", nullptr);
    EXPECT_EQ(s.m_pApplication, nullptr);
    ASSERT_EQ(g_boxes.size(), 1u);
    // The session adds the target path on a second line below the application's message, so the
    // user can tell which file was refused.
    EXPECT_EQ(g_boxes[0].first, L"SaveAs> The stand-in refuses Workbook.SaveAs.\n" + st.Dir() + L"\\x.xlsx");
    EXPECT_EQ(g_boxes[0].second, static_cast<UINT>(MB_OK | MB_ICONERROR));
    std::vector<std::string> calls = st.Calls(names);
    // The refused save and the close add further calls, which this case does not compare, so the
    // list is cut to the expected length. Taking the smaller size matters: a log that is too short
    // stays short and fails, and is not filled up with empty strings.
    calls.resize(std::min(calls.size(), expected.size()));
    EXPECT_EQ(calls, expected);
}

TEST(Session, WrongPasswordMissingFilesAndNoApplication) {
    Com com;
    {
        Standin st;
        std::wstring book = st.Book(L"locked.xls", "password secret\nsheet S\nA1 s:x\n");
        CTevranExcel s;
        CString err;
        EXPECT_EQ(s.ExcelOpen(book.c_str(), L"nope", 1, err), -9);
        EXPECT_EQ(err, L"Excel open error [The password you supplied is not correct.]");
        EXPECT_EQ(s.m_pApplication, nullptr);
        err.Empty();
        EXPECT_EQ(s.ExcelOpen(L"", L"", 1, err), 0);
        EXPECT_EQ(s.ExcelOpen((st.Dir() + L"\\missing.xlsx").c_str(), L"", 1, err), 0);
        EXPECT_TRUE(err.IsEmpty());
        EXPECT_EQ(st.Pids().size(), 1u);   // only the password case started one
        // An exception raised without a description leaves the brackets empty.
        st.Switch(L"KB_XL_FAIL", L"Workbooks.Open!");
        EXPECT_EQ(s.ExcelOpen(book.c_str(), L"secret", 1, err), -9);
        EXPECT_EQ(err, L"Excel open error []");
        EXPECT_EQ(st.Pids().size(), 2u);
        EXPECT_TRUE(g_boxes.empty()) << BoxTexts();
    }
    // Without the registration: the box of the language flag, 0, the error text untouched.
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    ASSERT_EQ(::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Excel.Application"), ERROR_SUCCESS);
    CString err = L"before";
    {
        CTevranExcel s;
        EXPECT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 0);
        EXPECT_EQ(s.m_pApplication, nullptr);
        s.m_nLanguage = 1;
        EXPECT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 0);
    }
    EXPECT_EQ(RunAndWait(StandinExe(), L"/regserver"), 0u);
    EXPECT_EQ(err, L"before");
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(kbtest::Narrow(g_boxes[0].first),
              "\xED\x98\x84\xEC\x9E\xAC \xEC\x8B\x9C\xEC\x8A\xA4\xED\x85\x9C\xEC\x97\x90 \xEC\x97\x91\xEC\x85\x80"
              "\xEC\x9D\xB4 \xEC\x84\xA4\xEC\xB9\x98 \xEB\x90\x98\xEC\x96\xB4 \xEC\x9E\x88\xEC\xA7\x80 \xEC\x95\x8A"
              "\xEA\xB1\xB0\xEB\x82\x98 \xEC\x97\x91\xEC\x85\x80\xEC\x9D\x84 \xEC\x8B\x9C\xEC\x9E\x91 \xED\x95\xA0 "
              "\xEC\x88\x98 \xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.");
    EXPECT_EQ(g_boxes[0].second, static_cast<UINT>(MB_OK));
    EXPECT_EQ(g_boxes[1].first, L"Unable to run the Excel, because Excel program is not installed or other reasons.");
    EXPECT_TRUE(st.Pids().empty());
}

// A workbook path of 260 characters counts as missing: 0, and the
// application is not started; one of 259 opens.
TEST(Session, PathsAtTheLengthLimit) {
    Com com;
    Standin st;
    std::wstring dir = st.Dir() + L"\\";
    std::wstring at259 = dir + std::wstring(259 - dir.size() - 5, L'n') + L".xlsx";
    std::wstring at260 = dir + std::wstring(260 - dir.size() - 5, L'm') + L".xlsx";
    ASSERT_EQ(at259.size(), 259u);
    ASSERT_EQ(at260.size(), 260u);
    ASSERT_TRUE(kbtest::WriteFileBytes(at259, kSimpleBook));
    ASSERT_TRUE(kbtest::WriteFileBytes(at260, kSimpleBook));
    ASSERT_TRUE(kbtest::Exists(at260));
    CTevranExcel s;
    CString err;
    EXPECT_EQ(s.ExcelOpen(at260.c_str(), L"", 1, err), 0);
    EXPECT_TRUE(st.Pids().empty());
    EXPECT_EQ(KB_EXPORT(Lib(), tvr_getexcelsheetcount)(at260.c_str(), L"", nullptr), 0);
    EXPECT_TRUE(st.Pids().empty());
    EXPECT_EQ(s.ExcelOpen(at259.c_str(), L"", 1, err), 1);
    EXPECT_EQ(st.Pids().size(), 1u);
    s.ExcelClose();
}

TEST(Session, ReopenQuitsTheFirstApplicationAndVersionErrorsAreShown) {
    Com com;
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    CTevranExcel s;
    CString err;
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
    ASSERT_EQ(st.Pids().size(), 1u);
    // Kept now, because after the next open the file holds two process ids and the first must be
    // shown to end.
    DWORD first = st.Pids()[0];
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
    ASSERT_EQ(st.Pids().size(), 2u);
    // The process ends some time after Quit has returned, so its end is waited for and not tested
    // at once. The check after it shows that the second server was not closed along with the
    // first.
    EXPECT_TRUE(kbtest::PumpUntil([&] { return !Running(first); }, 20000));
    EXPECT_TRUE(Running(st.Pids()[1]));
    EXPECT_EQ(s.GetExcelVersion(), L"16.0");
    st.Switch(L"KB_XL_FAIL", L"Application.Version");
    // A refused version gives an empty text and a box. It does not end the session: the close
    // further down still finds its application.
    EXPECT_EQ(s.GetExcelVersion(), L"");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].first, L"GetExcelVersion> The stand-in refuses Application.Version.");
    EXPECT_EQ(g_boxes[0].second, static_cast<UINT>(MB_OK | MB_ICONERROR));
    st.Switch(L"KB_XL_FAIL", L"Application.Quit!");
    // Quit is refused without a description, which the box turns into "Unknown error". The session
    // keeps its application pointer in this case, so that the close can be tried again once the
    // switch is cleared.
    s.ExcelClose();
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].first, L"ExcelClose> Unknown error");
    st.Switch(L"KB_XL_FAIL", nullptr);
    s.ExcelClose();   // the application not yet released is closed now
    EXPECT_EQ(s.m_pApplication, nullptr);
}

TEST(Session, DestructorEndsTheRecordedProcessThatIgnoresQuit) {
    Com com;
    Standin st(Switches{{L"KB_XL_QUIT", L"ignore"}});
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    // Declared outside the block because it is used after the session has been destroyed.
    HANDLE h = nullptr;
    {
        CTevranExcel s;
        CString err;
        ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
        ASSERT_EQ(st.Pids().size(), 1u);
        DWORD pid = st.Pids()[0];
        // Tells the session which process is its own. The destructor can then end that process
        // when a Quit was sent and nothing happened.
        s.RecordProcess(pid);
        // Opened while the process is alive: the handle keeps the exit code readable after the
        // end, and the id cannot pass to another process in the meantime.
        h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        ASSERT_NE(h, nullptr);
    }
    ASSERT_EQ(::WaitForSingleObject(h, 20000), WAIT_OBJECT_0);
    // Starts at a value other than the expected 0, so that a failed query cannot pass for success.
    DWORD code = 5;
    ::GetExitCodeProcess(h, &code);
    ::CloseHandle(h);
    EXPECT_EQ(code, 0u);
    // Together with the next check this fixes the order of means: the session asks politely first,
    // and ends the process by force when it stays.
    EXPECT_TRUE(st.LogHas("Application.Quit call()"));
    EXPECT_FALSE(st.LogHas("-- exit"));   // ended by the session, not by itself
}

TEST(Session, ApplicationGoneIsReleasedWithoutBoxes) {
    Com com;
    // Calls 1-4 open the workbook; the process ends at the 5th (the alive check).
    Standin st(Switches{{L"KB_XL_DIE_AT", L"5"}});
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    CTevranExcel s;
    CString err;
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
    // The alive check finds the server gone, answers 0 and lets go of the application itself,
    // leaving the cause in m_strLostReason. Calls after it see a closed session: the sheet count
    // returns 0 and leaves the caller's -1 as it was.
    EXPECT_EQ(s.IsExcelAlive(), 0);
    EXPECT_EQ(s.m_pApplication, nullptr);
    EXPECT_FALSE(s.m_strLostReason.IsEmpty());
    int count = -1;
    EXPECT_EQ(s.GetSheetCount(count), 0);
    EXPECT_EQ(count, -1);
    // Closing after the loss still has the workbook pointer to clear. It must do so without a box,
    // since there is no server left to call.
    s.ExcelClose();
    EXPECT_EQ(s.m_Workbook.m_lpDispatch, nullptr);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_TRUE(st.LogHas("-- died at call 5"));
}

// An application that ends before its answer to Quit reaches the session
// (the later the busier the machine) was closed as asked: no box.
TEST(Session, QuitAnsweredByAnEndedApplicationIsNoError) {
    Com com;
    Standin st(Switches{{L"KB_XL_QUIT", L"exit"}});
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    CTevranExcel s;
    CString err;
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
    s.ExcelClose();
    EXPECT_EQ(s.m_pApplication, nullptr);
    EXPECT_EQ(s.m_Workbook.m_lpDispatch, nullptr);
    EXPECT_TRUE(st.LogHas("-- exit before answering Quit"));
    EXPECT_TRUE(g_boxes.empty()) << BoxTexts();
}

TEST(Session, VersionTrustedLocationAndTemporaryNames) {
    Com com;
    Standin st;
    {
        CTevranExcel s;
        // Asking for the version without an open workbook starts an application for this one
        // question. The log below shows that it is quit again and that no workbook is touched.
        EXPECT_EQ(s.GetExcelVersion(), L"16.0");   // a temporary application, quit again
    }
    EXPECT_EQ(st.Calls(), Lines({"Application.Version get()", "Application.Quit call()"}));
    // The installed version is the major number alone, "16", while the running application answers
    // "16.0". The registry paths below need the longer form.
    EXPECT_EQ(kb::GetInstalledExcelVersion(), L"16");

    const wchar_t* office = L"Software\\Microsoft\\Office";
    std::wstring trusted = st.Dir() + L"\\trusted";
    ASSERT_TRUE(::CreateDirectoryW(trusted.c_str(), nullptr));
    ::SetEnvironmentVariableW(L"KB_XL_TRUSTED", trusted.c_str());
    // Creates a key and, with a value, its Path. The size is given in bytes with the closing zero:
    // C:\old has 6 characters, so (6 + 1) * 2 = 14. With NULL the key exists but has no Path, one
    // of the states the search must cope with.
    auto setPath = [&](const std::wstring& key, const wchar_t* value) {
        HKEY h;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        if (value)
            ::RegSetValueExW(h, L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((wcslen(value) + 1) * 2));
        ::RegCloseKey(h);
    };
    std::wstring locs16 = std::wstring(office) + L"\\16.0\\Excel\\Security\\Trusted Locations";
    // A location of another version. Returning C:\old would mean the search had ignored which
    // version is installed.
    setPath(std::wstring(office) + L"\\15.0\\Excel\\Security\\Trusted Locations\\Location0", L"C:\\old");
    // The first location has no Path and must be stepped over; the search has to go on to the
    // second, whose text must also have its variable expanded.
    setPath(locs16 + L"\\Location0", nullptr);
    setPath(locs16 + L"\\Location1", L"%KB_XL_TRUSTED%");
    {
        CTevranExcel s;
        EXPECT_EQ(s.FindTrustedLocation(), trusted.c_str());
        CString name = s.MakeTrustedTempPath();
        // The compared part is the folder plus the four characters "\TVR"; what follows them
        // differs from call to call.
        EXPECT_EQ(name.Left(static_cast<int>(trusted.size()) + 4), (trusted + L"\\TVR").c_str());
        EXPECT_EQ(name.Right(5), L".xlsx");
        EXPECT_EQ(kb::ListFolderFiles(trusted), L"");   // the empty file the system made is gone
        // A trusted folder that is gone: the Internet cache instead.
        ASSERT_TRUE(::RemoveDirectoryW(trusted.c_str()));
        wchar_t cache[MAX_PATH];
        ASSERT_TRUE(::SHGetSpecialFolderPathW(nullptr, cache, CSIDL_INTERNET_CACHE, FALSE));
        CString fallback = s.MakeTrustedTempPath();
        EXPECT_EQ(fallback.Left(static_cast<int>(wcslen(cache)) + 4), (std::wstring(cache) + L"\\TVR").c_str());
        // The returned name must be free again, so that the caller can create the file itself.
        EXPECT_EQ(::GetFileAttributesW(fallback), INVALID_FILE_ATTRIBUTES);
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, office);
    ::SetEnvironmentVariableW(L"KB_XL_TRUSTED", nullptr);
    // Without the current version: the version of the program the .xls association names.
    ASSERT_EQ(::RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Excel.Application\\CurVer"), ERROR_SUCCESS);
    EXPECT_EQ(kb::GetInstalledExcelVersion(), L"16");
    // Read from the version resource of the program file. The fallback above reaches the same
    // number by following the .xls association to that file.
    EXPECT_EQ(kb::GetFileVersionText(StandinExe().c_str()), L"16");
    // Brings back the deleted version key for the cases that follow.
    EXPECT_EQ(RunAndWait(StandinExe(), L"/regserver"), 0u);
}

TEST(Session, SeparatorsFromTheUsersRegionalSettings) {
    const wchar_t* intl = L"Control Panel\\International";
    // The user's own values are kept, together with whether they existed at all, because an absent
    // value and an empty one are put back differently at the end.
    CString oldDecimal, oldThousand;
    int hadDecimal = kb::RegReadString(HKEY_CURRENT_USER, intl, L"sDecimal", oldDecimal);
    int hadThousand = kb::RegReadString(HKEY_CURRENT_USER, intl, L"sThousand", oldThousand);
    auto put = [&](const wchar_t* name, const wchar_t* value) {
        HKEY h;
        // An ASSERT inside a lambda leaves the lambda and not the case, so the lines that restore
        // the user's settings run even after a failure here.
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, intl, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        if (value)
            ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((wcslen(value) + 1) * 2));
        else
            ::RegDeleteValueW(h, name);
        ::RegCloseKey(h);
    };
    // The two separators are swapped against the defaults, so that a session which did not read
    // the settings cannot pass by accident.
    put(L"sDecimal", L",");
    put(L"sThousand", L".");
    {
        // The settings are read by the constructor. A new session is therefore needed after each
        // change.
        CTevranExcel s;
        EXPECT_EQ(s.m_strDecimalSep, L",");
        EXPECT_EQ(s.m_strThousandSep, L".");
        EXPECT_EQ(s.m_nLanguage, 0);
    }
    // One value empty and one absent: both have to lead to the defaults, a point for decimals and
    // a comma for thousands.
    put(L"sDecimal", L"");
    put(L"sThousand", nullptr);
    {
        CTevranExcel s;
        EXPECT_EQ(s.m_strDecimalSep, L".");
        EXPECT_EQ(s.m_strThousandSep, L",");
    }
    // NULL makes the helper delete the value, so one that was absent before is absent again.
    put(L"sDecimal", hadDecimal ? oldDecimal.GetString() : nullptr);
    put(L"sThousand", hadThousand ? oldThousand.GetString() : nullptr);
}

// ---------------------------------------------------------------- reading

TEST(Reading, CellReferences) {
    // Rows and columns count from 0, the reference from 1. Letters form a number in base 26
    // without a zero: ZZ is 26 * 26 + 26 = 702, hence column 701, and column 702 starts at AAA.
    // ZZZ is 18278, column 18277. The function does not stop at the worksheet's last column XFD,
    // so 18278 yields four letters.
    struct Case {
        int row, col;
        const wchar_t* ref;
    } cases[] = {{0, 0, L"A1"},      {0, 25, L"Z1"},      {0, 26, L"AA1"},     {0, 701, L"ZZ1"},
                 {0, 702, L"AAA1"},  {0, 16383, L"XFD1"}, {0, 18278, L"AAAA1"}, {9999, 1, L"B10000"},
                 {4, 51, L"AZ5"},    {0, 18277, L"ZZZ1"}};
    for (const Case& c : cases) EXPECT_EQ(kb::MakeCellReference(c.row, c.col), c.ref) << c.row << "," << c.col;
}

TEST(Reading, ValueTexts) {
    // Builds a value by hand: the type tag first, then the matching member of the union through
    // the setter. This reaches types for which the wrapper class may have no constructor.
    auto v = [](VARTYPE t, auto setter) {
        COleVariant x;
        x.vt = t;
        setter(x);
        return kb::VariantToText(x);
    };
    // VARIANT_TRUE is -1, and the text shows the stored number, so true reads "-1" and not "1".
    EXPECT_EQ(v(VT_BOOL, [](VARIANT& x) { x.boolVal = VARIANT_TRUE; }), L"-1");
    EXPECT_EQ(v(VT_BOOL, [](VARIANT& x) { x.boolVal = VARIANT_FALSE; }), L"0");
    EXPECT_EQ(v(VT_I1, [](VARIANT& x) { x.cVal = -5; }), L"-5");
    EXPECT_EQ(v(VT_UI1, [](VARIANT& x) { x.bVal = 250; }), L"250");
    EXPECT_EQ(v(VT_I2, [](VARIANT& x) { x.iVal = -32768; }), L"-32768");
    EXPECT_EQ(v(VT_UI2, [](VARIANT& x) { x.uiVal = 65535; }), L"65535");
    EXPECT_EQ(v(VT_I4, [](VARIANT& x) { x.lVal = -2147483647 - 1; }), L"-2147483648");
    EXPECT_EQ(v(VT_UI4, [](VARIANT& x) { x.ulVal = 4294967295u; }), L"4294967295");
    // This is 2^53 + 1 with a minus sign, the first whole number a double cannot hold. It proves
    // that 64-bit integers are not converted by way of floating point.
    EXPECT_EQ(v(VT_I8, [](VARIANT& x) { x.llVal = -9007199254740993LL; }), L"-9007199254740993");
    EXPECT_EQ(v(VT_UI8, [](VARIANT& x) { x.ullVal = 18446744073709551615ULL; }), L"18446744073709551615");
    EXPECT_EQ(v(VT_INT, [](VARIANT& x) { x.intVal = 7; }), L"7");
    EXPECT_EQ(v(VT_UINT, [](VARIANT& x) { x.uintVal = 8; }), L"8");
    EXPECT_EQ(v(VT_R4, [](VARIANT& x) { x.fltVal = 0.5f; }), L"0.500000");
    EXPECT_EQ(v(VT_R8, [](VARIANT& x) { x.dblVal = 2.5; }), L"2.5");
    // Small numbers are written out without an exponent, since a reader of the data may not
    // understand one.
    EXPECT_EQ(v(VT_R8, [](VARIANT& x) { x.dblVal = 1.5e-7; }), L"0.00000015");
    EXPECT_EQ(v(VT_R8, [](VARIANT& x) { x.dblVal = -2.25e-12; }), L"-0.00000000000225");
    EXPECT_EQ(v(VT_R8, [](VARIANT& x) { x.dblVal = 1e-5; }), L"1E-05");   // no "." in the platform text
    EXPECT_EQ(v(VT_R8, [](VARIANT& x) { x.dblVal = 1.5e-40; }), L"0.");
    // The written-out form is cut after 30 decimals: here 19 zeros and 11 digits. For 1.5e-40 in
    // the line above there is no digit but zero within those 30, and "0." is what remains.
    EXPECT_EQ(v(VT_R8, [](VARIANT& x) { x.dblVal = 1.23456789012345e-20; }), L"0.000000000000000000012345678901");
    EXPECT_EQ(v(VT_ERROR, [](VARIANT& x) { x.scode = static_cast<SCODE>(0x800A07FA); }), L"");
    EXPECT_EQ(v(VT_EMPTY, [](VARIANT&) {}), L"");
    // A currency value is a whole number of ten-thousandths: 12345 is 1.2345.
    EXPECT_EQ(v(VT_CY, [](VARIANT& x) { x.cyVal.int64 = 12345; }), L"1.2345");
    EXPECT_EQ(v(VT_DATE, [](VARIANT& x) { x.date = 45000.5; }), L"3/15/2023 12:00:00 PM");
    // Error and empty values have an empty text, but a null value has none at all and raises the
    // dispatch exception. Callers have to be ready for it.
    EXPECT_THROW(v(VT_NULL, [](VARIANT&) {}), COleDispatchException);
    COleVariant s(L"\xD55C\xAE00");
    EXPECT_EQ(kb::VariantToText(s), L"\xD55C\xAE00");
}

TEST(Reading, ExtentOfValueArrays) {
    // Automation arrays may start at any index. The result is a number of rows and columns, so it
    // must be the same for each lower bound.
    for (long lb : {0L, 1L, 5L}) {
        COleSafeArray a;
        // Four rows and three columns; each bound is written as the count followed by the lower
        // index.
        SAFEARRAYBOUND b[2] = {{4, lb}, {3, lb}};
        a.Create(VT_VARIANT, 2, b);
        auto put = [&](long r, long c, const COleVariant& v) {
            long idx[2] = {lb + r, lb + c};
            a.PutElement(idx, &v);
        };
        put(0, 0, COleVariant(L"x"));
        put(1, 1, COleVariant(L""));                                   // empty text: empty
        put(3, 2, COleVariant(static_cast<long>(0x800A07FA), VT_ERROR));   // error: empty
        // This is the cell that decides the result. It lies at offsets 2 and 1, so the extent is 3
        // rows and 2 columns. The error at offsets 3 and 2 does not count; if it did, the answer
        // would be 4 and 3.
        put(2, 1, COleVariant(3L));
        int rows = -1, cols = -1;
        kb::GetBufferExtent(&a, rows, cols);
        EXPECT_EQ(rows, 3) << lb;
        EXPECT_EQ(cols, 2) << lb;
    }
    int rows = -1, cols = -1;
    // No array means an extent of nothing, and both outputs are still written.
    kb::GetBufferExtent(nullptr, rows, cols);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(cols, 0);
    // Arrays of plain elements, whatever the tag of the value carrying them:
    // the array's own element type is read; elements wider than a value's
    // 8 bytes, records and decimals are refused.
    struct PlainCase {
        VARTYPE type;       // of the elements
        ULONG size;         // of an element as laid out (0: the type's own)
        VARTYPE tag;        // of the carrying value, with VT_ARRAY
        int rows, cols;     // -1: refused
    } plain[] = {
        // Unset strings are empty texts; unset numbers are zeros, which are texts.
        {VT_BSTR, 0, VT_BSTR, 2, 3},   {VT_BSTR, 0, VT_VARIANT, 2, 3}, {VT_BSTR, 0, VT_EMPTY, 2, 3},
        {VT_I4, 0, VT_I4, 4, 3},       {VT_I4, 0, VT_VARIANT, 4, 3},   {VT_I4, 0, VT_BSTR, 4, 3},
        {VT_R8, 0, VT_EMPTY, 4, 3},    {VT_UI1, 0, VT_VARIANT, 4, 3},
        {VT_DECIMAL, 0, VT_VARIANT, -1, -1}, {VT_DECIMAL, 0, VT_DECIMAL, -1, -1},
        {VT_I8, 16, VT_VARIANT, -1, -1},     {VT_I8, 12, VT_EMPTY, -1, -1},
    };
    // In a text array the one filled element decides the extent, 2 by 3. In a number array the
    // zeros around it are texts too, so the whole 4 by 3 counts. The tag of the carrying value
    // must make no difference to either.
    for (const PlainCase& c : plain) {
        SCOPED_TRACE(::testing::Message() << c.type << "/" << c.size << "/" << c.tag);
        SAFEARRAY* sa = nullptr;
        ASSERT_EQ(::SafeArrayAllocDescriptorEx(c.type, 2, &sa), S_OK);
        sa->rgsabound[0] = {3, 1};   // columns: the descriptor keeps the last dimension first
        sa->rgsabound[1] = {4, 1};   // rows
        // Changed between the two allocation steps, because the second one sizes the memory by
        // this field. An I8 array laid out with 16 or 12 bytes per element is then consistent in
        // itself, but its elements no longer fit into a value.
        if (c.size) sa->cbElements = c.size;
        ASSERT_EQ(::SafeArrayAllocData(sa), S_OK);
        // One non-empty element at row 2, column 3 (offsets 1 and 2).
        long idx[2] = {2, 3};
        void* at = nullptr;
        ASSERT_EQ(::SafeArrayPtrOfIndex(sa, idx, &at), S_OK);
        // The string now belongs to the array and is freed with it.
        if (c.type == VT_BSTR) *static_cast<BSTR*>(at) = ::SysAllocString(L"x");
        else if (c.type == VT_I4) *static_cast<LONG*>(at) = 7;
        else if (c.type == VT_R8) *static_cast<double*>(at) = 7.0;
        else *static_cast<unsigned char*>(at) = 7;
        VARIANT carried;
        carried.vt = static_cast<VARTYPE>(VT_ARRAY | c.tag);
        carried.parray = sa;
        COleSafeArray a;
        // Attach takes over the array, so the wrapper destroys it at the end of each round. The
        // plain value must not be cleared as well, or the array would be freed twice.
        a.Attach(carried);
        // Set to a number no case expects, so that results left over from the round before cannot
        // pass.
        rows = cols = -2;
        if (c.rows < 0) {
            EXPECT_THROW(kb::GetBufferExtent(&a, rows, cols), COleDispatchException);
            continue;
        }
        kb::GetBufferExtent(&a, rows, cols);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
        COleVariant v;
        a.GetElement(idx, &v);
        // The element comes back with the array's own type, even when the carrying value was
        // tagged with another one.
        EXPECT_EQ(v.vt, c.type);
        EXPECT_EQ(kb::VariantToText(v), c.type == VT_BSTR ? L"x" : L"7");
    }
}

TEST(Reading, UsedRangesBlocksAndCellTexts) {
    Com com;
    Standin st;
    // Five worksheets, addressed below by index: 0 Offset, 1 Big, 2 One, 3 Text, 4 Mixed. The big
    // one has more rows than two blocks can hold.
    std::string big = "sheet Offset\nused C3:E7\nC3 s:c3\nE7 s:e7\nsheet Big\n";
    for (int r = 1; r <= 25000; ++r) {
        // Rows 9991-10000 are empty: later rows keep their place all the same.
        if (r > 9990 && r <= 10000) continue;
        big += "A" + std::to_string(r) + " s:r" + std::to_string(r) + "\n";
    }
    big += "B20001 s:b\nsheet One\nA2 e:2042\nsheet Text\nA1 s:\nsheet Mixed\nA1 s:a\nB1 e:2042\nC1 s:c\nA2 s:a2\n";
    std::wstring book = st.Book(L"book.xlsx", big);
    CTevranExcel s;
    CString err;
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
    int r0, c0, r1, c1;
    ASSERT_EQ(s.GetUsedRange(0, r0, c0, r1, c1, err), 1);
    // C3:E7 counted from 0 is rows 2 to 6 and columns 2 to 4, with both ends included.
    EXPECT_EQ(std::vector<int>({r0, c0, r1, c1}), std::vector<int>({2, 2, 6, 4}));
    // A sheet index outside the workbook is answered with 0, not with the automation error -9.
    EXPECT_EQ(s.GetUsedRange(5, r0, c0, r1, c1, err), 0);
    EXPECT_EQ(s.GetUsedRange(-1, r0, c0, r1, c1, err), 0);

    ASSERT_EQ(s.ReadCellsToBuffer(1, 0, 0, err), 1);
    // The buffers are indexed by sheet number, so reading sheet 1 first makes room for sheet 0 as
    // well.
    ASSERT_EQ(s.m_arrSheetBuffers.size(), 2u);
    ASSERT_EQ(s.m_arrSheetBuffers[1]->blocks.size(), 3u);
    // Rows are fetched 10000 at a time: 25000 rows make three blocks, the last with 5000. A block
    // keeps its rows up to the last filled one, so the first holds 9990. The position of the next
    // block does not depend on that, which is why row index 10000 still finds r10001.
    EXPECT_EQ(s.m_arrSheetBuffers[1]->blocks[0]->rows, 9990);
    EXPECT_EQ(s.m_arrSheetBuffers[1]->blocks[2]->rows, 5000);
    CString t;
    EXPECT_EQ(s.GetCellText(1, 0, 0, t), 1);
    EXPECT_EQ(t, L"r1");
    // This row lies in the part cut from the first block. It is a valid empty cell: the result is
    // 1 and the text is empty.
    EXPECT_EQ(s.GetCellText(1, 9995, 0, t), 1);
    EXPECT_EQ(t, L"");
    EXPECT_EQ(s.GetCellText(1, 10000, 0, t), 1);
    EXPECT_EQ(t, L"r10001");
    EXPECT_EQ(s.GetCellText(1, 24999, 0, t), 1);
    EXPECT_EQ(t, L"r25000");
    EXPECT_EQ(s.GetCellText(1, 25000, 0, t), 1);   // after the last row: empty
    EXPECT_EQ(t, L"");
    // Leaving the rectangle sideways is a refusal, unlike running past its last row, which reads
    // as empty.
    EXPECT_EQ(s.GetCellText(1, 0, 1, t), 0);       // right of the rectangle
    EXPECT_TRUE(st.LogHas("Worksheet.Range get(BSTR:\"A1\", BSTR:\"A10000\")"));
    EXPECT_TRUE(st.LogHas("Worksheet.Range get(BSTR:\"A20001\", BSTR:\"A25000\")"));
    EXPECT_TRUE(st.LogHas("Range.Value get(I2:10)"));
    // Column B inside the rectangle: empty in the first two blocks, read in the third.
    ASSERT_EQ(s.ReadCellsToBuffer(1, 1, 1, err), 1);
    EXPECT_EQ(s.GetCellText(1, 5, 1, t), 1);
    EXPECT_EQ(t, L"");
    EXPECT_EQ(s.GetCellText(1, 20000, 1, t), 1);
    EXPECT_EQ(t, L"b");

    // One cell holding an error: the box, 0, nothing buffered.
    EXPECT_EQ(s.ReadCellsToBuffer(2, 0, 0, err), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(kbtest::Narrow(g_boxes[0].first),
              "\xEC\x97\x91\xEC\x85\x80 \xEC\x85\x80\xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0\xEC\xA4\x91 \xEC\x9E\x98"
              "\xEB\xAA\xBB\xEB\x90\x9C \xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0\xEA\xB0\x80 \xEC\xA1\xB4\xEC\x9E\xAC"
              "\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4. \xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0\xEB\xA5\xBC \xED\x99\x95"
              "\xEC\x9D\xB8\xED\x95\x98\xEC\x97\xAC \xEC\xA3\xBC\xEC\x8B\xAD\xEC\x8B\x9C\xEC\x9A\x94.");
    EXPECT_EQ(g_boxes[0].second, static_cast<UINT>(MB_OK | MB_ICONERROR));
    s.m_nLanguage = 1;
    EXPECT_EQ(s.ReadCellsToBuffer(2, 0, 0, err), 0);
    EXPECT_EQ(g_boxes.back().first, L"Invalid data in Excel file. Please check the data, after reading is complete.");
    s.m_nLanguage = 0;
    // One empty text cell: one block of one row and one column.
    ASSERT_EQ(s.ReadCellsToBuffer(3, 0, 0, err), 1);
    ASSERT_EQ(s.m_arrSheetBuffers[3]->blocks.size(), 1u);
    EXPECT_EQ(s.m_arrSheetBuffers[3]->blocks[0]->rows, 1);
    EXPECT_EQ(s.m_arrSheetBuffers[3]->blocks[0]->columns, 1);
    // An error inside a larger rectangle is an empty cell.
    ASSERT_EQ(s.ReadCellsToBuffer(4, 0, 2, err), 1);
    EXPECT_EQ(s.GetCellText(4, 0, 1, t), 1);
    EXPECT_EQ(t, L"");
    EXPECT_EQ(s.GetCellText(4, 0, 2, t), 1);
    EXPECT_EQ(t, L"c");
    EXPECT_EQ(s.GetCellText(4, 1, -1, t), 0);
    // A failing range read is an automation error with its text.
    st.Switch(L"KB_XL_FAIL", L"Worksheet.Name");
    CString name;
    EXPECT_EQ(s.GetSheetName(0, name, err), -9);
    EXPECT_EQ(err, L"Failed Read Sheet[The stand-in refuses Worksheet.Name.]");
    CStringArray names;
    // There are two ways of reporting. Calls with an err parameter return -9 and put the message
    // there; calls without one show a box that begins with the method's name and return 0.
    EXPECT_EQ(s.GetSheetNames(names), 0);
    EXPECT_EQ(g_boxes.back().first, L"GetSheetNames> The stand-in refuses Worksheet.Name.");
    st.Switch(L"KB_XL_FAIL", L"Worksheets.Count");
    int count = -1;
    EXPECT_EQ(s.GetSheetCount(count), 0);
    EXPECT_EQ(g_boxes.back().first, L"GetSheetCount> The stand-in refuses Worksheets.Count.");
    st.Switch(L"KB_XL_FAIL", L"Range.Value");
    EXPECT_EQ(s.ReadCellsToBuffer(0, 0, 4, err), -9);
    EXPECT_EQ(err, L"Failed Read Cell To Buffer[The stand-in refuses Range.Value.]");
    st.Switch(L"KB_XL_FAIL", L"Worksheet.UsedRange");
    EXPECT_EQ(s.GetUsedRange(0, r0, c0, r1, c1, err), -9);
    EXPECT_EQ(err, L"Faild Read UsageRange[The stand-in refuses Worksheet.UsedRange.]");
    st.Switch(L"KB_XL_FAIL", nullptr);
    // The result is the number of names. The session has to answer normally here, after four
    // refused members in a row.
    EXPECT_EQ(s.GetSheetNames(names), 5);
    EXPECT_EQ(names[4], L"Mixed");
    EXPECT_EQ(s.GetSheetCount(count), 1);
    EXPECT_EQ(count, 5);
    s.ExcelClose();
    // Closing drops the buffered cells, so texts of one workbook cannot be read as those of the
    // next.
    EXPECT_TRUE(s.m_arrSheetBuffers.empty());
}

// Values of shapes and types the application should not send: plain arrays,
// arrays tagged with another element type than their own, elements no
// automation value can hold, answers of another type than asked and
// exceptions that carry only a code or only a fill-in function.
TEST(Reading, ServerValuesOfOtherShapesAndTypes) {
    Com com;
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", "sheet Mixed\nA1 s:a\nB1 i:42\nA2 n:2.5\nB2 e:2042\n");
    CTevranExcel s;
    CString err;
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
    // A value of the wrong shape raises an error that carries no description, so the brackets stay
    // empty.
    const wchar_t kMismatch[] = L"Failed Read Cell To Buffer[]";
    // The form names the elements and, after a colon, the tag: "i4:variant" is an array of 32-bit
    // integers presented as an array of values. One word alone is used for both.
    struct ValueCase {
        const wchar_t* form;   // KB_XL_VALUE
        int rc;
        const wchar_t* err;    // after -9
        std::vector<std::wstring> texts;   // A1, B1, A2, B2 after 1
    } values[] = {
        {L"variant", 1, nullptr, {L"a", L"42", L"2.5", L""}},
        // Arrays of plain elements under their own tag: only arrays of values
        // (or untagged ones) are cell blocks, and an array has no text.
        {L"bstr", -9, kMismatch, {}},
        {L"i4", -9, kMismatch, {}},
        {L"decimal", -9, kMismatch, {}},
        {L"variant:bstr", -9, kMismatch, {}},
        // The array's own element type is read, whatever the tag says.
        {L"bstr:variant", 1, nullptr, {L"a", L"42", L"2.5", L""}},
        {L"i4:none", 1, nullptr, {L"0", L"42", L"2", L"0"}},
        {L"i4:variant", 1, nullptr, {L"0", L"42", L"2", L"0"}},
        // Elements that do not fit an automation value are refused: decimals
        // by the reading, records already by the system's marshaling (elements
        // of other sizes than their type's are tried in-process above: the
        // marshaling of this system writes them past the buffer it made).
        {L"decimal:variant", -9, kMismatch, {}},
        {L"record:variant", -9, L"Failed Read Cell To Buffer[Out of memory.]", {}},
    };
    // With i4 elements the texts show what the conversion kept: "a" and the error cell become 0,
    // and 2.5 becomes 2. All rounds share one session, so a refused answer must not spoil the next
    // read.
    for (const ValueCase& c : values) {
        SCOPED_TRACE(kbtest::Narrow(c.form));
        st.Switch(L"KB_XL_VALUE", c.form);
        err.Empty();
        EXPECT_EQ(s.ReadCellsToBuffer(0, 0, 1, err), c.rc);
        CString t;
        if (c.rc != 1) {
            EXPECT_EQ(err, c.err);
            // Reading a cell of a sheet without blocks still succeeds with an empty text, so the
            // return value of GetCellText does not tell whether the sheet was read.
            EXPECT_EQ(s.GetCellText(0, 0, 0, t), 1);   // nothing buffered
            EXPECT_EQ(t, L"");
            continue;
        }
        const int at[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s.GetCellText(0, at[i][0], at[i][1], t), 1) << i;
            EXPECT_EQ(t, c.texts[static_cast<size_t>(i)]) << i;
        }
    }
    st.Switch(L"KB_XL_VALUE", nullptr);

    // Answers of another type: converted to the type asked for, or refused.
    struct AnswerCase {
        const wchar_t* answer;   // KB_XL_ANSWER
        const wchar_t* what;     // count, name, range, cells
        int rc;
        const wchar_t* text;     // the count, the name, the error text, the first cell
    } answers[] = {
        {L"Worksheets.Count=s:3", L"count", 1, L"3"},
        {L"Worksheets.Count=n:2.5", L"count", 1, L"2"},
        {L"Worksheets.Count=s:many", L"count", 0, L"GetSheetCount> Unknown error"},
        {L"Worksheet.Name=n:2.5", L"name", 1, L"2.5"},
        {L"Worksheet.Name=b:1", L"name", 1, L"-1"},
        {L"Worksheets.Item=i:1", L"name", -9, L"Failed Read Sheet[]"},
        {L"Worksheet.UsedRange=", L"range", -9, L"Faild Read UsageRange[]"},
        {L"Rows.Count=s:x", L"range", -9, L"Faild Read UsageRange[]"},
        {L"Rows.Count=s:2", L"range", 1, L""},
        {L"Range.Value=s:one", L"cells", 1, L"one"},
        {L"Range.Value=e:2042", L"cells", 0, L""},
    };
    // Each answer replaces the result of one member. A text "3" serves as a count and 2.5 becomes
    // 2, because automation rounds a half to the even number. "many" is no number, and a plain 1
    // in place of a worksheet is no object: those are refused.
    for (const AnswerCase& c : answers) {
        SCOPED_TRACE(kbtest::Narrow(c.answer));
        st.Switch(L"KB_XL_ANSWER", c.answer);
        err.Empty();
        g_boxes.clear();
        std::wstring what = c.what;
        if (what == L"count") {
            int count = -1;
            EXPECT_EQ(s.GetSheetCount(count), c.rc);
            if (c.rc == 1) {
                EXPECT_EQ(std::to_wstring(count), c.text);
            } else {
                ASSERT_EQ(g_boxes.size(), 1u);
                EXPECT_EQ(g_boxes[0].first, c.text);
            }
        } else if (what == L"name") {
            CString name;
            EXPECT_EQ(s.GetSheetName(0, name, err), c.rc);
            // On success the name is the result under test, otherwise the error text.
            EXPECT_EQ(c.rc == 1 ? name : err, c.text);
        } else if (what == L"range") {
            int r0 = -1, c0 = -1, r1 = -1, c1 = -1;
            EXPECT_EQ(s.GetUsedRange(0, r0, c0, r1, c1, err), c.rc);
            // The row count arrived as the text "2" and must lead to the same 2 by 2 range as the
            // number would.
            if (c.rc == 1) EXPECT_EQ(std::vector<int>({r0, c0, r1, c1}), std::vector<int>({0, 0, 1, 1}));
            else EXPECT_EQ(err, c.text);
        } else {
            EXPECT_EQ(s.ReadCellsToBuffer(0, 0, 1, err), c.rc);
            CString t;
            EXPECT_EQ(s.GetCellText(0, 0, 0, t), 1);
            EXPECT_EQ(t, c.text);
            // A single value in place of the array fills the first cell. If that value is an
            // error, it is treated like a sheet of one bad cell: the box and 0.
            EXPECT_EQ(g_boxes.size(), c.rc == 1 ? 0u : 1u);
        }
    }
    st.Switch(L"KB_XL_ANSWER", nullptr);

    // Exceptions without words: one with only a code, one that leaves its
    // words to a fill-in function of the server (an address in the server's
    // process: called here, it would run whatever lies there in this one).
    st.Switch(L"KB_XL_FAIL", L"Worksheet.Name");
    for (const wchar_t* shape : {L"wcode", L"deferred"}) {
        SCOPED_TRACE(kbtest::Narrow(shape));
        st.Switch(L"KB_XL_EXCEPINFO", shape);
        CString name;
        err.Empty();
        EXPECT_EQ(s.GetSheetName(0, name, err), -9);
        // For both shapes the message is empty. The deferred function is not called to obtain one,
        // for the reason given above.
        EXPECT_EQ(err, L"Failed Read Sheet[]");
        CStringArray names;
        g_boxes.clear();
        EXPECT_EQ(s.GetSheetNames(names), 0);
        ASSERT_EQ(g_boxes.size(), 1u);
        EXPECT_EQ(g_boxes[0].first, L"GetSheetNames> Unknown error");
    }
    st.Switch(L"KB_XL_FAIL", nullptr);
    st.Switch(L"KB_XL_EXCEPINFO", nullptr);
    // The session still answers.
    int count = -1;
    EXPECT_EQ(s.GetSheetCount(count), 1);
    EXPECT_EQ(count, 1);
    s.ExcelClose();
}

// A used range reported before the worksheet's first cell or past its last
// one (1,048,576 rows, 16,384 columns) is refused with the used range's error
// text: no block is asked for, so the read ends at once instead of summing
// past 2^31 or asking for a quarter of a million blocks.
TEST(Reading, UsedRangesOutsideTheWorksheetAreRefused) {
    Com com;
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    CTevranExcel s;
    CString err;
    ASSERT_EQ(s.ExcelOpen(book.c_str(), L"", 1, err), 1);
    // The four numbers are first row, first column, row count and column count, all counted from
    // 1. "1048576,1,2,1" starts on the last row and has two, so it ends one past the worksheet.
    // "2147483647,1,2,1" would pass the 32-bit limit when its end is worked out, so the check must
    // not add before it compares.
    const wchar_t* refused[] = {
        L"2147483647,1,2,1", L"2147483646,1,1,1", L"1,1,2147483647,1", L"1048576,1,2,1", L"1,1,1048577,1",
        L"1,16384,1,2",      L"1,1,1,16385",      L"1,2147483647,1,1", L"1,1,1,2147483647", L"0,1,1,1",
        L"1,0,1,1",          L"1,1,0,1",          L"1,1,1,-1",        L"-2147483647,1,1,1",
    };
    for (const wchar_t* range : refused) {
        st.Switch(L"KB_XL_USED_RANGE", range);
        int r0 = 7, c0 = 7, r1 = 7, c1 = 7;
        err.Empty();
        EXPECT_EQ(s.GetUsedRange(0, r0, c0, r1, c1, err), -9) << kbtest::Narrow(range);
        EXPECT_EQ(err, L"Faild Read UsageRange[The used range lies outside the worksheet.]");
        // The same range gives -9 when asked for directly and 0 when it stops a read. The sheet
        // still gets its buffer entry, with no blocks in it.
        EXPECT_EQ(s.ReadCellsToBuffer(0, 0, 0, err), 0) << kbtest::Narrow(range);
        ASSERT_EQ(s.m_arrSheetBuffers.size(), 1u);
        EXPECT_TRUE(s.m_arrSheetBuffers[0]->blocks.empty());
    }
    // Checked over the whole log after all the ranges: a refused range must not lead to a single
    // request for cells.
    EXPECT_FALSE(st.LogHas("Worksheet.Range get"));
    // The worksheet's last cell and the whole worksheet are inside it.
    struct Case {
        const wchar_t* range;
        std::vector<int> bounds;
    } accepted[] = {
        {L"1048576,16384,1,1", {1048575, 16383, 1048575, 16383}},
        {L"1,1,1048576,16384", {0, 0, 1048575, 16383}},
    };
    for (const Case& c : accepted) {
        st.Switch(L"KB_XL_USED_RANGE", c.range);
        int r0, c0, r1, c1;
        EXPECT_EQ(s.GetUsedRange(0, r0, c0, r1, c1, err), 1) << kbtest::Narrow(c.range);
        EXPECT_EQ(std::vector<int>({r0, c0, r1, c1}), c.bounds);
    }
    // The last row of the worksheet is read as one block.
    st.Switch(L"KB_XL_USED_RANGE", L"1048576,1,1,1");
    ASSERT_EQ(s.ReadCellsToBuffer(0, 0, 0, err), 1);
    // A block is limited by the end of the used range, so one row at the very end asks for
    // A1048576 alone and not for rows beyond it.
    EXPECT_EQ(s.m_arrSheetBuffers[0]->blocks.size(), 1u);
    EXPECT_TRUE(st.LogHas("Worksheet.Range get(BSTR:\"A1048576\", BSTR:\"A1048576\")"));
    st.Switch(L"KB_XL_USED_RANGE", nullptr);
    s.ExcelClose();
}

// ---------------------------------------------------------------- JSON text

// For ASCII text without control characters our writer and jsoncpp's own
// styled writer must give the same bytes: the layout is jsoncpp's.
TEST(JsonText, LayoutIsTheStyledWritersOne) {
    std::vector<Json::Value> docs;
    // The writer puts an array on several lines once three characters per element would reach the
    // margin of 74: 24 elements make 72 and may stay on one line, 25 make 75 and may not. The
    // sizes lie on both sides of that step, with the empty array as a case of its own.
    for (int n : {0, 1, 2, 23, 24, 25, 26, 40}) {
        Json::Value a(Json::arrayValue);
        for (int i = 0; i < n; ++i) a.append("v");
        docs.push_back(a);
    }
    // One-line forms of 73 and 74 characters: 4 + 2 + two strings of 33 and 34 characters with quotes.
    for (int len : {31, 32, 33}) {
        // The second string grows from 31 to 33 characters, so the one-line forms are 72, 73 and
        // 74 long. The last one reaches the margin and is broken up.
        Json::Value a(Json::arrayValue);
        a.append(std::string(31, 'x'));
        a.append(std::string(static_cast<size_t>(len), 'y'));
        docs.push_back(a);
    }
    // Collects the forms that nest or sort in a special way: empty arrays and objects inside
    // others, a null, a number above the signed 32-bit range, keys that differ only in case, and
    // characters that need escaping.
    Json::Value mixed(Json::objectValue);
    mixed["z"] = 1;
    mixed["a"]["nested"] = Json::Value(Json::arrayValue);
    mixed["a"]["list"].append(Json::Value(Json::arrayValue));
    mixed["a"]["list"].append(Json::Value());
    mixed["a"]["objs"].append(mixed["a"]);
    mixed["a"]["objs"].append(Json::Value(Json::objectValue));
    mixed["b"] = Json::Value(Json::objectValue);
    mixed["B"] = Json::UInt(4000000000u);
    mixed["arr"].append(-5);
    mixed["arr"].append(true);
    mixed["arr"].append("quote\"back\\slash");
    docs.push_back(mixed);
    Json::Value big(Json::objectValue);
    for (int i = 0; i < 30; ++i) big["rows"].append(std::string(static_cast<size_t>(i), 'r'));
    big["rows"].append(mixed);
    docs.push_back(big);
    Json::StyledWriter reference;
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(kb::WriteStyledJson(docs[i]), reference.write(docs[i])) << i;
    // Where the texts differ from jsoncpp's: raw UTF-8 and upper-case escapes.
    EXPECT_EQ(kb::QuoteJsonString("\xED\x95\x9C\x1F\b\f\r\t\x7F"), "\"\xED\x95\x9C\\u001F\\b\\f\\r\\t\x7F\"");
}

// The read result written from the fields' literals is the text the styled
// writer gives for the same document as a value tree: fields of 1, 24, 25
// and 40 texts, one-line forms of 73 and 74 characters, null fields, all
// fields null, no fields, 25 and more field names, escaped texts.
TEST(JsonText, ReadResultIsTheStyledLayoutOfItsValueTree) {
    std::vector<std::vector<std::vector<std::string>>> cases = {
        {},
        {{}},
        {{}, {}, {}},
        {{"a"}},
        {{"a", "b"}, {}, {"q\"uote", "line\nbreak", "\x01", "\xED\x95\x9C"}},
        {std::vector<std::string>(24, "v"), std::vector<std::string>(25, "w"), std::vector<std::string>(40, "")},
        {{std::string(31, 'x'), std::string(33, 'y')}, {std::string(31, 'x'), std::string(34, 'y')}},
        std::vector<std::vector<std::string>>(24),
        std::vector<std::vector<std::string>>(25, {"c"}),
        std::vector<std::vector<std::string>>(30),
    };
    Json::Value header(Json::objectValue);
    header["result"] = "1";
    header["load_file_name"] = "b\xED\x95\x9C.xlsx";
    header["start_time"] = "17000000005";
    header["compress"] = "false";
    for (size_t k = 0; k < cases.size(); ++k) {
        const auto& fields = cases[k];
        std::vector<kb::FieldTexts> texts(fields.size());
        Json::Value dataset(Json::objectValue), data(Json::arrayValue), names(Json::arrayValue);
        for (size_t i = 0; i < fields.size(); ++i) {
            Json::Value field;   // null unless a text is read
            for (const std::string& t : fields[i]) {
                texts[i].Append(t);
                field.append(t);
            }
            data.append(field);
            names.append("COL" + std::to_string(i));
        }
        dataset["column_count"] = static_cast<int>(fields.size());
        dataset["column_data_arr"] = data;
        dataset["column_name_arr"] = names;
        dataset["id"] = "DS_EXCEL";
        dataset["row_count"] = Json::UInt(fields.empty() ? 0 : fields[0].size());
        dataset["row_info_arr"] = Json::Value(Json::arrayValue);
        Json::Value doc(Json::objectValue);
        doc["datasets"].append(dataset);
        doc["header"] = header;
        EXPECT_EQ(kb::WriteReadResultJson(static_cast<int>(fields.size()), texts, header), kb::WriteStyledJson(doc))
            << "case " << k;
    }
}

// ---------------------------------------------------------------- exports

HMODULE Lib() {
    // Loaded on first use and shared by the export cases from then on.
    static HMODULE h = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    return h;
}

std::wstring JsonOutDir() {
    std::wstring w = kbtest::EnvPath("KB_XL_JSON_OUT");
    // The environment removed this folder before the first case, so it is made again when a
    // document is to be kept. An empty path means nothing is kept.
    if (!w.empty()) ::CreateDirectoryW(w.c_str(), nullptr);
    return w;
}

// The export's document as UTF-8, released with the library's function, and
// kept for the Python check under the given name; start_time masked.
// Whether a document's start time is seconds since 1970 UTC within
// [before, after] followed by the milliseconds, unpadded.
bool StartTimeWithin(const std::string& text, long long before, long long after) {
    size_t at = text.find("\"start_time\" : \"") + 16;
    std::string stamp = text.substr(at, text.find('"', at) - at);
    for (size_t cut = stamp.size() > 3 ? stamp.size() - 3 : 1; cut < stamp.size(); ++cut) {
        long long secs = std::stoll(stamp.substr(0, cut));
        int ms = std::stoi(stamp.substr(cut));
        if (secs >= before && secs <= after && ms < 1000 && std::to_string(ms) == stamp.substr(cut)) return true;
    }
    return false;
}

std::string TakeDocument(wchar_t* doc, const char* name, void (*release)(void*) = nullptr) {
    auto freeMemory = release ? release : KB_EXPORT(Lib(), freememory);
    EXPECT_NE(doc, nullptr);
    if (!doc) return "";
    std::string text = kbtest::Narrow(doc);
    freeMemory(doc);
    std::wstring dir = JsonOutDir();
    if (!dir.empty()) kbtest::WriteFileBytes(dir + L"\\" + kbtest::Widen(name) + L".json", text);
    size_t at = text.find("\"start_time\" : \"");
    if (at != std::string::npos) {
        size_t from = at + 16, to = text.find('"', from);
        text.replace(from, to - from, "T");
    }
    return text;
}

// The header as the exports write it, start_time masked when there is one.
std::string Header(const std::string& members, bool startTime) {
    // The document's keys come out in sorted order. The text passed as members therefore has to
    // hold keys between "compress" and "screenid", themselves in order, each line ending in a
    // comma.
    return "   \"header\" : {\n      \"compress\" : \"false\",\n" + members + "      \"screenid\" : \"\",\n" +
           (startTime ? "      \"start_time\" : \"T\",\n" : "") +
           "      \"trancode\" : \"\",\n      \"tranheader\" : \"\",\n"
           "      \"tranmapid\" : \"\",\n      \"xssencoding\" : \"\"\n   }\n}\n";
}

// The whole document of a successful read. It has result 1, a start time and the file's name
// without its folder.
std::string ReadDoc(const std::string& datasets, const std::string& fileName = "book.xlsx") {
    std::string h = Header("      \"load_file_name\" : \"" + fileName + "\",\n      \"msg_code\" : \"\",\n" +
                               "      \"msg_content\" : \"\",\n      \"result\" : \"1\",\n",
                           true);
    return "{\n   \"datasets\" : [\n      {\n" + datasets + "      }\n   ],\n" + h;
}

// The whole document of a failed read. There is no "datasets" member and no start time, so data
// read before the failure must not appear in it.
std::string FailDoc(const std::string& code, const std::string& content) {
    std::string h = Header("      \"msg_code\" : \"" + code + "\",\n      \"msg_content\" : \"" + content +
                               "\",\n      \"result\" : \"0\",\n",
                           false);
    return "{\n" + h;
}

// The data and the names are passed as finished JSON text, because their line breaks depend on the
// content, as the layout case above shows.
std::string Dataset(int count, const std::string& data, const std::string& names, int rows) {
    return "         \"column_count\" : " + std::to_string(count) + ",\n         \"column_data_arr\" : " + data +
           ",\n         \"column_name_arr\" : " + names + ",\n         \"id\" : \"DS_EXCEL\",\n         \"row_count\" : " +
           std::to_string(rows) + ",\n         \"row_info_arr\" : []\n";
}

const std::string kRecords =
    "sheet \xED\x95\x9C\xEA\xB8\x80\n"
    "A1 s:Name\nB1 s:Qty\n"
    "A2 s:\xED\x95\x9C\xEA\xB8\x80\nB2 i:42\n"
    "A3 s:say \"hi\"\\nok\\x01\nB3 n:1.5E-07\n"
    "A4 s:back\\\\slash\nB4 b:1\n";

TEST(Exports, ReadFieldsOfRecords) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", kRecords);
    // Two fields of three records below a header row.
    long long before = static_cast<long long>(std::time(nullptr));
    wchar_t* raw = readExcel(0, 0, 1, 0, 1, L"", 0, 2, book.c_str(), 0, nullptr, nullptr);
    long long after = static_cast<long long>(std::time(nullptr));
    ASSERT_NE(raw, nullptr);
    std::string text = kbtest::Narrow(raw);
    EXPECT_TRUE(StartTimeWithin(text, before, after)) << text.substr(0, 400) << " " << before << ".." << after;
    std::string doc = TakeDocument(raw, "two");
    EXPECT_EQ(doc, ReadDoc(Dataset(2,
                                   "[\n            [ \"\xED\x95\x9C\xEA\xB8\x80\", \"say \\\"hi\\\"\\nok\\u0001\", "
                                   "\"back\\\\slash\" ],\n            [ \"42\", \"0.00000015\", \"-1\" ]\n         ]",
                                   "[ \"COL0\", \"COL1\" ]", 3)));
    // At most two records per sheet; a third field right of the used range stays null.
    doc = TakeDocument(readExcel(0, 0, 1, 0, 1, nullptr, 0, 3, book.c_str(), 2, nullptr, nullptr), "limited");
    EXPECT_EQ(doc, ReadDoc(Dataset(3,
                                   "[\n            [ \"\xED\x95\x9C\xEA\xB8\x80\", \"say \\\"hi\\\"\\nok\\u0001\" ],\n"
                                   "            [ \"42\", \"0.00000015\" ],\n            null\n         ]",
                                   "[ \"COL0\", \"COL1\", \"COL2\" ]", 2)));
    // The cells as an array of strings tagged as one of values: read by the
    // array's own type, the texts as the application made them.
    st.Switch(L"KB_XL_VALUE", L"bstr:variant");
    doc = TakeDocument(readExcel(0, 0, 1, 0, 1, L"", 0, 2, book.c_str(), 0, nullptr, nullptr), "tagged");
    EXPECT_EQ(doc, ReadDoc(Dataset(2,
                                   "[\n            [ \"\xED\x95\x9C\xEA\xB8\x80\", \"say \\\"hi\\\"\\nok\\u0001\", "
                                   "\"back\\\\slash\" ],\n            [ \"42\", \"1.5E-07\", \"-1\" ]\n         ]",
                                   "[ \"COL0\", \"COL1\" ]", 3)));
}

TEST(Exports, RecordLayoutsSheetsAndOffsetRanges) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    Standin st;
    std::wstring book = st.Book(L"Book.XLSX",
                                "sheet One\nA1 s:a1\nB1 s:b1\nA2 s:a2\nB2 s:b2\nA3 s:a3\nB3 s:b3\nA4 s:a4\nB4 s:b4\n"
                                "sheet Two\nA1 s:x1\nB1 s:y1\n"
                                "sheet Offset\nused C3:E7\nC3 s:c3\nC4 s:c4\nC5 s:c5\nC6 s:c6\nC7 s:c7\n");
    // Records of two rows every second row: fields 0-1 from the first row, 2-3 from the second.
    std::string doc = TakeDocument(readExcel(0, 0, 0, 0, 2, L"", 2, 4, book.c_str(), 0, nullptr, nullptr), "layout");
    EXPECT_EQ(doc, ReadDoc(Dataset(4,
                                   "[\n            [ \"a1\", \"a3\" ],\n            [ \"b1\", \"b3\" ],\n"
                                   "            [ \"a2\", \"a4\" ],\n            [ \"b2\", \"b4\" ]\n         ]",
                                   "[ \"COL0\", \"COL1\", \"COL2\", \"COL3\" ]", 2),
                           "Book.XLSX"));
    // Two sheets: the second's texts after the first's.
    doc = TakeDocument(readExcel(0, 1, 0, 1, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr), "sheets");
    EXPECT_EQ(doc, ReadDoc(Dataset(1, "[\n            [ \"b1\", \"b2\", \"b3\", \"b4\", \"y1\" ]\n         ]",
                                   "[ \"COL0\" ]", 5),
                           "Book.XLSX"));
    // A used range from C3: sheet row 3 is the record C4, and rows keep their place.
    doc = TakeDocument(readExcel(2, 2, 3, 2, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr), "offset");
    EXPECT_EQ(doc, ReadDoc(Dataset(1, "[\n            [ \"c4\", \"c5\", \"c6\", \"c7\" ]\n         ]",
                                   "[ \"COL0\" ]", 4),
                           "Book.XLSX"));
    // Rows above the used range read as empty texts.
    doc = TakeDocument(readExcel(2, 2, 1, 2, 1, L"", 0, 1, book.c_str(), 3, nullptr, nullptr), "above");
    EXPECT_EQ(doc, ReadDoc(Dataset(1, "[\n            [ \"\", \"c3\", \"c4\" ]\n         ]", "[ \"COL0\" ]", 3),
                           "Book.XLSX"));
    // Six fields from column A over C3:E7: A to E read from the first row
    // (empty texts outside the cells), F right of the used range is null
    // whatever its rows.
    doc = TakeDocument(readExcel(2, 2, 0, 0, 1, L"", 0, 6, book.c_str(), 0, nullptr, nullptr), "rightofused");
    const std::string empty7 = "[ \"\", \"\", \"\", \"\", \"\", \"\", \"\" ]";
    EXPECT_EQ(doc, ReadDoc(Dataset(6,
                                   "[\n            " + empty7 + ",\n            " + empty7 +
                                       ",\n            [ \"\", \"\", \"c3\", \"c4\", \"c5\", \"c6\", \"c7\" ],\n            " +
                                       empty7 + ",\n            " + empty7 + ",\n            null\n         ]",
                                   "[ \"COL0\", \"COL1\", \"COL2\", \"COL3\", \"COL4\", \"COL5\" ]", 7),
                           "Book.XLSX"));
    EXPECT_EQ(st.Pids().size(), 5u);
}

TEST(Exports, ReadFailuresGiveTheirCodes) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    {
        Standin st;
        std::wstring book = st.Book(L"book.xls", "password pw\nsheet S\nA1 s:x\nsheet T\nA1 s:y\n");
        std::string doc = TakeDocument(readExcel(0, 0, 0, 0, 1, L"bad", 0, 1, book.c_str(), 0, nullptr, nullptr), "f20");
        EXPECT_EQ(doc, FailDoc("50020", "Excel open error [The password you supplied is not correct.]"));
        // Past the last sheet, after the earlier ones were read.
        doc = TakeDocument(readExcel(0, 2, 0, 0, 1, L"pw", 0, 1, book.c_str(), 0, nullptr, nullptr), "f30");
        EXPECT_EQ(doc, FailDoc("50030", "Failed Read Sheet[Subscript out of range.]"));
    }
    struct Case {
        Switches switches;
        const char* name;   // of the kept document
        const char* code;
        const char* content;
    } cases[] = {
        {{{L"KB_XL_FAIL", L"Worksheet.UsedRange"}}, "50040", "50040",
         "Faild Read UsageRange[The stand-in refuses Worksheet.UsedRange.]"},
        {{{L"KB_XL_FAIL", L"Range.Value"}}, "50050", "50050",
         "Failed Read Cell To Buffer[The stand-in refuses Range.Value.]"},
        {{{L"KB_XL_FAIL", L"Worksheet.Name"}}, "50030", "50030", "Failed Read Sheet[The stand-in refuses Worksheet.Name.]"},
        // An array of strings is no block of cells; an exception whose words
        // were left to a fill-in function of the server has none here.
        {{{L"KB_XL_VALUE", L"bstr"}}, "plain", "50050", "Failed Read Cell To Buffer[]"},
        {{{L"KB_XL_FAIL", L"Worksheet.Name"}, {L"KB_XL_EXCEPINFO", L"deferred"}}, "fillin", "50030", "Failed Read Sheet[]"},
    };
    // Each case has its own set-up, so its switches are in force from the server's first call and
    // end with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Standin st(c.switches);
        std::wstring book = st.Book(L"book.xlsx", "sheet First\nA1 s:x\nA2 s:y\n");   // Value answers an array
        std::string doc = TakeDocument(readExcel(0, 0, 0, 0, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr), c.name);
        EXPECT_EQ(doc, FailDoc(c.code, c.content));
    }
    // The application gone between calls (the alive check of the used range, call 9).
    Standin st(Switches{{L"KB_XL_DIE_AT", L"9"}});
    std::wstring book = st.Book(L"book.xlsx", kSimpleBook);
    std::string doc = TakeDocument(readExcel(0, 0, 0, 0, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr), "gone");
    // The two positions agree when the first msg_code in the document is the one with 50040. The
    // text inside the brackets comes from the system and differs between platforms, so it is only
    // checked for not being empty.
    EXPECT_EQ(doc.find("\"msg_code\" : \"50040\""), doc.find("\"msg_code\""));
    EXPECT_NE(doc.find("\"msg_content\" : \"Faild Read UsageRange["), std::string::npos);
    EXPECT_EQ(doc.find("\"msg_content\" : \"Faild Read UsageRange[]\""), std::string::npos);
    EXPECT_NE(doc.find("\"result\" : \"0\""), std::string::npos);
}

// The application ended at a call of a two-sheet read (calls 1-4 open, 5-36
// read the first sheet, 37-68 the second, 69-72 close): the step it ended in
// gives its code and the reason, also while cell reading measures the used
// range of the last sheet (53-63); ended during the close, the read is whole.
// A live application's error there goes on with the next worksheet.
TEST(Exports, ApplicationEndedDuringAStep) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    const char* kBook = "sheet S\nA1 s:x\nsheet T\nA1 s:y\n";
    struct Case {
        const wchar_t* dieAt;
        const char* code;   // nullptr: the whole read
        const char* text;
    } cases[] = {
        {L"36", "50050", "Failed Read Cell To Buffer["}, {L"40", "50030", "Failed Read Sheet["},
        {L"45", "50040", "Faild Read UsageRange["},      {L"52", "50050", "Failed Read Cell To Buffer["},
        {L"54", "50050", "Failed Read Cell To Buffer["}, {L"57", "50050", "Failed Read Cell To Buffer["},
        {L"63", "50050", "Failed Read Cell To Buffer["}, {L"67", "50050", "Failed Read Cell To Buffer["},
        {L"68", "50050", "Failed Read Cell To Buffer["}, {L"72", nullptr, nullptr},
    };
    const std::string whole =
        ReadDoc(Dataset(1, "[\n            [ \"x\", \"y\" ]\n         ]", "[ \"COL0\" ]", 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(kbtest::Narrow(c.dieAt));
        Standin st(Switches{{L"KB_XL_DIE_AT", c.dieAt}});
        std::wstring book = st.Book(L"book.xlsx", kBook);
        std::string doc = TakeDocument(readExcel(0, 1, 0, 0, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr), "ended");
        EXPECT_TRUE(st.LogHas("-- died at call " + kbtest::Narrow(c.dieAt)));
        if (!c.code) {
            EXPECT_EQ(doc, whole);
            continue;
        }
        EXPECT_EQ(doc.find("\"datasets\""), std::string::npos) << doc;
        EXPECT_NE(doc.find(std::string("\"msg_code\" : \"") + c.code + "\""), std::string::npos) << doc;
        size_t at = doc.find(std::string("\"msg_content\" : \"") + c.text);
        ASSERT_NE(at, std::string::npos) << doc;
        EXPECT_NE(doc[at + 17 + strlen(c.text)], ']') << doc;   // the reason is in the brackets
        EXPECT_NE(doc.find("\"result\" : \"0\""), std::string::npos);
    }
    // The 4th used range (cell reading's of the last sheet) refused by a live
    // application: that sheet gives nothing, the read goes on and succeeds.
    Standin st(Switches{{L"KB_XL_FAIL", L"Worksheet.UsedRange#4"}});
    std::wstring book = st.Book(L"book.xlsx", kBook);
    std::string doc = TakeDocument(readExcel(0, 1, 0, 0, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr), "refused");
    EXPECT_EQ(doc, ReadDoc(Dataset(1, "[\n            [ \"x\" ]\n         ]", "[ \"COL0\" ]", 1)));
}

// A read whose memory runs out (through the seam of the read's own copy of
// the export, linked here) at each stage: keeping the cells, writing the
// text, taking the returned block. Each gives the failure document, never
// NULL, and the next read is whole.
TEST(Exports, AReadOutOfMemoryGivesTheFailureDocument) {
    Standin st;
    std::string rows = "sheet S\n";
    for (int r = 1; r <= 30; ++r) rows += "A" + std::to_string(r) + " s:a" + std::to_string(r) + "\nB" + std::to_string(r) + " i:" + std::to_string(r) + "\n";
    std::wstring book = st.Book(L"book.xlsx", rows);
    auto read = [&] { return ::tvr_readexcel(0, 0, 0, 0, 1, L"", 0, 2, book.c_str(), 0, nullptr, nullptr); };
    kb::SetReadMemoryLimit(SIZE_MAX);
    wchar_t* raw = read();
    ASSERT_NE(raw, nullptr);
    const kb::ReadMemoryUse use = kb::LastReadMemoryUse();
    EXPECT_EQ(use.block, (wcslen(raw) + 1) * sizeof(wchar_t));
    EXPECT_GT(use.cells, 60u * 4);
    const std::string whole = TakeDocument(raw, "memory", kb::FreeReturnedBlock);
    EXPECT_NE(whole.find("\"a30\""), std::string::npos);
    const std::string failure = FailDoc("50050", "Failed Read Cell To Buffer[Not enough memory.]");
    // The start time's milliseconds are written unpadded, so the text and the
    // block of one read differ from another's by a few bytes: each limit lies
    // in the middle of its stage, and the whole read below has room for that.
    for (size_t limit : {size_t(0), use.cells / 2, use.cells + use.text / 2, use.cells + use.text + use.block / 2}) {
        kb::SetReadMemoryLimit(limit);
        std::string doc = TakeDocument(read(), "memory", kb::FreeReturnedBlock);
        EXPECT_EQ(doc, failure) << limit;
    }
    // The heap still exhausted for the failure document: the block taken at
    // the start holds it, without the message.
    kb::SetReadMemoryLimit(0, true);
    EXPECT_EQ(TakeDocument(read(), "memory", kb::FreeReturnedBlock), FailDoc("50050", ""));
    kb::SetReadMemoryLimit(use.cells + use.text + use.block + 64);
    EXPECT_EQ(TakeDocument(read(), "memory", kb::FreeReturnedBlock), whole);
    kb::SetReadMemoryLimit(SIZE_MAX);
}

// Two reads at once, from two threads of one host and from two hosts,
// several times: the start sequence runs one at a time, so each session
// finds and ends only its own application and both reads are whole. A start
// lock abandoned by a thread that ended holding it is taken over.
TEST(Exports, TwoReadsAtOnce) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    // The first application of each pair reads for 9 s, past the other
    // session's close and its wait for its process (3 s): a session that took
    // the other's process for its own would end it in the middle of that read.
    Standin st(Switches{{L"KB_XL_SLOW_VALUE_MS", L"9000/even"}});
    std::wstring book = st.Book(L"book.xlsx", "sheet S\nA1 s:one\nA2 s:two\n");
    const std::string whole = ReadDoc(Dataset(1, "[\n            [ \"one\", \"two\" ]\n         ]", "[ \"COL0\" ]", 2));
    std::thread([] { ::CreateMutexW(nullptr, TRUE, kb::kExcelStartMutexName); }).join();
    for (int round = 0; round < 2; ++round) {
        HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        wchar_t* docs[2] = {};
        std::vector<std::thread> threads;
        for (int k = 0; k < 2; ++k)
            threads.emplace_back([&, k] {
                ::WaitForSingleObject(go, INFINITE);
                docs[k] = readExcel(0, 0, 0, 0, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr);
            });
        ::SetEvent(go);
        for (auto& t : threads) t.join();
        ::CloseHandle(go);
        for (wchar_t* d : docs) EXPECT_EQ(TakeDocument(d, "together"), whole) << "threads, round " << round;
    }
    // Two host processes, each this program running the case below.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring json = kbtest::EnvPath("KB_XL_JSON_OUT");
    ::SetEnvironmentVariableW(L"KB_XL_JSON_OUT", nullptr);   // the hosts keep no documents
    ::SetEnvironmentVariableW(L"KB_XL_HOST_BOOK", book.c_str());
    for (int round = 0; round < 2; ++round) {
        std::wstring goName = L"Local\\KbXlHostsGo" + std::to_wstring(::GetCurrentProcessId()) + L"_" + std::to_wstring(round);
        HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
        ::SetEnvironmentVariableW(L"KB_XL_HOST_GO", goName.c_str());
        PROCESS_INFORMATION hosts[2] = {};
        std::wstring outs[2];
        for (int k = 0; k < 2; ++k) {
            outs[k] = st.Dir() + L"\\host" + std::to_wstring(round) + L"_" + std::to_wstring(k) + L".txt";
            ::SetEnvironmentVariableW(L"KB_XL_HOST_OUT", outs[k].c_str());
            std::wstring cmd = L"\"" + std::wstring(self) +
                               L"\" --gtest_also_run_disabled_tests --gtest_filter=Host.DISABLED_ReadWhenReleased";
            STARTUPINFOW si{};
            si.cb = sizeof si;
            ASSERT_TRUE(::CreateProcessW(self, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &hosts[k]));
        }
        EXPECT_TRUE(kbtest::PumpUntil(
            [&] { return kbtest::Exists(outs[0] + L".ready") && kbtest::Exists(outs[1] + L".ready"); }, 60000));
        ::SetEvent(go);
        for (auto& h : hosts) {
            EXPECT_EQ(::WaitForSingleObject(h.hProcess, 120000), WAIT_OBJECT_0);
            ::CloseHandle(h.hThread);
            ::CloseHandle(h.hProcess);
        }
        ::CloseHandle(go);
        for (const std::wstring& out : outs) {
            std::string text = kbtest::ReadFileBytes(out);
            size_t at = text.find("\"start_time\" : \"");
            if (at != std::string::npos) text.replace(at + 16, text.find('"', at + 16) - at - 16, "T");
            EXPECT_EQ(text, whole) << "hosts, round " << round;
        }
    }
    for (const wchar_t* n : {L"KB_XL_HOST_BOOK", L"KB_XL_HOST_GO", L"KB_XL_HOST_OUT"}) ::SetEnvironmentVariableW(n, nullptr);
    if (!json.empty()) ::SetEnvironmentVariableW(L"KB_XL_JSON_OUT", json.c_str());
    EXPECT_EQ(st.Pids().size(), 8u);   // one application for each of the eight reads
}

// One host of TwoReadsAtOnce: waits for the event, reads, writes the document.
TEST(Host, DISABLED_ReadWhenReleased) {
    std::wstring book = kbtest::EnvPath("KB_XL_HOST_BOOK"), out = kbtest::EnvPath("KB_XL_HOST_OUT");
    std::wstring goName = kbtest::EnvPath("KB_XL_HOST_GO");
    ASSERT_FALSE(out.empty());
    HANDLE go = ::OpenEventW(SYNCHRONIZE, FALSE, goName.c_str());
    ASSERT_NE(go, nullptr);
    kbtest::WriteFileBytes(out + L".ready", "");
    ASSERT_EQ(::WaitForSingleObject(go, 60000), WAIT_OBJECT_0);
    ::CloseHandle(go);
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    auto freeMemory = KB_EXPORT(Lib(), freememory);
    wchar_t* doc = readExcel(0, 0, 0, 0, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr);
    ASSERT_NE(doc, nullptr);
    kbtest::WriteFileBytes(out, kbtest::Narrow(doc));
    freeMemory(doc);
}

// The start time: seconds since 1970 UTC and the milliseconds, from the
// system clock whatever zone TZ names (the zone entry runs this under
// TZ=Asia/Seoul, a name of the Area/City form the C run time cannot read).
TEST(StartTime, SecondsSince1970FromTheSystemClock) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    if (kbtest::Env("TZ") == "Asia/Seoul") {
        TIME_ZONE_INFORMATION tz;
        ::GetTimeZoneInformation(&tz);
        ASSERT_EQ(tz.Bias, -540);   // the system took the zone
    }
    auto unixNow = [] {
        FILETIME ft;
        ::GetSystemTimeAsFileTime(&ft);
        unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        return static_cast<long long>((t - 116444736000000000ULL) / 10000000ULL);
    };
    Standin st;
    std::wstring csv = st.Book(L"data.csv", "a\n");
    for (int i = 0; i < 3; ++i) {
        long long before = unixNow();
        wchar_t* raw = readExcel(0, 0, 0, 0, 1, L"", 0, 1, csv.c_str(), 0, nullptr, nullptr);
        long long after = unixNow();
        ASSERT_NE(raw, nullptr);
        std::string text = kbtest::Narrow(raw);
        KB_EXPORT(Lib(), freememory)(raw);
        EXPECT_TRUE(StartTimeWithin(text, before, after)) << text.substr(0, 400) << " " << before << ".." << after;
    }
    EXPECT_TRUE(st.Pids().empty());
}

TEST(Exports, OtherFileTypesAndACancelledDialog) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    Standin st;
    std::wstring csv = st.Book(L"data.csv", "a,b\n");
    std::string doc = TakeDocument(readExcel(0, 0, 0, 0, 1, L"", 0, 1, csv.c_str(), 0, nullptr, nullptr), "csv");
    std::string full = kbtest::Narrow(csv);
    std::string escaped;
    // The path appears inside a JSON string, where each backslash is doubled.
    for (char ch : full) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    std::string h = Header("      \"load_file_name\" : \"data.csv\",\n      \"load_file_path\" : \"" + escaped +
                               "\",\n      \"msg_code\" : \"\",\n" +
                               "      \"msg_content\" : \"\",\n      \"result\" : \"1\",\n",
                           true);
    // A file of another type is not read: the caller gets its full path and no datasets, and no
    // application is started.
    EXPECT_EQ(doc, "{\n" + h);
    EXPECT_TRUE(st.Pids().empty());
    // No path: the open dialog, cancelled, with the filter of the extension list.
    std::wstring title;
    // Set up before the export is called, because that call does not return until the dialog has
    // been closed. Finish afterwards reports what went wrong in the script, and an empty text
    // means nothing did.
    gui::Driver driver([&](gui::Driver& d) {
        HWND dlg = d.WaitForDialog();
        if (!dlg) return;
        d.Press(dlg, IDCANCEL);
        d.WaitGone(dlg);
    });
    doc = TakeDocument(readExcel(0, 0, 0, 0, 1, L"", 0, 1, nullptr, 0, L"xls,,.csv", nullptr), "cancel");
    EXPECT_EQ(driver.Finish(), "");
    // Cancelling counts as success: result 1 without a file name, which is how the caller can tell
    // it from a read.
    h = Header("      \"msg_code\" : \"\",\n      \"msg_content\" : \"\",\n      \"result\" : \"1\",\n", false);
    EXPECT_EQ(doc, "{\n" + h);
    EXPECT_TRUE(st.Pids().empty());
}

TEST(Exports, DialogFilters) {
    const std::wstring custom = L"\xC0AC\xC6A9\xC790 \xC9C0\xC815 \xD30C\xC77C(";
    struct Case {
        const wchar_t* list;
        std::wstring filter;
    } cases[] = {
        {nullptr, L"Excel Files (*.xls,*.xlsx)|*.xls;*.xlsx||"},
        {L"", L"Excel Files (*.xls,*.xlsx)|*.xls;*.xlsx||"},
        {L"*", L"\xBAA8\xB4E0 \xD30C\xC77C(*)|*||"},
        {L"xls,,.csv", custom + L"*xls;*.csv;)|*xls;*.csv;||"},
        {L",.txt,", custom + L"*.txt;)|*.txt;||"},
    };
    // Empty entries are dropped and the rest get a star in front as they stand, so "xls" becomes
    // *xls and ".csv" becomes *.csv. A lone star has a filter of its own, and NULL or an empty
    // list means the workbook types.
    for (const Case& c : cases) EXPECT_EQ(kb::ReadExcelFilter(c.list), c.filter) << (c.list ? kbtest::Narrow(c.list) : "NULL");
}

TEST(Exports, FieldCountsAndLayoutsWithoutADivisor) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", "sheet S\nA1 s:a1\nB1 s:b1\nA2 s:a2\nB2 s:b2\nA3 s:a3\n");
    // No fields: an empty dataset.
    std::string doc = TakeDocument(readExcel(0, 0, 0, 0, 1, L"", 0, 0, book.c_str(), 0, nullptr, nullptr), "nofields");
    EXPECT_EQ(doc, ReadDoc(Dataset(0, "[]", "[]", 0)));
    // A row step with no valid rows per record: the fields stand side by side in
    // one row (B3, empty inside the used range, reads as an empty text).
    for (int rows : {0, 3}) {
        doc = TakeDocument(readExcel(0, 0, 0, 0, 2, L"", rows, 2, book.c_str(), 0, nullptr, nullptr), "nodivisor");
        EXPECT_EQ(doc, ReadDoc(Dataset(2, "[\n            [ \"a1\", \"a3\" ],\n            [ \"b1\", \"\" ]\n         ]",
                                       "[ \"COL0\", \"COL1\" ]", 2)))
            << rows;
    }
}

// Hostile numbers from the host: a first data row far above the worksheet
// starts at its first row; a row step of 0 or below takes the same or earlier
// rows as many times as the records asked for; a worksheet number past 32,767
// (or below 0) is a missing worksheet, never the one its low 16 bits name.
TEST(Exports, HostileRowsStepsAndSheetNumbers) {
    auto readExcel = KB_EXPORT(Lib(), tvr_readexcel);
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", "sheet S\nA1 s:a1\nA2 s:a2\nA3 s:a3\nsheet T\nA1 s:t1\n");
    // The number of records is settled from the first row to the end of the sheet before the step
    // is applied. From row index 1 of three there are two: step 0 reads a2 twice, step -1 reads a2
    // and then a1, and the lowest possible step lands above the sheet and reads as empty. A first
    // row past the end gives no records and null data.
    struct Rows {
        int firstRow, rowStep, maxRecords;
        const char* data;
        int count;
    } rows[] = {
        {-2000000000, 1, 0, "[ \"a1\", \"a2\", \"a3\" ]", 3},
        {-2147483647 - 1, 1, 2, "[ \"a1\", \"a2\" ]", 2},
        {1, 0, 0, "[ \"a2\", \"a2\" ]", 2},
        {2, -1, 0, "[ \"a3\" ]", 1},
        {1, -1, 0, "[ \"a2\", \"a1\" ]", 2},
        {1, -2147483647 - 1, 0, "[ \"a2\", \"\" ]", 2},
        {2147483647, 1, 0, "null", 0},
    };
    for (const Rows& c : rows) {
        std::string doc = TakeDocument(
            readExcel(0, 0, c.firstRow, 0, c.rowStep, L"", 0, 1, book.c_str(), c.maxRecords, nullptr, nullptr), "rows");
        std::string data = std::string("[ ") + c.data + " ]";
        // A lone null fits on one line, but an array inside an array is written over several, so
        // the expected text is built in two ways.
        if (c.data[0] != 'n') data = std::string("[\n            ") + c.data + "\n         ]";
        EXPECT_EQ(doc, ReadDoc(Dataset(1, data, "[ \"COL0\" ]", c.count)))
            << c.firstRow << " " << c.rowStep;
    }
    // 65536 and 65537 end in the 16-bit values 0 and 1, both of which are existing sheets here.
    // Passing the number on shortened would therefore read real data where an error is expected.
    for (int sheet : {65536, 65537, 32768, -65536, -1}) {
        std::string doc =
            TakeDocument(readExcel(sheet, sheet, 0, 0, 1, L"", 0, 1, book.c_str(), 0, nullptr, nullptr), "sheets");
        EXPECT_EQ(doc, FailDoc("50030", "Failed Read Sheet[Subscript out of range.]")) << sheet;
    }
}

TEST(Exports, SheetCountAndNames) {
    auto count = KB_EXPORT(Lib(), tvr_getexcelsheetcount);
    auto names = KB_EXPORT(Lib(), tvr_getexcelsheetnames);
    auto freeArray = KB_EXPORT(Lib(), freememoryarray);
    Standin st;
    std::wstring book = st.Book(L"three.xlsx", "password k\nsheet Alpha\nsheet \xEB\x91\x98\nsheet Gamma\n");
    EXPECT_EQ(count(book.c_str(), L"k", nullptr), 3);
    // A failed open and a workbook without sheets would give the same 0; the export offers no
    // message of its own.
    EXPECT_EQ(count(book.c_str(), L"wrong", nullptr), 0);
    wchar_t** list = nullptr;
    ASSERT_EQ(names(book.c_str(), L"k", &list, nullptr), 3);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], L"Alpha");
    EXPECT_STREQ(list[1], L"\xB458");
    EXPECT_STREQ(list[2], L"Gamma");
    // The array and its strings come from the library, so they go back through its function, which
    // needs the count to know how many entries there are.
    freeArray(reinterpret_cast<void**>(list), 3);
    size_t started = st.Pids().size();
    EXPECT_EQ(names(book.c_str(), L"k", nullptr, nullptr), 0);
    EXPECT_EQ(st.Pids().size(), started);   // nothing started for a NULL out-pointer
    // An address that is not valid and is not followed. It shows that a failing call leaves the
    // caller's pointer alone, so callers have to go by the returned count and not by the pointer.
    wchar_t** untouched = reinterpret_cast<wchar_t**>(0x1234);
    EXPECT_EQ(names(book.c_str(), L"wrong", &untouched, nullptr), 0);
    EXPECT_EQ(untouched, reinterpret_cast<wchar_t**>(0x1234));
}

// The save and show exports take the workbook's bytes as wide Base64 text; this prepares the
// argument.
std::wstring Base64(const std::string& bytes) {
    return kbtest::Widen(kb::Base64EncodeString(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A driver script that answers the next `count` message boxes of the test
// thread with OK, keeping the text of each.
gui::Driver::Script AnswerBoxes(int count, std::vector<std::wstring>& texts) {
    // The count is copied into the script, but the texts are held by reference, so the vector must
    // be declared before the driver and outlive it. The boxes are answered one after another: each
    // must be gone before the next is looked for, or the same window could be found twice.
    return [count, &texts](gui::Driver& d) {
        for (int i = 0; i < count; ++i) {
            HWND dlg = d.WaitForDialog();
            if (!dlg) return;
            // A message box with an icon has a static control for the picture as well. The loop
            // steps past controls without text until it finds the message.
            HWND text = gui::Driver::FindChild(dlg, L"Static");
            while (text && gui::Driver::Text(text).empty()) text = ::FindWindowExW(dlg, text, L"Static", nullptr);
            texts.push_back(text ? gui::Driver::Text(text) : L"");
            d.Press(dlg, IDOK);
            d.WaitGone(dlg);
        }
    };
}

TEST(Exports, SaveAndSaveAgain) {
    auto save = KB_EXPORT(Lib(), tvr_saveexcel);
    Standin st;
    const std::string book = "sheet S\nA1 s:saved\n";
    std::wstring target = st.Dir() + L"\\out.xlsx";
    // With the last number at 0 the decoded bytes are written straight to the path, and no
    // application is involved.
    EXPECT_TRUE(save(Base64(book).c_str(), target.c_str(), 0, 0, nullptr));
    EXPECT_EQ(kbtest::ReadFileBytes(target), book);
    EXPECT_TRUE(st.Pids().empty());
    EXPECT_FALSE(save(L"", target.c_str(), 0, 0, nullptr));
    // Saved again by the application: opened with the plain list, saved in format 51, closed.
    std::wstring again = st.Dir() + L"\\again.xlsx";
    // A non-zero last number brings the application in: the written file is opened and saved over
    // itself. This call passes 0x101 and the next one 1, with the same effect.
    EXPECT_TRUE(save(Base64(book).c_str(), again.c_str(), 1, 0x101, nullptr));
    EXPECT_EQ(st.Calls({{again, "<t>"}}),
              Lines({"Application.Visible put(BOOL:false)", "Application.DisplayAlerts put(BOOL:false)",
                     "Application.Workbooks get()",
                     "Workbooks.Open call(BSTR:\"<t>\", missing, missing, missing, BSTR:\"\", missing, missing, "
                     "missing, missing, missing, missing, missing, missing, I2:0, I2:0)",
                     "Application.Application get()",
                     "Workbook.SaveAs call(BSTR:\"<t>\", I4:51, BSTR:\"\", BSTR:\"\", BOOL:false, BOOL:false, I4:1, "
                     "I4:1, missing, missing, missing)",
                     "Application.Application get()", "Workbook.Saved put(BOOL:true)",
                     "Workbook.Close call(I2:0, missing, missing)", "Application.Quit call()"}));
    EXPECT_EQ(kbtest::ReadFileBytes(again), book);
    // A refused save fails the export; the written workbook stays.
    st.Switch(L"KB_XL_FAIL", L"Workbook.SaveAs");
    std::vector<std::wstring> boxes;
    // The box is raised inside the library, where the recording hook of this program is not
    // reached, so a driver has to press its button.
    gui::Driver driver(AnswerBoxes(1, boxes));
    std::wstring refused = st.Dir() + L"\\refused.xlsx";
    EXPECT_FALSE(save(Base64(book).c_str(), refused.c_str(), 0, 1, nullptr));
    EXPECT_EQ(driver.Finish(), "");
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"SaveAs> The stand-in refuses Workbook.SaveAs.\n" + refused});
    st.Switch(L"KB_XL_FAIL", nullptr);
    EXPECT_EQ(kbtest::ReadFileBytes(refused), book);
}

std::vector<std::string> StateLines(const Standin& st) {
    std::vector<std::string> out;
    std::istringstream in(kbtest::ReadFileBytes(st.State()));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(Exports, ShowCopiesTheSheetsIntoANewVisibleWorkbook) {
    auto show = KB_EXPORT(Lib(), tvr_showexcel);
    auto save = KB_EXPORT(Lib(), tvr_saveexcel);
    const std::string book = "sheet One\nA1 s:1\nsheet Two\nA1 s:2\nsheet Three\nA1 s:3\n";
    // Four rounds: the show export itself and the save export with mode 9, each with a filled and
    // an empty list of recent files. All must end in the same state.
    for (int viaSave = 0; viaSave < 2; ++viaSave) {
        for (int emptyRecent = 0; emptyRecent < 2; ++emptyRecent) {
            std::map<std::wstring, std::wstring> sw;
            if (emptyRecent) sw[L"KB_XL_RECENT_EMPTY"] = L"1";
            Standin st(sw);
            std::wstring ignored = st.Dir() + L"\\ignored.xlsx";
            bool ok = viaSave ? save(Base64(book).c_str(), ignored.c_str(), 9, 1, nullptr)
                              : show(Base64(book).c_str(), nullptr);
            EXPECT_TRUE(ok) << viaSave << emptyRecent;
            // In mode 9 the path is not used, so nothing may be written to it.
            EXPECT_EQ(::GetFileAttributesW(ignored.c_str()), INVALID_FILE_ATTRIBUTES);
            ASSERT_EQ(st.Pids().size(), 1u);
            DWORD pid = st.Pids()[0];
            EXPECT_TRUE(kbtest::PumpUntil([&] { return !Running(pid); }, 20000));
            // The sheets keep their order and the first is active. The name Book1 shows that they
            // are in a new workbook and not in the temporary file.
            EXPECT_EQ(StateLines(st), Lines({"visible 1 alerts 1", "workbook Book1", "  sheet One (active) A1=1",
                                             "  sheet Two A1=2", "  sheet Three A1=3"}))
                << viaSave << emptyRecent;
            // The temporary workbook is gone.
            std::string log = kbtest::ReadFileBytes(st.Log());
            size_t at = log.find("Workbooks.Open call(BSTR:\"");
            ASSERT_NE(at, std::string::npos);
            // 26 is the length of the searched text up to and including the quote, so this is
            // where the logged path begins.
            size_t from = at + 26, to = log.find('"', from);
            std::wstring temp = kbtest::Widen(log.substr(from, to - from));
            EXPECT_EQ(temp.substr(temp.size() - 5), L".xlsx");
            EXPECT_EQ(::GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
            EXPECT_NE(log.find(", I2:0, BOOL:true, I2:5, BSTR:\"\", BSTR:\"\", BOOL:true, missing, BSTR:\"\", "
                               "BOOL:false, BOOL:true, I2:0, BOOL:true, BOOL:false, I2:0)"),
                      std::string::npos);
            // The entry for the temporary file is looked for in the recent list even when that
            // list is empty, and the missing entry must not turn the export into a failure.
            EXPECT_NE(log.find("RecentFiles.Item get(I4:1)"), std::string::npos);
            EXPECT_EQ(log.find("Application.Quit"), std::string::npos);
        }
    }
}

TEST(Exports, ShowFailureQuitsTheApplication) {
    auto show = KB_EXPORT(Lib(), tvr_showexcel);
    Standin st(Switches{{L"KB_XL_FAIL", L"Worksheet.Copy"}});
    std::vector<std::wstring> boxes;
    gui::Driver driver(AnswerBoxes(1, boxes));
    EXPECT_FALSE(show(Base64("sheet A\n").c_str(), nullptr));
    EXPECT_EQ(driver.Finish(), "");
    ASSERT_EQ(boxes.size(), 1u);
    // The message is compared from its beginning only, because further text may follow it.
    EXPECT_EQ(boxes[0].rfind(L"ShowExcel> The stand-in refuses Worksheet.Copy.", 0), 0u) << kbtest::Narrow(boxes[0]);
    // Since the copy failed, no visible workbook is left for the user, and the application must
    // not stay behind unseen.
    EXPECT_TRUE(st.LogHas("Application.Quit call()"));
    EXPECT_FALSE(show(L"", nullptr));
}

BOOL CALLBACK FirstVisibleDialog(HWND w, LPARAM found) {
    wchar_t cls[16] = {};
    ::GetClassNameW(w, cls, 16);
    if (std::wcscmp(cls, L"#32770") != 0 || !::IsWindowVisible(w)) return TRUE;
    *reinterpret_cast<HWND*>(found) = w;
    return FALSE;
}

TEST(Exports, SessionEndsTheProcessItFoundWhenCloseFails) {
    auto count = KB_EXPORT(Lib(), tvr_getexcelsheetcount);
    // The workbook's Close fails: the box, no Quit; the application would stay.
    Standin st(Switches{{L"KB_XL_FAIL", L"Workbook.Close"}, {L"KB_XL_LINGER", L"1"}});
    std::wstring book = st.Book(L"book.xlsx", "sheet A\nsheet B\n");
    // The export's close fails; the session's own close on destruction fails
    // as well, without a second box. Every box is answered until the export
    // returns, so a second one shows here instead of holding the export.
    std::vector<std::wstring> boxes;
    std::atomic<bool> returned{false};
    gui::Driver driver([&](gui::Driver& d) {
        while (!returned) {
            HWND dlg = nullptr;
            ::EnumThreadWindows(d.TestThread(), FirstVisibleDialog, reinterpret_cast<LPARAM>(&dlg));
            if (!dlg) {
                ::Sleep(20);
                continue;
            }
            HWND text = gui::Driver::FindChild(dlg, L"Static");
            while (text && gui::Driver::Text(text).empty()) text = ::FindWindowExW(dlg, text, L"Static", nullptr);
            boxes.push_back(text ? gui::Driver::Text(text) : L"");
            d.Press(dlg, IDOK);
            d.WaitGone(dlg);
        }
    });
    EXPECT_EQ(count(book.c_str(), L"", nullptr), 2);
    returned = true;
    EXPECT_EQ(driver.Finish(), "");
    EXPECT_EQ(boxes, std::vector<std::wstring>(1, L"ExcelClose> The stand-in refuses Workbook.Close."));
    size_t closes = 0;
    for (const std::string& c : st.Calls()) closes += c.rfind("Workbook.Close", 0) == 0;
    EXPECT_EQ(closes, 2u);   // the destructor did try again
    ASSERT_EQ(st.Pids().size(), 1u);
    EXPECT_FALSE(Running(st.Pids()[0]));   // ended by the session before the export returned
    EXPECT_FALSE(st.LogHas("Application.Quit"));
    EXPECT_FALSE(st.LogHas("-- exit"));
}

// The export's apartment handling on host threads that set up COM themselves.
TEST(Exports, HostApartmentsStayAsTheHostMadeThem) {
    auto count = KB_EXPORT(Lib(), tvr_getexcelsheetcount);
    Standin st;
    std::wstring book = st.Book(L"book.xlsx", "sheet A\n");
    for (DWORD model : {static_cast<DWORD>(COINIT_MULTITHREADED), static_cast<DWORD>(COINIT_APARTMENTTHREADED)}) {
        int answer = -1;
        HRESULT typeAfter = E_FAIL;
        APTTYPE type = APTTYPE_CURRENT;
        // The apartment belongs to the thread, so each model needs a new one. The results are read
        // after the join, when the thread no longer writes them.
        std::thread host([&] {
            ::CoInitializeEx(nullptr, model);
            answer = count(book.c_str(), L"", nullptr);
            APTTYPEQUALIFIER q;
            // This succeeds only while COM is still set up on the thread. One CoUninitialize too
            // many inside the export would undo the host's own call, and the query would fail.
            typeAfter = ::CoGetApartmentType(&type, &q);
            ::CoUninitialize();
        });
        host.join();
        EXPECT_EQ(answer, 1) << model;
        EXPECT_EQ(typeAfter, S_OK) << model;   // still initialised after the export
        if (model == COINIT_MULTITHREADED) EXPECT_EQ(type, APTTYPE_MTA);
        else EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    }
}

TEST(Exports, SaveModeTwoAsksBeforeOverwriting) {
    auto save = KB_EXPORT(Lib(), tvr_saveexcel);
    Standin st;
    std::wstring target = st.Book(L"exists.xlsx", "old");
    std::wstring question;
    // Two windows in a row: the question about the existing file, then the save dialog that
    // follows a No. The script has to leave both, or the export would not return.
    gui::Driver driver([&](gui::Driver& d) {
        HWND box = d.WaitForDialog();
        if (!box) return;
        question = gui::Driver::Text(box);
        d.Press(box, IDNO);   // No: the save dialog, which is cancelled
        d.WaitGone(box);
        // The window just closed is passed along so that it is not taken for the new dialog.
        HWND dlg = d.WaitForDialog(nullptr, box);
        if (!dlg) return;
        d.Press(dlg, IDCANCEL);
        d.WaitGone(dlg);
    });
    EXPECT_FALSE(save(Base64("new").c_str(), target.c_str(), 2, 0, nullptr));
    EXPECT_EQ(driver.Finish(), "");
    EXPECT_EQ(question, L"Tevran");
    // Neither the No nor the cancelled dialog may touch the file: its old content must be
    // complete.
    EXPECT_EQ(kbtest::ReadFileBytes(target), "old");
    EXPECT_TRUE(st.Pids().empty());
}

}  // namespace
