/*
 * Ties window handles to CWnd objects and routes their messages to member functions, with helpers
 * for window classes and worker threads. CreateEx sets a hook that attaches the object before the
 * window gets its first message. Attach stores the object in a window property and puts BoundProc
 * in place of the window procedure; from there WindowProc searches the message maps and Default
 * passes on what no handler took. The tie ends at WM_NCDESTROY.
 */
#include "classlib/window.h"

#include <process.h>

#include "classlib/module.h"

namespace {

// The property that ties a window to its object.
const wchar_t kObjectProperty[] = L"classlib.CWnd";

// The object whose window the calling thread is creating, taken by the
// creation hook at the first window made (nested creations are not ours).
thread_local CWnd* t_creating = nullptr;
thread_local HHOOK t_creationHook = nullptr;

}  // namespace

namespace classlib {

// A class that already exists under this name counts as success; its settings are not compared
// with those in wc.
bool AfxRegisterClass(const WNDCLASSW* wc) {
    WNDCLASSW existing{};
    if (::GetClassInfoW(wc->hInstance, wc->lpszClassName, &existing)) return true;
    if (::RegisterClassW(wc)) return true;
    // Another thread may have registered it in between.
    return ::GetClassInfoW(wc->hInstance, wc->lpszClassName, &existing) != FALSE;
}

bool RegisterModuleClass(const wchar_t* name, UINT style, HCURSOR cursor) {
    WNDCLASSW wc{};
    wc.style = style;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ModuleInstance();
    wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    wc.hCursor = cursor;
    // A system colour used as a background brush is given as its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = name;
    return AfxRegisterClass(&wc);
}

HANDLE StartThread(unsigned(__stdcall* routine)(void*), void* argument) {
    // _beginthreadex sets up the C runtime's data for the thread. The caller owns the handle,
    // which EndThread closes.
    return reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, routine, argument, 0, nullptr));
}

// Returns true if the thread ended by itself or there was none. The handle is closed and the
// caller's variable nulled in either case, so a second call does nothing.
bool EndThread(HANDLE& thread, DWORD timeoutMs, bool serveSentMessages) {
    if (!thread) return true;
    bool ended = false;
    // PeekMessage delivers waiting sent messages itself, even with PM_NOREMOVE. Without this, a
    // worker blocked in SendMessage to this thread could not finish, and both would wait until the
    // timeout.
    if (serveSentMessages) {
        DWORD start = ::GetTickCount();
        for (;;) {
            // Hand over what is already waiting first: a worker may be inside
            // a call that waits for this thread right now.
            MSG msg;
            ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            DWORD spent = ::GetTickCount() - start;
            if (spent >= timeoutMs) {
                ended = ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
                break;
            }
            // Waits only for the time left: with a timeout of 5000 and 1200 spent, at most 3800.
            DWORD rc = ::MsgWaitForMultipleObjects(1, &thread, FALSE, timeoutMs - spent, QS_SENDMESSAGE);
            if (rc == WAIT_OBJECT_0 + 1) continue;   // a sent message: serve it and wait on
            ended = rc == WAIT_OBJECT_0 || ::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
            break;
        }
    } else {
        ended = ::WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    }
    // Termination skips the thread's own cleanup and leaves its locks held, so timeoutMs must give
    // the routine room to finish.
    if (!ended) ::TerminateThread(thread, 0);
    ::CloseHandle(thread);
    thread = nullptr;
    return ended;
}

}  // namespace classlib

// The null handler marks the end of the entries for the loop in WindowProc.
const classlib::MessageMapEntry kNoEntries[] = {{0, nullptr}};
const classlib::MessageMap CWnd::messageMap = {nullptr, kNoEntries};

const classlib::MessageMap* CWnd::GetMessageMap() const { return &CWnd::messageMap; }

CWnd::~CWnd() {
    if (m_hWnd) {
        HWND hwnd = m_hWnd;
        // Detaching first sends the messages of the destruction to the previous procedure, not to
        // an object already being destroyed. PostNcDestroy is therefore not called on this path.
        Detach();
        ::DestroyWindow(hwnd);
    }
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    return hwnd ? static_cast<CWnd*>(::GetPropW(hwnd, kObjectProperty)) : nullptr;
}

bool CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* title, DWORD style, int x, int y,
                    int width, int height, HWND parent, UINT_PTR id, HINSTANCE instance) {
    if (m_hWnd) return false;
    // Saved and restored because a handler that runs during creation may create another CWnd on
    // the same thread.
    CWnd* outer = t_creating;
    HHOOK hook = ::SetWindowsHookExW(WH_CBT, &CWnd::CreationHook, nullptr, ::GetCurrentThreadId());
    if (!hook) return false;
    HHOOK outerHook = t_creationHook;
    t_creating = this;
    t_creationHook = hook;
    HWND hwnd = ::CreateWindowExW(exStyle, className, title, style, x, y, width, height, parent,
                                  reinterpret_cast<HMENU>(id), instance, nullptr);
    ::UnhookWindowsHookEx(hook);
    t_creating = outer;
    t_creationHook = outerHook;
    // A window whose creation failed after binding has been detached again at
    // its WM_NCDESTROY.
    return hwnd != nullptr && m_hWnd == hwnd;
}

LRESULT CALLBACK CWnd::CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_creating) {
        CWnd* self = t_creating;
        // Cleared before anything else, so that child windows made during this creation are not
        // attached to the same object.
        t_creating = nullptr;
        self->Attach(reinterpret_cast<HWND>(wParam));
    }
    return ::CallNextHookEx(t_creationHook, code, wParam, lParam);
}

// The property is set before the procedure is swapped, so BoundProc finds the object from its
// first message on.
void CWnd::Attach(HWND hwnd) {
    m_hWnd = hwnd;
    ::SetPropW(hwnd, kObjectProperty, this);
    m_previousProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::BoundProc)));
}

void CWnd::Detach() {
    if (!m_hWnd) return;
    ::RemovePropW(m_hWnd, kObjectProperty);
    if (m_previousProc) ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previousProc));
    m_hWnd = nullptr;
}

bool CWnd::DestroyWindow() {
    if (!m_hWnd) return false;
    return ::DestroyWindow(m_hWnd) != FALSE;
}

// Passes on the message that BoundProc recorded, so a handler needs no arguments to call it.
// CallWindowProcW is required because the value from SetWindowLongPtrW may be a special handle and
// not a plain function address.
LRESULT CWnd::Default() {
    WNDPROC proc = m_previousProc ? m_previousProc : ::DefWindowProcW;
    return ::CallWindowProcW(proc, m_hWnd, m_current.message, m_current.wParam, m_current.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The search starts at the most derived map and follows the base links; the first entry that
    // matches wins, so a derived class overrides its base.
    for (const classlib::MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const classlib::MessageMapEntry* e = map->entries; e->handler; ++e) {
            if (e->message == message) return (this->*(e->handler))(wParam, lParam);
        }
    }
    return Default();
}

LRESULT CALLBACK CWnd::BoundProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* self = FromHandle(hwnd);
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    // A handler may cause another message to the same window. Restoring the outer one lets a later
    // Default in that handler still pass on the right message.
    CurrentMessage outer = self->m_current;
    self->m_current = {message, wParam, lParam};
    LRESULT result = self->WindowProc(message, wParam, lParam);
    self->m_current = outer;
    if (message == WM_NCDESTROY) {
        // This is the last message a window gets. PostNcDestroy comes after the detach and nothing
        // touches self afterwards, so the object may be deleted there.
        self->Detach();
        self->PostNcDestroy();
    }
    return result;
}
