// CKTcpSocket: connect with a time limit, framed send with reconnect and a
// send time limit, and a receive loop that reads exactly what the current
// field lacks, so that any number of frames per notification is cut apart
// without an intermediate buffer.
#include <cstdlib>
#include <cstring>

#include "lengthfield.h"
#include "loglevel.h"
#include "tcpcomm.h"
#include "textconv.h"

using kb::kLevelDebug;
using kb::kLevelError;
using kb::kLevelInfo;

CKTcpSocket::CKTcpSocket(CKelmoTcpComm* control) : m_pControl(control) {}

// Needs m_pControl alive, because the clean-up logs through it. CloseSession does nothing unless
// connected, so a socket left over from a failed connect is closed by the last step.
CKTcpSocket::~CKTcpSocket() {
    FreeRecvBuffer();
    CloseSession();
    free(m_pLengthFieldBuffer);
    m_pLengthFieldBuffer = nullptr;
    if (m_hSocket != INVALID_SOCKET) Close();
}

void CKTcpSocket::LogError() {
    m_pControl->LogError();
}

// If the layer cannot give the name, the address and port of an earlier connection stay in place.
void CKTcpSocket::ReadLocalName() {
    CString addr;
    UINT port = 0;
    if (GetSockName(addr, port)) {
        m_strLocalIpAddr = addr;
        m_nLocalPortNo = port;
    }
}

// Starts a connect and then blocks the calling thread until it succeeds, fails or runs out of
// time. After result 1 the socket is kept and tried again by the next call; after 2 and 3 it is
// closed, and the next call creates a new one.
int CKTcpSocket::ConnectSession() {
    CKelmoTcpComm* c = m_pControl;
    if (m_hSocket == INVALID_SOCKET) {
        c->Log(kLevelInfo, L"ConnectSession> m_hSocket is INVALID_SOCKET, So Create New One.");
        // A failed creation shows in the connect below (result 1).
        Create(0, SOCK_STREAM, kAllSocketEvents);
    }
    if (m_nConnectedFlag == 1) {
        c->Log(kLevelInfo, L"ConnectSession> Already Connected...");
        return 0;
    }
    c->Log(kLevelDebug, L"ConnectSession> Try To Connect, IP = %s, Port = %d", c->RemoteIpAddr().GetString(),
           c->RemotePortNo());
    int reuse = 1;
    // A failure here is only logged; the connect is tried all the same.
    BOOL optOk = SetSockOpt(SO_REUSEADDR, &reuse, sizeof(reuse));
    c->Log(kLevelError, L"ConnectSession> SetSockOpt return value = %d, nReUseAddress = %d", optOk ? 1 : 0, reuse);

    BOOL ok = FALSE;
    if (c->RemoteIpAddr().IsEmpty()) {
        // No target: the layer would take an empty name for "any address".
        ::WSASetLastError(WSAEADDRNOTAVAIL);
    } else if (c->RemotePortNo() < 1 || c->RemotePortNo() > 65535) {
        ::WSASetLastError(WSAEADDRNOTAVAIL);
    } else {
        // The socket does not block, so this normally fails with WSAEWOULDBLOCK, which means the
        // attempt is under way. TRUE is the rarer case of a connection made at once.
        ok = Connect(c->RemoteIpAddr(), static_cast<UINT>(c->RemotePortNo()));
    }
    if (ok) {
        m_nConnectedFlag = 1;
        ReadLocalName();
        c->Log(kLevelDebug, L"ConnectSession> Local IP = %s, PortNo = %d", m_strLocalIpAddr.GetString(),
               static_cast<int>(m_nLocalPortNo));
        return 0;
    }
    // The two refusals above set WSAEADDRNOTAVAIL themselves, so they take this path and give 1
    // like a connect that failed at once.
    int err = GetLastError();
    if (err != WSAEWOULDBLOCK) {
        c->Log(kLevelDebug, L"ConnectSession> Connect() Fail, ErrNo = %d", err);
        LogError();
        return 1;
    }

    // Watch the except set as well: a refused or unreachable attempt never
    // becomes writable, and without it the wait would last its whole limit
    // (or, with no limit, for ever).
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(m_hSocket, &writable);
    FD_SET(m_hSocket, &failed);
    // The limit is in whole seconds. A setting of 0 passes no limit at all, so select then waits
    // until the attempt succeeds or fails.
    timeval limit{c->ConnectTimeout(), 0};
    int rc = ::select(0, nullptr, &writable, &failed, c->ConnectTimeout() == 0 ? nullptr : &limit);
    if (rc == SOCKET_ERROR) {
        c->Log(kLevelDebug, L"ConnectSession> select() Fail, ErrNo = %d", GetLastError());
        LogError();
        c->Log(kLevelDebug, L"ConnectSession> Close Socket");
        Close();
        return 2;
    }
    // SO_ERROR holds the reason of the failed attempt. It goes to the log only: the caller gets 3
    // here and for a time-out alike.
    if (FD_ISSET(m_hSocket, &failed)) {
        int soError = 0;
        int len = sizeof(soError);
        GetSockOpt(SO_ERROR, &soError, &len);
        c->Log(kLevelDebug, L"ConnectSession> Connect Refused, ErrNo = %d", soError);
        c->Log(kLevelDebug, L"ConnectSession> Close Socket");
        Close();
        return 3;
    }
    // When the limit runs out select returns 0 and leaves both sets empty, so a time-out ends up
    // here.
    if (!FD_ISSET(m_hSocket, &writable)) {
        c->Log(kLevelDebug, L"ConnectSession> Socket Event is Not Set");
        c->Log(kLevelDebug, L"ConnectSession> Close Socket");
        Close();
        return 3;
    }
    // Has to happen before the host pumps messages again: OnConnect arrives later as a
    // notification and reports m_nLocalPortNo to the host.
    ReadLocalName();
    c->Log(kLevelDebug, L"ConnectSession> Local IP = %s, PortNo = %d", m_strLocalIpAddr.GetString(),
           static_cast<int>(m_nLocalPortNo));
    c->Log(kLevelDebug, L"ConnectSession> Connect Success, Set m_nConnectedFlag = 1");
    // From here on CloseSession does its full shut-down; while the flag is 0 it returns without
    // touching the socket.
    m_nConnectedFlag = 1;
    return 0;
}

// Polls without waiting: 0 when the socket can take data, 1 when select fails or there is no
// socket, 2 when it is not writable at this moment.
int CKTcpSocket::CheckSendIsPossible() {
    CKelmoTcpComm* c = m_pControl;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(m_hSocket, &writable);
    timeval none{0, 0};
    int rc = m_hSocket == INVALID_SOCKET ? SOCKET_ERROR : ::select(0, nullptr, &writable, nullptr, &none);
    // With no socket select was skipped, so the error code is set by hand; otherwise the log lines
    // below would show a stale one.
    if (m_hSocket == INVALID_SOCKET) ::WSASetLastError(WSAENOTSOCK);
    c->Log(kLevelInfo, L"CheckSendIsPossible> select() Return Value = %d", rc);
    if (rc == SOCKET_ERROR) {
        c->Log(kLevelError, L"CheckSendIsPossible> select() Fail, ErrCode = %d", GetLastError());
        LogError();
        return 1;
    }
    if (!FD_ISSET(m_hSocket, &writable)) {
        c->Log(kLevelInfo, L"CheckSendIsPossible> FD_ISSET return false");
        return 2;
    }
    c->Log(kLevelInfo, L"CheckSendIsPossible> FD_ISSET return true");
    return 0;
}

// Runs on the host thread and may block twice: in ConnectSession for the connect limit and in
// SendRawData for the send limit. The flags are read from the owner on each call, so a setter
// works on an open connection too.
int CKTcpSocket::SendData(const wchar_t* pData) {
    CKelmoTcpComm* c = m_pControl;
    c->Log(kLevelError, L"SendData> m_pControl->m_nUtf8Flag = %d, m_pControl->m_nEncryptFlag = %d", c->Utf8Flag(),
           c->EncryptFlag());
    if (!pData) {
        m_strErrorMsg = L"Invalid Parameter, pData is NULL";
        c->Log(kLevelError, L"SendData> %s", m_strErrorMsg.GetString());
        return 1;
    }
    int connectRc = 0;
    int check = CheckSendIsPossible();
    // A socket that is merely full counts like a broken one: the session is closed and made anew.
    // That also throws away a partly received frame, since CloseSession resets the receive state.
    if (check == 1 || check == 2) {
        c->Log(kLevelError, L"SendData> CheckSendIsPossible() RetVal = %d", check);
        c->Log(kLevelInfo, L"SendData> Call CloseSession");
        CloseSession();
        c->Log(kLevelInfo, L"SendData> Call ConnectSession");
        connectRc = ConnectSession();
    }
    // A writable socket is not enough, the flag has to be set as well. If the reconnect above has
    // failed, its code is kept and no second attempt is made.
    if (connectRc == 0 && (m_nConnectedFlag == 0 || m_hSocket == INVALID_SOCKET)) connectRc = ConnectSession();
    if (connectRc != 0) {
        // The code of ConnectSession survives only in this text; the caller sees 2, the same as
        // for an empty text or one too long for the field.
        m_strErrorMsg.Format(L"Can't Connection, RetVal = %d", connectRc);
        c->Log(kLevelError, L"SendData> %s", m_strErrorMsg.GetString());
        return 2;
    }

    size_t bytes = 0;
    // The text is released with delete[] on every way out below, while the frame comes from malloc
    // and goes with free. A new early return has to keep these pairs.
    char* text = c->Utf8Flag() == 1 ? kb::WideToUtf8(pData, &bytes) : kb::WideToAnsi(pData, &bytes);
    if (!text) {
        m_strErrorMsg.Format(L"malloc() Fail, Size = %d", static_cast<int>(wcslen(pData) * 3 + 1));
        c->Log(kLevelInfo, L"SendData> %s", m_strErrorMsg.GetString());
        return 3;
    }
    // Counts bytes after conversion, not characters: a single "é" gives 2 in UTF-8.
    int L = static_cast<int>(strlen(text));
    if (c->Utf8Flag() == 1 && c->LogDataLength() > 0) {
        int shown = c->LogDataLength() < L ? c->LogDataLength() : L;
        c->Log(kLevelError, L"SendData> m_pControl->m_nLogDataLength = %d", c->LogDataLength());
        c->Log(kLevelError, L"SendData> DataLength = %d, nLogDataLength = %d", L, shown);
        m_pControl->Dump(kLevelError, shown, text);
    }
    // An empty frame is never sent. The receiving half of this class refuses a payload length of 0
    // and closes the connection.
    if (L == 0) {
        c->Log(kLevelInfo, L"SendData> (%s:%d) Invalid Parameter, nLength = %d", c->RemoteIpAddr().GetString(),
               c->RemotePortNo(), L);
        delete[] text;
        return 2;
    }

    const int W = m_nLengthFieldLength;
    char field[ktc::kMaxFieldWidth + 1];
    // With W = 4 and a text of 5 bytes the field is "0005", or "0009" when it counts itself. The
    // frame is 9 bytes long either way.
    long long value = static_cast<long long>(L) + (m_nLengthInclude == 1 ? W : 0);
    if (!ktc::FormatLengthField(value, W, field)) {
        // A value with more digits than the field would be cut, and the
        // peer would misread every byte after it: refuse the frame.
        m_strErrorMsg.Format(L"Data Too Long For Length Field, Length = %d", L);
        c->Log(kLevelError, L"SendData> %s", m_strErrorMsg.GetString());
        delete[] text;
        return 2;
    }
    int total = W + L;
    char* frame = static_cast<char*>(malloc(static_cast<size_t>(total)));
    if (!frame) {
        m_strErrorMsg.Format(L"malloc() Fail, Size = %d", total);
        c->Log(kLevelInfo, L"SendData> %s", m_strErrorMsg.GetString());
        delete[] text;
        return 3;
    }
    memcpy(frame, field, static_cast<size_t>(W));
    memcpy(frame + W, text, static_cast<size_t>(L));
    c->Log(kLevelInfo, L"SendData> Try To Send Data, Length = %d", total);
    m_pControl->Dump(kLevelDebug, total, frame);

    int sent = SendRawData(frame, total);
    free(frame);
    delete[] text;
    // With 0 or -1 no byte of the frame has left, so the stream is not out of step and the session
    // is kept. The next SendData tests the socket again before it uses it.
    if (sent == total) return 0;
    m_strErrorMsg.Format(L"SendRawData() Fail, RetVal = %d", sent);
    c->Log(kLevelInfo, L"SendData> %s", m_strErrorMsg.GetString());
    if (sent > 0) {
        // Part of the frame is on the wire: any later frame on this
        // connection would be read as the rest of this one. Drop the
        // connection; the next send makes a new one.
        c->Log(kLevelError, L"SendData> Part of Frame is Sent, Close Session");
        CloseSession();
    }
    return 4;
}

// Repeats Send until the whole frame is taken, the time is up or a real error comes. Returns the
// bytes taken so far, which may be 0 after a time-out; -1 means an error before the first byte.
int CKTcpSocket::SendRawData(const char* frame, int length) {
    CKelmoTcpComm* c = m_pControl;
    DWORD start = ::GetTickCount();
    // Widened before the multiplication, so that a large number of seconds cannot overflow an int.
    long long limitMs = static_cast<long long>(c->SendTimeout()) * 1000;
    int pos = 0;
    while (pos < length) {
        int n = Send(frame + pos, length - pos);
        if (n > 0) {
            pos += n;
            c->Log(kLevelInfo, L"SendRawData> Send() Success, %d/%d Data is Sent", pos, length);
        } else {
            int err = GetLastError();
            c->Log(kLevelInfo, L"SendRawData> Send() Fail, ErrCode = %d", err);
            LogError();
            // Only a full send buffer is worth waiting for. On other errors the bytes already sent
            // win over -1, because SendData has to know that the frame was cut.
            if (err != WSAEWOULDBLOCK) return pos > 0 ? pos : -1;
            ::Sleep(10);
        }
        // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        int elapsed = static_cast<int>(::GetTickCount() - start);
        // The limit covers the whole frame and not each Send. If the last bytes go out late, the
        // loop still ends with pos equal to length, which SendData takes as success. With a limit
        // of 0 the loop stops after the first pass that ends at least 1 ms after the start.
        if (elapsed > limitMs) {
            c->Log(kLevelInfo, L"SendRawData> Part of Data is Sent, Sent Data Len = %d", pos);
            c->Log(kLevelError, L"SendRawData> Send Data Timeout, Timeout Limit = %d Second", c->SendTimeout());
            break;
        }
    }
    return pos;
}

// Returns at once when not connected, so callers need not check and a repeated call does no harm.
// It posts nothing to the host: the receive handlers send the close message themselves.
int CKTcpSocket::CloseSession() {
    if (m_nConnectedFlag == 0) return 0;
    CKelmoTcpComm* c = m_pControl;
    c->Log(kLevelInfo, L"CloseSession> Call FreeRecvBuffer() Function");
    FreeRecvBuffer();
    // Digits of a half-read field must not be joined with the first bytes of the next connection.
    m_nLengthFieldBufferPos = 0;
    c->Log(kLevelInfo, L"CloseSession> Call Shutdown() Function");
    // Tells the peer that no more data will come, while the read below is still possible.
    ShutDown(SD_SEND);
    c->Log(kLevelInfo, L"CloseSession> Call Receive() Function");
    char scratch[100];
    // One read without waiting, of at most 100 bytes. The result goes to the log only and the
    // bytes are dropped.
    int n = CAsyncSocket::Receive(scratch, sizeof(scratch));
    if (n == 0) {
        c->Log(kLevelInfo, L"CloseSession> Receive() Return 0, Connection is Closed");
        LogError();
    } else if (n < 0) {
        c->Log(kLevelInfo, L"CloseSession> Receive() Fail, ErrCode = %d", GetLastError());
        LogError();
    } else {
        c->Log(kLevelInfo, L"CloseSession> Receive Invalid Data, Data Length = %d", n);
    }
    c->Log(kLevelInfo, L"CloseSession> Close Socket And Set m_nConnectedFlag = 0");
    // Leaves no valid handle, which is what makes the next ConnectSession create a new socket.
    Close();
    m_nConnectedFlag = 0;
    c->Log(kLevelInfo, L"CloseSession> Set m_nDataLength = 0");
    m_nDataLength = 0;
    return 0;
}

// Setting m_nDataLength to 0 does more than clean up: it is the sign for RecvEventProcess that a
// length field comes next.
void CKTcpSocket::FreeRecvBuffer() {
    if (m_pRecvBuffer) {
        m_pControl->Log(kLevelInfo, L"FreeRecvBuffer> Free m_pRecvBuffer, Set m_pRecvBuffer = NULL");
        free(m_pRecvBuffer);
        m_pRecvBuffer = nullptr;
    }
    m_pControl->Log(kLevelInfo, L"FreeRecvBuffer> Set m_nRecvBufferPos = 0, m_nDataLength = 0");
    m_nRecvBufferPos = 0;
    m_nDataLength = 0;
}

// Expects m_nDataLength to have passed PayloadLengthAcceptable, so the size is positive and
// bounded. Returns 0, or -2 without memory.
int CKTcpSocket::AllocRecvBuffer() {
    if (m_pRecvBuffer) {
        free(m_pRecvBuffer);
        m_pRecvBuffer = nullptr;
        m_nRecvBufferPos = 0;
    }
    // The extra byte is zeroed below and not counted in m_nDataLength, so the payload is followed
    // by a terminator.
    size_t size = static_cast<size_t>(m_nDataLength) + 1;
    m_pRecvBuffer = static_cast<unsigned char*>(malloc(size));
    if (!m_pRecvBuffer) {
        m_pControl->Log(kLevelError, L"AllocRecvBuffer> malloc(%d) Fail, ErrCode = %d", static_cast<int>(size),
                        static_cast<int>(::GetLastError()));
        LogError();
        return -2;
    }
    m_pControl->Log(kLevelInfo, L"AllocRecvBuffer> Init Buffer, Set m_nRecvBufferPos = 0, m_nLengthFieldBufferPos = 0");
    memset(m_pRecvBuffer, 0, size);
    m_nRecvBufferPos = 0;
    // The field has been used up, so the next one starts at offset 0. Without this the next
    // RecvLengthField would ask for 0 bytes.
    m_nLengthFieldBufferPos = 0;
    return 0;
}

// Makes one Receive and evaluates the field once all W digits are there. A positive result may
// still mean a partial field: the caller tells by m_nDataLength, which stays 0 until the length is
// known and its buffer exists.
int CKTcpSocket::RecvLengthField() {
    CKelmoTcpComm* c = m_pControl;
    const int W = m_nLengthFieldLength;
    c->Log(kLevelInfo, L"RecvLengthField> Before Call Receive()");
    // Asks only for the missing digits: with W = 4 and 3 already here it reads 1 byte, so no
    // payload byte ends up in the field buffer.
    int n = Receive(m_pLengthFieldBuffer + m_nLengthFieldBufferPos, W - m_nLengthFieldBufferPos);
    c->Log(kLevelInfo, L"RecvLengthField> After Call Receive() Ret = %d", n);
    if (n == SOCKET_ERROR) {
        int err = GetLastError();
        if (err == WSAEWOULDBLOCK) {
            c->Log(kLevelError, L"RecvLengthField> WSAEWOULDBLOCK, Return 0");
            return 0;
        }
        c->Log(kLevelError, L"RecvLengthField> Receive() Fail, ErrCode = %d, Return -1", err);
        LogError();
        return -1;
    }
    // A read of 0 bytes means that the peer has closed its side in order; it is kept apart from
    // "nothing there yet", which gives 0.
    if (n == 0) {
        c->Log(kLevelError, L"RecvLengthField> Receive() Return 0, So Return -2");
        return -2;
    }
    m_nLengthFieldBufferPos += n;
    if (m_nLengthFieldBufferPos < W) {
        c->Log(kLevelInfo, L"RecvLengthField> Return, nRecvDataLength = %d", n);
        return n;
    }

    char* field = static_cast<char*>(calloc(static_cast<size_t>(W) + 1, 1));
    if (!field) {
        c->Log(kLevelError, L"RecvLengthField> malloc(%d) Fail, ErrCode = %d, Return -3", W + 1,
               static_cast<int>(::GetLastError()));
        return -3;
    }
    memcpy(field, m_pLengthFieldBuffer, static_cast<size_t>(W));
    c->Log(kLevelDebug, L"RecvLengthField> Recv Length Field, m_nLengthFieldBufferPos = %d", m_nLengthFieldBufferPos);
    m_pControl->Dump(kLevelDebug, W, field);
    int value = 0;
    bool parsed = ktc::ParseLengthField(field, W, &value);
    free(field);
    if (!parsed) {
        // Digits beyond an int: refused like a length of 0, no buffer made.
        m_nDataLength = 0;
        m_nLengthFieldBufferPos = 0;
        c->Log(kLevelDebug, L"RecvLengthField> Length Field Overflow, Return -4");
        return -4;
    }
    c->Log(kLevelDebug, L"RecvLengthField> Length Field Data = %d", value);
    // With W = 4 the field "0009" announces 9 bytes, or 5 when the field counts itself. In that
    // second mode "0004" leaves 0 and is refused below.
    m_nDataLength = ktc::PayloadLength(value, W, m_nLengthInclude);
    if (!ktc::PayloadLengthAcceptable(m_nDataLength)) {
        m_nLengthFieldBufferPos = 0;
        c->Log(kLevelDebug, L"RecvLengthField> Invalid Data Field, Length = %d, Return -4", m_nDataLength);
        m_nDataLength = 0;
        return -4;
    }
    // AllocRecvBuffer takes its size from m_nDataLength, so this has to follow the assignment. On
    // success it also resets the field position.
    if (AllocRecvBuffer() != 0) {
        c->Log(kLevelError, L"RecvLengthField> AllocRecvBuffer() Fail, RetVal = %d, Return -4", -2);
        m_nDataLength = 0;
        m_nLengthFieldBufferPos = 0;
        return -4;
    }
    c->Log(kLevelInfo, L"RecvLengthField> Return, nRecvDataLength = %d", n);
    return n;
}

// Needs the buffer and the length set up by RecvLengthField. Each call makes one Receive, and the
// position is kept in the object, so a payload may arrive over several notifications.
int CKTcpSocket::RecvDataField() {
    CKelmoTcpComm* c = m_pControl;
    c->Log(kLevelInfo, L"RecvDataField> Before Call Receive()");
    // Never asks beyond the current payload; the bytes of a following frame stay in the socket
    // until their own read.
    int n = Receive(m_pRecvBuffer + m_nRecvBufferPos, m_nDataLength - m_nRecvBufferPos);
    c->Log(kLevelInfo, L"RecvDataField> After Call Receive(), nRecvDataLength = %d", n);
    if (n == SOCKET_ERROR) {
        int err = GetLastError();
        if (err == WSAEWOULDBLOCK) {
            c->Log(kLevelError, L"RecvDataField> WSAEWOULDBLOCK, Return 0");
            return 0;
        }
        c->Log(kLevelError, L"RecvDataField> Receive() Fail, ErrCode = %d, Return -1", err);
        LogError();
        return -1;
    }
    if (n == 0) {
        c->Log(kLevelError, L"CKTcpSocket::RecvDataField> Receive() Return 0, Return -2");
        return -2;
    }
    m_nRecvBufferPos += n;
    if (m_nRecvBufferPos >= m_nDataLength) {
        c->Log(kLevelDebug, L"RecvDataField> Recv Data Length = %d", n);
        m_pControl->Dump(kLevelDebug, m_nDataLength, m_pRecvBuffer);
        c->Log(kLevelInfo, L"RecvDataField> Before Call HandleTcpCommRecvData()");
        // The result is not used: a frame that cannot be stored is lost, but the stream stays in
        // step. FreeRecvBuffer afterwards switches back to reading a length field.
        c->HandleTcpCommRecvData(m_nDataLength, m_pRecvBuffer);
        c->Log(kLevelInfo, L"RecvDataField> After Call HandleTcpCommRecvData()");
        FreeRecvBuffer();
    } else {
        c->Log(kLevelDebug, L"RecvDataField> Part of Data Received, %d/%d", m_nRecvBufferPos, m_nDataLength);
    }
    c->Log(kLevelInfo, L"RecvDataField> Return, nRecvDataLength = %d", n);
    return n;
}

// Switches on m_nDataLength: 0 means a length field is being read, anything else a payload. It
// loops until a read would block. If "0005hello0003" arrives with W = 4, it delivers "hello",
// stores 3 as the next length and returns; the next notification goes on with that payload.
void CKTcpSocket::RecvEventProcess() {
    CKelmoTcpComm* c = m_pControl;
    int rc = 0;
    for (int loop = 0;; ++loop) {
        c->Log(kLevelInfo, L"RecvEventProcess> nLoopCount = %d", loop);
        if (m_nDataLength != 0) {
            c->Log(kLevelInfo, L"RecvEventProcess> Before Call RecvDataField, m_nDataLength = %d", m_nDataLength);
            rc = RecvDataField();
            c->Log(kLevelInfo, L"RecvEventProcess> After RecvDataField() 1, m_nDataLength =  %d", m_nDataLength);
            if (rc < 0) break;
            if (rc == 0) {
                c->Log(kLevelInfo, L"RecvEventProcess> RecvDataField() Return 0, m_nDataLength = %d", m_nDataLength);
                return;
            }
            continue;
        }
        c->Log(kLevelInfo, L"RecvEventProcess> Before Call RecvLengthField");
        rc = RecvLengthField();
        // All negative results meet here, so the host gets reason 2 for a refused length or a lack
        // of memory as well as for a closed connection.
        if (rc < 0) {
            c->Log(kLevelError, L"RecvEventProcess> RecvLengthField() Fail, RetVal = %d", rc);
            // Closed before the message is posted, so that IsConnected already gives 0 when the
            // host handles it.
            CloseSession();
            c->Log(kLevelError, L"RecvEventProcess> Before Call FireOnClose 2");
            c->FireOnClose(2, L"Session Closed by Remote (in Recv Length Field)");
            c->Log(kLevelError, L"RecvEventProcess> After Call FireOnClose 2");
            return;
        }
        if (rc == 0) {
            c->Log(kLevelInfo, L"RecvEventProcess> RecvLengthField() Return 0, m_nDataLength = %d", m_nDataLength);
            return;
        }
        if (m_nDataLength == 0) continue;   // field still partial
        c->Log(kLevelInfo, L"RecvEventProcess> Before Call RecvDataField, m_nDataLength = %d", m_nDataLength);
        rc = RecvDataField();
        c->Log(kLevelInfo, L"RecvEventProcess> After RecvDataField() 2, m_nDataLength =  %d", m_nDataLength);
        // A result of 0 needs no test here: the next round enters the first branch, reads again
        // and returns there if there is still nothing.
        if (rc < 0) break;
    }
    // A failure while reading a payload.
    c->Log(kLevelError, L"RecvEventProcess> RecvDataField() Fail, RetVal = %d", rc);
    CloseSession();
    c->Log(kLevelError, L"RecvEventProcess> Before Call FireOnClose 3");
    c->FireOnClose(3, L"Session Closed by Remote (in Recv Data Field)");
    c->Log(kLevelError, L"RecvEventProcess> After Call FireOnClose 3");
}

// Without an error RecvEventProcess empties the socket and does its own closing. With one the host
// gets two messages, first the error with its code and then the close with reason 1.
void CKTcpSocket::OnReceive(int nErrorCode) {
    CKelmoTcpComm* c = m_pControl;
    if (nErrorCode == 0) {
        c->Log(kLevelInfo, L"OnReceive> Before Call RecvEventProcess");
        RecvEventProcess();
        c->Log(kLevelInfo, L"OnReceive> After Call RecvEventProcess");
        CAsyncSocket::OnReceive(nErrorCode);
        return;
    }
    c->Log(kLevelError, L"OnReceive> OnReceive() Funcation is Called, nErrorCode = %d", nErrorCode);
    c->FireOnError(nErrorCode, L"Failed OnReceive");
    LogError();
    CloseSession();
    c->Log(kLevelError, L"OnReceive> Before Call FireOnClose 1");
    c->FireOnClose(1, L"Session Closed by Remote (OnReceive Error)");
    c->Log(kLevelError, L"OnReceive> After Call FireOnClose 1");
}

void CKTcpSocket::OnClose(int nErrorCode) {
    CKelmoTcpComm* c = m_pControl;
    c->Log(kLevelError, L"OnClose> OnClose() Funcation is Called, nErrorCode = %d", nErrorCode);
    // Does nothing if the session has already been torn down; the close message with reason 0 is
    // posted in both cases.
    CloseSession();
    if (nErrorCode != 0) c->FireOnError(nErrorCode, L"Failed OnClose");
    c->Log(kLevelError, L"OnClose> Before Call FireOnClose");
    c->FireOnClose(0, L"Session Closed by Remote (OnClose Called)");
    c->Log(kLevelError, L"OnClose> After Call FireOnClose");
    c->Log(kLevelError, L"OnClose> m_pControl->m_nCloseByApp = %d", c->CloseByAppFlag());
    // After CloseByApp the base class is left out; ConnectByApp clears the mark again.
    if (c->CloseByAppFlag() == 0) CAsyncSocket::OnClose(nErrorCode);
}

// Only reports and tunes: ConnectSession has already waited for the outcome and set
// m_nConnectedFlag, which is not touched here. A failed attempt gives the host an error message
// and no connect message.
void CKTcpSocket::OnConnect(int nErrorCode) {
    CKelmoTcpComm* c = m_pControl;
    c->Log(kLevelError, L"OnConnect> OnConnect() Funcation is Called, nErrorCode = %d", nErrorCode);
    CAsyncSocket::OnConnect(nErrorCode);
    if (nErrorCode != 0) {
        c->FireOnError(nErrorCode, L"Failed OnConnect");
        return;
    }
    int size = 0;
    int len = sizeof(size);
    BOOL got = GetSockOpt(SO_RCVBUF, &size, &len);
    c->Log(kLevelError, L"OnConnect> Before SetSockOpt, GetSockOpt = %d, nRcvBuffSize = %d", got ? 1 : 0, size);
    // 512 * 1024 bytes. The value is read back below because the system may grant another size
    // than the one asked for.
    int want = 524288;
    BOOL set = SetSockOpt(SO_RCVBUF, &want, sizeof(want));
    c->Log(kLevelError, L"OnConnect> SetSockOpt = %d, nRcvBuffSize = %d", set ? 1 : 0, want);
    size = 0;
    // GetSockOpt writes the size of its answer into len, so it is set again before the second
    // call.
    len = sizeof(size);
    got = GetSockOpt(SO_RCVBUF, &size, &len);
    c->Log(kLevelError, L"OnConnect> After SetSockOpt, GetSockOpt = %d, nRcvBuffSize = %d", got ? 1 : 0, size);
    int reuse = 1;
    set = SetSockOpt(SO_REUSEADDR, &reuse, sizeof(reuse));
    c->Log(kLevelError, L"OnConnect> SetSockOpt return value = %d, nReUseAddress = %d", set ? 1 : 0, reuse);
    c->FireOnConnect(static_cast<int>(m_nLocalPortNo));
}
