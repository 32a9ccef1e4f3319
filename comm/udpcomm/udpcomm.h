// KelmoBrowserUdpComm: one UDP endpoint per handle.
//
// CKelmoUdpComm is the handle: it owns the logger, the socket and the map of
// received datagrams, and posts three messages to the host window.
// CKUdpSocket binds a port (given or chosen by the system), sends one text
// per datagram and hands every received datagram to its control. It is the
// layer's blocking socket: where the system would block it waits while
// serving the thread's messages. All on the host thread that pumps them.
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

class CKelmoUdpComm;

constexpr UINT WM_KUC_RECVDATA = WM_APP + 600;
constexpr UINT WM_KUC_ERROR = WM_APP + 601;
constexpr UINT WM_KUC_RESET = WM_APP + 602;

struct UdpCommRecvDataEvent {
    KB_EVENT_HEAD;
    wchar_t szRemoteIpAddr[33];
    int nRemotePortNo;
    int nDataLength;
    wchar_t szDataKey[65];
};
struct UdpCommErrorEvent {
    KB_EVENT_HEAD;
    int nErrorCode;
};
struct UdpCommResetEvent {
    KB_EVENT_HEAD;
    wchar_t szRemoteIpAddr[33];
    int nRemotePortNo;
    int nErrorCode;
};
static_assert(sizeof(UdpCommRecvDataEvent) == 340 && offsetof(UdpCommRecvDataEvent, szRemoteIpAddr) == 134 &&
                  offsetof(UdpCommRecvDataEvent, nRemotePortNo) == 200 &&
                  offsetof(UdpCommRecvDataEvent, nDataLength) == 204 &&
                  offsetof(UdpCommRecvDataEvent, szDataKey) == 208, "layout");
static_assert(sizeof(UdpCommErrorEvent) == 140 && offsetof(UdpCommErrorEvent, nErrorCode) == 136, "layout");
static_assert(sizeof(UdpCommResetEvent) == 208 && offsetof(UdpCommResetEvent, szRemoteIpAddr) == 134 &&
                  offsetof(UdpCommResetEvent, nRemotePortNo) == 200 &&
                  offsetof(UdpCommResetEvent, nErrorCode) == 204, "layout");

// The largest port a UDP address holds (the system keeps 16 bits).
constexpr int kMaxPortNo = 65535;
// The receive buffer asked for once the socket is bound.
constexpr int kRecvBufferBytes = 4 * 1024 * 1024;

class CKUdpSocket : public CSocket {
public:
    explicit CKUdpSocket(CKelmoUdpComm* control);
    ~CKUdpSocket() override;

    int OpenSocket(int nBindPortNo);   // 0 open, 1 making or binding failed, 2 chosen port unreadable
    int SendData(const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pData);   // 0, 4, 5
    void OnReceive(int nErrorCode) override;
    int BindPortNo() const { return m_nBindPortNo; }

    // A test seam for what the platform here cannot produce on demand (the
    // reset a system reports after a datagram to a closed port): the next
    // read fails with this error instead of reading. 0 turns it off.
    static void FailNextReadForTest(int errorCode);

private:
    void RaiseReceiveBuffer();
    // Lines go out through the owner's logging path.
    template <typename... A>
    void Log(int level, const wchar_t* fmt, A... args);
    void LogError();

    int m_nBindPortNo = 0;
    CKelmoUdpComm* m_pControl;   // its owner: the settings and the one logging path
    CString m_strErrorMsg;
    unsigned char m_szRecvBuffer[64000];
    int m_nRecvLength = 0;
    int m_nRecvBufferSize = 32000;
    CString m_strSendToIpAddr;
    int m_nSendToPortNo = 0;
};

class CKelmoUdpComm {
public:
    CKelmoUdpComm(const wchar_t* pCtrlName, HWND hWnd);
    virtual ~CKelmoUdpComm();
    CKelmoUdpComm(const CKelmoUdpComm&) = delete;
    CKelmoUdpComm& operator=(const CKelmoUdpComm&) = delete;

    int InitKelmoUdpComm(short nUtf8Flag, short nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName,
                         const wchar_t* pLogLevel, short nLogEnc);
    int OpenSocket(int nBindPortNo);
    int CloseSocket();
    int GetPortNo();
    int SetUtf8Flag(short nUtf8Flag);
    int SetLogFlag(short nLogFlag);
    // The send export's checks in their order (socket 1, port 2, address 3,
    // text 4), then the socket's send.
    int SendData(const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pData);
    int HandleUdpCommRecvData(int nLen, const unsigned char* pData, const wchar_t* ipAddr, int port);
    void FireOnReset(const wchar_t* ipAddr, int port, int nErrorCode);
    void FireOnError(int nErrorCode);
    BSTR GetData(const wchar_t* pDataKey);

    // Read by the socket at each use, so that a setter takes effect at once.
    int Utf8Flag() const { return m_nUtf8Flag; }
    CKUdpSocket* Socket() const { return m_pKUdpSock; }
    int DataCount() const { return m_TranMap.GetCount(); }

    // The library's one logging path (the socket's lines go through it too).
    template <typename... A>
    void Log(int level, const wchar_t* fmt, A... args) {
        // The logger itself skips the formatting of a line it would drop.
        if (m_pMyLog) m_pMyLog->Log(level, fmt, args...);
    }
    void LogError() {
        if (m_pMyLog) m_pMyLog->LogLastErrorText();
    }
    void Dump(int length, const void* data) {
        if (m_pMyLog) m_pMyLog->DumpData(length, data);
    }

private:
    CString m_strCtrlName;
    HWND m_hHostWnd;
    CKUdpSocket* m_pKUdpSock = nullptr;
    CMyLog* m_pMyLog = nullptr;
    int m_nInitFlag = 0;
    int m_nUtf8Flag = 0;
    TranMap m_TranMap;
};

template <typename... A>
void CKUdpSocket::Log(int level, const wchar_t* fmt, A... args) {
    m_pControl->Log(level, fmt, args...);
}
inline void CKUdpSocket::LogError() { m_pControl->LogError(); }
