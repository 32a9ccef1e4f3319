// demohost udpcomm HOST PORT TEXT...: the host side of KelmoBrowserUdpComm.
// Opens an endpoint on a port the system chooses, sends each TEXT as a
// datagram to HOST:PORT and prints every event as one line, fetching each
// received datagram with its key. Succeeds when as many datagrams came back.
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

#include "demohost.h"
#include "kuc_host.h"

namespace {

using namespace kuc_host;
using OpenFn = OpenSocketFn;
using SendFn = SendDataFn;

// The window procedure gets nothing but message arguments, so the session handle, the fetch
// function and the running count reach it through this one global. UdpCommDemo fills the first two
// before sending and waits on the count.
struct UdpHost {
    void* h = nullptr;
    GetDataFn getData = nullptr;
    int datagrams = 0;
};
UdpHost g_udp;

// Reads the record behind lp at fixed byte offsets, then frees it with operator delete: the record
// belongs to this window once the message arrives. The name, addr and key pointers lead into it
// and end with it.
LRESULT CALLBACK UdpHostProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg < kMsgRecvData || msg > kMsgReset || !lp) return ::DefWindowProcW(wnd, msg, wp, lp);
    const auto* p = reinterpret_cast<const unsigned char*>(lp);
    const wchar_t* name = reinterpret_cast<const wchar_t*>(p + kCtrlNameOffset);
    const wchar_t* addr = reinterpret_cast<const wchar_t*>(p + kAddrOffset);
    switch (msg) {
        case kMsgRecvData: {
            const wchar_t* key = reinterpret_cast<const wchar_t*>(p + kKeyOffset);
            // The text is not taken from the record: the key fetches it as a BSTR that this code
            // must free. A null result prints as empty text and still counts as a datagram.
            BSTR text = g_udp.getData(g_udp.h, key);
            demo::Printf(L"[%s] datagram of %d bytes from %s:%d, key %s: %s\n", name, demo::RecordInt(p, kLengthOffset), addr,
                         demo::RecordInt(p, kPortOffset), key, text ? text : L"");
            ::SysFreeString(text);
            ++g_udp.datagrams;
            break;
        }
        case kMsgError:
            demo::Printf(L"[%s] receive error %d\n", name, demo::RecordInt(p, kErrorOffset));
            break;
        case kMsgReset:
            demo::Printf(L"[%s] reset reported after a send to %s:%d (%d)\n", name, addr, demo::RecordInt(p, kPortOffset),
                         demo::RecordInt(p, kLengthOffset));
            break;
    }
    ::operator delete(reinterpret_cast<void*>(lp));
    return 0;
}

}  // namespace

namespace demo {

int UdpCommDemo(const std::vector<std::wstring>& args) {
    if (args.size() < 4) {
        Print(L"usage: demohost udpcomm HOST PORT TEXT...\n");
        return 2;
    }
    HMODULE lib = ::LoadLibraryW(L"KelmoBrowserUdpComm.dll");
    if (!lib) {
        Printf(L"KelmoBrowserUdpComm.dll did not load (error %lu)\n", ::GetLastError());
        return 1;
    }
    auto init = Fn<InitFn>(lib, "kuc_InitKelmoUdpComm");
    auto destroy = Fn<DestroyFn>(lib, "kuc_Destroy");
    auto open = Fn<OpenFn>(lib, "kuc_OpenSocket");
    auto getPort = Fn<IntFn>(lib, "kuc_GetPortNo");
    auto send = Fn<SendFn>(lib, "kuc_SendData");
    g_udp.getData = Fn<GetDataFn>(lib, "kuc_GetData");
    if (!init || !destroy || !open || !getPort || !send || !g_udp.getData) {
        Print(L"KelmoBrowserUdpComm: an export is missing\n");
        return 1;
    }
    HWND wnd = MakeHostWindow(L"DemoUdpHost", &UdpHostProc);
    g_udp.h = init(L"demohost", wnd, 1, 0, nullptr, nullptr, nullptr, 0);
    short o = open(g_udp.h, 0);
    Printf(L"open: %d, local port %d\n", o, getPort(g_udp.h));
    int port = _wtoi(args[2].c_str());
    int sent = 0;
    for (size_t i = 3; o == 0 && i < args.size(); ++i) {
        int s = send(g_udp.h, args[1].c_str(), port, args[i].c_str());
        Printf(L"send \"%s\" to %s:%d: %d\n", args[i].c_str(), args[1].c_str(), port, s);
        if (s == 0) ++sent;
        // Pumps messages so that UdpHostProc can run and raise the count. A failed send leaves
        // sent alone, so after one good and one failed send the target is still 1.
        PumpMessages([&] { return g_udp.datagrams >= sent; }, 5000);
    }
    // The session ends while its window still exists, and the library is unloaded last because the
    // function pointers lead into it.
    destroy(g_udp.h);
    ::DestroyWindow(wnd);
    ::FreeLibrary(lib);
    int want = static_cast<int>(args.size() - 3);
    Printf(L"%d of %d datagrams came back\n", g_udp.datagrams, want);
    // The counts must match exactly: 3 datagrams for 2 texts is a failure too.
    return o == 0 && sent == want && g_udp.datagrams == want ? 0 : 1;
}

}  // namespace demo
