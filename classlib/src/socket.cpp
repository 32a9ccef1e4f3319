/*
 * Turns Winsock events into virtual calls and builds a blocking socket on top of the non-blocking
 * one. Each thread that registers a socket gets one ThreadState with a hidden window and a map
 * from handle to object. WSAAsyncSelect posts events to that window, SocketWndProc finds the
 * object and DispatchEvent calls its handler, so the thread must run a message loop. CSocket
 * retries calls that would block and pumps messages in between. A socket must be used and closed
 * on the thread that registered it, since state is looked up by the current thread id.
 */
#include "classlib/socket.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <unordered_map>

#include "classlib/module.h"
#include "classlib/window.h"

namespace {

// Message numbers the sockets select with: one per socket, handed out in
// turn, so that a late notification for a reused handle value carries the
// number of the socket that was closed and is dropped.
constexpr UINT kFirstNotify = WM_USER + 0x100;
// The range runs from 0x500 to 0x7FFF, the end of the private window message range, so 31488
// numbers pass before one is reused.
constexpr UINT kLastNotify = 0x7FFF;
std::atomic<UINT> g_nextNotify{kFirstNotify};

UINT NextNotifyMessage() {
    for (;;) {
        UINT cur = g_nextNotify.load();
        UINT next = cur >= kLastNotify ? kFirstNotify : cur + 1;
        // The exchange fails if another thread took cur first, or spuriously, and the loop then
        // reads the counter again. After 0x7FFF has been handed out the counter goes back to
        // 0x500.
        if (g_nextNotify.compare_exchange_weak(cur, next)) return cur;
    }
}

// One per thread, created by EnsureState with the first socket and deleted by DropState once no
// socket needs it.
struct ThreadState {
    HWND wnd = nullptr;
    std::unordered_map<SOCKET, CAsyncSocket*> sockets;
    // Counts the handlers now running, nested ones included. Above zero the state must not be
    // deleted, because DeliverNotification further up the stack still uses it.
    int dispatchDepth = 0;
    CAsyncSocket* current = nullptr;   // socket whose notification is being handled
    // Together with current, tells Receive and Accept whether they were called from inside this
    // socket's own notification.
    long currentEvent = 0;
    std::deque<MSG> postponed;         // notifications held back by a blocking call
};

// Guards the map of states, which all threads share. A ThreadState itself is used without the lock
// because FindState hands it only to its own thread.
CRITICAL_SECTION& StateLock() {
    static CRITICAL_SECTION cs;
    static bool ready = [] { ::InitializeCriticalSection(&cs); return true; }();
    (void)ready;
    return cs;
}

std::map<DWORD, ThreadState*>& States() {
    static std::map<DWORD, ThreadState*> states;
    return states;
}

ThreadState* FindState() {
    ::EnterCriticalSection(&StateLock());
    auto it = States().find(::GetCurrentThreadId());
    ThreadState* st = it == States().end() ? nullptr : it->second;
    ::LeaveCriticalSection(&StateLock());
    return st;
}

// Must run on the thread that owns st, because the map entry is erased by the current thread id.
void DropState(ThreadState* st) {
    ::EnterCriticalSection(&StateLock());
    States().erase(::GetCurrentThreadId());
    ::LeaveCriticalSection(&StateLock());
    delete st;
}

std::wstring WindowClassName() {
    wchar_t name[64];
    // The module handle in the name keeps the window classes apart when several modules in one
    // process carry this code.
    _snwprintf(name, 63, L"KbSocketWindow_%p", static_cast<void*>(classlib::ModuleInstance()));
    name[63] = L'\0';
    return name;
}

bool g_classRegistered = false;

bool IsReadable(SOCKET h) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(h, &set);
    timeval zero{0, 0};
    // A zero timeout makes this a poll. Winsock ignores the first argument. A connection closed by
    // the peer also counts as readable, since recv would return at once.
    return ::select(0, &set, nullptr, nullptr, &zero) > 0;
}

void DestroyIfIdle(ThreadState* st) {
    // A handler may close the thread's last socket while DeliverNotification is still on the
    // stack. The depth check leaves the state alone then, and SocketWndProc calls again once the
    // handler has returned.
    if (!st || st->dispatchDepth > 0 || !st->sockets.empty()) return;
    if (st->wnd) ::DestroyWindow(st->wnd);
    DropState(st);
}

void DeliverNotification(ThreadState* st, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto it = st->sockets.find(static_cast<SOCKET>(wParam));
    if (it == st->sockets.end() || it->second->NotifyMessage() != msg) return;   // closed or unknown: drop
    CAsyncSocket* sock = it->second;
    long event = WSAGETSELECTEVENT(lParam);
    int error = WSAGETSELECTERROR(lParam);
    // A read notification can outlive the data it announced; reading then
    // would block a blocking socket, so such a notification is skipped. The
    // check costs a system call per notification: only the blocking class
    // pays it.
    if (event == FD_READ && error == 0 && sock->ReadsBlock() && !IsReadable(sock->m_hSocket)) return;
    // Dispatches one event; false when the handler deleted or closed the socket.
    auto dispatch = [&](long ev, int err) {
        CAsyncSocket* savedSock = st->current;
        long savedEvent = st->currentEvent;
        st->current = sock;
        st->currentEvent = ev;
        ++st->dispatchDepth;
        sock->DispatchEvent(ev, err);   // may delete the socket: looked up again below
        --st->dispatchDepth;
        st->current = savedSock;
        st->currentEvent = savedEvent;
        auto again = st->sockets.find(static_cast<SOCKET>(wParam));
        // The map is checked before sock is touched, since the handler may have deleted it. The
        // message number also catches an object that was detached and attached again with the same
        // handle.
        return again != st->sockets.end() && again->second == sock && sock->NotifyMessage() == msg;
    };
    // Read-ahead bytes come before the close, as the system's own would.
    if (event == FD_CLOSE) {
        // With 10 bytes buffered and a handler that reads 4 at a time, FD_READ is dispatched three
        // times, leaving 6, 2 and 0. A handler that reads nothing ends the loop, which would
        // otherwise never finish.
        while (sock->Buffered() > 0) {
            size_t before = sock->Buffered();
            if (!dispatch(FD_READ, 0)) return;
            if (sock->Buffered() == before) break;
        }
    }
    if (!dispatch(event, error)) return;
    // The handler left read-ahead bytes unread: the system will not announce
    // them (it holds none), so the layer does.
    if (event == FD_READ && sock->Buffered() > 0) ::PostMessageW(st->wnd, msg, wParam, WSAMAKESELECTREPLY(FD_READ, 0));
}

LRESULT CALLBACK SocketWndProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= kFirstNotify && msg <= kLastNotify) {
        ThreadState* st = FindState();
        if (st && st->wnd == wnd) {
            DeliverNotification(st, msg, wParam, lParam);
            // Picks up the cleanup that was held off while a handler ran. st may be deleted here
            // and must not be used afterwards.
            if (st->dispatchDepth == 0 && st->sockets.empty()) DestroyIfIdle(st);
        }
        return 0;
    }
    return ::DefWindowProcW(wnd, msg, wParam, lParam);
}

// Returns the thread's state with a live window, creating what is lacking. The window comes first,
// so a failure returns null and leaves no new state behind. A state whose window was destroyed by
// SocketLayerShutdown keeps its socket map and gets a new window.
ThreadState* EnsureState() {
    ThreadState* st = FindState();
    if (st && st->wnd) return st;
    HINSTANCE inst = classlib::ModuleInstance();
    std::wstring cls = WindowClassName();
    if (!g_classRegistered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = SocketWndProc;
        wc.hInstance = inst;
        wc.lpszClassName = cls.c_str();
        g_classRegistered = classlib::AfxRegisterClass(&wc);
    }
    // A message-only window is never shown and receives no broadcasts, only what is posted or sent
    // to it directly.
    HWND wnd = ::CreateWindowExW(0, cls.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    if (!wnd) return nullptr;
    if (!st) {
        st = new ThreadState;
        ::EnterCriticalSection(&StateLock());
        States()[::GetCurrentThreadId()] = st;
        ::LeaveCriticalSection(&StateLock());
    }
    st->wnd = wnd;
    return st;
}

}  // namespace

namespace classlib {

// Fills an IPv4 address from an empty host (any address), dotted text or a name, in that order.
// The name lookup blocks the calling thread until it is answered.
bool ResolveIPv4(const wchar_t* host, UINT port, sockaddr_in* out) {
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<u_short>(port));
    if (!host || !*host) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    char narrow[256];
    int n = ::WideCharToMultiByte(CP_ACP, 0, host, -1, narrow, sizeof(narrow), nullptr, nullptr);
    if (n <= 0) return false;
    unsigned long a = ::inet_addr(narrow);
    // inet_addr returns INADDR_NONE both for text it cannot parse and for the broadcast address,
    // so the broadcast text is compared separately.
    if (a != INADDR_NONE || strcmp(narrow, "255.255.255.255") == 0) {
        out->sin_addr.s_addr = a;
        return true;
    }
    hostent* he = ::gethostbyname(narrow);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list[0]) return false;
    // Only the first address of the host is used.
    memcpy(&out->sin_addr, he->h_addr_list[0], sizeof(out->sin_addr));
    return true;
}

void AddressText(const sockaddr_in& addr, CString& text, UINT& port) {
    // The address is stored in network order, so its bytes in memory are already in the order of
    // the dotted form. Only the port needs swapping.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&addr.sin_addr);
    text.Format(L"%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    port = ntohs(addr.sin_port);
}

size_t ThreadSocketCount() {
    ThreadState* st = FindState();
    return st ? st->sockets.size() : 0;
}

HWND ThreadSocketWindow() {
    ThreadState* st = FindState();
    return st ? st->wnd : nullptr;
}

// Works on the calling thread's state only. The window has to go before the class, because a class
// with live windows cannot be unregistered.
void SocketLayerShutdown() {
    ThreadState* st = FindState();
    if (st) {
        if (st->wnd) ::DestroyWindow(st->wnd);
        st->wnd = nullptr;
        // With sockets still registered the state stays, so that their later Close can find the
        // map and remove them.
        if (st->sockets.empty()) DropState(st);
    }
    if (g_classRegistered) {
        ::UnregisterClassW(WindowClassName().c_str(), classlib::ModuleInstance());
        g_classRegistered = false;
    }
}

BOOL SocketLibraryMain(HINSTANCE instance, DWORD reason, LPVOID reserved, const wchar_t* libraryName) {
    // Passed as the unload callback, so the window and class go before WSACleanup.
    LibraryFrame frame{libraryName, SocketLayerShutdown};
    return LibraryMain(instance, reason, reserved, frame);
}

}  // namespace classlib

// ---------------------------------------------------------------- CAsyncSocket

CAsyncSocket::~CAsyncSocket() {
    // Closing also takes the object out of the thread's map, so no later notification reaches a
    // deleted object.
    if (m_hSocket != INVALID_SOCKET) CAsyncSocket::Close();
}

// Ties the handle to this object and to the thread's window. A fresh message number on each
// registration makes messages queued for an earlier use of the same handle value fail the check in
// DeliverNotification. Nothing is announced until AsyncSelect follows.
bool CAsyncSocket::Register(SOCKET h) {
    ThreadState* st = EnsureState();
    if (!st) return false;
    m_hSocket = h;
    // -1 means the socket type has not been asked yet; ReadsStream fills it in on first need.
    m_streamKind = -1;
    m_wnd = st->wnd;
    m_notifyMsg = NextNotifyMessage();
    st->sockets[h] = this;
    return true;
}

// Needs m_hSocket still set, since that is the map key. It may also destroy the thread's window
// and state if this was the last socket.
void CAsyncSocket::Unregister() {
    ThreadState* st = FindState();
    if (!st) return;
    auto it = st->sockets.find(m_hSocket);
    // The pointer check keeps an object from removing another one that is registered under the
    // same handle value.
    if (it != st->sockets.end() && it->second == this) st->sockets.erase(it);
    DestroyIfIdle(st);
}

BOOL CAsyncSocket::Socket(int type, long events, int protocol, int family) {
    SOCKET h = ::socket(family, type, protocol);
    if (h == INVALID_SOCKET) return FALSE;
    if (!Register(h)) {
        ::closesocket(h);
        ::WSASetLastError(WSAENOBUFS);
        return FALSE;
    }
    if (!AsyncSelect(events)) {
        // Close makes further system calls that can overwrite the last error, so the cause is
        // saved and put back for the caller.
        int err = ::WSAGetLastError();
        Close();
        ::WSASetLastError(err);
        return FALSE;
    }
    return TRUE;
}

// Opens and binds in one step. If binding fails the new socket is closed again, so the object ends
// up without a handle and the last error tells why.
BOOL CAsyncSocket::Create(UINT port, int type, long events, const wchar_t* addr) {
    if (!Socket(type, events)) return FALSE;
    if (!Bind(port, addr)) {
        int err = ::WSAGetLastError();
        Close();
        ::WSASetLastError(err);
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::Bind(UINT port, const wchar_t* addr) {
    sockaddr_in sa;
    if (!classlib::ResolveIPv4(addr, port, &sa)) {
        ::WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    return ::bind(m_hSocket, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
}

// On failure the object lets go of the handle without closing it, so the caller still owns it.
// Accept relies on this and closes the handle itself.
BOOL CAsyncSocket::Attach(SOCKET h, long events) {
    if (h == INVALID_SOCKET) return FALSE;
    if (!Register(h)) return FALSE;
    if (!AsyncSelect(events)) {
        Unregister();
        m_hSocket = INVALID_SOCKET;
        return FALSE;
    }
    return TRUE;
}

SOCKET CAsyncSocket::Detach() {
    m_readAhead.clear();   // bytes already read leave with the object, never with the handle
    m_readPos = 0;
    SOCKET h = m_hSocket;
    // Selecting no events stops further notifications. Those already queued are dropped because
    // the handle leaves the map.
    if (h != INVALID_SOCKET) {
        ::WSAAsyncSelect(h, m_wnd, 0, 0);
        Unregister();
    }
    m_hSocket = INVALID_SOCKET;
    return h;
}

// Replaces the earlier event set and also switches the socket to non-blocking mode, as
// WSAAsyncSelect does. m_events is kept so that Accept can hand the same set to new connections.
BOOL CAsyncSocket::AsyncSelect(long events) {
    m_events = events;
    return ::WSAAsyncSelect(m_hSocket, m_wnd, m_notifyMsg, events) == 0;
}

BOOL CAsyncSocket::Listen(int backlog) { return ::listen(m_hSocket, backlog) == 0; }

BOOL CAsyncSocket::Accept(CAsyncSocket& connected, sockaddr* addr, int* addrLen) {
    SOCKET h = ::accept(m_hSocket, addr, addrLen);
    if (h == INVALID_SOCKET) return FALSE;
    // An accepted socket inherits the listener's event selection, so Attach must select again with
    // the new object's own message number. A listener with no events set gives the connection all
    // of them.
    if (!connected.Attach(h, m_events ? m_events : kAllSocketEvents)) {
        ::closesocket(h);
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::Connect(const wchar_t* host, UINT port) {
    sockaddr_in sa;
    // An empty host is refused here because ResolveIPv4 would turn it into the any address.
    if (!host || !*host || !classlib::ResolveIPv4(host, port, &sa)) {
        ::WSASetLastError(WSAEINVAL);
        return FALSE;
    }
    return ConnectAddr(reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

// On a non-blocking socket FALSE with WSAEWOULDBLOCK means the connection is under way; the
// outcome arrives through OnConnect.
BOOL CAsyncSocket::ConnectAddr(const sockaddr* addr, int len) { return ::connect(m_hSocket, addr, len) == 0; }

void CAsyncSocket::Close() {
    m_readAhead.clear();
    m_readPos = 0;
    if (m_hSocket == INVALID_SOCKET) return;
    SOCKET h = m_hSocket;
    // The order matters: Unregister looks the handle up, so it comes before the reset, and the
    // system handle is closed last, so that its value cannot be reused while the map still holds
    // it.
    Unregister();
    m_hSocket = INVALID_SOCKET;
    ::closesocket(h);
}

namespace {
// One system read of the non-blocking class takes up to this much.
constexpr int kReadAheadBytes = 16 * 1024;
}  // namespace

// Read-ahead suits only streams, where message boundaries do not exist. The answer is cached for
// the registration, and a failed query counts as no stream, which leads to a plain recv.
bool CAsyncSocket::ReadsStream() {
    if (m_streamKind < 0) {
        int type = 0;
        int size = sizeof type;
        const bool known = ::getsockopt(m_hSocket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
        m_streamKind = known && type == SOCK_STREAM ? 1 : 0;
    }
    return m_streamKind == 1;
}

// Small plain reads on a non-blocking stream are served from a buffer filled by one larger system
// read. Other reads go straight to recv, unless bytes are already buffered: those are older than
// what the system holds and must be handed out first, whatever the flags.
int CAsyncSocket::Receive(void* buf, int len, int flags) {
    if (ReadsBlock() || flags != 0 || len <= 0 || !ReadsStream()) {
        if (Buffered() == 0 || len <= 0) return ::recv(m_hSocket, static_cast<char*>(buf), len, flags);
    }
    if (Buffered() == 0) {
        // A large read goes straight to the caller's buffer.
        if (len >= kReadAheadBytes) return ::recv(m_hSocket, static_cast<char*>(buf), len, flags);
        m_readAhead.resize(kReadAheadBytes);
        m_readPos = 0;
        int n = ::recv(m_hSocket, &m_readAhead[0], kReadAheadBytes, 0);
        // Shrinks the buffer to what arrived. After a close or an error it becomes empty, so
        // Buffered does not count stale bytes.
        m_readAhead.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (n <= 0) return n;   // the system's answer as it is: closed, would block, failed
    }
    // If 1000 bytes arrived and the caller asks for 400, it gets 400 and 600 stay; the next such
    // call leaves 200. A request for more than is buffered returns just what is there, without
    // another system read.
    size_t take = Buffered() < static_cast<size_t>(len) ? Buffered() : static_cast<size_t>(len);
    memcpy(buf, m_readAhead.data() + m_readPos, take);
    // A peek copies the bytes but leaves the position, so the next read sees them again.
    if (!(flags & MSG_PEEK)) m_readPos += take;
    if (Buffered() == 0) {
        m_readAhead.clear();
        m_readPos = 0;
    } else {
        // Outside a notification of this socket nothing would announce the
        // rest: announce it now.
        ThreadState* st = FindState();
        // Inside this socket's own FD_READ, DeliverNotification posts for the remainder after the
        // handler returns, so posting here too would announce it twice.
        if (st && st->wnd && !(st->current == this && st->currentEvent == FD_READ) && m_notifyMsg)
            ::PostMessageW(st->wnd, m_notifyMsg, m_hSocket, WSAMAKESELECTREPLY(FD_READ, 0));
    }
    return static_cast<int>(take);
}

int CAsyncSocket::Send(const void* buf, int len, int flags) {
    return ::send(m_hSocket, static_cast<const char*>(buf), len, flags);
}

int CAsyncSocket::ReceiveFrom(void* buf, int len, CString& addr, UINT& port, int flags) {
    sockaddr_in sa{};
    int salen = sizeof(sa);
    int n = ::recvfrom(m_hSocket, static_cast<char*>(buf), len, flags, reinterpret_cast<sockaddr*>(&sa), &salen);
    // With WSAEMSGSIZE the datagram was cut to fit the buffer, but the sender's address has been
    // filled in.
    if (n != SOCKET_ERROR || ::WSAGetLastError() == WSAEMSGSIZE) classlib::AddressText(sa, addr, port);
    return n;
}

int CAsyncSocket::SendTo(const void* buf, int len, UINT port, const wchar_t* host, int flags) {
    sockaddr_in sa;
    if (!classlib::ResolveIPv4(host, port, &sa)) {
        ::WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    // ResolveIPv4 gives the any address for an empty host, which is no destination, so it becomes
    // broadcast. The socket needs SO_BROADCAST set for such a send to succeed.
    if (!host || !*host) sa.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return ::sendto(m_hSocket, static_cast<const char*>(buf), len, flags, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
}

BOOL CAsyncSocket::GetPeerName(CString& addr, UINT& port) {
    sockaddr_in sa{};
    int len = sizeof(sa);
    if (::getpeername(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return FALSE;
    classlib::AddressText(sa, addr, port);
    return TRUE;
}

BOOL CAsyncSocket::GetSockName(CString& addr, UINT& port) {
    sockaddr_in sa{};
    int len = sizeof(sa);
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return FALSE;
    classlib::AddressText(sa, addr, port);
    return TRUE;
}

BOOL CAsyncSocket::SetSockOpt(int option, const void* value, int len, int level) {
    return ::setsockopt(m_hSocket, level, option, static_cast<const char*>(value), len) == 0;
}

BOOL CAsyncSocket::GetSockOpt(int option, void* value, int* len, int level) {
    return ::getsockopt(m_hSocket, level, option, static_cast<char*>(value), len) == 0;
}

BOOL CAsyncSocket::ShutDown(int how) { return ::shutdown(m_hSocket, how) == 0; }

BOOL CAsyncSocket::IOCtl(long command, u_long* arg) { return ::ioctlsocket(m_hSocket, command, arg) == 0; }

// The handlers do nothing by default, so a derived class overrides just the events it cares about.
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}

// Each notification carries a single event, so one case runs per call. An event outside the list
// is ignored.
void CAsyncSocket::DispatchEvent(long event, int errorCode) {
    switch (event) {
        case FD_READ: OnReceive(errorCode); break;
        case FD_WRITE: OnSend(errorCode); break;
        case FD_OOB: OnOutOfBandData(errorCode); break;
        case FD_ACCEPT: OnAccept(errorCode); break;
        case FD_CONNECT: OnConnect(errorCode); break;
        case FD_CLOSE: OnClose(errorCode); break;
        default: break;
    }
}

// --------------------------------------------------------------------- CSocket

CSocket::~CSocket() {
    // Close leaves INVALID_SOCKET behind, so the base destructor that follows finds nothing to do.
    if (m_hSocket != INVALID_SOCKET) CAsyncSocket::Close();
}

// Runs the thread's messages until this socket gets the event. True means try the call again,
// because the event came, the peer closed or about two seconds passed. False means give up: there
// is no thread window, the program is quitting, the wait was cancelled, or a message handler
// closed or replaced the socket.
bool CSocket::PumpUntil(long event, int* errorCode) {
    if (errorCode) *errorCode = 0;
    ThreadState* st = FindState();
    if (!st || !st->wnd) return false;
    m_blocking = true;
    // Cleared at the start of each wait, so a cancel counts only while a wait is running.
    m_cancel = false;
    bool got = false;
    bool ok = true;
    const UINT myMsg = NotifyMessage();
    // Copied so that a change of m_hSocket by a dispatched message can be noticed.
    const SOCKET myHandle = m_hSocket;
    HWND sockWnd = st->wnd;
    std::deque<MSG> held;
    // The wait ends with the socket's notification, or after a short while so
    // that the caller retries the call (a notification may have been merged).
    DWORD start = ::GetTickCount();
    while (!got && ok) {
        MSG msg;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The quit message is posted again because the outer message loop must see it too.
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                ok = false;
                break;
            }
            // Socket notifications are set aside, not dispatched, so socket handlers do not run in
            // the middle of a blocking call. Other window messages are dispatched as usual, so the
            // program's own code can run here and may close this very socket.
            if (msg.hwnd == sockWnd && msg.message >= kFirstNotify && msg.message <= kLastNotify) {
                long ev = WSAGETSELECTEVENT(msg.lParam);
                // A close ends the wait as well, since the awaited event may never come after it.
                // The awaited notification itself is used up here, so its handler is not called
                // for it.
                if (msg.message == myMsg && static_cast<SOCKET>(msg.wParam) == myHandle && (ev == event || ev == FD_CLOSE)) {
                    if (errorCode) *errorCode = WSAGETSELECTERROR(msg.lParam);
                    if (ev == FD_CLOSE) held.push_back(msg);   // OnClose still follows, after the call
                    got = true;
                } else {
                    held.push_back(msg);
                }
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            if (m_cancel || m_hSocket != myHandle) ok = false;
            continue;
        }
        // Checked only when the queue is empty. The unsigned subtraction stays right when the tick
        // count wraps to zero.
        if (::GetTickCount() - start >= 2000) break;   // retry the call
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    m_blocking = false;
    // Deliver the held-back notifications of the other sockets, in order.
    for (const MSG& m : held) ::PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
    return ok;
}

BOOL CSocket::Accept(CAsyncSocket& connected, sockaddr* addr, int* addrLen) {
    for (;;) {
        if (CAsyncSocket::Accept(connected, addr, addrLen)) return TRUE;
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
        // Inside this listener's own accept notification the connection is
        // gone already; waiting would hold every session up until the next.
        ThreadState* st = FindState();
        if (st && st->current == this && st->currentEvent == FD_ACCEPT) return FALSE;
        // A true result only means that trying again is worthwhile, so the loop goes back to the
        // base Accept.
        if (!PumpUntil(FD_ACCEPT)) {
            ::WSASetLastError(WSAEINTR);
            return FALSE;
        }
    }
}

// Starts the connection and waits for its outcome. A wait that merely timed out leaves err at 0,
// so the select below decides whether the connection is settled or another wait is needed.
BOOL CSocket::ConnectAddr(const sockaddr* addr, int len) {
    if (CAsyncSocket::ConnectAddr(addr, len)) return TRUE;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return FALSE;
    for (;;) {
        int err = 0;
        if (!PumpUntil(FD_CONNECT, &err)) {
            ::WSASetLastError(WSAEINTR);
            return FALSE;
        }
        if (err != 0) {
            ::WSASetLastError(err);
            return FALSE;
        }
        // Connected once the socket is writable without error.
        fd_set wr, ex;
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(m_hSocket, &wr);
        FD_SET(m_hSocket, &ex);
        timeval zero{0, 0};
        // Polls without waiting. Winsock reports success in the write set and failure in the
        // except set; with neither set the attempt is still pending and the loop waits again.
        if (::select(0, nullptr, &wr, &ex, &zero) > 0) {
            if (FD_ISSET(m_hSocket, &ex)) {
                // SO_ERROR holds the reason for the failure. If it reads 0, a refused connection
                // is reported, so the caller does not see a failure with no error.
                int soerr = 0, n = sizeof(soerr);
                ::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &n);
                ::WSASetLastError(soerr ? soerr : WSAECONNREFUSED);
                return FALSE;
            }
            return TRUE;
        }
    }
}

// Waits only until something arrives, so it may return fewer than len bytes, and 0 once the peer
// has closed. Callers that need an exact count must loop.
int CSocket::Receive(void* buf, int len, int flags) {
    for (;;) {
        int n = CAsyncSocket::Receive(buf, len, flags);
        if (n != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) return n;
        if (!PumpUntil(FD_READ)) {
            ::WSASetLastError(WSAEINTR);
            return SOCKET_ERROR;
        }
    }
}

// Unlike Receive, goes on until all len bytes are taken. If the system accepts 6000 of 10000, the
// next call starts at offset 6000 with 4000 left.
int CSocket::Send(const void* buf, int len, int flags) {
    const char* p = static_cast<const char*>(buf);
    int sent = 0;
    while (sent < len) {
        int n = CAsyncSocket::Send(p + sent, len - sent, flags);
        if (n == SOCKET_ERROR) {
            // Earlier rounds may already have sent part of the data, so SOCKET_ERROR does not mean
            // that nothing went out.
            if (::WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
            if (!PumpUntil(FD_WRITE)) {
                ::WSASetLastError(WSAEINTR);
                return SOCKET_ERROR;
            }
            continue;
        }
        sent += n;
    }
    return sent;
}

int CSocket::ReceiveFrom(void* buf, int len, CString& addr, UINT& port, int flags) {
    for (;;) {
        int n = CAsyncSocket::ReceiveFrom(buf, len, addr, port, flags);
        // Errors other than WSAEWOULDBLOCK go back at once, including WSAEMSGSIZE for a datagram
        // larger than the buffer.
        if (n != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) return n;
        if (!PumpUntil(FD_READ)) {
            ::WSASetLastError(WSAEINTR);
            return SOCKET_ERROR;
        }
    }
}

// A datagram is sent whole or not at all, so each retry passes the full buffer again, with no
// offset as in Send. The host is also resolved anew on each try.
int CSocket::SendTo(const void* buf, int len, UINT port, const wchar_t* host, int flags) {
    for (;;) {
        int n = CAsyncSocket::SendTo(buf, len, port, host, flags);
        if (n != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) return n;
        if (!PumpUntil(FD_WRITE)) {
            ::WSASetLastError(WSAEINTR);
            return SOCKET_ERROR;
        }
    }
}
