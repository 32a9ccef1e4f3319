// Real input for window tests under the test display: the cursor placed with
// SetCursorPos and events injected with SendInput, so that they travel the
// system's input path (thread hooks, hit testing, the last-input time), and
// a plain top-level window that records what reaches it.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "testkit.h"

namespace screentest {

// The main library, loaded once for the program.
inline HMODULE Lib() {
    static HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    return lib;
}

inline void Send(INPUT in) { ::SendInput(1, &in, sizeof(in)); }

inline INPUT MouseInput(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.mouseData = data;
    in.mi.dwFlags = flags;
    return in;
}

// A move of one pixel and back: plain mouse moves at the current place.
inline void Wiggle(int step) { Send(MouseInput(MOUSEEVENTF_MOVE, step & 1 ? 1 : -1, 0)); }

inline void LeftClick() {
    Send(MouseInput(MOUSEEVENTF_LEFTDOWN));
    Send(MouseInput(MOUSEEVENTF_LEFTUP));
}

inline void WheelTurn() { Send(MouseInput(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(WHEEL_DELTA))); }

inline void KeyPress(WORD vk) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    Send(in);
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    Send(in);
}

inline DWORD LastInputTick() {
    LASTINPUTINFO info{sizeof(info), 0};
    ::GetLastInputInfo(&info);
    return info.dwTime;
}

// The threads of this process now.
inline int ThreadsOfProcess() {
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof(te);
    int n = 0;
    for (BOOL ok = ::Thread32First(snap, &te); ok; ok = ::Thread32Next(snap, &te))
        n += te.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snap);
    return n;
}

// A top-down 32-bit bitmap of width x height (0x00RRGGBB pixels).
inline BITMAPINFO TopDownBitmap(int width, int height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    return bi;
}

// A top-level window of the test thread. The band of captionHeight
// pixels at its top answers the hit test as a caption (with no window
// manager on the test display, real captions give only client moves). It
// keeps the lParam of every message `record` that reaches it and the screen
// point of every left click.
class TestWindow {
public:
    TestWindow(int x, int y, int width, int height, UINT record = 0, int captionHeight = 0, bool visible = true)
        : m_record(record), m_captionHeight(captionHeight) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &TestWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"KbScreenTestWindow";
        ::RegisterClassW(&wc);   // a second registration fails harmlessly
        m_hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"test", WS_POPUP | (visible ? WS_VISIBLE : 0), x, y, width, height,
                                   nullptr, nullptr, wc.hInstance, this);
    }
    ~TestWindow() {
        if (m_hwnd) ::DestroyWindow(m_hwnd);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    void Destroy() {
        ::DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }
    // Brings the window to the foreground (hooks see the input of the
    // foreground thread only); false when it does not get there.
    bool MakeForeground() {
        ::SetForegroundWindow(m_hwnd);
        ::SetFocus(m_hwnd);
        return kbtest::PumpUntil([&] { return ::GetForegroundWindow() == m_hwnd; }, 5000);
    }
    std::vector<LPARAM> records;
    std::vector<POINT> clicks;
    int Count(LPARAM value) const {
        int n = 0;
        for (LPARAM r : records) n += r == value;
        return n;
    }
    // Paints each pixel from its screen position, when set.
    COLORREF (*pattern)(int x, int y) = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE)
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        auto* self = reinterpret_cast<TestWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self) {
            if (self->m_record && msg == self->m_record) {
                self->records.push_back(lp);
                return 0;
            }
            if (msg == WM_NCHITTEST && self->m_captionHeight > 0) {
                RECT rc;
                ::GetWindowRect(hwnd, &rc);
                int y = static_cast<short>(HIWORD(lp));
                if (y >= rc.top && y < rc.top + self->m_captionHeight) return HTCAPTION;
            }
            if (msg == WM_LBUTTONDOWN) {
                POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                ::ClientToScreen(hwnd, &pt);
                self->clicks.push_back(pt);
            }
            if (msg == WM_PAINT && self->pattern) {
                PAINTSTRUCT ps;
                HDC dc = ::BeginPaint(hwnd, &ps);
                self->Paint(dc);
                ::EndPaint(hwnd, &ps);
                return 0;
            }
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    void Paint(HDC dc) {
        RECT rc;
        ::GetClientRect(m_hwnd, &rc);
        POINT origin{0, 0};
        ::ClientToScreen(m_hwnd, &origin);
        BITMAPINFO bi = TopDownBitmap(rc.right, rc.bottom);
        std::vector<DWORD> px(static_cast<size_t>(rc.right) * rc.bottom);
        for (int y = 0; y < rc.bottom; ++y)
            for (int x = 0; x < rc.right; ++x) {
                COLORREF c = pattern(origin.x + x, origin.y + y);
                px[static_cast<size_t>(y) * rc.right + x] = GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c);
            }
        ::SetDIBitsToDevice(dc, 0, 0, rc.right, rc.bottom, 0, 0, 0, rc.bottom, px.data(), &bi, DIB_RGB_COLORS);
    }

    HWND m_hwnd = nullptr;
    UINT m_record;
    int m_captionHeight;
};

}  // namespace screentest
