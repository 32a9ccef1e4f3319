// Sockets of our class-library layer.
//
// CAsyncSocket: a non-blocking socket whose network events arrive as calls
// of its On* operations, through WSAAsyncSelect on a hidden message-only
// window that the layer keeps per thread. The notifications therefore run on
// the thread that created the socket, which must pump messages.
//
// CSocket: the same socket with blocking calls. Where the system would block
// (WSAEWOULDBLOCK) it waits for the socket's own notification while still
// serving the thread's other messages; notifications of other sockets that
// come in meanwhile are postponed and delivered after the call returns.
//
// Notifications for a handle that was closed, or that the layer does not
// know, are dropped: the system may still deliver one after closesocket, and
// a handle value can be reused by a newer socket. Every socket selects with
// its own message number, so a late notification of an old handle never
// reaches the new socket that got the same value.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>

#include "classlib/cstring.h"

constexpr long kAllSocketEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

class CAsyncSocket {
public:
    CAsyncSocket() = default;
    virtual ~CAsyncSocket();
    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    SOCKET m_hSocket = INVALID_SOCKET;

    // socket + asynchronous selection + bind. addr: dotted address or host
    // name; NULL binds to every address.
    BOOL Create(UINT port = 0, int type = SOCK_STREAM, long events = kAllSocketEvents, const wchar_t* addr = nullptr);
    BOOL Socket(int type = SOCK_STREAM, long events = kAllSocketEvents, int protocol = 0, int family = AF_INET);
    BOOL Bind(UINT port, const wchar_t* addr = nullptr);
    BOOL Attach(SOCKET h, long events = kAllSocketEvents);
    SOCKET Detach();
    BOOL AsyncSelect(long events = kAllSocketEvents);

    BOOL Listen(int backlog = 5);
    virtual BOOL Accept(CAsyncSocket& connected, sockaddr* addr = nullptr, int* addrLen = nullptr);
    // Resolves the host (dotted or by name) and starts connecting. A socket
    // that is not blocking answers FALSE with WSAEWOULDBLOCK while pending.
    BOOL Connect(const wchar_t* host, UINT port);
    virtual BOOL ConnectAddr(const sockaddr* addr, int len);

    virtual void Close();
    virtual int Receive(void* buf, int len, int flags = 0);
    virtual int Send(const void* buf, int len, int flags = 0);
    virtual int ReceiveFrom(void* buf, int len, CString& addr, UINT& port, int flags = 0);
    virtual int SendTo(const void* buf, int len, UINT port, const wchar_t* host = nullptr, int flags = 0);

    BOOL GetPeerName(CString& addr, UINT& port);
    BOOL GetSockName(CString& addr, UINT& port);
    BOOL SetSockOpt(int option, const void* value, int len, int level = SOL_SOCKET);
    BOOL GetSockOpt(int option, void* value, int* len, int level = SOL_SOCKET);
    BOOL ShutDown(int how = SD_SEND);
    BOOL IOCtl(long command, u_long* arg);

    static int GetLastError() { return ::WSAGetLastError(); }

    // Notifications; the defaults do nothing.
    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnOutOfBandData(int errorCode);
    virtual void OnAccept(int errorCode);
    virtual void OnConnect(int errorCode);
    virtual void OnClose(int errorCode);

    // For the layer: the message number this socket selects with.
    UINT NotifyMessage() const { return m_notifyMsg; }
    // True for the blocking class, whose reads wait for data: a read
    // notification that outlived its data is then skipped. A socket of this
    // class answers would-block instead, so it needs no check.
    virtual bool ReadsBlock() const { return false; }
    // Calls the operation for one network event (the dispatcher's work).
    void DispatchEvent(long event, int errorCode);
    // Bytes read from the system but not yet handed out by Receive.
    size_t Buffered() const { return m_readAhead.size() - m_readPos; }

protected:
    // Registers the handle with this thread's socket window.
    bool Register(SOCKET h);
    void Unregister();
    long m_events = 0;

private:
    UINT m_notifyMsg = 0;
    HWND m_wnd = nullptr;
    // Read-ahead of the non-blocking class: one system read serves the
    // several small reads a notification's handler makes (a length field,
    // then its payload). Bytes left at the end of a notification get a read
    // notification of their own, as the system gives one for bytes it holds.
    std::string m_readAhead;
    size_t m_readPos = 0;
    // Only a stream is read ahead: a datagram read in pieces would hand its
    // tail out as a datagram of its own. -1: not asked yet for this handle.
    int m_streamKind = -1;
    bool ReadsStream();
};

class CSocket : public CAsyncSocket {
public:
    CSocket() = default;
    ~CSocket() override;

    BOOL Accept(CAsyncSocket& connected, sockaddr* addr = nullptr, int* addrLen = nullptr) override;
    BOOL ConnectAddr(const sockaddr* addr, int len) override;
    int Receive(void* buf, int len, int flags = 0) override;
    int Send(const void* buf, int len, int flags = 0) override;
    int ReceiveFrom(void* buf, int len, CString& addr, UINT& port, int flags = 0) override;
    int SendTo(const void* buf, int len, UINT port, const wchar_t* host = nullptr, int flags = 0) override;

    bool IsBlocking() const { return m_blocking; }
    bool ReadsBlock() const override { return true; }
    // Stops a wait in progress (from a message handler during the wait).
    void CancelBlockingCall() { m_cancel = true; }

private:
    // Waits for the event (or FD_CLOSE) on this socket while serving the
    // thread's messages, or until a retry is due; false when the wait was
    // cancelled, the socket was closed or the thread is quitting.
    // *errorCode: the error the notification carried (0 when none came).
    bool PumpUntil(long event, int* errorCode = nullptr);
    bool m_blocking = false;
    bool m_cancel = false;
};

namespace classlib {

// Fills a socket address from a dotted address or a host name (NULL or empty
// gives INADDR_ANY). False when the name cannot be resolved.
bool ResolveIPv4(const wchar_t* host, UINT port, sockaddr_in* out);

// Dotted address and port of a socket address.
void AddressText(const sockaddr_in& addr, CString& text, UINT& port);

// Number of sockets the calling thread has registered with its socket window.
size_t ThreadSocketCount();

// The calling thread's socket window (NULL when it has none).
HWND ThreadSocketWindow();

// Tears the layer down at library unload: the calling thread's socket window
// goes, and the window class is unregistered.
void SocketLayerShutdown();

// A socket library's DllMain work. At attach: start Windows Sockets; when that
// fails, tell the user (caption: the library's name) and refuse the load.
// At detach by FreeLibrary (reserved NULL): the layer and Windows Sockets go;
// at process exit nothing is torn down.
BOOL SocketLibraryMain(HINSTANCE instance, DWORD reason, LPVOID reserved, const wchar_t* libraryName);

}  // namespace classlib
