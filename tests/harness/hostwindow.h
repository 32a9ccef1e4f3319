// The host's side of the event messages in tests: a hidden top-level window
// that keeps a copy of every record posted to it and releases the record the
// way the host does (the run time's delete), plus helpers that pump until an
// event of interest is in, and small helpers the socket library tests share.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "testkit.h"

namespace kbtest {

struct HostEvent {
    UINT msg;
    std::vector<unsigned char> record;   // copy of wParam bytes

    template <typename R>
    const R& As() const {
        return *reinterpret_cast<const R*>(record.data());
    }
};

class HostWindow {
public:
    HostWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &HostWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KbTestHostWindow";
        ::RegisterClassW(&wc);   // a second registration fails harmlessly
        m_hwnd = ::CreateWindowExW(0, L"KbTestHostWindow", L"host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                   wc.hInstance, this);
    }
    ~HostWindow() {
        if (m_hwnd) ::DestroyWindow(m_hwnd);
        // Records still queued for the window belong to it: free them too.
        MSG m;
        while (::PeekMessageW(&m, nullptr, WM_APP, WM_APP + 1000, PM_REMOVE)) {
            if (m.lParam && m.wParam) ::operator delete(reinterpret_cast<void*>(m.lParam));
        }
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    HWND hwnd() const { return m_hwnd; }
    std::deque<HostEvent>& events() { return m_events; }

    size_t Count(UINT msg) const {
        size_t n = 0;
        for (const auto& e : m_events) n += e.msg == msg;
        return n;
    }
    // Pumps until count events of msg are in (or the time is up).
    bool WaitFor(UINT msg, size_t count, DWORD timeoutMs) {
        return PumpUntil([&] { return Count(msg) >= count; }, timeoutMs);
    }
    // Pumps until everything posted to this thread before now has been
    // handled (a marker posted now comes back after it): the wait for
    // "nothing else arrived" once the events that could cause more are in.
    bool SeenEverythingPosted(DWORD timeoutMs = 10000) {
        const unsigned want = ++m_markersSent;
        ::PostMessageW(m_hwnd, kMarker, 0, 0);
        return PumpUntil([&] { return m_markersSeen >= want; }, timeoutMs);
    }
    // Pumps for a while, serving whatever comes.
    void Settle(DWORD ms) {
        PumpUntil([] { return false; }, ms);
    }
    // Removes and returns the first event of msg (the record empty when none).
    HostEvent Take(UINT msg) {
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (it->msg == msg) {
                HostEvent e = std::move(*it);
                m_events.erase(it);
                return e;
            }
        }
        return HostEvent{0, {}};
    }
    void Clear() { m_events.clear(); }

    // Set by a test to look at records as they arrive (e.g. to fetch data).
    void (*onEvent)(HostWindow&, const HostEvent&, void*) = nullptr;
    void* onEventContext = nullptr;
    bool keepEvents = true;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        }
        auto* self = reinterpret_cast<HostWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == kMarker) {
            ++self->m_markersSeen;
            return 0;
        }
        if (self && msg >= WM_APP && msg < WM_APP + 1000 && lp) {
            HostEvent e{msg, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(lp),
                                                        reinterpret_cast<unsigned char*>(lp) + wp)};
            ::operator delete(reinterpret_cast<void*>(lp));
            if (self->onEvent) self->onEvent(*self, e, self->onEventContext);
            if (self->keepEvents) self->m_events.push_back(std::move(e));
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    static constexpr UINT kMarker = WM_APP + 999;   // posted without a record
    HWND m_hwnd = nullptr;
    std::deque<HostEvent> m_events;
    unsigned m_markersSent = 0;
    unsigned m_markersSeen = 0;
};

// A BSTR handed out by a library, read and freed as the host does.
inline std::wstring TakeBstr(BSTR b) {
    std::wstring s = b ? std::wstring(b, ::SysStringLen(b)) : std::wstring();
    if (b) ::SysFreeString(b);
    return s;
}

// The whole UTF-16LE log file as text (without its byte-order mark).
inline std::wstring ReadLogText(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    size_t start = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                           static_cast<unsigned char>(bytes[1]) == 0xFE
                       ? 2
                       : 0;
    std::wstring text((bytes.size() - start) / 2, L'\0');
    if (!text.empty()) memcpy(&text[0], bytes.data() + start, text.size() * 2);
    return text;
}

// The single log file of a folder (the library names it by date).
inline std::wstring OnlyLogFile(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((folder + L"\\*.log").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return L"";
    std::wstring name = folder + L"\\" + fd.cFileName;
    ::FindClose(h);
    return name;
}

// A port number from the environment (the Python driver's peers); 0 when unset.
inline int EnvPort(const std::string& name) {
    std::string v = Env(name.c_str());
    return v.empty() ? 0 : atoi(v.c_str());
}

// A loopback port where nothing listens: bound once by the system, then freed.
inline int ClosedPort(int type) {
    SOCKET s = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::closesocket(s);
    return ntohs(a.sin_port);
}

// Stands in for PostMessageW when a test makes every post fail.
inline BOOL WINAPI FailingPost(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace kbtest
