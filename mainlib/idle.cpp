#include "idle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <mutex>
#include <set>
#include <vector>

#include "classlib/module.h"
#include "classlib/window.h"
#include "kelmobrowser.h"

namespace kb {

bool VacancyNoticeDue(IdleNoticeState& state, DWORD nowTick, DWORD lastInputTick, DWORD timeoutMs) {
    if (nowTick - lastInputTick <= timeoutMs) return false;
    // Still the stretch of the last notice: wait one timeout from it.
    if (state.noticed && state.inputTickAtNotice == lastInputTick && nowTick - state.noticeTick <= timeoutMs)
        return false;
    state.noticed = true;
    state.noticeTick = nowTick;
    state.inputTickAtNotice = lastInputTick;
    return true;
}

namespace {

const wchar_t kTimerClass[] = L"VacantTimerClass";
const DWORD kPollMs = 10;
const DWORD kThreadStopMs = 2000;

class CVacancyTimerWnd : public CWnd {
public:
    CVacancyTimerWnd(UINT timerId, DWORD timeoutMs, HWND owner, bool polling)
        : m_nTimerId(timerId), m_nTimeout(timeoutMs), m_bPolling(polling), m_hOwner(owner) {}
    ~CVacancyTimerWnd() override;

    void Start();
    // Lets go of the hooks, the list and the worker; once only.
    void Shutdown();

protected:
    void PostNcDestroy() override;
    LRESULT OnTimer(WPARAM id, LPARAM);
    LRESULT OnResetTimer(WPARAM, LPARAM);
    LRESULT OnDestroy(WPARAM, LPARAM);
    CLASSLIB_DECLARE_MESSAGE_MAP()

private:
    static unsigned __stdcall VacancyIdleThread(void* param);

    UINT m_nTimerId;
    DWORD m_nTimeout;
    bool m_bPolling;
    volatile LONG m_bStop = 0;
    HWND m_hOwner;
    HANDLE m_hThread = nullptr;
    bool m_bHookCounted = false;   // hook mode: this timer holds one count of the hooks
};

// Hook mode: the running hook-mode timers in start order, their count and
// the two thread hooks, all used on the thread that runs them.
std::vector<CVacancyTimerWnd*> g_vacancyTimerWnds;
int g_nVacancyHookUsers = 0;
HHOOK g_hVacancyMouseHook = nullptr;
HHOOK g_hVacancyKeyboardHook = nullptr;

// Every timer object alive (of either mode), so a stop can tell a live
// handle from one whose timer has ended.
std::mutex g_liveLock;
std::set<const void*> g_liveTimers;

bool IsLiveTimer(const void* handle) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    return g_liveTimers.count(handle) != 0;
}

void ResetAllHookTimers() {
    for (CVacancyTimerWnd* w : g_vacancyTimerWnds) {
        HWND hwnd = w->GetSafeHwnd();
        if (hwnd && ::IsWindow(hwnd)) ::PostMessageW(hwnd, WM_VACANCY_RESET, 0, 0);
    }
}

LRESULT CALLBACK VacancyMouseHookProc(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && message != WM_MOUSEMOVE) ResetAllHookTimers();
    return ::CallNextHookEx(g_hVacancyMouseHook, code, message, data);
}

LRESULT CALLBACK VacancyKeyboardHookProc(int code, WPARAM key, LPARAM flags) {
    if (code == HC_ACTION) ResetAllHookTimers();
    return ::CallNextHookEx(g_hVacancyKeyboardHook, code, key, flags);
}

CLASSLIB_BEGIN_MESSAGE_MAP(CVacancyTimerWnd, CWnd)
CLASSLIB_ON_MESSAGE(WM_TIMER, CVacancyTimerWnd::OnTimer)
CLASSLIB_ON_MESSAGE(WM_VACANCY_RESET, CVacancyTimerWnd::OnResetTimer)
CLASSLIB_ON_MESSAGE(WM_DESTROY, CVacancyTimerWnd::OnDestroy)
CLASSLIB_END_MESSAGE_MAP()

CVacancyTimerWnd::~CVacancyTimerWnd() {
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_liveTimers.erase(this);
}

void CVacancyTimerWnd::Start() {
    {
        std::lock_guard<std::mutex> lock(g_liveLock);
        g_liveTimers.insert(this);
    }
    HINSTANCE instance = classlib::ModuleInstance();
    // The arrow is looked up among the library's own resources, which have
    // none: the class has no cursor.
    HCURSOR cursor = ::LoadCursorW(instance, IDC_ARROW);
    if (!classlib::RegisterModuleClass(kTimerClass, CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, cursor)) return;
    if (!CreateEx(0, kTimerClass, L"", WS_CHILD, 0, 0, 0, 0, m_hOwner, m_nTimerId, instance)) return;
    if (m_bPolling) {
        m_hThread = classlib::StartThread(&CVacancyTimerWnd::VacancyIdleThread, this);
        return;
    }
    if (g_nVacancyHookUsers++ == 0) {
        DWORD thread = ::GetCurrentThreadId();
        g_hVacancyMouseHook = ::SetWindowsHookExW(WH_MOUSE, VacancyMouseHookProc, nullptr, thread);
        g_hVacancyKeyboardHook = ::SetWindowsHookExW(WH_KEYBOARD, VacancyKeyboardHookProc, nullptr, thread);
    }
    m_bHookCounted = true;
    g_vacancyTimerWnds.push_back(this);
    SetTimer(m_nTimerId, m_nTimeout);
}

void CVacancyTimerWnd::Shutdown() {
    if (m_hThread) {
        ::InterlockedExchange(&m_bStop, 1);
        classlib::EndThread(m_hThread, kThreadStopMs, false);
    }
    if (m_bHookCounted) {
        m_bHookCounted = false;
        g_vacancyTimerWnds.erase(std::remove(g_vacancyTimerWnds.begin(), g_vacancyTimerWnds.end(), this),
                                 g_vacancyTimerWnds.end());
        if (--g_nVacancyHookUsers == 0) {
            if (g_hVacancyMouseHook) ::UnhookWindowsHookEx(g_hVacancyMouseHook);
            if (g_hVacancyKeyboardHook) ::UnhookWindowsHookEx(g_hVacancyKeyboardHook);
            g_hVacancyMouseHook = nullptr;
            g_hVacancyKeyboardHook = nullptr;
        }
        if (m_hWnd) KillTimer(m_nTimerId);
    }
}

LRESULT CVacancyTimerWnd::OnTimer(WPARAM id, LPARAM) {
    if (id == m_nTimerId) ::PostMessageW(m_hOwner, WM_VACANCY_TIMEOUT, 0, static_cast<LPARAM>(m_nTimerId));
    return Default();
}

LRESULT CVacancyTimerWnd::OnResetTimer(WPARAM, LPARAM) {
    SetTimer(m_nTimerId, m_nTimeout);
    return 0;
}

// Also when the owner goes first and takes this child window with it: the
// hooks and the worker must not reach the object after PostNcDestroy.
LRESULT CVacancyTimerWnd::OnDestroy(WPARAM, LPARAM) {
    Shutdown();
    return Default();
}

void CVacancyTimerWnd::PostNcDestroy() { delete this; }

unsigned __stdcall CVacancyTimerWnd::VacancyIdleThread(void* param) {
    auto* self = static_cast<CVacancyTimerWnd*>(param);
    IdleNoticeState state;
    while (!self->m_bStop) {
        LASTINPUTINFO info{sizeof(info), 0};
        if (::GetLastInputInfo(&info)) {
            DWORD now = ::GetTickCount();
            if (VacancyNoticeDue(state, now, info.dwTime, self->m_nTimeout))
                ::PostMessageW(self->m_hOwner, WM_VACANCY_TIMEOUT, 0, static_cast<LPARAM>(self->m_nTimerId));
        }
        ::Sleep(kPollMs);
    }
    return 0;
}

}  // namespace

void* StartVacancyTimer(HWND owner, UINT timerId, DWORD timeoutMs, unsigned char useHooks) {
    auto* timer = new (std::nothrow) CVacancyTimerWnd(timerId, timeoutMs, owner, (useHooks ^ 1) != 0);
    if (!timer) return nullptr;
    timer->Start();
    return timer;
}

bool StopVacancyTimer(void* handle) {
    if (!handle) return false;
    // An ended timer (stopped, or gone with its owner window) or a handle that
    // never named one: nothing to do.
    if (!IsLiveTimer(handle)) return true;
    auto* timer = static_cast<CVacancyTimerWnd*>(handle);
    timer->Shutdown();
    // PostNcDestroy deletes a timer whose window goes; one without a window
    // is deleted here.
    if (!timer->DestroyWindow()) delete timer;
    return true;
}

}  // namespace kb

KB_API void* tvr_startvacancytimer(HWND owner, unsigned timerId, unsigned timeoutMs, bool useHooks) {
    // Any byte but 1 selects polling: read the byte the host passed as it is.
    unsigned char raw;
    memcpy(&raw, &useHooks, 1);
    return kb::StartVacancyTimer(owner, timerId, timeoutMs, raw);
}

KB_API bool tvr_stopvacancytimer(void* handle) { return kb::StopVacancyTimer(handle); }
