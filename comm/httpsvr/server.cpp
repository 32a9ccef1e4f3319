// The listening socket with its session list, and the control object that
// owns the data map, the logger and the events to the host.
#include <cwchar>

#include "httpsvr.h"
#include "cslock.h"
#include "loglevel.h"
#include "datakey.h"
#include "received.h"
#include "textconv.h"

using kb::kLevelDebug;
using kb::kLevelError;
using kb::kLevelInfo;

namespace {

// The entries are matched to the members of StoreLines by position, so their order must follow
// that struct. Each format must also keep its placeholder, because StorePayload supplies the
// arguments.
const kb::StoreLines kStoreLines = {
    L"HandleRecvDataEvent> Can't Create DataKey, RetVal = %d",
    L"HandleRecvDataEvent> Data Key = %s",
    L"HandleRecvDataEvent> Can't Create CKTcpCommData Object",
    L"HandleRecvDataEvent> Create CKTcpCommData Object",
    L"HandleRecvDataEvent> Can't Set Data To CKTcpCommData Object, RetVal = %d",
    kb::kLevelDebug,
    L"HandleRecvDataEvent> Set Data To CKTcpCommData Object",
    L"HandleRecvDataEvent> Add CKTcpCommData Object To TranMap",
};

// Port 0 is refused here, as are 65536 and negative numbers. StartServerSocket gives 0 a meaning
// of its own and tests for it before calling this.
bool PortInRange(int port) { return port > 0 && port <= 65535; }

}  // namespace

// ------------------------------------------------------------ CKTcpSvrSocket

CKTcpSvrSocket::CKTcpSvrSocket() { ::InitializeCriticalSection(&m_csClientSocketList); }

// Closes the listener and deletes the sessions without telling the host. StopServerSocket and the
// session destructors write log lines, so m_pMyLog must be set and still alive at this point, and
// the critical section must outlast the call.
CKTcpSvrSocket::~CKTcpSvrSocket() {
    StopServerSocket(1, 0);
    ::DeleteCriticalSection(&m_csClientSocketList);
}

// Frees a session that was closed more than 5 seconds ago. CloseSession leaves the object in the
// list because it is called from the session's own handlers, which go on using the object after it
// returns; the deletion is left to this later pass.
void CKTcpSvrSocket::ClearClosedSocket() {
    kb::CsLock lock(m_csClientSocketList);
    const DWORD now = ::GetTickCount();
    for (auto it = m_ClientSocketList.begin(); it != m_ClientSocketList.end(); ++it) {
        CKTcpCltSocket* s = *it;
        // The unsigned subtraction stays right when the tick counter wraps: closed at 0xFFFFF000
        // and now at 0x00001000 gives 0x2000, or 8192 ms, which is over 5000. A session closed 3
        // seconds ago is kept.
        if (s->IsOpen() || now - s->m_dwCloseTick <= 5000) continue;
        m_pMyLog->Log(kLevelDebug, L"ClearClosedSocket> Find Closed Client Socket, Remote(%s:%d) Local(%s:%d)",
                      s->m_strRemoteIpAddr.GetString(), static_cast<int>(s->m_nRemotePortNo),
                      s->m_strLocalIpAddr.GetString(), static_cast<int>(s->m_nLocalPortNo));
        delete s;
        // The erase invalidates the loop's iterator, so the loop must not continue with it after
        // this.
        m_ClientSocketList.erase(it);
        break;   // one per accepted connection
    }
}

// Takes one pending connection: clears an old closed session, accepts into a new object, fills in
// its addresses, puts it in the list and then tells the host. A failure before the list insertion
// leaves the list without the new session and raises no event.
void CKTcpSvrSocket::OnAccept(int nErrorCode) {
    if (nErrorCode != 0) {
        m_pMyLog->Log(kLevelInfo, L"OnAccept> OnAccept() Function is Called, nErrorCode = %d", nErrorCode);
        m_pMyLog->LogLastErrorText();
        return;
    }
    ClearClosedSocket();
    auto* session = new (std::nothrow) CKTcpCltSocket(m_pMyLog);
    if (!session) return;
    if (!Accept(*session)) {
        m_pMyLog->Log(kLevelInfo, L"OnAccept> Accept() Fail, ErrCode = %d", GetLastError());
        m_pMyLog->LogLastErrorText();
        // The session has no socket yet, so its destructor closes nothing and sends no event.
        delete session;
        return;
    }
    // The control is set before the session can receive anything: Deliver, CloseSession and
    // SendRawData reach the host events and the send timeout through it.
    session->m_pControl = m_pControl;
    session->m_nConnectedFlag = 1;
    session->GetPeerName(session->m_strRemoteIpAddr, session->m_nRemotePortNo);
    session->GetSockName(session->m_strLocalIpAddr, session->m_nLocalPortNo);
    m_pMyLog->Log(kLevelInfo, L"OnAccept> Accept() Success, Remote(%s:%d) Local(%s:%d)",
                  session->m_strRemoteIpAddr.GetString(), static_cast<int>(session->m_nRemotePortNo),
                  session->m_strLocalIpAddr.GetString(), static_cast<int>(session->m_nLocalPortNo));
    {
        // The session enters the list before the connected event goes out. The count in that event
        // then includes it, and the host can already find it by the key it is given. The lock is
        // released before the event is raised.
        kb::CsLock lock(m_csClientSocketList);
        m_ClientSocketList.push_back(session);
    }
    if (m_pControl)
        m_pControl->HandleSessionConnectedEvent(session->m_strRemoteIpAddr, static_cast<int>(session->m_nRemotePortNo),
                                                session->Key());
    CSocket::OnAccept(nErrorCode);
}

// Walks the list for the session whose object address equals the key. A closed session is still
// found until it is deleted, so a result does not mean that the connection is open; callers rely
// on the session's own state for that.
CKTcpCltSocket* CKTcpSvrSocket::GetTcpCltSocketByKey(long long key) {
    {
        kb::CsLock lock(m_csClientSocketList);
        for (CKTcpCltSocket* s : m_ClientSocketList) {
            if (s->Key() != key) continue;
            m_pMyLog->Log(kLevelDebug, L"GetTcpCltSocketByKey> Find Client Socket, IP = %s, Port = %d",
                          s->m_strRemoteIpAddr.GetString(), static_cast<int>(s->m_nRemotePortNo));
            return s;
        }
    }
    m_pMyLog->Log(kLevelError, L"GetTcpCltSocketByKey> Can't Find Client Socket, nSocketKey = %I64u", key);
    return nullptr;
}

// Both the remote address text and the port must match, since several connections from one machine
// differ by port alone. A null address skips the search and is logged as an empty string, with the
// same null result as a failed lookup.
CKTcpCltSocket* CKTcpSvrSocket::GetTcpCltSocket(const wchar_t* addr, int port) {
    const wchar_t* a = addr ? addr : L"";
    if (addr) {
        kb::CsLock lock(m_csClientSocketList);
        for (CKTcpCltSocket* s : m_ClientSocketList) {
            if (s->m_strRemoteIpAddr != CString(a) || static_cast<int>(s->m_nRemotePortNo) != port) continue;
            m_pMyLog->Log(kLevelDebug, L"GetTcpCltSocket> Find Client Socket, IP = %s, Port = %d",
                          s->m_strRemoteIpAddr.GetString(), static_cast<int>(s->m_nRemotePortNo));
            return s;
        }
    }
    m_pMyLog->Log(kLevelError, L"GetTcpCltSocket> Can't Find Client Socket, IP = %s, Port = %d", a, port);
    return nullptr;
}

// Closed sessions wait in the list for ClearClosedSocket, so the list's size would be too high:
// with three entries of which one is closed, this returns 2.
int CKTcpSvrSocket::OpenSessionCount() {
    kb::CsLock lock(m_csClientSocketList);
    int n = 0;
    for (CKTcpCltSocket* s : m_ClientSocketList)
        if (s->IsOpen()) ++n;
    return n;
}

// Closes the listening socket, and with nCloseSessions equal to 1 also closes and deletes the
// sessions. With another value the accepted connections carry on and stay in the list. The
// listener object itself remains, so StartServerSocket can create its socket again.
int CKTcpSvrSocket::StopServerSocket(short nCloseSessions, short nFireEvent) {
    m_pMyLog->Log(kLevelError, L"StopServerSocket> Call Close, m_nBindPortNo = %d", m_nBindPortNo);
    Close();
    if (nCloseSessions != 1) return 0;
    // The lock is held while CloseSession raises its event, and filling that event leads back
    // through GetSessionCount to OpenSessionCount, which takes the same lock. This works because a
    // Windows critical section can be entered again by the thread that owns it.
    kb::CsLock lock(m_csClientSocketList);
    while (!m_ClientSocketList.empty()) {
        // The session is closed while still in the list, but its socket is already invalid when
        // the event is filled, so it does not count itself. Stopping three open sessions reports
        // 2, 1 and 0.
        CKTcpCltSocket* s = m_ClientSocketList.front();
        s->CloseSession(nFireEvent);   // its event counts the sessions still open
        m_ClientSocketList.pop_front();
        delete s;
    }
    return 0;
}

// -------------------------------------------------------------- CKelmoHttpSvr

CKelmoHttpSvr::CKelmoHttpSvr(const wchar_t* pCtrlName, HWND hWnd) : m_hHostWnd(hWnd) {
    m_strCtrlName.Format(L"%s", pCtrlName);   // a NULL name reads "(null)"
    ::InitializeCriticalSection(&m_csTranMap);
}

// The order matters: the payloads and the listener both log while they are torn down, so the
// logger goes after them. If the control was not initialised, the listener and the logger are null
// and their blocks are skipped.
CKelmoHttpSvr::~CKelmoHttpSvr() {
    kb::DeleteUnfetchedPayloads(m_TranMap, m_pMyLog, L"CKTcpSvrCommCtrl", L"DataMap");
    if (m_pKTcpServerSock) {
        if (m_pMyLog) m_pMyLog->Log(kLevelDebug, L"~CKTcpSvrCommCtrl> Delete m_pKTcpServerSock.");
        delete m_pKTcpServerSock;   // closes every session without events
        m_pKTcpServerSock = nullptr;
    }
    if (m_pMyLog) {
        m_pMyLog->Log(kLevelInfo, L"~CKTcpSvrCommCtrl> KTcpSvrComm Terminate...");
        m_pMyLog->Log(kLevelDebug, L"~CKTcpSvrCommCtrl> Delete m_pMyLog.");
        delete m_pMyLog;
        m_pMyLog = nullptr;
    }
    ::DeleteCriticalSection(&m_csTranMap);
}

// Creates the logger and the listener object and stores the settings, without opening a socket.
// Returns 0 on success, 1 when it was already initialised (nothing changes then) and 2 for a port
// out of range.
int CKelmoHttpSvr::InitKelmoHttpSvr(int nBindPortNo, int nSendTimeout, short nLogFlag, const wchar_t* pLogPath,
                                    const wchar_t* pLogFileName, const wchar_t* pLogLevel, short nLogEnc) {
    if (m_nInitFlag == 1) return 1;
    // Set before the port is checked, so a result of 2 still leaves the control initialised. The
    // host can then supply a port through SetBindPortNo or StartServerSocket; a second call here
    // would just return 1.
    m_nInitFlag = 1;
    if (!m_pMyLog) {
        m_pMyLog = new CMyLog;
        m_pMyLog->SetupLog(pLogPath, pLogFileName, pLogLevel, nLogEnc);
    }
    m_pMyLog->Log(kLevelInfo, L"SetLogFlag> Set Log Flag = %d", nLogFlag);
    m_pMyLog->SetLogFlag(nLogFlag);
    m_pKTcpServerSock = new CKTcpSvrSocket;
    // Both pointers must be set before the listener is used: it logs without testing m_pMyLog, and
    // hands both on to the sessions it accepts.
    m_pKTcpServerSock->m_pControl = this;
    m_pKTcpServerSock->m_pMyLog = m_pMyLog;
    m_pMyLog->Log(kLevelError, L"SetSendTimeout> nSendTimeout = %d", nSendTimeout);
    // Zero or a negative timeout is logged but leaves the current value in place; SetSendTimeout
    // treats it the same way and also reports it.
    if (nSendTimeout > 0) m_nSendTimeout = nSendTimeout;
    if (PortInRange(nBindPortNo)) {
        m_pKTcpServerSock->m_nBindPortNo = nBindPortNo;
        return 0;
    }
    m_pMyLog->Log(kLevelDebug, L"InitServerSocket> Invalid Port Number, PortNo = %d", nBindPortNo);
    return 2;
}

// Opens the listener on the given port, or on the stored one when nBindPortNo is 0. Returns 0 when
// listening, 1 without a usable port, 2 when the socket cannot be created, 3 when Listen fails and
// 9 before initialisation.
int CKelmoHttpSvr::StartServerSocket(int nBindPortNo) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 9;
    CKTcpSvrSocket* lst = m_pKTcpServerSock;
    if (nBindPortNo != 0) {
        if (!PortInRange(nBindPortNo)) {
            m_pMyLog->Log(kLevelError, L"StartServerSocket> Bind Port is Not Set, m_nBindPortNo = %d", nBindPortNo);
            return 1;
        }
        lst->m_nBindPortNo = nBindPortNo;
        m_pMyLog->Log(kLevelDebug, L"StartServerSocket> Set m_nBindPortNo = %d", lst->m_nBindPortNo);
    }
    // Reached with 0 when the caller passed 0 and no earlier call stored a valid port.
    if (lst->m_nBindPortNo == 0) {
        m_pMyLog->Log(kLevelError, L"StartServerSocket> Bind Port is Not Set, m_nBindPortNo = %d", lst->m_nBindPortNo);
        return 1;
    }
    // A socket left from an earlier call is used again, because Create expects an object without
    // one. After StopServerSocket the handle is invalid and a new socket is made. It is bound to
    // the loopback address, so only programs on the same machine can connect.
    if (lst->m_hSocket == INVALID_SOCKET) {
        if (!lst->Create(static_cast<UINT>(lst->m_nBindPortNo), SOCK_STREAM, kAllSocketEvents, L"127.0.0.1")) {
            m_pMyLog->Log(kLevelError, L"StartServerSocket> Create() Fail, ErrCode = %d", CAsyncSocket::GetLastError());
            m_pMyLog->LogLastErrorText();
            return 2;
        }
        m_pMyLog->Log(kLevelDebug, L"StartServerSocket> Create() Success");
    }
    BOOL on = TRUE;
    // A failure here is logged and does not stop the start; the result depends on Listen.
    if (!lst->SetSockOpt(SO_REUSEADDR, &on, sizeof(on))) {
        m_pMyLog->Log(kLevelError, L"StartServerSocket> SetSockOpt(SO_REUSEADDR) Fail, ErrCode = %d",
                      CAsyncSocket::GetLastError());
        m_pMyLog->LogLastErrorText();
    } else {
        m_pMyLog->Log(kLevelDebug, L"StartServerSocket> SetSockOpt(SO_REUSEADDR) Success");
    }
    if (!lst->Listen(5)) {
        m_pMyLog->Log(kLevelInfo, L"StartServerSocket> Listen() Fail, ErrCode = %d", CAsyncSocket::GetLastError());
        m_pMyLog->LogLastErrorText();
        return 3;
    }
    m_pMyLog->Log(kLevelDebug, L"StartServerSocket> Listen() Success");
    return 0;
}

// Fills the part that the connected and closed events share. The session count is taken here, so a
// caller must already have put the session in the list, or closed it, for the number to reflect
// the change.
void CKelmoHttpSvr::FillSession(HttpSvrSessionEvent& r, const wchar_t* addr, int port, long long key) {
    kb::CopyField(r.szRemoteIpAddr, addr, 31);
    r.nRemotePortNo = port;
    r.nSocketKey = key;
    r.nSessionCount = GetSessionCount();
}

// Posts the event to the host window and returns 0 whatever the posting gives; the session lives
// on without regard to whether the host heard of it.
int CKelmoHttpSvr::HandleSessionConnectedEvent(const wchar_t* addr, int port, long long key) {
    m_pMyLog->Log(kLevelInfo, L"HandleSessionConnectedEvent> pRemoteIpAddr = %s, nRemotePortNo = %d, nSocketKey = %I64u",
                  addr, port, key);
    m_pMyLog->Log(kLevelInfo, L"HandleSessionConnectedEvent> Call FireSessionConnected()");
    kb::PostEventRecord<HttpSvrSessionEvent>(m_hHostWnd, kMsgSessionConnected, this, m_strCtrlName,
                                             [&](HttpSvrSessionEvent& r) { FillSession(r, addr, port, key); });
    return 0;
}

int CKelmoHttpSvr::HandleSessionClosedEvent(const wchar_t* addr, int port, long long key) {
    m_pMyLog->Log(kLevelInfo, L"HandleSessionClosedEvent> pRemoteIpAddr = %s, nRemotePortNo = %d, nSocketKey = %I64u",
                  addr, port, key);
    m_pMyLog->Log(kLevelInfo, L"HandleSessionClosedEvent> Call FireSessionClosed()");
    kb::PostEventRecord<HttpSvrSessionEvent>(m_hHostWnd, kMsgSessionClosed, this, m_strCtrlName,
                                             [&](HttpSvrSessionEvent& r) { FillSession(r, addr, port, key); });
    return 0;
}

// Stores the body under a new data key and posts an event that carries the key, the sender and the
// converted header; the host then fetches the body with GetData. A storage failure returns its
// code and posts nothing. The header must end in a null character, while the body is taken by its
// length.
int CKelmoHttpSvr::HandleRecvDataEvent(const wchar_t* addr, int port, long long key, const char* header,
                                       int bodyLength, const char* body) {
    wchar_t dataKey[kb::kDataKeyChars + 1] = {};
    int rc = kb::StorePayload(m_TranMap, &m_csTranMap, m_pMyLog, kStoreLines, body, bodyLength, addr, port, dataKey);
    if (rc != 0) return rc;
    // The header is converted now, with the flag as it stands on arrival. GetData passes the flag
    // as it stands when the host calls, so a change in between affects the body but not this text.
    wchar_t* text = m_nUtf8Flag == 1 ? kb::Utf8ToWide(header) : kb::AnsiToWide(header);
    int textLen = static_cast<int>(wcslen(text));
    // An empty header is handed on as a null pointer with length 0, so the host has no empty
    // buffer to release.
    if (textLen == 0) {
        delete[] text;
        text = nullptr;
    }
    m_pMyLog->Log(kLevelInfo, L"HandleRecvDataEvent> Call FireRecvData()");
    // The payload has to be stored before the event is posted, because the host may ask for the
    // key as soon as the message arrives. When posting fails, the entry is removed again, since no
    // one would learn its key.
    int posted = kb::PostOrForget(
        m_TranMap, &m_csTranMap, m_pMyLog, dataKey, L"HandleRecvDataEvent> PostMessage() Fail, Remove Data For Key = %s",
        [&] {
            return kb::PostEventRecord<HttpSvrRecvDataEvent>(m_hHostWnd, kMsgRecvData, this, m_strCtrlName,
                                                             [&](HttpSvrRecvDataEvent& r) {
                                                                 kb::CopyField(r.szRemoteIpAddr, addr, 31);
                                                                 r.nRemotePortNo = port;
                                                                 r.nSocketKey = key;
                                                                 r.nBodyLength = bodyLength;
                                                                 kb::CopyField(r.szDataKey, dataKey, 64);
                                                                 r.nRequestHeaderLength = textLen;
                                                                 // The record carries the pointer itself, not a copy
                                                                 // of the text, so after a successful post this
                                                                 // function must not delete it.
                                                                 r.pRequestHeader = text;
                                                             });
        });
    if (posted != kb::kPosted) delete[] text;   // the host never sees this copy
    return 0;
}

// Hands the stored bytes to TakePayloadText together with the current UTF-8 flag. It does not need
// an initialised control, which is why the logger is tested for null.
BSTR CKelmoHttpSvr::GetData(const wchar_t* pDataKey) {
    if (m_pMyLog) m_pMyLog->Log(kLevelInfo, L"GetData> pDataKey = %s", pDataKey ? pDataKey : L"");
    return kb::TakePayloadText(m_TranMap, &m_csTranMap, m_pMyLog, pDataKey, m_nUtf8Flag);
}

// Returns 9 before initialisation and 1 when no session has the key. Once a session is found the
// result is 0, and the outcome of the send itself goes to the log.
int CKelmoHttpSvr::SendDataByKey(long long key, const wchar_t* pHeader, const wchar_t* pData) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) {
        if (m_pMyLog) m_pMyLog->Log(kLevelError, L"SendData> m_nInitFlag is 0");
        return 9;
    }
    CKTcpCltSocket* s = m_pKTcpServerSock->GetTcpCltSocketByKey(key);
    if (!s) {
        m_pMyLog->Log(kLevelError, L"SendDataByKey> Can't Find Client Socket, nSocketKey = %I64u", key);
        return 1;
    }
    int rc = s->SendData(pHeader, pData);
    if (rc != 0)
        m_pMyLog->Log(kLevelError, L"SendDataByKey> SendData() RetVal = %d, IP = %s, Port = %d, nSocketKey = %I64u", rc,
                      s->m_strRemoteIpAddr.GetString(), static_cast<int>(s->m_nRemotePortNo), key);
    return 0;
}

// Does the same as SendDataByKey with the remote address and port as the search key, and shares
// its return codes.
int CKelmoHttpSvr::SendDataByAddr(const wchar_t* addr, int port, const wchar_t* pHeader, const wchar_t* pData) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) {
        if (m_pMyLog) m_pMyLog->Log(kLevelError, L"SendData> m_nInitFlag is 0");
        return 9;
    }
    CKTcpCltSocket* s = m_pKTcpServerSock->GetTcpCltSocket(addr, port);
    if (!s) {
        m_pMyLog->Log(kLevelError, L"SendData> Can't Find Client Socket, IP = %s, Port = %d", addr, port);
        return 1;
    }
    int rc = s->SendData(pHeader, pData);
    if (rc != 0)
        m_pMyLog->Log(kLevelError, L"SendData> SendData() RetVal = %d, IP = %s, Port = %d", rc, addr, port);
    return 0;
}

// Returns 9 before initialisation, 2 for an unknown key and 0 otherwise. Closing a session that is
// already closed also gives 0 and raises no second event. The object stays in the list, so the key
// can still be looked up for a while.
int CKelmoHttpSvr::CloseSessionByKey(long long key, short nFireEvent) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 9;
    CKTcpCltSocket* s = m_pKTcpServerSock->GetTcpCltSocketByKey(key);
    if (!s) {
        m_pMyLog->Log(kLevelError, L"CloseSession> Can't Find Client Socket, nSocketKey = %I64u", key);
        return 2;
    }
    s->CloseSession(nFireEvent);
    return 0;
}

// Finds the session by address and port, then follows the rules of CloseSessionByKey.
int CKelmoHttpSvr::CloseSessionByAddr(const wchar_t* addr, int port, short nFireEvent) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 9;
    CKTcpCltSocket* s = m_pKTcpServerSock->GetTcpCltSocket(addr, port);
    if (!s) {
        m_pMyLog->Log(kLevelError, L"CloseSession> Can't Find Client Socket, IP = %s, Port = %d", addr, port);
        return 2;
    }
    s->CloseSession(nFireEvent);
    return 0;
}

// Returns 0 in three cases: not initialised, no such session, or a session that is closed but not
// yet deleted. In the last case CloseSession has cleared the flag returned here.
int CKelmoHttpSvr::IsConnectedByKey(long long key) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 0;
    CKTcpCltSocket* s = m_pKTcpServerSock->GetTcpCltSocketByKey(key);
    if (!s) {
        m_pMyLog->Log(kLevelError, L"IsConnected> Can't Find Client Socket, nSocketKey = %I64u", key);
        return 0;
    }
    return s->m_nConnectedFlag;
}

int CKelmoHttpSvr::IsConnectedByAddr(const wchar_t* addr, int port) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 0;
    CKTcpCltSocket* s = m_pKTcpServerSock->GetTcpCltSocket(addr, port);
    if (!s) {
        m_pMyLog->Log(kLevelError, L"IsConnected> Can't Find Client Socket, IP = %s, Port = %d", addr ? addr : L"", port);
        return 0;
    }
    return s->m_nConnectedFlag;
}

// Also called while an event is being filled, possibly with the session list already locked by
// this thread.
int CKelmoHttpSvr::GetSessionCount() {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 0;
    return m_pKTcpServerSock->OpenSessionCount();
}

int CKelmoHttpSvr::DataCount() {
    kb::CsLock lock(m_csTranMap);
    return m_TranMap.GetCount();
}

// Returns 9 when there is no listener yet. Stored payloads are not touched, so the host can still
// fetch bodies that arrived before the stop.
int CKelmoHttpSvr::StopServer(short nCloseSessions, short nFireEvent) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 9;
    return m_pKTcpServerSock->StopServerSocket(nCloseSessions, nFireEvent);
}

// Returns 1 and keeps the old value for zero or a negative number. It may be called before
// initialisation, hence the test of the logger.
int CKelmoHttpSvr::SetSendTimeout(int nSendTimeout) {
    if (m_pMyLog) m_pMyLog->Log(kLevelError, L"SetSendTimeout> nSendTimeout = %d", nSendTimeout);
    if (nSendTimeout <= 0) return 1;
    m_nSendTimeout = nSendTimeout;
    return 0;
}

// Accepts 0 and 1; another value returns 1 and changes nothing. With 1 the request headers are
// read as UTF-8, with 0 in the ANSI code page.
int CKelmoHttpSvr::SetUtf8Flag(short nUtf8Flag) {
    if (m_pMyLog) m_pMyLog->Log(kLevelError, L"SetUtf8Flag> nUtf8Flag = %d", nUtf8Flag);
    if (nUtf8Flag != 0 && nUtf8Flag != 1) return 1;
    m_nUtf8Flag = nUtf8Flag;
    return 0;
}

// The line is written before the flag changes, so the old setting decides whether it appears.
// Returns 9 until initialisation has created the logger.
int CKelmoHttpSvr::SetLogFlag(short nLogFlag) {
    if (!m_pMyLog) return 9;
    m_pMyLog->Log(kLevelInfo, L"SetLogFlag> Set Log Flag = %d", nLogFlag);
    m_pMyLog->SetLogFlag(nLogFlag);
    return 0;
}

// Stores the port for a later StartServerSocket call with 0; a socket that is already listening
// keeps its port. Returns 2 for a number outside 1 to 65535 and 9 before initialisation.
int CKelmoHttpSvr::SetBindPortNo(int nBindPortNo) {
    if (m_nInitFlag == 0 || !m_pKTcpServerSock) return 9;
    if (nBindPortNo <= 0 || nBindPortNo > 65535) {
        if (m_pMyLog) m_pMyLog->Log(kLevelDebug, L"SetBindPortNo> Invalid Port Number, PortNo = %d", nBindPortNo);
        return 2;
    }
    m_pKTcpServerSock->m_nBindPortNo = nBindPortNo;
    return 0;
}
