// Program and URL launching with real child processes (launch_child*.exe),
// stand-in browsers and handlers registered in the session's own prefix,
// and Wine's own browser object reaching the Python server of
// launch_peer.py, which starts this program.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/module.h"
#include "core/cmdline.h"
#include "kelmobrowser.h"
#include "launch.h"
#include "registry.h"
#include "testkit.h"

namespace {

// Calls the launch functions through one shared table of DLL exports and judges them by what the
// started programs leave behind: lines in a record file, fields filled by a recording browser
// object, or entries in a server's request log. Records must exist before a launch, because a
// child inherits the environment at its creation. Its lines add up within a test, so each launch
// is followed by a wait for the next count before the newest entry is looked at. RegValue objects
// plant registry values and put the old ones back at the end of their scope. The Explorer tests
// use the copy of the code linked into this program, where their factory and message box hook
// apply.
struct LaunchApi {
    // Members are initialised in the order of their declaration, so lib has to stay first: the
    // lookups below it use the handle.
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_gotourl) gotourl = KB_EXPORT(lib, tvr_gotourl);
    decltype(&tvr_gotourlex) gotourlex = KB_EXPORT(lib, tvr_gotourlex);
    decltype(&tvr_gotourlpost) gotourlpost = KB_EXPORT(lib, tvr_gotourlpost);
    decltype(&tvr_winexec) winexec = KB_EXPORT(lib, tvr_winexec);
    decltype(&tvr_winexecex) winexecex = KB_EXPORT(lib, tvr_winexecex);
};

LaunchApi& api() {
    // A local static is built at the first call, so the DLL is loaded when a test first needs it
    // and the same pointers serve all later tests.
    static LaunchApi a;
    return a;
}

std::wstring BinDir() {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring p = exe;
    // The + 1 keeps the backslash, so a file name can be appended directly: C:\t\launch_test.exe
    // gives C:\t\.
    return p.substr(0, p.rfind(L'\\') + 1);
}
std::wstring Child() { return BinDir() + L"launch_child.exe"; }
std::wstring GuiChild() { return BinDir() + L"launch_child_gui.exe"; }

// One line a child recorded: its pid, its program file and its arguments.
struct Start {
    DWORD pid = 0;
    std::wstring module;
    std::vector<std::wstring> args;
};

// The record file the children write into (KB_LAUNCH_RECORD, inherited).
class Records {
public:
    Records() {
        // m_dir is declared before m_path, so the folder object is already built here. While the
        // variable is set, every child started with this environment writes to this file; once the
        // destructor has removed it, a child finds no name and records nothing.
        m_path = m_dir / L"starts.txt";
        ::SetEnvironmentVariableW(L"KB_LAUNCH_RECORD", m_path.c_str());
    }
    ~Records() { ::SetEnvironmentVariableW(L"KB_LAUNCH_RECORD", nullptr); }
    // Parses the whole file again at each call, so lines added since the last call are seen. The
    // entries stand in the order in which the children wrote them, which need not be the order in
    // which they were started.
    std::vector<Start> All() const {
        std::vector<Start> out;
        std::stringstream ss(kbtest::ReadFileBytes(m_path));
        std::string line;
        while (std::getline(ss, line)) {
            Start s;
            std::stringstream fields(line);
            std::string f;
            // The position of a field decides its meaning. A line of 12 TAB C:\a.exe TAB exit TAB
            // 5 gives pid 12, module C:\a.exe and args {exit, 5}; the program's own name is not
            // among args.
            for (int i = 0; std::getline(fields, f, '\t'); ++i) {
                if (i == 0) s.pid = std::strtoul(f.c_str(), nullptr, 10);
                else if (i == 1) s.module = kbtest::Widen(f);
                else s.args.push_back(kbtest::Widen(f));
            }
            out.push_back(s);
        }
        return out;
    }
    // Waits (serving messages) until n starts are recorded.
    std::vector<Start> WaitFor(size_t n) const {
        // A launch can return before its child has written its line, hence the polling. After 30
        // seconds the result may hold fewer than n entries, and it may hold more if something
        // extra started, so callers compare the size with n exactly before they index.
        kbtest::PumpUntil([&] { return All().size() >= n; }, 30000);
        return All();
    }
    const kbtest::TempDir& dir() const { return m_dir; }

private:
    kbtest::TempDir m_dir;
    std::wstring m_path;
};

// A process id that can no longer be opened counts as ended, since the process object goes away
// with its last handle. The wait of 0 ms only asks for the state and does not block.
bool Ended(DWORD pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return ended;
}

// Gives the child up to 30 seconds. Many tests run copies from their temporary folder, and Windows
// does not let a program file be deleted while it is running.
void WaitEnded(DWORD pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return;
    ::WaitForSingleObject(h, 30000);
    ::CloseHandle(h);
}

// A registry value of the prefix, put back as it was by the destructor.
class RegValue {
public:
    // The old value is read here, so the object has to be built before anything writes the value.
    // An empty value name means the key's default value. If the key or the value is absent, m_had
    // stays false and the destructor deletes the value instead of writing one.
    RegValue(HKEY root, std::wstring key, std::wstring value = L"") : m_root(root), m_key(std::move(key)), m_value(std::move(value)) {
        HKEY k;
        if (::RegOpenKeyExW(m_root, m_key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            DWORD size = 0, type = 0;
            // The first query passes no buffer and only learns the size; the second fetches the
            // bytes together with their type, so a value of any type can be written back
            // unchanged.
            if (::RegQueryValueExW(k, m_value.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
                m_old.assign(size, 0);
                ::RegQueryValueExW(k, m_value.c_str(), nullptr, &m_type, m_old.data(), &size);
                m_had = true;
            }
            ::RegCloseKey(k);
        }
    }
    ~RegValue() {
        HKEY k;
        // Opens the key, or creates it if it has gone in the meantime, so that an old value can
        // still be put back. Only the value is restored: a key that was not there before remains.
        if (::RegCreateKeyExW(m_root, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return;
        if (m_had) {
            ::RegSetValueExW(k, m_value.c_str(), 0, m_type, m_old.data(), static_cast<DWORD>(m_old.size()));
        } else {
            ::RegDeleteValueW(k, m_value.c_str());
        }
        ::RegCloseKey(k);
    }
    void Set(const std::wstring& text) {
        HKEY k;
        // A failed ASSERT returns from this function only. The failure is reported, but the
        // calling test goes on with its next line.
        ASSERT_EQ(::RegCreateKeyExW(m_root, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: two characters make (2 + 1) * 2 = 6
        // bytes.
        ASSERT_EQ(::RegSetValueExW(k, m_value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * 2)),
                  ERROR_SUCCESS);
        ::RegCloseKey(k);
    }
    // Bytes of any type, as another program may have left them.
    void SetRaw(DWORD type, const std::string& bytes) {
        HKEY k;
        ASSERT_EQ(::RegCreateKeyExW(m_root, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // Exactly these bytes are stored and no terminator is added, so a text value can end
        // without one or in the middle of a UTF-16 unit.
        ASSERT_EQ(::RegSetValueExW(k, m_value.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                   static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        ::RegCloseKey(k);
    }

private:
    HKEY m_root;
    std::wstring m_key, m_value;
    bool m_had = false;
    DWORD m_type = REG_SZ;
    std::vector<BYTE> m_old;
};

const wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// Only puts quotes around the text; quotes inside it are not escaped.
std::wstring Q(const std::wstring& s) { return L"\"" + s + L"\""; }

// ---- starting programs and waiting ----

TEST(Launch, WaitModes) {
    Records rec;
    // Mode 3: the exit code, after the end.
    EXPECT_EQ(api().winexecex((Q(Child()) + L" exit 5").c_str(), false, 3), 5);
    EXPECT_EQ(api().winexecex((Q(GuiChild()) + L" gui 7 300").c_str(), true, 3), 7);
    auto starts = rec.WaitFor(2);
    ASSERT_EQ(starts.size(), 2u);
    // Mode 0: the process id at once.
    int pid0 = api().winexecex((Q(Child()) + L" exit 9").c_str(), false, 0);
    // Waiting for this line before the next launch fixes the order of the file, so starts[2] can
    // only belong to this child.
    starts = rec.WaitFor(3);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(DWORD(pid0), starts[2].pid);
    WaitEnded(pid0);
    // Mode 2: the process id after the end; mode 1: after it became idle.
    int pid2 = api().winexecex((Q(GuiChild()) + L" gui 3 300").c_str(), true, 2);
    starts = rec.WaitFor(4);
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(DWORD(pid2), starts[3].pid);
    // The child writes its line before it opens its window for 300 ms. Had the call returned right
    // after the start, the line would be there while the process was still running, and this check
    // would fail.
    EXPECT_TRUE(Ended(pid2));
    int pid1 = api().winexecex((Q(GuiChild()) + L" gui 0 1000").c_str(), true, 1);
    starts = rec.WaitFor(5);
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(DWORD(pid1), starts[4].pid);
    WaitEnded(pid1);
    // The command line is the host's own: arguments arrive as it wrote them.
    EXPECT_EQ(api().winexecex((Q(Child()) + L" exit 0 \"two words\" x").c_str(), false, 3), 0);
    starts = rec.WaitFor(6);
    ASSERT_EQ(starts.size(), 6u);
    // The child splits its command line itself, so the quotes are gone and the two words arrive as
    // one argument.
    EXPECT_EQ(starts[5].args, (std::vector<std::wstring>{L"exit", L"0", L"two words", L"x"}));
    // Nothing to start.
    EXPECT_EQ(api().winexecex((rec.dir() / L"missing.exe").c_str(), false, 3), 0);
    EXPECT_EQ(api().winexecex(L"", false, 0), 0);
    EXPECT_EQ(api().winexecex(nullptr, false, 0), 0);
    // In mode 3 a result of 0 can also be the exit code of a child that did run, so the unchanged
    // count of six is what shows that nothing was started.
    EXPECT_EQ(rec.All().size(), 6u);
}

// The window procedure is a plain function with no object behind it, so its counts are kept in
// globals and the test resets them before use.
int g_ticks = 0;
int g_posted = 0;
LRESULT CALLBACK HostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_TIMER) ++g_ticks;
    if (m == WM_APP + 5) ++g_posted;
    return ::DefWindowProcW(w, m, wp, lp);
}

// The launch call waits on the thread that owns the window. It has to serve that thread's messages
// meanwhile, yet must not swallow a quit request that is meant for the host's own loop.
TEST(Launch, HostServedAndQuitKeptWhileWaiting) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KbLaunchHost";
    ::RegisterClassW(&wc);
    HWND host = ::CreateWindowW(L"KbLaunchHost", L"host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                                nullptr);
    ASSERT_NE(host, nullptr);
    // The message and the quit request with code 42 are queued before the launch, and the timer
    // ticks every 20 ms while the child stays open for 800 ms. The test dispatches no messages
    // itself, so any count above zero comes from inside the waiting call.
    g_ticks = g_posted = 0;
    ::SetTimer(host, 1, 20, nullptr);
    ::PostMessageW(host, WM_APP + 5, 0, 0);
    ::PostQuitMessage(42);
    EXPECT_EQ(api().winexecex((Q(GuiChild()) + L" gui 4 800").c_str(), true, 3), 4);
    ::KillTimer(host, 1);
    EXPECT_EQ(g_posted, 1);   // served during the wait, not after it
    EXPECT_GE(g_ticks, 1);
    // The host's quit request is still there, with its code.
    MSG msg;
    bool quit = false;
    // WM_QUIT is handed out only after the other posted messages, so the queue is emptied to the
    // end. This also takes the quit request away, which would otherwise end a message loop of a
    // later test.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            EXPECT_EQ(msg.wParam, WPARAM(42));
        }
    }
    EXPECT_TRUE(quit);
    ::DestroyWindow(host);
}

// Given an unquoted command line, CreateProcess tries the path up to each blank in turn. For
// base\kb x\prog.exe it would first try base\kb with .exe added and run the planted kb.exe. The
// recorded module shows which of the two files really ran.
TEST(Launch, ProgramPathWithBlanks) {
    Records rec;
    const std::wstring& base = rec.dir().path();
    ASSERT_EQ(base.find(L' '), std::wstring::npos) << "the planted program must sit at the first blank";
    // A program named by the path's first part, and the one the path names.
    ASSERT_TRUE(::CopyFileW(Child().c_str(), (base + L"\\kb.exe").c_str(), FALSE));
    ASSERT_TRUE(::CreateDirectoryW((base + L"\\kb x").c_str(), nullptr));
    std::wstring right = base + L"\\kb x\\prog.exe";
    ASSERT_TRUE(::CopyFileW(Child().c_str(), right.c_str(), FALSE));
    int pid = api().winexec(right.c_str(), false);
    ASSERT_NE(pid, 0);
    auto starts = rec.WaitFor(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].pid, DWORD(pid));
    EXPECT_EQ(kbtest::Narrow(starts[0].module), kbtest::Narrow(right));
    WaitEnded(pid);
    // Already quoted, and without blanks: passed as they are.
    int pid2 = api().winexec(Q(right).c_str(), false);
    int pid3 = api().winexec((base + L"\\kb.exe").c_str(), false);
    starts = rec.WaitFor(3);
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_NE(pid2, 0);
    ASSERT_NE(pid3, 0);
    // The two children may record in either order: matched by pid.
    for (const auto& expected : {std::make_pair(DWORD(pid2), right), std::make_pair(DWORD(pid3), base + L"\\kb.exe")}) {
        SCOPED_TRACE(kbtest::Narrow(expected.second));
        const Start* found = nullptr;
        // Entry 0 is the first child, which has ended by now. Windows may give its pid to a new
        // process, so the search leaves that entry out.
        for (size_t i = 1; i < starts.size(); ++i)
            if (starts[i].pid == expected.first) found = &starts[i];
        ASSERT_NE(found, nullptr) << "no start recorded with pid " << expected.first;
        EXPECT_EQ(kbtest::Narrow(found->module), kbtest::Narrow(expected.second));
    }
    WaitEnded(pid2);
    WaitEnded(pid3);
    EXPECT_EQ(api().winexec(L"", true), 0);
    EXPECT_EQ(api().winexec(nullptr, true), 0);
}

TEST(Launch, ExistingFilesAreOneCommandWhateverTheirNames) {
    Records rec;
    // A batch file whose name holds '&', beside the batch file the rest of
    // its name would run as a second command.
    std::string child = kbtest::Narrow(Child());
    ASSERT_TRUE(kbtest::WriteFileBytes(rec.dir() / L"a&pwn.bat", "@\"" + child + "\" batch\r\n"));
    ASSERT_TRUE(kbtest::WriteFileBytes(rec.dir() / L"pwn.bat", "@\"" + child + "\" pwned\r\n"));
    wchar_t cwd[MAX_PATH];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(rec.dir().path().c_str()));
    EXPECT_NE(api().winexec((rec.dir() / L"a&pwn.bat").c_str(), false), 0);
    auto starts = rec.WaitFor(1);
    ASSERT_GE(starts.size(), 1u);
    EXPECT_EQ(starts[0].args, std::vector<std::wstring>{L"batch"});
    // A program followed by an argument names no file: the host's command line.
    int pid = api().winexec((Child() + L" argone").c_str(), false);
    EXPECT_NE(pid, 0);
    starts = rec.WaitFor(2);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].pid, DWORD(pid));
    EXPECT_EQ(starts[1].args, std::vector<std::wstring>{L"argone"});
    WaitEnded(pid);
    ::SetCurrentDirectoryW(cwd);
    EXPECT_EQ(rec.All().size(), 2u);
}

TEST(Launch, QuotedArgumentsReadBackByTheSystem) {
    // Each text quoted as one argument and split again by the system's own
    // reader: backslashes before a quote and before the closing quote.
    for (const std::wstring& text : {std::wstring(L"a\\\"b"), std::wstring(L"a\\\\\"b"), std::wstring(L"dir\\"),
                                     std::wstring(L"dir\\\\"), std::wstring(L"x\\y z"), std::wstring(L"\""),
                                     std::wstring(L"")}) {
        SCOPED_TRACE(kbtest::Narrow(text));
        std::wstring line = L"prog.exe " + kb::QuoteArgument(text);
        int argc = 0;
        LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(argc, 2);
        if (argc == 2) {
            EXPECT_EQ(std::wstring(argv[1]), text);
        }
        ::LocalFree(argv);
    }
}

TEST(Launch, BrowserTableHasSevenEntriesAndNothingPast) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(kb::BrowserAppPathAt(i), &kb::BrowserAppPaths[i]);
    for (int i : {7, 8, 100, -1, INT_MIN, INT_MAX}) EXPECT_EQ(kb::BrowserAppPathAt(i), nullptr) << i;
}

TEST(Launch, BatchFileBrowserGetsAQuoteAsText) {
    Records rec;
    // A browser whose App Paths value is a batch file: the command
    // interpreter takes no backslash escapes, so a raw quote in the URL
    // would end the argument and '&' would start pwn.bat.
    std::string child = kbtest::Narrow(Child());
    std::wstring browser = rec.dir() / L"safari.bat";
    ASSERT_TRUE(kbtest::WriteFileBytes(browser, "@\"" + child + "\" browser %1\r\n"));
    ASSERT_TRUE(kbtest::WriteFileBytes(rec.dir() / L"pwn.bat", "@\"" + child + "\" pwned\r\n"));
    RegValue safari(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"Safari.exe");
    safari.Set(browser);
    wchar_t cwd[MAX_PATH];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(rec.dir().path().c_str()));
    api().gotourl(L"http://x/\"&pwn&\"", false, 4);
    auto starts = rec.WaitFor(1);
    ASSERT_GE(starts.size(), 1u);
    WaitEnded(starts[0].pid);
    ::Sleep(500);   // a second command would start after the first ended
    starts = rec.All();
    ::SetCurrentDirectoryW(cwd);
    ASSERT_EQ(starts.size(), 1u) << kbtest::Narrow(starts.back().args.empty() ? L"" : starts.back().args[0]);
    // One argument with the '&'s inside it. (Wine's command interpreter
    // also reads %2 of the batch file's own command line in "%22", so the
    // digits that reach the program differ from Windows'.)
    ASSERT_EQ(starts[0].args.size(), 2u);
    EXPECT_EQ(starts[0].args[0], L"browser");
    EXPECT_EQ(starts[0].args[1].substr(0, 9), L"http://x/");
    EXPECT_NE(starts[0].args[1].find(L"&pwn&"), std::wstring::npos) << kbtest::Narrow(starts[0].args[1]);
    EXPECT_EQ(starts[0].args[1].find(L'"'), std::wstring::npos) << kbtest::Narrow(starts[0].args[1]);
}

TEST(Launch, DocumentOpensWithItsProgram) {
    Records rec;
    // The extension's default value names a class, and the class holds the open command. The shell
    // puts the document's path in place of %1, so the child gets two arguments: doc and the path.
    RegValue type(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.kbdoc");
    RegValue command(HKEY_LOCAL_MACHINE, L"Software\\Classes\\kbdocfile\\shell\\open\\command");
    type.Set(L"kbdocfile");
    command.Set(Q(Child()) + L" doc \"%1\"");
    std::wstring doc = rec.dir() / L"letter.kbdoc";
    ASSERT_TRUE(kbtest::WriteFileBytes(doc, "text"));
    int pid = api().winexec(doc.c_str(), true);
    ASSERT_NE(pid, 0);
    auto starts = rec.WaitFor(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].pid, DWORD(pid));
    ASSERT_EQ(starts[0].args.size(), 2u);
    EXPECT_EQ(starts[0].args[0], L"doc");
    // Compared without regard to case, because the shell may hand over the same path in other
    // letters and Windows file names ignore case.
    EXPECT_EQ(::lstrcmpiW(starts[0].args[1].c_str(), doc.c_str()), 0) << kbtest::Narrow(starts[0].args[1]);
    WaitEnded(pid);
}

// ---- browsers by index ----

TEST(Launch, BrowserStandInGetsTheUrlAsOneArgument) {
    Records rec;
    // Installed like a real browser: a folder with a blank, the value quoted.
    std::wstring folder = rec.dir() / L"Stand In";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    std::wstring chrome = folder + L"\\chrome.exe";
    ASSERT_TRUE(::CopyFileW(Child().c_str(), chrome.c_str(), FALSE));
    RegValue first(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"chrome.exe");
    first.Set(Q(chrome));
    // Firefox only under the current user's key (the second one read).
    std::wstring firefox = folder + L"\\firefox.exe";
    ASSERT_TRUE(::CopyFileW(Child().c_str(), firefox.c_str(), FALSE));
    RegValue second(HKEY_CURRENT_USER, std::wstring(kAppPaths) + L"firefox.exe");
    second.Set(firefox);
    EXPECT_EQ(kb::BrowserProgramPath(1), chrome);
    EXPECT_EQ(kb::BrowserProgramPath(2), firefox);

    struct Row {
        std::wstring url;
        bool encode;
        int index;
        std::wstring arrives;
        const wchar_t* program;
    } rows[] = {
        // A raw quote goes out as %22; the backslash before the closing quote stays one.
        {L"http://127.0.0.1/a b\"c\\", false, 1, L"http://127.0.0.1/a b%22c\\", L"chrome.exe"},
        {L"http://127.0.0.1/a b?q=\xD55C", true, 1, L"http://127.0.0.1/a%20b?q=%ED%95%9C", L"chrome.exe"},
        {L"http://127.0.0.1/x\" --disable-gpu \"y", false, 2, L"http://127.0.0.1/x%22 --disable-gpu %22y", L"firefox.exe"},
    };
    size_t n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(kbtest::Narrow(r.url));
        api().gotourl(r.url.c_str(), r.encode, r.index);
        auto starts = rec.WaitFor(++n);
        ASSERT_EQ(starts.size(), n);
        EXPECT_EQ(starts.back().args, std::vector<std::wstring>{r.arrives});
        EXPECT_NE(starts.back().module.find(r.program), std::wstring::npos) << kbtest::Narrow(starts.back().module);
        WaitEnded(starts.back().pid);
    }
    // Texts a browser would take as a switch start nothing, and the system's
    // handler (index 7, -1, or a browser not installed) is given nothing but
    // http and https URLs: programs are planted in the current folder under
    // the names the texts give (the shell adds .exe) and as batch files; the
    // marker start at the end shows that nothing came before it.
    wchar_t cwd[MAX_PATH];
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(rec.dir().path().c_str()));
    for (const wchar_t* name : {L"kbplain", L"-x", L"--utility-cmd-prefix=calc", L" -x", L"launch_child"})
        ASSERT_TRUE(::CopyFileW(Child().c_str(), (rec.dir() / (std::wstring(name) + L".exe")).c_str(), FALSE));
    std::wstring pwn = rec.dir() / L"pwn.bat";
    ASSERT_TRUE(kbtest::WriteFileBytes(pwn, "@\"" + kbtest::Narrow(Child()) + "\" pwned\r\n"));
    std::wstring fileUrl = L"file:///" + pwn;
    for (wchar_t& c : fileUrl)
        if (c == L'\\') c = L'/';
    for (const std::wstring& bad : {std::wstring(L"-x"), std::wstring(L"--utility-cmd-prefix=calc"), std::wstring(L"/c calc"),
                                    std::wstring(L" -x"), std::wstring(L"\n--x"), std::wstring(L"\r--x"),
                                    std::wstring(L"\v-x"), std::wstring(L"\x01-x")}) {
        api().gotourl(bad.c_str(), false, 1);
        api().gotourl(bad.c_str(), false, 7);
    }
    for (const std::wstring& other : {std::wstring(L"kbplain"), Child(), std::wstring(L"launch_child.exe"),
                                      std::wstring(L"pwn.bat"), fileUrl}) {
        for (int index : {7, -1, 3}) api().gotourl(other.c_str(), false, index);
    }
    // App Paths values that name no program start nothing either.
    for (const std::wstring& value : {std::wstring(L"\""), Q(chrome) + L" --flag"}) {
        first.Set(value);
        EXPECT_EQ(kb::BrowserProgramPath(1), value);
        api().gotourl(L"http://127.0.0.1/unnamed", false, 1);
    }
    first.Set(Q(chrome));
    api().gotourl(L"http://127.0.0.1/marker", false, 1);
    auto starts = rec.WaitFor(n + 1);
    ASSERT_GE(starts.size(), n + 1);
    WaitEnded(starts[n].pid);
    starts = rec.All();
    ::SetCurrentDirectoryW(cwd);
    ASSERT_EQ(starts.size(), n + 1);
    EXPECT_EQ(starts.back().args, std::vector<std::wstring>{L"http://127.0.0.1/marker"});
    EXPECT_NE(starts.back().module.find(L"chrome.exe"), std::wstring::npos) << kbtest::Narrow(starts.back().module);
}

TEST(Launch, DrawnUrlsReachTheBrowserAsOneArgument) {
    Records rec;
    std::wstring chrome = rec.dir() / L"chrome.exe";
    ASSERT_TRUE(::CopyFileW(Child().c_str(), chrome.c_str(), FALSE));
    RegValue first(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"chrome.exe");
    first.Set(chrome);
    // URLs drawn from the characters that quoting has to get right (no tab:
    // the child's record separates arguments with it); what arrives is read
    // by the child's own run time.
    const wchar_t alphabet[] = L"\"\\ &|^%<>()!a/\xD55C";
    unsigned state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    size_t n = 0;
    for (int i = 0; i < 30; ++i) {
        std::wstring url = L"http://127.0.0.1/";
        for (unsigned k = 0, len = next() % 12; k < len; ++k) url += alphabet[next() % (sizeof alphabet / sizeof alphabet[0] - 1)];
        SCOPED_TRACE(kbtest::Narrow(url));
        api().gotourl(url.c_str(), false, 1);
        auto starts = rec.WaitFor(++n);
        ASSERT_EQ(starts.size(), n);
        std::wstring expected;
        for (wchar_t c : url) expected += c == L'"' ? std::wstring(L"%22") : std::wstring(1, c);
        EXPECT_EQ(starts.back().args, std::vector<std::wstring>{expected});
        WaitEnded(starts.back().pid);
    }
}

TEST(Launch, AppPathsValuesWrittenByOthers) {
    Records rec;
    std::wstring machine = rec.dir() / L"chrome.exe";
    ASSERT_TRUE(::CreateDirectoryW((rec.dir() / L"user").c_str(), nullptr));
    std::wstring user = rec.dir() / L"user\\chrome.exe";
    for (const auto& p : {machine, user}) ASSERT_TRUE(::CopyFileW(Child().c_str(), p.c_str(), FALSE));
    RegValue first(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"chrome.exe");
    RegValue second(HKEY_CURRENT_USER, std::wstring(kAppPaths) + L"chrome.exe");
    second.Set(user);
    std::string machineBytes(reinterpret_cast<const char*>(machine.data()), machine.size() * sizeof(wchar_t));
    struct Row {
        const char* what;
        DWORD type;
        std::string bytes;
        std::wstring program;   // what BrowserProgramPath(1) gives
        bool starts;
    } rows[] = {
        // Empty: the user's key is read.
        {"zero bytes", REG_SZ, "", user, true},
        // A number is no path, whatever its bytes read as.
        {"a number", REG_DWORD, std::string("A\0A\0", 4), user, true},
        // The half unit is dropped; the whole unit before it is the text.
        {"three bytes", REG_SZ, std::string("A\0B", 3), L"A", false},
        {"no terminator and a stray byte", REG_SZ, machineBytes + "x", machine, true},
        // Expandable text is text (nothing in it to expand).
        {"expandable text", REG_EXPAND_SZ, machineBytes + std::string(2, '\0'), machine, true},
    };
    size_t n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        first.SetRaw(r.type, r.bytes);
        EXPECT_EQ(kb::BrowserProgramPath(1), r.program);
        if (!r.starts) continue;
        api().gotourl(L"http://127.0.0.1/raw", false, 1);
        auto starts = rec.WaitFor(++n);
        ASSERT_EQ(starts.size(), n);
        EXPECT_EQ(::lstrcmpiW(starts.back().module.c_str(), r.program.c_str()), 0) << kbtest::Narrow(starts.back().module);
        EXPECT_EQ(starts.back().args, std::vector<std::wstring>{L"http://127.0.0.1/raw"});
        WaitEnded(starts.back().pid);
    }
}

TEST(Launch, DefaultHandlerForOtherIndexes) {
    Records rec;
    // Wine reads the machine's http handler (a user's one is not looked at).
    RegValue handler(HKEY_LOCAL_MACHINE, L"Software\\Classes\\http\\shell\\open\\command");
    handler.Set(Q(Child()) + L" handler \"%1\"");
    RegValue opera(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"opera.exe");
    RegValue operaUser(HKEY_CURRENT_USER, std::wstring(kAppPaths) + L"opera.exe");
    // Index 3 can reach the default handler only if no program is found for it. If one is
    // installed, the test stops here and does not open it.
    ASSERT_EQ(kb::BrowserProgramPath(3), L"");   // no such browser here
    size_t n = 0;
    for (int index : {7, -1, 3, 100}) {
        SCOPED_TRACE(index);
        // The number makes each address different, page0 to page3, so an entry left by an earlier
        // round cannot pass for this one.
        std::wstring url = L"http://127.0.0.1/page" + std::to_wstring(n);
        api().gotourl(url.c_str(), false, index);
        auto starts = rec.WaitFor(++n);
        ASSERT_EQ(starts.size(), n);
        ASSERT_EQ(starts.back().args.size(), 2u);
        EXPECT_EQ(starts.back().args[0], L"handler");
        EXPECT_EQ(starts.back().args[1], url);
        WaitEnded(starts.back().pid);
    }
}

// ---- the Internet Explorer launcher, through a recording stand-in ----

struct Navigation {
    int calls = 0;
    bool visible = false;
    // Zero is VT_EMPTY, so a type that was never set looks like an empty argument. A check for
    // VT_EMPTY therefore means something only together with a sign that Navigate2 ran, such as a
    // result of 1 from Open.
    VARTYPE urlType = 0, postType = 0, headersType = 0, flagsType = 0, targetType = 0;
    std::wstring url, headers;
    std::string body;
};
// The code under test receives the browser object from the factory and owns it, so the test holds
// no pointer to it. What the object sees, and the result it is to return, pass through these
// globals.
Navigation g_nav;
HRESULT g_navResult = S_OK;

// Takes the place of the real browser object. Texts and bytes are copied during the call, because
// the arguments belong to the caller and may be freed as soon as it returns.
class RecordingBrowser : public kb::BrowserWindow {
public:
    HRESULT PutVisible(bool v) override {
        g_nav.visible = v;
        return S_OK;
    }
    HWND Window() override { return nullptr; }
    HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* post, VARIANT* headers) override {
        ++g_nav.calls;
        g_nav.urlType = url->vt;
        g_nav.postType = post->vt;
        g_nav.headersType = headers->vt;
        g_nav.flagsType = flags->vt;
        g_nav.targetType = target->vt;
        if (url->vt == VT_BSTR) g_nav.url = url->bstrVal;
        if (headers->vt == VT_BSTR) g_nav.headers = headers->bstrVal;
        if (post->vt == (VT_ARRAY | VT_UI1)) {
            SAFEARRAY* a = post->parray;
            // Both bounds are inclusive, so the length is hi - lo + 1: the three bytes of a=1 have
            // bounds 0 and 2. The starting values 0 and -1 give length 0 if the bounds cannot be
            // read.
            LONG lo = 0, hi = -1;
            ::SafeArrayGetLBound(a, 1, &lo);
            ::SafeArrayGetUBound(a, 1, &hi);
            EXPECT_EQ(lo, 0);
            EXPECT_EQ(::SafeArrayGetDim(a), 1u);
            void* data = nullptr;
            ::SafeArrayAccessData(a, &data);
            g_nav.body.assign(static_cast<char*>(data), static_cast<size_t>(hi - lo + 1));
            ::SafeArrayUnaccessData(a);
        }
        return g_navResult;
    }
};
std::unique_ptr<kb::BrowserWindow> MakeRecording() { return std::unique_ptr<kb::BrowserWindow>(new RecordingBrowser); }
// A null pointer plays the case in which no browser object can be had.
std::unique_ptr<kb::BrowserWindow> MakeNone() { return nullptr; }

std::vector<std::wstring> g_boxes;
UINT g_boxType = 0;
// Keeps the text and type and answers OK at once, so no real box opens and holds up the test.
int RecordBox(HWND, const wchar_t* text, const wchar_t*, UINT type) {
    g_boxes.push_back(text);
    g_boxType = type;
    return IDOK;
}

// The recording globals are shared by all tests of the group, so SetUp clears them before each
// one. The factory and the hook are process-wide too; TearDown puts the earlier ones back, even
// after a failed assertion.
class Explorer : public ::testing::Test {
protected:
    void SetUp() override {
        g_nav = Navigation();
        g_navResult = S_OK;
        g_boxes.clear();
        m_oldFactory = kb::SetBrowserWindowFactory(MakeRecording);
        m_oldBox = classlib::SetMessageBoxHook(RecordBox);
    }
    void TearDown() override {
        kb::SetBrowserWindowFactory(m_oldFactory);
        classlib::SetMessageBoxHook(m_oldBox);
    }
    static int Open(const std::wstring& url, const std::wstring& post, const std::wstring& extra, bool encode,
                    const std::wstring& error) {
        // Arguments are evaluated before the constructor runs, so COM is initialised on this
        // thread first and the runner gets the result. Every call of Open uses a new runner.
        kb::CQuelmIERuncher runner(::CoInitialize(nullptr));
        return runner.Open(url, post, extra, encode, error);
    }
    kb::BrowserWindowFactory m_oldFactory = nullptr;
    classlib::MessageBoxHook m_oldBox = nullptr;
};

TEST_F(Explorer, PostedDataAndHeaders) {
    EXPECT_EQ(Open(L"http://h/p", L"a=1", L"X-Extra: 1\r\n", false, L""), 1);
    EXPECT_TRUE(g_nav.visible);
    EXPECT_EQ(g_nav.urlType, VARTYPE(VT_BSTR));
    EXPECT_EQ(g_nav.url, L"http://h/p");
    EXPECT_EQ(g_nav.postType, VARTYPE(VT_ARRAY | VT_UI1));
    EXPECT_EQ(g_nav.body, "a=1");   // no terminator
    EXPECT_EQ(g_nav.headersType, VARTYPE(VT_BSTR));
    // The fixed headers come first and the caller's follow unchanged, so the fixed part has to end
    // its own last line.
    EXPECT_EQ(g_nav.headers, std::wstring(kb::kPostHeaders) + L"X-Extra: 1\r\n");
    // 47 is the length of the expected text, so only the start of the headers is compared and not
    // what follows it.
    EXPECT_EQ(g_nav.headers.substr(0, 47), L"Content-Type: application/x-www-form-urlencoded");
    EXPECT_EQ(g_nav.flagsType, VARTYPE(VT_EMPTY));
    EXPECT_EQ(g_nav.targetType, VARTYPE(VT_EMPTY));
}

// The caller's extra headers travel only with posted data. With an empty body they are dropped,
// and both arguments stay VT_EMPTY.
TEST_F(Explorer, NoPostDataSendsNoHeaders) {
    EXPECT_EQ(Open(L"http://h/p", L"", L"X-Extra: 1\r\n", false, L""), 1);
    EXPECT_EQ(g_nav.postType, VARTYPE(VT_EMPTY));
    EXPECT_EQ(g_nav.headersType, VARTYPE(VT_EMPTY));
}

TEST_F(Explorer, EncodedUrlAndBody) {
    // The flag covers the address and the body. A blank becomes %20 in both, not a plus sign, and
    // the equals sign stays, so the field name remains readable to the server. Each of the two
    // Korean characters becomes three UTF-8 bytes.
    EXPECT_EQ(Open(L"http://h/a b", L"q=\xD55C \xAE00", L"", true, L""), 1);
    EXPECT_EQ(g_nav.url, L"http://h/a%20b");
    EXPECT_EQ(g_nav.body, "q=%ED%95%9C%20%EA%B8%80");
}

TEST_F(Explorer, FailedNavigationShowsTheHostsText) {
    g_navResult = E_FAIL;
    // White space at the end of the host's text is cut off before it is shown. A text made only of
    // blanks and tabs is then empty and, like an empty one, brings up no box, so the count stays
    // at 1 below.
    EXPECT_EQ(Open(L"http://h/p", L"", L"", false, L"Could not open  \r\n\t"), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], L"Could not open");
    EXPECT_TRUE(g_boxType & MB_ICONERROR);
    EXPECT_EQ(Open(L"http://h/p", L"", L"", false, L"   \t"), 0);
    EXPECT_EQ(Open(L"http://h/p", L"", L"", false, L""), 0);
    EXPECT_EQ(g_boxes.size(), 1u);
    // No browser object at all: nothing shown.
    kb::SetBrowserWindowFactory(MakeNone);
    EXPECT_EQ(Open(L"http://h/p", L"", L"", false, L"text"), 0);
    EXPECT_EQ(g_boxes.size(), 1u);
    // Three calls reached the recording object; the fourth had none to navigate with.
    EXPECT_EQ(g_nav.calls, 3);
}

TEST_F(Explorer, AppPathsValueInternetExplorerInAnyCase) {
    // The library's own copy linked into this program, so the stand-in applies.
    RegValue whale(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"whale.exe");
    // The value is a word instead of a path. Index 6 then goes to the browser object, which g_nav
    // records, and no program is started.
    whale.Set(L"internetexplorer");
    ::tvr_gotourl(L"http://h/whale", false, 6);
    EXPECT_EQ(g_nav.calls, 1);
    EXPECT_EQ(g_nav.url, L"http://h/whale");
    EXPECT_EQ(g_nav.postType, VARTYPE(VT_EMPTY));
}

// ---- Wine's own browser object, reaching the Python server ----

struct Request {
    std::string method, path, body;
    std::vector<std::string> headers;
    // Compares the whole line, name and value, without regard to case. A header with anything
    // added after the expected value does not match.
    bool Has(const std::string& line) const {
        for (const auto& h : headers)
            if (_stricmp(h.c_str(), line.c_str()) == 0) return true;
        return false;
    }
};

// Each request is a block of lines: REQ with method and path, H for a header, B for a piece of the
// body in hex, then END. For "REQ POST /post?x=1" the second blank is at 8, so the method is the 4
// characters from 4 and the path starts at 9.
std::vector<Request> ServerRequests() {
    std::vector<Request> out;
    std::stringstream ss(kbtest::ReadFileBytes(kbtest::Widen(kbtest::Env("KB_HTTP_LOG"))));
    std::string line;
    Request r;
    while (std::getline(ss, line)) {
        if (line.rfind("REQ ", 0) == 0) {
            r = Request();
            size_t sp = line.find(' ', 4);
            r.method = line.substr(4, sp - 4);
            r.path = line.substr(sp + 1);
        } else if (line.rfind("H ", 0) == 0) {
            r.headers.push_back(line.substr(2));
        } else if (line.rfind("B ", 0) == 0) {
            r.body += kbtest::Unhex(line.substr(2));
        } else if (line == "END") {
            // A request is added only at its END line, so one the server is still writing does not
            // show up half filled.
            out.push_back(r);
        }
    }
    return out;
}

// The result points into keep, which the caller must hold on to. The next call with the same
// vector replaces its contents and makes the earlier pointer invalid. Null means that no such path
// was logged within 60 seconds.
const Request* WaitForRequest(const std::string& path, std::vector<Request>& keep) {
    kbtest::PumpUntil([&] {
        keep = ServerRequests();
        for (const auto& r : keep)
            if (r.path == path) return true;
        return false;
    }, 60000);
    for (const auto& r : keep)
        if (r.path == path) return &r;
    return nullptr;
}

// Ends the browser processes that the navigations started, by their ids.
void EndBrowsers() {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe{};
    // Process32FirstW fails unless the size of the structure is filled in beforehand.
    pe.dwSize = sizeof pe;
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) {
        // Processes are picked by program name, so every iexplore.exe in the snapshot is meant,
        // whichever navigation started it. One that cannot be opened is passed over.
        if (::lstrcmpiW(pe.szExeFile, L"iexplore.exe") != 0) continue;
        // TerminateProcess only begins the end of a process. The SYNCHRONIZE right is there for
        // the wait that follows it, up to 10 seconds for each process.
        HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID);
        if (!h) continue;
        ::TerminateProcess(h, 0);
        ::WaitForSingleObject(h, 10000);
        ::CloseHandle(h);
    }
    ::CloseHandle(snap);
}

TEST(LaunchExplorer, PostReachesTheServer) {
    std::string port = kbtest::Env("KB_HTTP_PORT");
    ASSERT_FALSE(port.empty()) << "run through launch_peer.py";
    std::wstring base = L"http://127.0.0.1:" + kbtest::Widen(port);
    api().gotourlex((base + L"/post?x=1").c_str(), L"a=1", L"X-Kb-Test: yes\r\n", false);
    std::vector<Request> seen;
    const Request* r = WaitForRequest("/post?x=1", seen);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->body, "a=1");
    EXPECT_TRUE(r->Has("Content-Type: application/x-www-form-urlencoded"));
    // This header is not among those passed in above. The plain request below must lack it, which
    // ties it to posted data.
    EXPECT_TRUE(r->Has("Accept-Language: ko"));
    EXPECT_TRUE(r->Has("X-Kb-Test: yes"));
    // Without posted data: a plain navigation, none of the form headers.
    api().gotourlpost((base + L"/plain").c_str(), nullptr, L"X-Kb-Test: yes\r\n", false, nullptr, nullptr);
    // Fills seen anew, so the request examined above must not be used after this line.
    r = WaitForRequest("/plain", seen);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->method, "GET");
    EXPECT_FALSE(r->Has("Accept-Language: ko"));
    EXPECT_FALSE(r->Has("X-Kb-Test: yes"));
    EndBrowsers();
}

}  // namespace
