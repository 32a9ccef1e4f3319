/*
 * Shows an enlarged copy of the screen around the cursor in one window and frames the cursor with
 * a second one. Start creates the lens, the marker and a message-only window on the caller's
 * thread, then starts a worker. The worker stores the cursor position in the lens object and posts
 * the lens's new corner; OnFollow moves the windows and invalidates them, and OnPaint copies the
 * screen around the stored position. Teardown hangs on the lens's WM_DESTROY, which ends the
 * worker before the object it reads is freed.
 */
#include "magnifier.h"

#include <new>

#include "classlib/module.h"
#include "classlib/window.h"
#include "kelmobrowser.h"

namespace kb {

int MagnifierSourceSide(int zoom) {
    // The lens is 200 pixels wide, so the source side is 200 * 100 / zoom: zoom 200 gives 100
    // pixels, zoom 300 gives 66. A zoom of 0 or less takes 100, which also avoids dividing by
    // zero.
    int side = zoom > 0 ? 20000 / zoom : 100;
    // A zoom above 20000 divides to 0, which would leave nothing to stretch.
    return side < 1 ? 1 : side;
}

namespace {

const wchar_t kMagnifyClass[] = L"TevranBrowserMagnify";
const int kLensSide = 200;
const int kMarkerSide = 40;
const UINT_PTR kRepaintTimer = 999;
const UINT kRepaintMs = 500;
const DWORD kFollowMs = 10;
const DWORD kWorkerStopMs = 2000;
const int kDefaultZoom = 200;
// From the worker to the lens: wParam the lens's corner, lParam the cursor,
// each as two 16-bit screen coordinates.
const UINT WM_MAGNIFY_FOLLOW = WM_APP + 1;

class CMagnifyWnd;

class CMagnifyPoint : public CWnd {
protected:
    LRESULT OnPaint(WPARAM, LPARAM);
    CLASSLIB_DECLARE_MESSAGE_MAP()
};

// Carries what the worker needs: the worker gets a pointer to this object and reaches the lens
// through it. It lives inside the lens object, so it lasts as long as the lens does.
class CMagnifyMsg : public CWnd {
public:
    CMagnifyWnd* m_pLens = nullptr;
    volatile LONG m_bStopFlag = 0;
    // Null until the worker has been started; OnDestroy takes that as nothing to stop.
    HANDLE m_hThread = nullptr;
};

class CMagnifyWnd : public CWnd {
public:
    explicit CMagnifyWnd(HWND owner, int zoom) : m_hOwner(owner), m_nZoom(zoom) {}

    void Start();

    HWND m_hOwner;
    // The cursor in screen coordinates, written by the worker and read by OnPaint on the window's
    // thread.
    volatile LONG m_nCursorX = 0;
    volatile LONG m_nCursorY = 0;
    int m_nZoom;
    CMagnifyPoint m_marker;
    CMagnifyMsg m_messageWindow;
    volatile LONG m_bFollowPending = 0;   // a position is posted and not yet carried out

protected:
    LRESULT OnCreate(WPARAM, LPARAM);
    LRESULT OnDestroy(WPARAM, LPARAM);
    LRESULT OnTimer(WPARAM, LPARAM);
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnEraseBkgnd(WPARAM, LPARAM);
    LRESULT OnFollow(WPARAM, LPARAM);
    CLASSLIB_DECLARE_MESSAGE_MAP()
};

CLASSLIB_BEGIN_MESSAGE_MAP(CMagnifyPoint, CWnd)
CLASSLIB_ON_MESSAGE(WM_PAINT, CMagnifyPoint::OnPaint)
CLASSLIB_END_MESSAGE_MAP()

CLASSLIB_BEGIN_MESSAGE_MAP(CMagnifyWnd, CWnd)
CLASSLIB_ON_MESSAGE(WM_CREATE, CMagnifyWnd::OnCreate)
CLASSLIB_ON_MESSAGE(WM_DESTROY, CMagnifyWnd::OnDestroy)
CLASSLIB_ON_MESSAGE(WM_TIMER, CMagnifyWnd::OnTimer)
CLASSLIB_ON_MESSAGE(WM_PAINT, CMagnifyWnd::OnPaint)
CLASSLIB_ON_MESSAGE(WM_ERASEBKGND, CMagnifyWnd::OnEraseBkgnd)
CLASSLIB_ON_MESSAGE(WM_MAGNIFY_FOLLOW, CMagnifyWnd::OnFollow)
CLASSLIB_END_MESSAGE_MAP()

unsigned __stdcall MagnifierFollowThread(void* param) {
    auto* messageWindow = static_cast<CMagnifyMsg*>(param);
    CMagnifyWnd* lens = messageWindow->m_pLens;
    // The lens's window stays while the worker runs: its destruction ends
    // the worker before the window goes.
    HWND hwnd = lens->m_hWnd;
    while (!messageWindow->m_bStopFlag) {
        POINT pt;
        // A pass without a window or a cursor position is skipped and tried again after the sleep.
        if (::IsWindow(hwnd) && ::GetCursorPos(&pt)) {
            // GetMonitorInfoW fails unless cbSize is set first.
            MONITORINFO mi{};
            mi.cbSize = sizeof(mi);
            ::GetMonitorInfoW(::MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), &mi);
            // The lens stands 50 pixels right of the cursor and is 200 wide, hence 250. On a
            // monitor ending at 1920, x = 1669 gives left 1719; x = 1670 no longer fits and gives
            // 1420, so the lens ends 50 pixels left of the cursor.
            int left = pt.x + 250 < mi.rcMonitor.right ? pt.x + 50 : pt.x - 250;
            int top = pt.y + 250 < mi.rcMonitor.bottom ? pt.y + 50 : pt.y - 250;
            // The position is stored before the lens is told to follow, so
            // the paint that the move causes copies around the new position.
            ::InterlockedExchange(&lens->m_nCursorX, pt.x);
            ::InterlockedExchange(&lens->m_nCursorY, pt.y);
            // The flag goes from 0 to 1 only when no move is waiting. Otherwise the position is
            // just stored, and the next paint uses it.
            if (::InterlockedCompareExchange(&lens->m_bFollowPending, 1, 0) == 0) {
                // The flag is given back when the post fails; left at 1 it would block every later
                // move.
                if (!::PostMessageW(hwnd, WM_MAGNIFY_FOLLOW, MAKEWPARAM(left, top), MAKELPARAM(pt.x, pt.y)))
                    ::InterlockedExchange(&lens->m_bFollowPending, 0);
            }
        }
        ::Sleep(kFollowMs);
    }
    return 0;
}

// Runs up to the first step that cannot be done without. When the class or the lens fails, no
// worker exists and the object stays idle until StopMagnify deletes it.
void CMagnifyWnd::Start() {
    HINSTANCE instance = classlib::ModuleInstance();
    // No class cursor: the windows never take the mouse.
    if (!classlib::RegisterModuleClass(kMagnifyClass, CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, nullptr)) return;

    // Without its lens the magnifier has nothing to follow with.
    if (!CreateEx(WS_EX_LAYERED | WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST,
                  kMagnifyClass, L"TVRMagnifyPointWnd", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER, 0,
                  0, kLensSide, kLensSide, m_hOwner, 0, instance))
        return;
    ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
    ::SetLayeredWindowAttributes(m_hWnd, 0, 255, LWA_ALPHA);

    // The marker is optional: OnFollow and OnDestroy test its window before using it.
    if (m_marker.CreateEx(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, kMagnifyClass,
                          L"TVRMagnifyWnd", WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, kMarkerSide,
                          kMarkerSide, m_hOwner, 0, instance)) {
        ::ShowWindow(m_marker.m_hWnd, SW_SHOWNOACTIVATE);
        ::SetLayeredWindowAttributes(m_marker.m_hWnd, RGB(255, 0, 0), 0, LWA_COLORKEY);
    }

    m_messageWindow.CreateEx(0, kMagnifyClass, L"TVRMagnifyMsgWnd", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, instance);
    // Set before the thread starts, because the worker reads it first.
    m_messageWindow.m_pLens = this;
    m_messageWindow.m_hThread = classlib::StartThread(MagnifierFollowThread, &m_messageWindow);
}

LRESULT CMagnifyWnd::OnCreate(WPARAM, LPARAM) {
    LRESULT result = Default();
    // Repaints on its own clock, besides the repaint that each carried-out move asks for.
    SetTimer(kRepaintTimer, kRepaintMs);
    return result;
}

// Also when the owner window goes first and takes the lens with it.
LRESULT CMagnifyWnd::OnDestroy(WPARAM, LPARAM) {
    LRESULT result = Default();
    KillTimer(kRepaintTimer);
    // The worker uses the lens's window and fields, so it is stopped before anything else is
    // destroyed.
    if (m_messageWindow.m_hThread) {
        ::InterlockedExchange(&m_messageWindow.m_bStopFlag, 1);
        classlib::EndThread(m_messageWindow.m_hThread, kWorkerStopMs, true);
    }
    if (m_messageWindow.m_hWnd) m_messageWindow.DestroyWindow();
    if (m_marker.m_hWnd) m_marker.DestroyWindow();
    return result;
}

LRESULT CMagnifyWnd::OnTimer(WPARAM, LPARAM) {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    return Default();
}

// Reports the background as erased, so no blank shows before OnPaint covers the whole lens.
LRESULT CMagnifyWnd::OnEraseBkgnd(WPARAM, LPARAM) { return TRUE; }

LRESULT CMagnifyWnd::OnPaint(WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    if (dc) {
        HDC screen = ::GetDC(nullptr);
        if (screen) {
            // The source square is centred on the cursor: at zoom 200 and cursor x 800 the columns
            // 750 to 849 are stretched over 200 pixels.
            int side = MagnifierSourceSide(m_nZoom);
            int half = side / 2;
            ::StretchBlt(dc, 0, 0, kLensSide, kLensSide, screen, m_nCursorX - half, m_nCursorY - half, side, side,
                         SRCCOPY);
            ::ReleaseDC(nullptr, screen);
        }
    }
    ::EndPaint(m_hWnd, &ps);
    return 0;
}

LRESULT CMagnifyWnd::OnFollow(WPARAM corner, LPARAM cursor) {
    ::InterlockedExchange(&m_bFollowPending, 0);
    // The cast to short brings back negative coordinates on monitors left of or above the primary:
    // -100 travels as 65436 and returns as -100.
    int left = static_cast<short>(LOWORD(corner)), top = static_cast<short>(HIWORD(corner));
    int x = static_cast<short>(LOWORD(cursor)), y = static_cast<short>(HIWORD(cursor));
    // No copy of the old picture to the new place: the lens is painted anew there.
    const UINT place = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOCOPYBITS;
    // The move keeps the z-order, so a second call puts the window back above other topmost
    // windows.
    const UINT raise = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
    ::SetWindowPos(m_hWnd, nullptr, left, top, kLensSide, kLensSide, place);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, raise);
    if (m_marker.m_hWnd) {
        ::SetWindowPos(m_marker.m_hWnd, nullptr, x - kMarkerSide / 2, y - kMarkerSide / 2, kMarkerSide, kMarkerSide,
                       place);
        ::InvalidateRect(m_marker.m_hWnd, nullptr, FALSE);
        ::SetWindowPos(m_marker.m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, raise);
    }
    return 0;
}

LRESULT CMagnifyPoint::OnPaint(WPARAM, LPARAM) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    if (dc) {
        RECT rc;
        ::GetClientRect(m_hWnd, &rc);
        // The brush is the colour key: only the dotted frame shows.
        HPEN pen = ::CreatePen(PS_DOT, 1, RGB(0xE1, 0xE1, 0xE1));
        HBRUSH brush = ::CreateSolidBrush(RGB(255, 0, 0));
        // The old pen and brush are kept to be selected back, since a GDI object should not be
        // deleted while a DC still holds it.
        HGDIOBJ oldPen = ::SelectObject(dc, pen);
        HGDIOBJ oldBrush = ::SelectObject(dc, brush);
        ::Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
        ::SelectObject(dc, oldPen);
        ::SelectObject(dc, oldBrush);
        ::DeleteObject(pen);
        ::DeleteObject(brush);
    }
    ::EndPaint(m_hWnd, &ps);
    return 0;
}

}  // namespace

void* StartMagnify(HWND owner, int zoom) {
    // With nothrow a lack of memory becomes a NULL handle instead of an exception leaving the
    // export.
    auto* lens = new (std::nothrow) CMagnifyWnd(owner, zoom > 0 ? zoom : kDefaultZoom);
    if (!lens) return nullptr;
    lens->Start();
    return lens;
}

bool StopMagnify(void* handle) {
    if (!handle) return false;
    auto* lens = static_cast<CMagnifyWnd*>(handle);
    // Gone already when the owner window was destroyed first.
    if (lens->m_hWnd) lens->DestroyWindow();
    // Freed last: destroying the window above runs OnDestroy, which still works on this object.
    delete lens;
    return true;
}

}  // namespace kb

KB_API void* tvr_startmagnify(HWND owner, int zoom) { return kb::StartMagnify(owner, zoom); }

KB_API bool tvr_stopmagnify(void* handle) { return kb::StopMagnify(handle); }
