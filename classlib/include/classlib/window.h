// Windows of our class-library layer: a C++ object bound to a window, with a
// table-driven message map, and the worker-thread helpers the windows use.
//
// Threading: a window and its object belong to the thread that created the
// window; every message is dispatched there. Creation binds the object
// before the first message (WM_NCCREATE) through a thread hook that lives
// only for the CreateWindowExW call, and subclasses the window, whatever its
// class procedure (our classes register DefWindowProcW). At WM_NCDESTROY the
// binding is dropped, m_hWnd cleared and PostNcDestroy called: an object that
// deletes itself there is never reached through its window again.
#pragma once

#include <windows.h>

class CWnd;

namespace classlib {

using MessageHandler = LRESULT (CWnd::*)(WPARAM, LPARAM);

struct MessageMapEntry {
    UINT message;
    MessageHandler handler;   // nullptr ends a table
};

struct MessageMap {
    const MessageMap* base;   // the base class's map, searched next
    const MessageMapEntry* entries;
};

// Registers a window class unless one of that name is already registered for
// wc->hInstance (that registration is reused); false when neither holds.
bool AfxRegisterClass(const WNDCLASSW* wc);

// Registers (or reuses) a class of this module whose procedure is
// DefWindowProcW (the layer subclasses its own windows), with the standard
// application icon and the COLOR_WINDOW background.
bool RegisterModuleClass(const wchar_t* name, UINT style, HCURSOR cursor);

// Starts a thread with the run time's thread start (so the run time's
// per-thread state is set up); NULL when it cannot be started.
HANDLE StartThread(unsigned(__stdcall* routine)(void*), void* argument);

// Waits up to timeoutMs for a thread to end. With serveSentMessages the
// waiting thread keeps handling messages that other threads send to its
// windows (a worker calling into those windows is then never stuck on us).
// Ends the thread by force when the time is up, closes the handle and clears
// it. True when the thread ended on its own.
bool EndThread(HANDLE& thread, DWORD timeoutMs, bool serveSentMessages);

}  // namespace classlib

class CWnd {
public:
    CWnd() = default;
    // Destroys a window that is still bound (without calling back into the
    // derived class, which is gone by then).
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Creates the window and binds this object to it; parent is the parent
    // of a child window, the owner of a pop-up, or HWND_MESSAGE. id is the
    // control identifier of a child window. False when no window was made.
    bool CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x, int y,
                  int width, int height, HWND parent, UINT_PTR id, HINSTANCE instance);
    bool DestroyWindow();

    HWND GetSafeHwnd() const { return m_hWnd; }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) { return ::SetTimer(m_hWnd, id, elapseMs, nullptr); }
    bool KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id) != FALSE; }

    // The object bound to a window of this layer, or NULL.
    static CWnd* FromHandle(HWND hwnd);

    HWND m_hWnd = nullptr;

protected:
    // Looks the message up in the maps from the most derived class to this
    // one; what none handles goes to Default.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual const classlib::MessageMap* GetMessageMap() const;
    // Called after the last message; the window is gone, m_hWnd is NULL.
    virtual void PostNcDestroy() {}
    // The window procedure the window had before it was bound, for the
    // message being handled.
    LRESULT Default();

    static const classlib::MessageMap messageMap;

private:
    static LRESULT CALLBACK BoundProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam);
    void Attach(HWND hwnd);
    void Detach();

    WNDPROC m_previousProc = nullptr;
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } m_current{};
};

// In a class body: the class has a message map of its own.
#define CLASSLIB_DECLARE_MESSAGE_MAP()                                   \
protected:                                                               \
    const classlib::MessageMap* GetMessageMap() const override;          \
    static const classlib::MessageMap messageMap;                        \
    static const classlib::MessageMapEntry messageEntries[];

// In one source file: the map of cls, whose base class is base; between
// them, one CLASSLIB_ON_MESSAGE per message. Handlers are members
// LRESULT Handler(WPARAM, LPARAM).
#define CLASSLIB_BEGIN_MESSAGE_MAP(cls, base)                                                  \
    const classlib::MessageMap* cls::GetMessageMap() const { return &cls::messageMap; }        \
    const classlib::MessageMap cls::messageMap = {&base::messageMap, cls::messageEntries};     \
    const classlib::MessageMapEntry cls::messageEntries[] = {
#define CLASSLIB_ON_MESSAGE(message, handler) {(message), static_cast<classlib::MessageHandler>(&handler)},
#define CLASSLIB_END_MESSAGE_MAP() {0, nullptr}};
