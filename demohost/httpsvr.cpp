// demohost httpsvr: the host side of KelmoBrowserHttpSvr. Loads the library
// by name, owns a window, pumps messages and answers each request:
//   - a body is echoed back, a request without one gets "request: <line>";
//   - OPTIONS (a browser's preflight) gets the allow lines a page needs;
//   - paths starting /noanswer, /close1, /close0 get no answer, or the
//     session closed by the host with or without its close event.
// Every event is printed as one JSON line; commands arrive on stdin:
//   stop C F | start PORT | count | stats | closekey KEY F | isconn KEY |
//   senddata IP PORT TEXT | quit
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "demohost.h"
#include "khs_host.h"

namespace {

using namespace khs_host;

// The records as the host reads them: offsets into the block it was given.
struct View {
    // Borrowed pointer to the record: a View is usable only until HostProc deletes the block.
    const unsigned char* p;
    const wchar_t* Text(size_t off) const { return reinterpret_cast<const wchar_t*>(p + off); }
    int Int(size_t off) const { int v; memcpy(&v, p + off, 4); return v; }
    long long Key(size_t off) const { long long v; memcpy(&v, p + off, 8); return v; }
    // Pointer fields take four bytes in the record, which matches void* only in a 32-bit process.
    void* Ptr(size_t off) const { void* v; memcpy(&v, p + off, 4); return v; }
};

// The one instance, g, is shared by the window procedure and HttpSvrDemo, which run on the same
// thread, so it has no lock. The stdin thread reads only wnd, which is set before that thread
// starts.
struct Host {
    HMODULE lib = nullptr;
    void* h = nullptr;
    InitFn init;
    DestroyFn destroy;
    StartFn start;
    StopFn stop;
    SendDataFn sendData;
    SendByKeyFn sendByKey;
    GetDataFn getData;
    CloseByKeyFn closeByKey;
    IsConnByKeyFn isConnByKey;
    CountFn count;
    HWND wnd = nullptr;
    bool quit = false;
    bool quiet = false;   // quiet=1: no event lines, one fetch per request (for benchmarks)
} g;

constexpr UINT kMsgCommand = WM_APP + 1;

std::wstring Json(const std::wstring& s) {
    std::wstring o = L"\"";
    for (wchar_t c : s) {
        switch (c) {
            case L'"': o += L"\\\""; break;
            case L'\\': o += L"\\\\"; break;
            case L'\n': o += L"\\n"; break;
            case L'\r': o += L"\\r"; break;
            case L'\t': o += L"\\t"; break;
            default:
                if (c < 0x20) {
                    wchar_t b[8];
                    _snwprintf(b, 7, L"\\u%04x", c);
                    // _snwprintf writes no terminator when the output fills its limit, so the last
                    // unit is set by hand.
                    b[7] = 0;
                    o += b;
                } else {
                    o += c;
                }
        }
    }
    return o + L"\"";
}

// The length comes from the BSTR itself, so embedded NULs survive; null becomes an empty string.
std::wstring Bstr(BSTR b) { return b ? std::wstring(b, ::SysStringLen(b)) : std::wstring(); }

void Line(const std::wstring& s) { demo::Print(s + L"\n"); }

// Returns an object that is still open: the caller appends its own fields and the closing brace.
std::wstring Head(const View& v, const wchar_t* ev, WPARAM size) {
    wchar_t buf[256];
    _snwprintf(buf, 255, L"{\"ev\":\"%s\",\"size\":%u,\"control\":%s,\"name\":", ev, static_cast<unsigned>(size),
               v.Ptr(0) == g.h ? L"true" : L"false");
    buf[255] = 0;
    // The key is quoted because a 64-bit number can exceed 2^53, beyond which JSON readers that
    // store numbers as doubles lose digits.
    return buf + Json(v.Text(4)) + L",\"ip\":" + Json(v.Text(134)) + L",\"port\":" + std::to_wstring(v.Int(200)) +
           L",\"key\":\"" + std::to_wstring(v.Key(208)) + L"\"";
}

// Handles one request in a fixed order: copy the header, fetch the body by its data key, print the
// event, release the buffers, then choose an answer from the request line. The session key
// addresses the reply, while the data key only names the stored body.
void OnRequest(const View& v, WPARAM size) {
    long long key = v.Key(208);
    int bodyLength = v.Int(216);
    std::wstring dataKey = v.Text(220);
    int headerLength = v.Int(352);
    wchar_t* header = static_cast<wchar_t*>(v.Ptr(356));
    // Copied at once, because the buffer behind header is deleted before the request line is
    // parsed.
    std::wstring headerText = header ? std::wstring(header) : std::wstring();
    BSTR body = g.getData(g.h, dataKey.c_str());
    // The second fetch with the same key is there for its length, printed as "again", which shows
    // what the library returns once the body has been taken. In quiet mode it stays null, which
    // SysStringLen counts as 0 and SysFreeString ignores.
    BSTR again = g.quiet ? nullptr : g.getData(g.h, dataKey.c_str());
    std::wstring bodyText = Bstr(body);
    if (!g.quiet)
        Line(Head(v, L"recv", size) + L",\"bodyLength\":" + std::to_wstring(bodyLength) + L",\"dataKey\":" +
             Json(dataKey) + L",\"headerLength\":" + std::to_wstring(headerLength) + L",\"header\":" +
             Json(headerText) + L",\"body\":" + Json(bodyText) + L",\"again\":" +
             std::to_wstring(::SysStringLen(again)) + L"}");
    ::SysFreeString(body);
    ::SysFreeString(again);
    // The header is a separate allocation that the record only points to. Deleting the record in
    // HostProc does not release it, so it is freed here.
    delete[] header;

    // Without a line break find returns npos and substr keeps the whole text, so a bare request
    // line works too.
    std::wstring requestLine = headerText.substr(0, headerText.find(L"\r\n"));
    size_t sp = requestLine.find(L' ');
    std::wstring method = requestLine.substr(0, sp);
    // Takes the text between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, so 6
    // - 3 - 1 = 2 characters, "/a". Without a second space the length becomes huge and substr
    // stops at the end of the line.
    std::wstring path = sp == std::wstring::npos ? L"" : requestLine.substr(sp + 1, requestLine.find(L' ', sp + 1) - sp - 1);
    // Only the prefix is compared, so "/noanswer?x=1" matches as well. The body and header are
    // already released, so returning here leaks nothing.
    if (path.compare(0, 9, L"/noanswer") == 0) return;
    if (path.compare(0, 7, L"/close1") == 0 || path.compare(0, 7, L"/close0") == 0) {
        // Index 6 is the digit after "/close": 1 asks for the close event and 0 does without it.
        short rc = g.closeByKey(g.h, key, path[6] == L'1' ? 1 : 0);
        // The connection is queried after the close, so the line shows both the close result and
        // the state it left.
        Line(L"{\"ev\":\"hostclose\",\"rc\":" + std::to_wstring(rc) + L",\"isconn\":" +
             std::to_wstring(g.isConnByKey(g.h, key)) + L"}");
        return;
    }
    // Extra header lines for the reply; each one carries its own CRLF, so more can be appended, as
    // the OPTIONS branch does.
    std::wstring lines = L"X-Echo-Length: " + std::to_wstring(bodyLength) + L"\r\n";
    std::wstring answer = bodyText.empty() ? L"request: " + requestLine : bodyText;
    if (method == L"OPTIONS") {
        lines += L"Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Methods: GET, POST, PUT, OPTIONS\r\n";
        answer = L"ok";
    }
    short rc = g.sendByKey(g.h, key, lines.c_str(), answer.c_str());
    if (rc != 0) Line(L"{\"ev\":\"senderror\",\"rc\":" + std::to_wstring(rc) + L"}");
}

// Runs one stdin command on the window's thread and prints one result line. Numbers that are left
// out stay 0, so "stop 1" passes 1 and 0. A verb that is not listed, an empty line included,
// answers -1.
void OnCommand(const std::wstring& cmdline) {
    wchar_t verb[32] = {};
    long long a = 0, b = 0;
    // The width 31 leaves room for the NUL in verb. The numbers are scanned as 64-bit because
    // closekey and isconn take a session key.
    swscanf(cmdline.c_str(), L"%31ls %lld %lld", verb, &a, &b);
    std::wstring v = verb;
    std::wstring out = L"{\"ev\":\"result\",\"cmd\":" + Json(v) + L",\"rc\":";
    if (v == L"stop") out += std::to_wstring(g.stop(g.h, static_cast<short>(a), static_cast<short>(b)));
    else if (v == L"start") out += std::to_wstring(g.start(g.h, static_cast<int>(a)));
    else if (v == L"count") out += std::to_wstring(g.count(g.h));
    else if (v == L"closekey") out += std::to_wstring(g.closeByKey(g.h, a, static_cast<short>(b)));
    else if (v == L"isconn") out += std::to_wstring(g.isConnByKey(g.h, a));
    else if (v == L"senddata") {
        wchar_t ip[64] = {}, text[512] = {};
        int port = 0;
        // The line is scanned again from the start because the first argument here is an address
        // and not a number; %*ls skips the verb.
        swscanf(cmdline.c_str(), L"%*ls %63ls %d %511ls", ip, &port, text);
        out += std::to_wstring(g.sendData(g.h, ip, port, L"", text));
    } else if (v == L"stats") {
        DWORD handles = 0;
        ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
        PROCESS_MEMORY_COUNTERS pmc{};
        pmc.cb = sizeof(pmc);
        ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof(pmc));
        // The leading 0 completes the "rc" field opened above, and the counters follow as further
        // fields of the same object.
        out += L"0,\"handles\":" + std::to_wstring(handles) + L",\"private\":" + std::to_wstring(pmc.PagefileUsage) +
               L",\"sessions\":" + std::to_wstring(g.count(g.h));
    } else if (v == L"quit") {
        // Only sets the flag: the result line is still printed, and the message loop ends once
        // this message has been dispatched.
        g.quit = true;
        out += L"0";
    } else out += L"-1";
    Line(out + L"}");
}

// The three library messages carry a record in lParam that the host now owns, so each case reads
// it first and deletes it last. The command message carries a string from the stdin thread
// instead.
LRESULT CALLBACK HostProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_APP + 700:
        case WM_APP + 701: {
            View v{reinterpret_cast<const unsigned char*>(lParam)};
            // Quiet mode drops the line but not the delete that follows, or each connect and close
            // would leak its record.
            if (!g.quiet)
                Line(Head(v, msg == WM_APP + 700 ? L"connect" : L"close", wParam) + L",\"count\":" +
                     std::to_wstring(v.Int(216)) + L"}");
            ::operator delete(reinterpret_cast<void*>(lParam));   // the run time's delete of the record
            return 0;
        }
        case WM_APP + 702: {
            View v{reinterpret_cast<const unsigned char*>(lParam)};
            OnRequest(v, wParam);
            ::operator delete(reinterpret_cast<void*>(lParam));
            return 0;
        }
        case kMsgCommand: {
            // Allocated by StdinReader; ownership comes with the posted message, so it is deleted
            // here after use.
            auto* s = reinterpret_cast<std::wstring*>(lParam);
            OnCommand(*s);
            delete s;
            return 0;
        }
        default:
            return ::DefWindowProcW(wnd, msg, wParam, lParam);
    }
}

// Reads commands on a thread of its own, so that a blocking read does not stop the message pump,
// and hands each line to the window as a new string.
DWORD WINAPI StdinReader(void*) {
    char line[2048];
    while (fgets(line, sizeof(line), stdin)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        int wn = ::MultiByteToWideChar(CP_UTF8, 0, line, -1, nullptr, 0);
        // wn includes the terminator, so the string gets one unit less: "ab" gives wn 3 and length
        // 2. The second call writes its NUL onto the string's own terminator. An empty line gives
        // wn 1 and is posted without converting.
        auto* w = new std::wstring(static_cast<size_t>(wn > 0 ? wn - 1 : 0), L'\0');
        if (wn > 1) ::MultiByteToWideChar(CP_UTF8, 0, line, -1, &(*w)[0], wn);
        // Every export runs on the window's thread, where the server's sockets live.
        ::PostMessageW(g.wnd, kMsgCommand, 0, reinterpret_cast<LPARAM>(w));
    }
    // The end of the input acts as a quit command, so closing the pipe also ends the host.
    auto* q = new std::wstring(L"quit");
    ::PostMessageW(g.wnd, kMsgCommand, 0, reinterpret_cast<LPARAM>(q));
    return 0;
}

// Looks up name=value and returns the first match, else the default. The equals sign is part of
// the prefix, so asking for "log" would not match "logdir=x".
std::wstring Option(const std::vector<std::wstring>& args, const wchar_t* name, const wchar_t* dflt) {
    std::wstring prefix = std::wstring(name) + L"=";
    for (const auto& a : args)
        if (a.compare(0, prefix.size(), prefix) == 0) return a.substr(prefix.size());
    return dflt;
}

}  // namespace

namespace demo {

int HttpSvrDemo(const std::vector<std::wstring>& args) {
    // The port is positional, so options come after it, as in: httpsvr 8080 quiet=1.
    int port = args.size() > 1 ? _wtoi(args[1].c_str()) : 18080;
    g.lib = ::LoadLibraryW(L"KelmoBrowserHttpSvr.dll");
    if (!g.lib) {
        Printf(L"{\"ev\":\"error\",\"what\":\"load\",\"code\":%lu}\n", ::GetLastError());
        return 1;
    }
    g.init = Fn<InitFn>(g.lib, "khs_InitKelmoHttpSvr");
    g.destroy = Fn<DestroyFn>(g.lib, "khs_Destroy");
    g.start = Fn<StartFn>(g.lib, "khs_StartKelmoHttpSvr");
    g.stop = Fn<StopFn>(g.lib, "khs_StopKelmoHttpSvr");
    g.sendData = Fn<SendDataFn>(g.lib, "khs_SendData");
    g.sendByKey = Fn<SendByKeyFn>(g.lib, "khs_SendDataByKey");
    g.getData = Fn<GetDataFn>(g.lib, "khs_GetData");
    g.closeByKey = Fn<CloseByKeyFn>(g.lib, "khs_CloseSessionByKey");
    g.isConnByKey = Fn<IsConnByKeyFn>(g.lib, "khs_IsConnectedByKey");
    g.count = Fn<CountFn>(g.lib, "khs_GetSessionCount");
    auto setUtf8 = Fn<short(__cdecl*)(void*, short)>(g.lib, "khs_SetUtf8Flag");

    WNDCLASSW wc{};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"DemoHostHttpSvr";
    ::RegisterClassW(&wc);
    // The window has no WS_VISIBLE style, so it stays hidden. It must exist before init, which
    // receives its handle.
    g.wnd = ::CreateWindowExW(0, wc.lpszClassName, L"demohost", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                              wc.hInstance, nullptr);

    std::wstring logDir = WindowsPath(Option(args, L"logdir", L""));
    std::wstring level = Option(args, L"loglevel", L"INFO");
    short logEnc = static_cast<short>(_wtoi(Option(args, L"logenc", L"0").c_str()));
    int timeout = _wtoi(Option(args, L"timeout", L"5000").c_str());
    g.quiet = Option(args, L"quiet", L"0") == L"1";
    // One option controls two arguments: without logdir the log flag is 0 and the folder is null.
    g.h = g.init(Option(args, L"name", L"demo").c_str(), g.wnd, port, timeout, logDir.empty() ? 0 : 1,
                 logDir.empty() ? nullptr : logDir.c_str(), L"httpsvr", level.c_str(), logEnc);
    if (!g.h) {
        Line(L"{\"ev\":\"error\",\"what\":\"init\"}");
        return 1;
    }
    // Set between init and start, so the choice is in place before the server is started.
    setUtf8(g.h, static_cast<short>(_wtoi(Option(args, L"utf8", L"1").c_str())));
    short rc = g.start(g.h, 0);
    // Printed on failure as well, so a program driving the host should look at rc and not just
    // wait for the line.
    Printf(L"{\"ev\":\"ready\",\"rc\":%d,\"port\":%d,\"acp\":%u}\n", rc, port, ::GetACP());
    if (rc != 0) {
        g.destroy(g.h);
        return 1;
    }
    ::CreateThread(nullptr, 0, StdinReader, nullptr, 0, nullptr);
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and both end the loop. The quit flag is
    // tested after each dispatch, so a quit command needs no further message to take effect.
    while (!g.quit && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    // Teardown runs backwards: the server goes first, while its window and the library's code
    // still exist.
    g.destroy(g.h);
    ::DestroyWindow(g.wnd);
    ::FreeLibrary(g.lib);
    Line(L"{\"ev\":\"bye\"}");
    fflush(stdout);
    ::ExitProcess(0);   // the stdin reader may still be blocked in its read
}

}  // namespace demo
