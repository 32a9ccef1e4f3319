// The Wine side of the socket benchmarks. Beside the libraries it runs the
// floor of this platform: minimal Winsock programs of ours doing the same
// exchange, so that a ratio to them shows what our layer adds, apart from
// what every Winsock call costs under Wine.
//   commbench tcp|udp PORT COUNT SIZE            through KelmoBrowserTcpComm (W 10, include 0) or
//                                                KelmoBrowserUdpComm, events on a window, GetMessage
//   commbench tcp-async|udp-async PORT COUNT SIZE  floor: raw socket, asynchronous select on a
//                                                window, GetMessage, one read per notification
//   commbench tcp-block|udp-block PORT COUNT SIZE  floor: blocking calls
// Each runs a ping-pong (one message out, wait for its echo) for latency,
// then a pipelined run (16 in flight) for throughput, and prints one line:
// "<kind> pingpong_per_s=.. p50_us=.. p99_us=.. burst_per_s=.. burst_got=..".
//   commbench http-async|http-block PORT        floor HTTP servers: answer each request as the
//                                                demo host does (the body, or "request: <line>"),
//                                                print "ready", serve until standard input closes
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ktc_host.h"
#include "kuc_host.h"

namespace {

// This number lies below the WM_APP + 300 to 602 range that Proc treats as library records, so a
// socket notification's lParam is never taken for a heap pointer and deleted.
constexpr UINT kMsgSocket = WM_APP + 50;   // the floor's asynchronous-select message
constexpr int kWidth = 10;                 // the TCP frames' length field
constexpr int kWindow = 16;                // messages in flight in the pipelined run

// Nothing resets this count, so every wait is given an absolute target, such as g_events + 1 or
// base + n, and not a number of further messages.
int g_events = 0;
double g_lastEvent = 0;

// Seconds as counter ticks over ticks per second: 25,000,000 ticks at 10,000,000 a second give
// 2.5. The starting point is arbitrary, so only differences between two calls mean anything.
double Now() {
    LARGE_INTEGER f, c;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

void Arrived() {
    ++g_events;
    g_lastEvent = Now();
}

// ---------------------------------------------------------------- libraries

HMODULE g_lib = nullptr;
void* g_h = nullptr;
ktc_host::GetDataFn g_getData = nullptr;   // the same signature in both libraries
// Byte offset of the data key inside the record of the library in use. It is set together with
// g_dataMsg before the measured runs, which lets Proc serve both libraries without knowing their
// record types.
size_t g_keyOffset = 0;
UINT g_dataMsg = 0;

// ---------------------------------------------------------------- floor

SOCKET g_sock = INVALID_SOCKET;
sockaddr_in g_peer{};
std::string g_in;   // TCP bytes not yet cut into frames

// Counts every whole frame in the bytes read so far.
void CutFrames() {
    // pos steps over whole frames and the buffer is erased once at the end, so a read that brings
    // many frames moves the leftover bytes only once.
    size_t pos = 0;
    while (g_in.size() - pos >= static_cast<size_t>(kWidth)) {
        // The field has no terminator in the stream, so atoi gets a copy of exactly kWidth
        // characters. The length counts the payload alone: "0000000004echo" gives 4, and 14 bytes
        // are consumed.
        size_t len = static_cast<size_t>(atoi(g_in.substr(pos, kWidth).c_str()));
        // An incomplete payload stays in g_in, field included, and is parsed again from its field
        // after the next read.
        if (g_in.size() - pos < kWidth + len) break;
        pos += kWidth + len;
        Arrived();
    }
    g_in.erase(0, pos);
}

// One read per notification is enough: Winsock posts FD_READ again after a receive that leaves
// data waiting.
void FloorRead(bool tcp) {
    char buf[65536];
    if (tcp) {
        int n = ::recv(g_sock, buf, sizeof(buf), 0);
        if (n > 0) {
            g_in.append(buf, static_cast<size_t>(n));
            CutFrames();
        }
    } else {
        sockaddr_in from{};
        int fl = sizeof(from);
        int n = ::recvfrom(g_sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        // An empty datagram is still a message, so 0 counts here, whereas on the TCP side 0 means
        // that the peer has closed.
        if (n >= 0) Arrived();
    }
}

// The window procedure and the captureless sendOne lambda both need to know the protocol and
// cannot be handed it as an argument.
bool g_floorTcp = false;

LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kMsgSocket) {
        // FD_CLOSE is selected too, but it counts as no arrival; a wait that is still short of its
        // target then ends by its time limit.
        if (WSAGETSELECTEVENT(lp) == FD_READ) FloorRead(g_floorTcp);
        return 0;
    }
    // Whatever message in this range carries a record, the record is released here, as the host
    // owns it. Only the data message also counts as an arrival.
    if (m >= WM_APP + 300 && m <= WM_APP + 602 && lp) {
        // The key lies inside the record, so the data must be fetched before the record is
        // deleted. Fetching and freeing the text belongs to the measured cost, as a real host has
        // to do both.
        if (m == g_dataMsg) {
            ::SysFreeString(g_getData(g_h, reinterpret_cast<const wchar_t*>(reinterpret_cast<char*>(lp) + g_keyOffset)));
            Arrived();
        }
        ::operator delete(reinterpret_cast<void*>(lp));
        return 0;
    }
    return ::DefWindowProcW(w, m, wp, lp);
}

HWND g_wnd = nullptr;

// The host's loop: GetMessage until the events have come, or ms passed (a
// timer set once for the run wakes the loop to look at the clock).
bool PumpUntil(int events, DWORD ms) {
    if (g_events >= events) return true;
    DWORD start = ::GetTickCount();
    MSG msg;
    bool ok = true;
    while (g_events < events) {
        // GetMessage has no time limit of its own, so without the window's 50 ms timer a silent
        // peer would block here for good. It returns 0 on WM_QUIT and -1 on an error, and both end
        // the wait as failed.
        if (::GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            ok = false;
            break;
        }
        ::DispatchMessageW(&msg);
        // The count is tested again so that a message dispatched just as the time runs out still
        // succeeds. The unsigned difference holds when the tick count wraps: from 0xFFFFFFF0 to
        // 0x10 is 32 ms.
        if (g_events < events && ::GetTickCount() - start > ms) {
            ok = false;
            break;
        }
    }
    return ok;
}

// Blocking floor: reads until `events` have come (or the receive times out).
bool BlockUntil(bool tcp, int events) {
    while (g_events < events) {
        char buf[65536];
        if (tcp) {
            // A TCP read may bring part of a frame or several frames, so one pass can raise
            // g_events by none or by more than one, and the loop may end above its target.
            int n = ::recv(g_sock, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            g_in.append(buf, static_cast<size_t>(n));
            CutFrames();
        } else {
            sockaddr_in from{};
            int fl = sizeof(from);
            if (::recvfrom(g_sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fl) < 0) return false;
            Arrived();
        }
    }
    return true;
}

// ---------------------------------------------------------------- HTTP floor

struct Conn {
    std::string in;
};
// Used by HttpProc alone, on the thread that runs the message loop, so it needs no lock. The
// blocking server keeps each connection's bytes in its own session thread instead.
std::map<SOCKET, Conn> g_conns;

// Answers every whole request in c.in the way the demo host does.
bool Serve(SOCKET s, std::string& in) {
    // Requests that arrive together are answered in order until the rest is not a whole request.
    // That rest stays in the buffer for the next read and the result is true; false means a send
    // failed and the caller has to close the socket.
    for (;;) {
        size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) return true;
        std::string head = in.substr(0, end);
        size_t length = 0;
        size_t at = 0;
        // Each line feed leads to the start of a header line, so the request line itself is never
        // compared. The 15 characters include the colon, and strtoul skips the blanks after it.
        // Without the header the length stays 0.
        while ((at = head.find('\n', at)) != std::string::npos) {
            ++at;
            if (_strnicmp(head.c_str() + at, "Content-Length:", 15) == 0) length = strtoul(head.c_str() + at + 15, nullptr, 10);
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 40 and a length of 5,
        // nothing is answered until 49 bytes are there.
        if (in.size() < end + 4 + length) return true;
        std::string body = in.substr(end + 4, length);
        in.erase(0, end + 4 + length);
        // A head of one line has no "\r\n" left in it; find then gives npos and substr takes the
        // whole head.
        std::string answer = body.empty() ? "request: " + head.substr(0, head.find("\r\n")) : body;
        std::string out =
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Headers: X-Requested-With\r\n"
            "Content-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
            std::to_string(answer.size()) + "\r\nX-Echo-Length: " + std::to_string(length) + "\r\n\r\n" + answer;
        size_t sent = 0;
        // A send may take only part of the answer. On the window server's non-blocking sockets it
        // may also take nothing and report WSAEWOULDBLOCK, so it is tried again after a pause,
        // during which that server handles no other connection.
        while (sent < out.size()) {
            int k = ::send(s, out.data() + sent, static_cast<int>(out.size() - sent), 0);
            if (k > 0) {
                sent += static_cast<size_t>(k);
            } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
                ::Sleep(1);
            } else {
                return false;
            }
        }
    }
}

LRESULT CALLBACK HttpProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m != kMsgSocket) return ::DefWindowProcW(w, m, wp, lp);
    SOCKET s = static_cast<SOCKET>(wp);
    switch (WSAGETSELECTEVENT(lp)) {
        case FD_ACCEPT: {
            SOCKET c = ::accept(s, nullptr, nullptr);
            if (c != INVALID_SOCKET) {
                // The accepted socket inherits the listener's FD_ACCEPT selection, so it is
                // selected anew for reading and closing. The map entry is there before the loop
                // can deliver its first FD_READ.
                g_conns[c] = Conn{};
                ::WSAAsyncSelect(c, w, kMsgSocket, FD_READ | FD_CLOSE);
            }
            break;
        }
        case FD_READ: {
            // A notification may still be queued for a socket that was closed earlier; it is no
            // longer in the map and is dropped.
            auto it = g_conns.find(s);
            if (it == g_conns.end()) break;
            char buf[65536];
            int n = ::recv(s, buf, sizeof(buf), 0);
            if (n > 0) {
                it->second.in.append(buf, static_cast<size_t>(n));
                // Only a good read that was fully served, or a read that would block, keeps the
                // connection. A closed peer, another error or a failed send goes on to the close
                // below.
                if (Serve(s, it->second.in)) break;
            } else if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) {
                break;
            }
            ::closesocket(s);
            g_conns.erase(it);
            break;
        }
        case FD_CLOSE:
            // erase tells whether the entry was still there, so a socket already closed after a
            // read is not closed a second time.
            if (g_conns.erase(s)) ::closesocket(s);
            break;
        default:
            break;
    }
    return 0;
}

// The thread owns the socket passed in arg and closes it however the loop ends.
DWORD WINAPI BlockingSession(void* arg) {
    SOCKET s = reinterpret_cast<SOCKET>(arg);
    std::string in;
    char buf[65536];
    int n;
    while ((n = ::recv(s, buf, sizeof(buf), 0)) > 0) {
        in.append(buf, static_cast<size_t>(n));
        if (!Serve(s, in)) break;
    }
    ::closesocket(s);
    return 0;
}

DWORD WINAPI StdinWatch(void*) {
    char line[256];
    // The lines read are dropped; only the end of input matters. ExitProcess then ends the server
    // whatever its other threads are blocked in.
    while (fgets(line, sizeof(line), stdin)) {
    }
    ::ExitProcess(0);
}

int HttpFloor(bool async, int port) {
    SOCKET l = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(l, 5) != 0) {
        printf("{\"ev\":\"ready\",\"rc\":1}\n");
        return 1;
    }
    ::CreateThread(nullptr, 0, StdinWatch, nullptr, 0, nullptr);
    if (async) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = HttpProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"CommBenchHttp";
        ::RegisterClassW(&wc);
        HWND w = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        ::WSAAsyncSelect(l, w, kMsgSocket, FD_ACCEPT);
        printf("{\"ev\":\"ready\",\"rc\":0}\n");
        // Standard output to a pipe is buffered and the program now stays in its loop, so without
        // the flush the parent would not see the ready line. The failure line above needs none, as
        // returning from wmain flushes it.
        fflush(stdout);
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
        return 0;
    }
    printf("{\"ev\":\"ready\",\"rc\":0}\n");
    fflush(stdout);
    for (;;) {
        SOCKET c = ::accept(l, nullptr, nullptr);
        if (c == INVALID_SOCKET) continue;
        ::CreateThread(nullptr, 0, BlockingSession, reinterpret_cast<void*>(c), 0, nullptr);
    }
}

std::string FrameOf(const std::string& payload) {
    char field[kWidth + 1];
    // The payload size is padded with zeros to kWidth digits: "echo" becomes "0000000004echo", the
    // form CutFrames reads back.
    snprintf(field, sizeof(field), "%0*d", kWidth, static_cast<int>(payload.size()));
    return std::string(field, kWidth) + payload;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fputs("usage: commbench tcp|udp|tcp-async|udp-async|tcp-block|udp-block PORT COUNT SIZE\n"
              "       commbench http-async|http-block PORT\n",
              stderr);
        return 2;
    }
    std::wstring kind = argv[1];
    int port = _wtoi(argv[2]);
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    if (kind == L"http-async" || kind == L"http-block") return HttpFloor(kind == L"http-async", port);
    if (argc < 5) return 2;
    int count = _wtoi(argv[3]), size = _wtoi(argv[4]);
    const bool udp = kind.compare(0, 3, L"udp") == 0;
    // The HTTP kinds have already returned, so a dash marks a floor program, while plain "tcp" and
    // "udp" run through the libraries.
    const bool floor = kind.find(L'-') != std::wstring::npos;
    const bool blocking = kind.find(L"-block") != std::wstring::npos;

    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CommBench";
    ::RegisterClassW(&wc);
    // The window comes before any socket or library set-up, since both the asynchronous select and
    // the libraries' init calls take its handle.
    g_wnd = ::CreateWindowExW(0, L"CommBench", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ::SetTimer(g_wnd, 1, 50, nullptr);

    std::wstring payload(static_cast<size_t>(size), L'x');
    // The UDP peer echoes what follows "echo:".
    std::wstring message = udp ? L"echo:" + payload.substr(5) : payload;
    const std::string bytes(message.begin(), message.end());
    const std::string wire = udp ? bytes : FrameOf(bytes);
    // A plain function pointer takes only lambdas without captures, so what they use has static
    // storage. floorWire points at the local wire, which lives until wmain returns.
    int (*sendOne)(const wchar_t*) = nullptr;
    static ktc_host::SendDataFn tcpSend;
    static kuc_host::SendDataFn udpSend;
    static int udpPort;
    static const std::string* floorWire;
    floorWire = &wire;
    udpPort = port;
    if (floor) {
        g_floorTcp = !udp;
        g_sock = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, udp ? IPPROTO_UDP : IPPROTO_TCP);
        g_peer.sin_family = AF_INET;
        g_peer.sin_port = htons(static_cast<u_short>(port));
        g_peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (udp) {
            sockaddr_in any{};
            any.sin_family = AF_INET;
            ::bind(g_sock, reinterpret_cast<sockaddr*>(&any), sizeof(any));
            // Echoes wait here while the program is busy sending; datagrams that find the buffer
            // full are dropped and lower burst_got.
            int big = 4 * 1024 * 1024;
            ::setsockopt(g_sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&big), sizeof(big));
            DWORD tmo = 200;   // a lost datagram frees its place in the pipelined run
            ::setsockopt(g_sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tmo), sizeof(tmo));
        } else {
            if (::connect(g_sock, reinterpret_cast<sockaddr*>(&g_peer), sizeof(g_peer)) != 0) {
                fputs("tcp: no connection\n", stderr);
                return 1;
            }
            // Without this, small frames could be held back until earlier ones are acknowledged,
            // and the latency would measure that delay.
            BOOL one = TRUE;
            ::setsockopt(g_sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
            // The library run below opens with the same payload, so both kinds of TCP run start
            // the exchange alike.
            const std::string echo = FrameOf("echo");
            ::send(g_sock, echo.data(), static_cast<int>(echo.size()), 0);
        }
        // The asynchronous select makes the socket non-blocking, so it comes after connect, which
        // could otherwise return before the connection stands.
        if (!blocking) ::WSAAsyncSelect(g_sock, g_wnd, kMsgSocket, FD_READ | FD_CLOSE);
        // The argument is ignored because floorWire already holds the bytes with their frame; the
        // TCP library gets the bare text and the field width instead. A partial send counts as a
        // failure.
        sendOne = [](const wchar_t*) {
            int n = g_floorTcp ? ::send(g_sock, floorWire->data(), static_cast<int>(floorWire->size()), 0)
                               : ::sendto(g_sock, floorWire->data(), static_cast<int>(floorWire->size()), 0,
                                          reinterpret_cast<const sockaddr*>(&g_peer), sizeof(g_peer));
            return n == static_cast<int>(floorWire->size()) ? 0 : 1;
        };
    } else if (!udp) {
        g_lib = ::LoadLibraryW(L"KelmoBrowserTcpComm.dll");
        auto init = reinterpret_cast<ktc_host::InitFn>(::GetProcAddress(g_lib, "ktc_InitKelmoTcpComm"));
        auto connect = reinterpret_cast<ktc_host::HandleFn>(::GetProcAddress(g_lib, "ktc_ConnectSession"));
        tcpSend = reinterpret_cast<ktc_host::SendDataFn>(::GetProcAddress(g_lib, "ktc_SendData"));
        g_getData = reinterpret_cast<ktc_host::GetDataFn>(::GetProcAddress(g_lib, "ktc_GetData"));
        // In the order of the export's parameters: send timeout 10, UTF-8 flag 1, connect timeout
        // 5, the field width, then length-include, encryption and logging all 0.
        g_h = init(L"bench", g_wnd, L"127.0.0.1", port, 10, 1, 5, kWidth, 0, 0, 0, nullptr, nullptr, nullptr, 0);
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
        g_h = init(L"bench", g_wnd, 1, 0, nullptr, nullptr, nullptr, 0);
        g_keyOffset = kuc_host::kKeyOffset;
        g_dataMsg = kuc_host::kMsgRecvData;
        if (open(g_h, 0) != 0) return 1;
        sendOne = [](const wchar_t* t) { return udpSend(g_h, L"127.0.0.1", udpPort, t); };
    }
    // The time limit holds for the message pump only. A blocking wait is bounded by the socket's
    // receive timeout, which is set for UDP alone.
    auto wait = [&](int events, DWORD ms) { return blocking ? BlockUntil(!udp, events) : PumpUntil(events, ms); };

    std::vector<double> lat;
    // Reserving now keeps the vector from reallocating inside the timed loop.
    lat.reserve(static_cast<size_t>(count));
    double t0 = Now();
    for (int i = 0; i < count; ++i) {
        double s = Now();
        // Arrivals are counted only on this thread, inside a wait or a dispatch, so g_events
        // cannot change between the send and the target computed from it.
        if (sendOne(message.c_str()) != 0 || !wait(g_events + 1, 5000)) {
            fprintf(stderr, "pingpong stopped at %d\n", i);
            return 1;
        }
        lat.push_back(Now() - s);
    }
    double pingpong = count / (Now() - t0);
    std::sort(lat.begin(), lat.end());
    // Pipelined: up to kWindow messages in flight, the host serving its
    // messages between sends; then the rest come back (UDP may lose some).
    int base = g_events;
    int burst = count;
    t0 = Now();
    for (int i = 0; i < burst; ++i) {
        // i messages are sent and g_events - base are back. At i = 16 with none back, 16 are in
        // flight, and the target base + 16 - 16 + 1 asks for one arrival before the next send.
        if (i - (g_events - base) >= kWindow && !wait(base + i - kWindow + 1, udp ? 200 : 5000)) {
            if (!udp) break;   // a lost datagram frees its place
        }
        sendOne(message.c_str());
        if (!blocking) {
            // Taking the queued messages without blocking keeps arrivals counted while sending
            // goes on.
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        }
    }
    if (blocking) {
        // Asking for one more arrival at a time applies the UDP receive timeout to each gap,
        // whereas the pump below has one limit for the whole remainder.
        while (g_events - base < burst && BlockUntil(!udp, g_events + 1)) {
        }
    } else {
        PumpUntil(base + burst, udp ? 1500 : 20000);
    }
    double elapsed = (g_events > base ? g_lastEvent : Now()) - t0;   // to the last arrival
    int got = g_events - base;
    // With 1000 sorted samples the indexes are 500 and 990; the second stays below the size for
    // any COUNT of at least 1, which the percentiles need. The factor 1e6 turns seconds into
    // microseconds.
    printf("%ls pingpong_per_s=%.0f p50_us=%.0f p99_us=%.0f burst_per_s=%.0f burst_got=%d\n", kind.c_str(), pingpong,
           lat[lat.size() / 2] * 1e6, lat[lat.size() * 99 / 100] * 1e6, got / elapsed, got);
    return 0;
}
