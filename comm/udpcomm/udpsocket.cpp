// CKUdpSocket: open on a port, send text datagrams, receive up to 32000
// bytes per datagram and hand each to the control.
#include <cstring>

#include "loglevel.h"
#include "textconv.h"
#include "udpcomm.h"

using kb::kLevelDebug;
using kb::kLevelError;
using kb::kLevelInfo;

namespace {
// Shared by every CKUdpSocket in the process: the first OnReceive called without an error uses up
// the pending code, whichever socket it belongs to.
int g_failNextRead = 0;
}  // namespace

void CKUdpSocket::FailNextReadForTest(int errorCode) { g_failNextRead = errorCode; }

CKUdpSocket::CKUdpSocket(CKelmoUdpComm* control) : m_pControl(control) {
    memset(m_szRecvBuffer, 0, sizeof(m_szRecvBuffer));
}

CKUdpSocket::~CKUdpSocket() {
    // Logging goes through m_pControl, so the control must still be alive while its socket is
    // being destroyed.
    if (m_hSocket != INVALID_SOCKET) {
        Log(kLevelInfo, L"~CKUdpSocket> m_hSocket is Not INVALID_SOCKET, So Close.");
        Close();
    }
}

int CKUdpSocket::OpenSocket(int nBindPortNo) {
    Log(kLevelError, L"OpenSocket> nBindPortNo = %d", nBindPortNo);
    // An open socket counts as success and keeps its port, and the new number is not looked at. A
    // caller that wants another port has to close first.
    if (m_hSocket != INVALID_SOCKET) return 0;
    // For example 70000 would end up as 70000 - 65536 = 4464.
    if (nBindPortNo > kMaxPortNo) {
        // The system would keep only the low 16 bits and bind another port.
        Log(kLevelError, L"OpenSocket> Invalid Port, nBindPortNo = %d", nBindPortNo);
        return 1;
    }
    m_nBindPortNo = nBindPortNo;
    // The sign picks the path: a positive number binds exactly that port, zero lets the system
    // choose one, and a negative number opens no socket at all.
    if (nBindPortNo > 0) {
        SOCKET h = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (h == INVALID_SOCKET) {
            Log(kLevelError, L"OpenSocket> socket() Fail, ErrCode = %d", ::WSAGetLastError());
            LogError();
            return 1;
        }
        Log(kLevelInfo, L"OpenSocket> socket() Success");
        if (Attach(h, kAllSocketEvents)) {
            Log(kLevelInfo, L"OpenSocket> Attach() Success");
        } else {
            Log(kLevelError, L"OpenSocket> Attach() Fail, ErrCode = %d", ::WSAGetLastError());
            LogError();
            // Once m_hSocket holds the handle this object owns it, and closing it here as well
            // would close it twice.
            if (m_hSocket == INVALID_SOCKET) ::closesocket(h);   // never leave a handle nobody owns
        }
        int reuse = 1;
        // The option acts on binding, so it has to be set before Bind. A failure is only logged
        // and the bind is still tried.
        if (SetSockOpt(SO_REUSEADDR, &reuse, sizeof(reuse))) {
            Log(kLevelInfo, L"OpenSocket> SetSockOpt(SO_REUSEADDR) Success");
        } else {
            Log(kLevelError, L"OpenSocket> SetSockOpt(SO_REUSEADDR) Fail, ErrCode = %d", ::WSAGetLastError());
            LogError();
        }
        if (Bind(static_cast<UINT>(nBindPortNo))) {
            Log(kLevelInfo, L"OpenSocket> Bind(%d) Success", nBindPortNo);
            RaiseReceiveBuffer();
            return 0;
        }
        Log(kLevelError, L"OpenSocket> Bind(%d) Fail, ErrCode = %d", nBindPortNo, ::WSAGetLastError());
        LogError();
        Log(kLevelError, L"OpenSocket> Close Socket");
        // If the unbound socket stayed in m_hSocket, the next OpenSocket would take it for an open
        // one and return 0.
        Close();
        return 1;
    }
    if (nBindPortNo < 0) return 0;   // nothing opened: every send then fails with 5
    if (!Create(0, SOCK_DGRAM, kAllSocketEvents)) {
        m_strErrorMsg.Format(L"Create() Fail, ErrCode = %d", ::WSAGetLastError());
        Log(kLevelError, L"OpenSocket> Create(%d) Fail %s", nBindPortNo, m_strErrorMsg.GetString());
        LogError();
        return 1;
    }
    CString addr;
    UINT port = 0;
    // Port 0 tells nobody which port was picked, so the bound address is read back to let
    // BindPortNo answer with the real number.
    if (!GetSockName(addr, port)) {
        Log(kLevelError, L"OpenSocket> GetSockName() Fail, ErrCode = %d", ::WSAGetLastError());
        LogError();
        return 2;
    }
    m_nBindPortNo = static_cast<int>(port);
    Log(kLevelError, L"OpenSocket> nRealPortNo = %d", m_nBindPortNo);
    RaiseReceiveBuffer();
    return 0;
}

void CKUdpSocket::RaiseReceiveBuffer() {
    // The host takes one datagram per notification; a burst that arrives
    // faster waits in the system's buffer, and its default holds only a few
    // hundred small datagrams. The system may cap the size: the log shows
    // what it granted.
    int size = 0;
    int len = sizeof(size);
    BOOL got = GetSockOpt(SO_RCVBUF, &size, &len);
    Log(kLevelError, L"OpenSocket> Before SetSockOpt, GetSockOpt = %d, nRcvBuffSize = %d", got ? 1 : 0, size);
    int want = kRecvBufferBytes;
    BOOL set = SetSockOpt(SO_RCVBUF, &want, sizeof(want));
    Log(kLevelError, L"OpenSocket> SetSockOpt = %d, nRcvBuffSize = %d", set ? 1 : 0, want);
    // The call uses len for both input and output, so it is set again, and size is cleared so that
    // a failed read does not log the earlier value.
    size = 0;
    len = sizeof(size);
    got = GetSockOpt(SO_RCVBUF, &size, &len);
    Log(kLevelError, L"OpenSocket> After SetSockOpt, GetSockOpt = %d, nRcvBuffSize = %d", got ? 1 : 0, size);
}

int CKUdpSocket::SendData(const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pData) {
    Log(kLevelInfo, L"SendData> %s:%d, Start, m_nUtf8Flag = %d", pRemoteIpAddr, nRemotePortNo, m_pControl->Utf8Flag());
    // OnReceive names this pair when it reports a reset, so a reset is reported against the latest
    // destination given here, even one whose text was then refused with 4.
    m_strSendToIpAddr = pRemoteIpAddr;
    m_nSendToPortNo = nRemotePortNo;
    size_t bytes = 0;
    // Only the value 1 selects UTF-8; any other flag value selects the ANSI conversion. The
    // converted text belongs to this method, which frees it on both ways out.
    char* text = m_pControl->Utf8Flag() == 1 ? kb::WideToUtf8(pData, &bytes) : kb::WideToAnsi(pData, &bytes);
    // A failed conversion and an empty text both count as length 0 and return 4. The length is in
    // bytes after conversion, so one accented letter can count as two in UTF-8.
    int L = text ? static_cast<int>(strlen(text)) : 0;
    if (L == 0) {
        Log(kLevelInfo, L"SendData> (%s:%d) Invalid Parameter, nLength = %d", pRemoteIpAddr, nRemotePortNo, L);
        delete[] text;
        return 4;
    }
    Log(kLevelInfo, L"SendData> Try To Send Data, Length = %d", L);
    m_pControl->Dump(L, text);
    int rc = SendTo(text, L, static_cast<UINT>(nRemotePortNo), pRemoteIpAddr);
    delete[] text;
    if (rc != SOCKET_ERROR) {
        Log(kLevelInfo, L"SendData> SendTo() Return Value = %d", rc);
        return 0;
    }
    Log(kLevelInfo, L"SendData> SendTo() Funcation is Called, nErrorCode = %d", ::WSAGetLastError());
    LogError();
    return 5;
}

// Errors come in two ways, as the notification's own code or from the failing read. Both are
// sorted alike: WSAECONNRESET goes to FireOnReset with the last destination, other codes go to
// FireOnError. One call reads at most one datagram.
void CKUdpSocket::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        Log(kLevelInfo, L"OnReceive> OnReceive() Funcation is Called, nErrorCode = %d", nErrorCode);
        LogError();
        if (nErrorCode == WSAECONNRESET)
            m_pControl->FireOnReset(m_strSendToIpAddr, m_nSendToPortNo, nErrorCode);
        else
            m_pControl->FireOnError(nErrorCode);
        return;
    }
    CString addr;
    UINT port = 0;
    int n;
    if (g_failNextRead != 0) {
        ::WSASetLastError(g_failNextRead);
        // Cleared at once so that a single read fails and the next one reaches the system again.
        g_failNextRead = 0;
        n = SOCKET_ERROR;
    } else {
        // The limit passed is 32000 bytes although the array holds 64000. Winsock fails the read
        // of a longer datagram with WSAEMSGSIZE, which then takes the error branch.
        n = ReceiveFrom(m_szRecvBuffer, m_nRecvBufferSize, addr, port);
    }
    // UDP allows empty datagrams, so 0 does not mean a closed connection. It is reported as error
    // code 0 and never handed on as data.
    if (n == 0) {
        Log(kLevelInfo, L"OnReceive> OnReceive() Funcation is Called, nRet = 0");
        LogError();
        m_pControl->FireOnError(0);
    } else if (n == SOCKET_ERROR) {
        int err = ::WSAGetLastError();
        Log(kLevelInfo, L"OnReceive> OnReceive() Funcation is Called, WSAGetLastError = %d", err);
        LogError();
        if (err == WSAECONNRESET)
            m_pControl->FireOnReset(m_strSendToIpAddr, m_nSendToPortNo, err);
        else
            m_pControl->FireOnError(err);
    } else {
        m_nRecvLength = n;
        Log(kLevelInfo, L"RecvDataField> Recv Data Length = %d, IP = %s, PortNo = %d", n, addr.GetString(),
            static_cast<int>(port));
        m_pControl->Dump(n, m_szRecvBuffer);
        Log(kLevelInfo, L"RecvDataField> Call HandleTcpCommRecvData()");
        // The next read overwrites m_szRecvBuffer, so the control has to take what it needs during
        // this call.
        m_pControl->HandleUdpCommRecvData(n, m_szRecvBuffer, addr, static_cast<int>(port));
    }
    CSocket::OnReceive(nErrorCode);
}
