/*
 * Runs a test script on a second thread while the test's own thread is blocked in a modal dialog.
 * The script looks for dialogs by listing the test thread's windows, then drives them with
 * messages: text is sent with a time limit, button presses are posted. Waits poll against one
 * deadline counted from construction, and problems gather in a list that Finish returns after
 * joining the thread. A failed script has the test thread's dialogs closed, and a separate
 * watchdog thread can end the whole process.
 */
#include "gui_driver.h"

#include <cstdio>
#include <cstdlib>

#include "testkit.h"

namespace gui {

using kbtest::Narrow;

namespace {
LRESULT CALLBACK OwnerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return ::DefWindowProcW(w, m, wp, lp); }
}  // namespace

HWND MakeOwnerWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KbTestOwner";
    ::RegisterClassW(&wc);   // a second registration fails harmlessly
    return ::CreateWindowExW(0, L"KbTestOwner", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300,
                             nullptr, nullptr, wc.hInstance, nullptr);
}

// The thread starts in the body, once every member is initialised, because the script may use this
// object at once. Construct it on the thread that will open the dialogs: that thread's id is what
// the searches list.
Driver::Driver(Script script, DWORD timeoutMs)
    : m_script(std::move(script)), m_timeoutMs(timeoutMs), m_start(::GetTickCount()),
      m_testThread(::GetCurrentThreadId()) {
    m_thread = ::CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

Driver::~Driver() { Finish(); }

DWORD WINAPI Driver::Run(void* p) {
    auto* self = static_cast<Driver*>(p);
    self->m_script(*self);
    // Whatever the script left open (or could not handle) is closed, so
    // the test thread gets out of its dialog.
    if (self->Failed()) self->CloseTestThreadDialogs();
    return 0;
}

std::string Driver::Finish() {
    // The handle is cleared after the join, so the destructor may call this again after a test
    // already has. The extra 10000 ms leaves room for the closing rounds that follow a failed
    // script, about 5000 ms.
    if (m_thread) {
        if (::WaitForSingleObject(m_thread, m_timeoutMs + 10000) != WAIT_OBJECT_0) {
            Fail("the automation script did not end");
            ::TerminateThread(m_thread, 1);
        }
        ::CloseHandle(m_thread);
        m_thread = nullptr;
    }
    std::string all;
    for (const auto& p : m_problems) all += p + "\n";
    return all;
}

void Driver::Fail(const std::string& what) {
    m_problems.push_back(what);
    std::fprintf(stderr, "[gui] %s\n", what.c_str());
}

namespace {

struct FindDialog {
    const wchar_t* title;
    HWND other;
    HWND found;
};

BOOL CALLBACK FindDialogProc(HWND wnd, LPARAM lp) {
    auto* f = reinterpret_cast<FindDialog*>(lp);
    wchar_t cls[64] = {};
    ::GetClassNameW(wnd, cls, 64);
    if (wcscmp(cls, L"#32770") != 0 || wnd == f->other) return TRUE;
    // A dialog that has opened a modal one of its own is disabled, so this picks the innermost.
    if (!::IsWindowVisible(wnd) || !::IsWindowEnabled(wnd)) return TRUE;
    if (f->title) {
        wchar_t text[256] = {};
        ::GetWindowTextW(wnd, text, 256);
        if (wcscmp(text, f->title) != 0) return TRUE;
    }
    f->found = wnd;
    return FALSE;
}

struct FindChildData {
    const wchar_t* cls;
    const wchar_t* text;
    HWND found;
};

BOOL CALLBACK FindChildProc(HWND wnd, LPARAM lp) {
    auto* f = reinterpret_cast<FindChildData*>(lp);
    wchar_t cls[64] = {};
    ::GetClassNameW(wnd, cls, 64);
    if (_wcsicmp(cls, f->cls) != 0) return TRUE;
    // Class names compare without case, but the text must match exactly.
    if (f->text && Driver::Text(wnd) != f->text) return TRUE;
    f->found = wnd;
    return FALSE;
}

BOOL CALLBACK DescribeProc(HWND wnd, LPARAM lp) {
    auto* out = reinterpret_cast<std::string*>(lp);
    wchar_t cls[64] = {};
    ::GetClassNameW(wnd, cls, 64);
    char id[32];
    std::snprintf(id, sizeof id, " id=%d", ::GetDlgCtrlID(wnd));
    *out += "  " + Narrow(cls) + id + (::IsWindowVisible(wnd) ? "" : " hidden") + " \"" +
            Narrow(Driver::Text(wnd)) + "\"\n";
    return TRUE;
}

// Posts instead of sending, so a busy dialog cannot block the caller. IDNO is for boxes that offer
// no Cancel. Returning TRUE throughout reaches nested dialogs too.
BOOL CALLBACK CloseProc(HWND wnd, LPARAM) {
    wchar_t cls[64] = {};
    ::GetClassNameW(wnd, cls, 64);
    if (wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(wnd)) {
        ::PostMessageW(wnd, WM_COMMAND, IDCANCEL, 0);
        ::PostMessageW(wnd, WM_COMMAND, IDNO, 0);
        ::PostMessageW(wnd, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

}  // namespace

HWND Driver::WaitForDialog(const wchar_t* title, HWND other_than) {
    for (;;) {
        FindDialog f{title, other_than, nullptr};
        ::EnumThreadWindows(m_testThread, FindDialogProc, reinterpret_cast<LPARAM>(&f));
        if (f.found) {
            // Let the dialog finish filling itself before it is driven.
            ::Sleep(300);
            return f.found;
        }
        // The time is shared by all waits of the script: with 20000 ms, a step reached after 15000
        // has 5000 left. The search comes first, so a dialog already open is found even when the
        // time is spent.
        if (::GetTickCount() - m_start > m_timeoutMs) {
            Fail("no dialog" + (title ? " titled \"" + Narrow(title) + "\"" : std::string()) + " appeared");
            return nullptr;
        }
        ::Sleep(50);
    }
}

// A hidden window counts as gone, as does a destroyed one.
bool Driver::WaitGone(HWND wnd) {
    while (::IsWindow(wnd) && ::IsWindowVisible(wnd)) {
        if (::GetTickCount() - m_start > m_timeoutMs) {
            Fail("a dialog stayed open");
            return false;
        }
        ::Sleep(50);
    }
    return true;
}

void Driver::CloseTestThreadDialogs() {
    // Closing one dialog may bring up another, so it repeats, up to 20 rounds of 250 ms, until no
    // visible, enabled dialog remains.
    for (int i = 0; i < 20; ++i) {
        ::EnumThreadWindows(m_testThread, CloseProc, 0);
        ::Sleep(250);
        FindDialog f{nullptr, nullptr, nullptr};
        ::EnumThreadWindows(m_testThread, FindDialogProc, reinterpret_cast<LPARAM>(&f));
        if (!f.found) return;
    }
}

HWND Driver::FindChild(HWND parent, const wchar_t* cls, const wchar_t* text) {
    FindChildData f{cls, text, nullptr};
    ::EnumChildWindows(parent, FindChildProc, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

std::string Driver::Describe(HWND parent) {
    std::string out = "dialog \"" + Narrow(Text(parent)) + "\":\n";
    ::EnumChildWindows(parent, DescribeProc, reinterpret_cast<LPARAM>(&out));
    return out;
}

HWND Driver::FileNameBox(HWND dlg) {
    // The name box is the combo box cmb13 (its edit inside) or the edit edt1.
    for (int id : {0x47c, 0x480}) {
        HWND c = ::GetDlgItem(dlg, id);
        if (!c) {
            // The explorer dialog keeps its controls one level down.
            HWND inner = FindChild(dlg, L"#32770");
            if (inner) c = ::GetDlgItem(inner, id);
        }
        if (!c) continue;
        wchar_t cls[64] = {};
        ::GetClassNameW(c, cls, 64);
        if (_wcsicmp(cls, L"Edit") == 0) return c;
        if (HWND e = FindChild(c, L"Edit")) return e;
    }
    // Neither id led to an edit: fall back to the first edit at any depth, or null.
    return FindChild(dlg, L"Edit");
}

std::wstring Driver::Text(HWND wnd) {
    // Holds 1023 characters and the terminator; longer text is cut. Zeroed, so a window that does
    // not answer reads as empty.
    wchar_t buf[1024] = {};
    ::SendMessageTimeoutW(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 2000, nullptr);
    return buf;
}

void Driver::SetText(HWND wnd, const std::wstring& text) {
    DWORD_PTR r = 0;
    if (!::SendMessageTimeoutW(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                               &r))
        Fail("could not type into the dialog");
}

// Posted, because handling the press may open another modal dialog, and a sent message would hold
// the script until that one closed.
void Driver::Press(HWND dlg, int id) {
    HWND button = ::GetDlgItem(dlg, id);
    ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void Driver::ChooseFile(HWND dlg, const std::wstring& name) {
    HWND box = FileNameBox(dlg);
    if (!box) {
        Fail("no file name box in " + Describe(dlg));
        return;
    }
    // Returns once the box has handled the text or the send has failed, so the name goes in ahead
    // of the posted OK. Use WaitGone to learn whether the dialog closed.
    SetText(box, name);
    Press(dlg, IDOK);
}

namespace {
DWORD g_watchdogMs = 0;
DWORD WINAPI WatchdogProc(void*) {
    ::Sleep(g_watchdogMs);
    std::fprintf(stderr, "[gui] watchdog: the program ran past %lu ms, a dialog is stuck\n",
                 static_cast<unsigned long>(g_watchdogMs));
    // TerminateProcess skips the usual exit flushing.
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    return 0;
}
}  // namespace

void StartWatchdog(DWORD ms) {
    // Set before the thread starts, since the thread reads it first. Closing the handle leaves the
    // thread running.
    g_watchdogMs = ms;
    if (HANDLE h = ::CreateThread(nullptr, 0, WatchdogProc, nullptr, 0, nullptr)) ::CloseHandle(h);
}

}  // namespace gui
