// The host side of the socket client benchmarks, run under Wine beside a
// native Python client doing the same work against the same peer:
//   commbench tcp PORT COUNT SIZE   frames through KelmoBrowserTcpComm (W 10, include 0)
//   commbench udp PORT COUNT SIZE   datagrams through KelmoBrowserUdpComm
// Each runs a ping-pong (one message out, wait for its echo, fetch it) for
// latency, then a pipelined run (16 in flight) for throughput,
// and prints one line: "<kind> pingpong_per_s=.. p50_us=.. p99_us=.. burst_per_s=.. burst_got=..".
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ktc_host.h"
#include "kuc_host.h"

namespace {

int g_events = 0;
double g_lastEvent = 0;

double Now() {
    LARGE_INTEGER f, c;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

HMODULE g_lib = nullptr;
void* g_h = nullptr;
ktc_host::GetDataFn g_getData = nullptr;   // the same signature in both libraries
size_t g_keyOffset = 0;
UINT g_dataMsg = 0;

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m >= WM_APP + 300 && m <= WM_APP + 602 && lp) {
        if (m == g_dataMsg) {
            ::SysFreeString(g_getData(g_h, reinterpret_cast<const wchar_t*>(reinterpret_cast<char*>(lp) + g_keyOffset)));
            ++g_events;
            g_lastEvent = Now();
        }
        ::operator delete(reinterpret_cast<void*>(lp));
        return 0;
    }
    return ::DefWindowProcW(w, m, wp, lp);
}

bool PumpUntil(int events, DWORD ms) {
    DWORD start = ::GetTickCount();
    while (g_events < events) {
        if (::GetTickCount() - start > ms) return false;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        if (g_events >= events) break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        fputs("usage: commbench tcp|udp PORT COUNT SIZE\n", stderr);
        return 2;
    }
    std::wstring kind = argv[1];
    int port = _wtoi(argv[2]), count = _wtoi(argv[3]), size = _wtoi(argv[4]);
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CommBench";
    ::RegisterClassW(&wc);
    HWND wnd = ::CreateWindowExW(0, L"CommBench", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);

    std::wstring payload(static_cast<size_t>(size), L'x');
    // The UDP peer echoes what follows "echo:".
    std::wstring message = kind == L"udp" ? L"echo:" + payload.substr(5) : payload;
    int (*sendOne)(const wchar_t*) = nullptr;
    static ktc_host::SendDataFn tcpSend;
    static kuc_host::SendDataFn udpSend;
    static int udpPort;
    udpPort = port;
    if (kind == L"tcp") {
        g_lib = ::LoadLibraryW(L"KelmoBrowserTcpComm.dll");
        auto init = reinterpret_cast<ktc_host::InitFn>(::GetProcAddress(g_lib, "ktc_InitKelmoTcpComm"));
        auto connect = reinterpret_cast<ktc_host::HandleFn>(::GetProcAddress(g_lib, "ktc_ConnectSession"));
        tcpSend = reinterpret_cast<ktc_host::SendDataFn>(::GetProcAddress(g_lib, "ktc_SendData"));
        g_getData = reinterpret_cast<ktc_host::GetDataFn>(::GetProcAddress(g_lib, "ktc_GetData"));
        g_h = init(L"bench", wnd, L"127.0.0.1", port, 10, 1, 5, 10, 0, 0, 0, nullptr, nullptr, nullptr, 0);
        g_keyOffset = ktc_host::kTextOffset;
        g_dataMsg = ktc_host::kMsgRecvData;
        if (!g_h || connect(g_h) != 0) {
            fputs("tcp: no connection\n", stderr);
            return 1;
        }
        if (tcpSend(g_h, L"echo") != 0) return 1;
        sendOne = [](const wchar_t* t) { return static_cast<int>(tcpSend(g_h, t)); };
    } else {
        g_lib = ::LoadLibraryW(L"KelmoBrowserUdpComm.dll");
        auto init = reinterpret_cast<kuc_host::InitFn>(::GetProcAddress(g_lib, "kuc_InitKelmoUdpComm"));
        auto open = reinterpret_cast<kuc_host::OpenSocketFn>(::GetProcAddress(g_lib, "kuc_OpenSocket"));
        udpSend = reinterpret_cast<kuc_host::SendDataFn>(::GetProcAddress(g_lib, "kuc_SendData"));
        g_getData = reinterpret_cast<kuc_host::GetDataFn>(::GetProcAddress(g_lib, "kuc_GetData"));
        g_h = init(L"bench", wnd, 1, 0, nullptr, nullptr, nullptr, 0);
        g_keyOffset = kuc_host::kKeyOffset;
        g_dataMsg = kuc_host::kMsgRecvData;
        if (open(g_h, 0) != 0) return 1;
        sendOne = [](const wchar_t* t) { return udpSend(g_h, L"127.0.0.1", udpPort, t); };
    }

    std::vector<double> lat;
    lat.reserve(static_cast<size_t>(count));
    double t0 = Now();
    for (int i = 0; i < count; ++i) {
        double s = Now();
        if (sendOne(message.c_str()) != 0 || !PumpUntil(g_events + 1, 5000)) {
            fprintf(stderr, "pingpong stopped at %d\n", i);
            return 1;
        }
        lat.push_back(Now() - s);
    }
    double pingpong = count / (Now() - t0);
    std::sort(lat.begin(), lat.end());
    // Pipelined: up to kWindow messages in flight, the host serving its
    // messages between sends; then the rest come back (UDP may lose some).
    const int kWindow = 16;
    int base = g_events;
    int burst = count;
    t0 = Now();
    for (int i = 0; i < burst; ++i) {
        if (i - (g_events - base) >= kWindow && !PumpUntil(base + i - kWindow + 1, kind == L"udp" ? 200 : 5000)) {
            if (kind != L"udp") break;
        }
        sendOne(message.c_str());
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    }
    PumpUntil(base + burst, kind == L"udp" ? 1500 : 20000);
    double elapsed = (g_events > base ? g_lastEvent : Now()) - t0;   // to the last arrival
    int got = g_events - base;
    printf("%ls pingpong_per_s=%.0f p50_us=%.0f p99_us=%.0f burst_per_s=%.0f burst_got=%d\n", kind.c_str(), pingpong,
           lat[lat.size() / 2] * 1e6, lat[lat.size() * 99 / 100] * 1e6, got / elapsed, got);
    return 0;
}
