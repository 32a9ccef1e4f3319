// Drives the library's modal dialogs the way a person would, from a thread
// of its own while the test's thread sits in the dialog: find the dialog,
// type a name, press a button. A script that does not get its dialog within
// its time closes whatever the test thread shows, so a stuck dialog fails
// the test instead of hanging it; a process-wide watchdog ends the program
// when even that does not help.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace gui {

class Driver {
public:
    using Script = std::function<void(Driver&)>;

    // Starts the script against the dialogs of the calling thread.
    explicit Driver(Script script, DWORD timeoutMs = 20000);
    // Waits for the script (and unsticks the test thread if it must).
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Waits for the script to end; the problems it reported ("" when none).
    std::string Finish();

    // --- for scripts ---
    // A visible, enabled dialog (#32770) of the test thread; with a title,
    // only one of that title. NULL (and a problem noted) when none comes.
    HWND WaitForDialog(const wchar_t* title = nullptr, HWND other_than = nullptr);
    // Waits until the window is gone; false when it stays.
    bool WaitGone(HWND wnd);
    void Fail(const std::string& what);
    bool Failed() const { return !m_problems.empty(); }
    // The first child of the class (and text, when given) anywhere below.
    static HWND FindChild(HWND parent, const wchar_t* cls, const wchar_t* text = nullptr);
    // Every child window's class and text, for messages.
    static std::string Describe(HWND parent);
    // The file name box of the file dialog (either style).
    static HWND FileNameBox(HWND dlg);
    static std::wstring Text(HWND wnd);
    void SetText(HWND wnd, const std::wstring& text);
    // A button press as the dialog sees it.
    void Press(HWND dlg, int id);
    // Types a file name into the file dialog and presses OK.
    void ChooseFile(HWND dlg, const std::wstring& name);
    DWORD TestThread() const { return m_testThread; }

private:
    static DWORD WINAPI Run(void* self);
    void CloseTestThreadDialogs();

    Script m_script;
    DWORD m_timeoutMs;
    DWORD m_start;
    DWORD m_testThread;
    HANDLE m_thread = nullptr;
    std::vector<std::string> m_problems;
};

// Ends the process when the whole program runs longer than this (the last
// defence when a dialog cannot even be cancelled).
void StartWatchdog(DWORD ms);

// A plain visible top-level window to stand for the host's.
HWND MakeOwnerWindow();

}  // namespace gui
