// KelmoBrowserTcpComm: one framed TCP client per handle.
//
// CKelmoTcpComm is the handle: it keeps the host window, the target, the
// time-outs and flags, owns the logger, the client socket and the map of
// received frames, and turns socket happenings into four messages to the
// host window. CKTcpSocket connects, sends the host's texts as
// length-prefixed frames and cuts the received stream back into frames.
// Everything runs on the host thread that calls the exports and pumps the
// socket layer's notifications: no lock, no thread of our own.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <cstddef>

#include "classlib/cstring.h"
#include "classlib/socket.h"
#include "eventhead.h"
#include "mylog.h"
#include "tranmap.h"

class CKelmoTcpComm;

// Messages to the host window (wParam: record size, lParam: the record,
// which the host releases with delete).
constexpr UINT WM_KTC_CONNECTED = WM_APP + 300;
constexpr UINT WM_KTC_CLOSED = WM_APP + 301;
constexpr UINT WM_KTC_RECVDATA = WM_APP + 302;
constexpr UINT WM_KTC_ERROR = WM_APP + 303;

struct TcpCommConnectEvent {
    KB_EVENT_HEAD;
    int nLocalPortNo;
};
struct TcpCommCloseEvent {
    KB_EVENT_HEAD;
    int nCloseReason;
    wchar_t szMessage[258];
};
struct TcpCommRecvDataEvent {
    KB_EVENT_HEAD;
    int nDataLength;
    wchar_t szDataKey[66];
};
struct TcpCommErrorEvent {
    KB_EVENT_HEAD;
    int nErrorCode;
    wchar_t szMessage[258];
};
static_assert(sizeof(TcpCommConnectEvent) == 140 && offsetof(TcpCommConnectEvent, nLocalPortNo) == 136, "layout");
static_assert(sizeof(TcpCommCloseEvent) == 656 && offsetof(TcpCommCloseEvent, nCloseReason) == 136 &&
                  offsetof(TcpCommCloseEvent, szMessage) == 140, "layout");
static_assert(sizeof(TcpCommRecvDataEvent) == 272 && offsetof(TcpCommRecvDataEvent, nDataLength) == 136 &&
                  offsetof(TcpCommRecvDataEvent, szDataKey) == 140, "layout");
static_assert(sizeof(TcpCommErrorEvent) == 656 && offsetof(TcpCommErrorEvent, nErrorCode) == 136 &&
                  offsetof(TcpCommErrorEvent, szMessage) == 140, "layout");

class CKTcpSocket : public CAsyncSocket {
public:
    explicit CKTcpSocket(CKelmoTcpComm* control);
    ~CKTcpSocket() override;

    int ConnectSession();          // 0 connected, 1 connect call failed, 2 wait failed, 3 not made
    int SendData(const wchar_t* pData);   // 0 sent, 1 NULL, 2 no connection / nothing to send, 3 no memory, 4 send failed
    int CloseSession();            // 0
    void FreeRecvBuffer();
    int RecvLengthField();         // > 0 read, 0 would block, -1 error, -2 closed, -3 no memory, -4 invalid length
    int RecvDataField();           // > 0 read, 0 would block, -1 error, -2 closed
    void RecvEventProcess();

    void OnReceive(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

    CString m_strLocalIpAddr;
    UINT m_nLocalPortNo = 0;
    int m_nConnectedFlag = 0;
    int m_nRecvBufferPos = 0;
    unsigned char* m_pRecvBuffer = nullptr;
    int m_nLengthFieldLength = 1;
    int m_nLengthFieldBufferPos = 0;
    unsigned char* m_pLengthFieldBuffer = nullptr;
    int m_nDataLength = 0;
    int m_nLengthInclude = 0;
    CString m_strErrorMsg;
    CKelmoTcpComm* m_pControl;   // its owner: the settings and the one logging path

private:
    int CheckSendIsPossible();
    int SendRawData(const char* frame, int length);   // bytes sent, or -1
    int AllocRecvBuffer();
    void ReadLocalName();
    void LogError();
};

class CKelmoTcpComm {
public:
    CKelmoTcpComm(const wchar_t* pCtrlName, HWND hWnd);
    virtual ~CKelmoTcpComm();
    CKelmoTcpComm(const CKelmoTcpComm&) = delete;
    CKelmoTcpComm& operator=(const CKelmoTcpComm&) = delete;

    int InitKelmoTcpComm(const wchar_t* pRemoteIpAddr, int nRemotePortNo, int nSendTimeout, short nUtf8Flag,
                         short nConnectTimeout, short nLengthFieldLength, short nLengthInclude, short nEncryptFlag,
                         short nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName,
                         const wchar_t* pLogLevel, short nLogEnc);
    int HandleTcpCommRecvData(int nLen, const unsigned char* pData);
    void FireOnConnect(int nLocalPortNo);
    void FireOnClose(int nCloseReason, const wchar_t* message);
    void FireOnError(int nErrorCode, const wchar_t* message);
    int SetUtf8Flag(short nUtf8Flag);
    int SetEncryptFlag(short nEncryptFlag);
    // The exports' settings and questions: each takes effect at the next use.
    int SetSendTimeout(int nSendTimeout);
    int SetConnectTimeout(short nConnectTimeout);
    int SetLogDataLength(int nLogDataLength);
    int SetRemoteIpAddrAndPortNo(const wchar_t* pRemoteIpAddr, int nRemotePortNo);
    int SetLogFlag(short nLogFlag);
    int ConnectByApp();
    int SendData(const wchar_t* pData);   // 9 without a socket
    int CloseByApp();
    const wchar_t* ErrorMessage() const;
    int IsConnected() const;
    BSTR GetData(const wchar_t* pDataKey);

    // Read by the socket at each use, so that a setter takes effect on an
    // open connection at its next send.
    int Utf8Flag() const { return m_nUtf8Flag; }
    int EncryptFlag() const { return m_nEncryptFlag; }
    int SendTimeout() const { return m_nSendTimeout; }
    int ConnectTimeout() const { return m_nConnectTimeout; }
    int LogDataLength() const { return m_nLogDataLength; }
    int CloseByAppFlag() const { return m_nCloseByApp; }
    const CString& RemoteIpAddr() const { return m_strRemoteIpAddr; }
    int RemotePortNo() const { return m_nRemotePortNo; }
    CKTcpSocket* Socket() const { return m_pKTcpSock; }
    int DataCount() const { return m_TranMap.GetCount(); }
    // A test seam: the host window as gone, without destroying it.
    void ForgetHostWindowForTest() { m_hHostWnd = nullptr; }

    // The library's one logging path (the socket's lines go through it too).
    template <typename... A>
    void Log(int level, const wchar_t* fmt, A... args) {
        // The logger itself skips the formatting of a line it would drop.
        if (m_pMyLog) m_pMyLog->Log(level, fmt, args...);
    }
    void LogError() {
        if (m_pMyLog) m_pMyLog->LogLastErrorText();
    }
    void Dump(int level, int length, const void* data) {
        if (m_pMyLog) m_pMyLog->DumpData(level, length, data);
    }

private:
    CString m_strCtrlName;
    HWND m_hHostWnd;
    CKTcpSocket* m_pKTcpSock = nullptr;
    CMyLog* m_pMyLog = nullptr;
    int m_nInitFlag = 0;
    int m_nCloseByApp = 0;
    int m_nUtf8Flag = 0;
    CString m_strRemoteIpAddr;
    int m_nRemotePortNo = 0;
    int m_nConnectTimeout = 0;
    int m_nSendTimeout = 0;
    int m_nLogDataLength = 0;
    int m_nEncryptFlag = 0;
    TranMap m_TranMap;
};
