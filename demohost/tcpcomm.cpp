// demohost tcpcomm HOST PORT WIDTH INCLUDE TEXT...: the host side of
// KelmoBrowserTcpComm. Loads the library by name, owns a window, pumps
// messages, connects, sends each TEXT as a frame and prints every event as
// one line, fetching each received frame with its key. Succeeds when every
// text was sent and as many frames came back.
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <vector>

#include "demohost.h"
#include "ktc_host.h"

namespace {

using namespace ktc_host;
using SendFn = SendDataFn;
using GetErrFn = GetErrorMsgFn;

// State shared by TcpHostProc, which counts frames and notes the close, and TcpCommDemo, which
// waits on both. The two run on one thread, because events are dispatched from inside
// PumpMessages, so no lock is needed.
struct TcpHost {
    HMODULE lib = nullptr;
    void* h = nullptr;
    GetDataFn getData = nullptr;
    int frames = 0;
    bool closed = false;
};
TcpHost g_tcp;

// Records are read at their offsets, as any host reads them, and released
// with the run time's delete once handled.
LRESULT CALLBACK TcpHostProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The range test relies on the four event ids lying between kMsgConnected and kMsgError. Other
    // messages, and events without a record, get the default handling.
    if (msg < kMsgConnected || msg > kMsgError || !lp) return ::DefWindowProcW(wnd, msg, wp, lp);
    const auto* p = reinterpret_cast<const unsigned char*>(lp);
    // Points into the record, so it is used only before the delete at the end.
    const wchar_t* name = reinterpret_cast<const wchar_t*>(p + kCtrlNameOffset);
    switch (msg) {
        case kMsgConnected:
            // The same integer field serves all four events: local port, close reason, frame
            // length or socket error, depending on the message.
            demo::Printf(L"[%s] connected, local port %d\n", name, demo::RecordInt(p, kIntOffset));
            break;
        case kMsgClosed:
            demo::Printf(L"[%s] closed, reason %d: %s\n", name, demo::RecordInt(p, kIntOffset),
                         reinterpret_cast<const wchar_t*>(p + kTextOffset));
            // Ends the wait in TcpCommDemo early, since no more frames will come on a closed
            // session.
            g_tcp.closed = true;
            break;
        case kMsgRecvData: {
            // For this event the text field holds a data key and not the payload; getData
            // exchanges it for a BSTR that is freed here.
            const wchar_t* key = reinterpret_cast<const wchar_t*>(p + kTextOffset);
            BSTR text = g_tcp.getData(g_tcp.h, key);
            demo::Printf(L"[%s] frame of %d bytes, key %s: %s\n", name, demo::RecordInt(p, kIntOffset), key, text ? text : L"");
            ::SysFreeString(text);
            ++g_tcp.frames;
            break;
        }
        case kMsgError:
            demo::Printf(L"[%s] socket error %d: %s\n", name, demo::RecordInt(p, kIntOffset),
                         reinterpret_cast<const wchar_t*>(p + kTextOffset));
            break;
    }
    ::operator delete(reinterpret_cast<void*>(lp));
    return 0;
}

}  // namespace

namespace demo {

// HWND_MESSAGE makes a message-only window: it is not shown and gets no broadcasts, but posted and
// sent messages reach proc once the thread pumps.
HWND MakeHostWindow(const wchar_t* className, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    ::RegisterClassW(&wc);
    return ::CreateWindowExW(0, className, L"demohost", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// Dispatches this thread's messages until done() is true or ms milliseconds have passed. The
// caller is not told which, so it checks its own state afterwards.
void PumpMessages(const std::function<bool()>& done, DWORD ms) {
    DWORD start = ::GetTickCount();
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    while (!done() && ::GetTickCount() - start < ms) {
        // The queue is drained before waiting. The wait is capped at 10 ms, so done() and the time
        // limit are tested even when no message arrives.
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}


// Connects, sends each text and waits for its frame to come back. Returns 2 for missing arguments,
// 1 for a failed setup, connect, send or count, and 0 when all frames returned.
int TcpCommDemo(const std::vector<std::wstring>& args) {
    if (args.size() < 6) {
        Print(L"usage: demohost tcpcomm HOST PORT WIDTH INCLUDE TEXT...\n");
        return 2;
    }
    g_tcp.lib = ::LoadLibraryW(L"KelmoBrowserTcpComm.dll");
    if (!g_tcp.lib) {
        Printf(L"KelmoBrowserTcpComm.dll did not load (error %lu)\n", ::GetLastError());
        return 1;
    }
    auto init = Fn<InitFn>(g_tcp.lib, "ktc_InitKelmoTcpComm");
    auto destroy = Fn<DestroyFn>(g_tcp.lib, "ktc_Destroy");
    auto send = Fn<SendFn>(g_tcp.lib, "ktc_SendData");
    auto connect = Fn<HandleFn>(g_tcp.lib, "ktc_ConnectSession");
    auto close = Fn<HandleFn>(g_tcp.lib, "ktc_CloseSession");
    auto error = Fn<GetErrFn>(g_tcp.lib, "ktc_GetErrorMsg");
    g_tcp.getData = Fn<GetDataFn>(g_tcp.lib, "ktc_GetData");
    if (!init || !destroy || !send || !connect || !close || !error || !g_tcp.getData) {
        Print(L"KelmoBrowserTcpComm: an export is missing\n");
        return 1;
    }
    // Created before init, which takes the window that receives the events.
    HWND wnd = MakeHostWindow(L"DemoTcpHost", &TcpHostProc);
    int port = _wtoi(args[2].c_str());
    auto width = static_cast<short>(_wtoi(args[3].c_str()));
    auto include = static_cast<short>(_wtoi(args[4].c_str()));
    // UTF-8 on the wire, 5-second limits, no log file.
    g_tcp.h = init(L"demohost", wnd, args[1].c_str(), port, 5, 1, 5, width, include, 0, 0, nullptr, nullptr, nullptr, 0);
    if (!g_tcp.h) {
        Print(L"ktc_InitKelmoTcpComm refused the settings\n");
        return 1;
    }
    int rc = 0;
    short c = connect(g_tcp.h);
    Printf(L"connect to %s:%d: %d\n", args[1].c_str(), port, c);
    int sent = 0;
    // The texts begin at index 5, after the command, host, port, width and include. A failed
    // connect makes c nonzero and skips the loop.
    for (size_t i = 5; c == 0 && i < args.size(); ++i) {
        short s = send(g_tcp.h, args[i].c_str());
        // Fetched after each send but printed only when s is nonzero; the BSTR is freed either
        // way.
        BSTR err = error(g_tcp.h);
        Printf(L"send \"%s\": %d%s%s\n", args[i].c_str(), s, s ? L", " : L"", s ? err : L"");
        ::SysFreeString(err);
        if (s == 0) ++sent;
        // Waits until the frames have caught up with the sends, the session closes or five seconds
        // pass. With two texts, the second is therefore sent only after the first came back or its
        // wait ended.
        PumpMessages([&] { return g_tcp.frames >= sent || g_tcp.closed; }, 5000);
    }
    // With three texts, three sends and three frames are needed; two of each still fails, because
    // sent is compared with the number of texts.
    if (c != 0 || sent != static_cast<int>(args.size() - 5) || g_tcp.frames != sent) rc = 1;
    close(g_tcp.h);
    // The condition is constantly false, so this pumps for the full 100 ms, which lets events
    // posted by the close be printed and their records released.
    PumpMessages([] { return false; }, 100);
    // The handle goes before the window it reports to, and the library goes last because its code
    // is needed until then.
    destroy(g_tcp.h);
    ::DestroyWindow(wnd);
    ::FreeLibrary(g_tcp.lib);
    Printf(L"%d of %d frames came back\n", g_tcp.frames, static_cast<int>(args.size() - 5));
    return rc;
}

}  // namespace demo
