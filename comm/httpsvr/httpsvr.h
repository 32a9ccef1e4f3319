// KelmoBrowserHttpSvr: a small HTTP/1.1 server on 127.0.0.1 that hands each
// request to the host window and sends the answers the host gives.
//   CKelmoHttpSvr   the control (the host's handle), its data map and events
//   CKTcpSvrSocket  the listening socket and the list of sessions
//   CKTcpCltSocket  one accepted connection: reads requests, sends answers
// Every export runs on the thread that started the server (its socket
// notifications arrive there).
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <list>

#include "classlib/cstring.h"
#include "classlib/socket.h"
#include "eventhead.h"
#include "mylog.h"
#include "requesthead.h"
#include "tranmap.h"

// Events posted to the host window (wParam: record size, lParam: record).
constexpr UINT kMsgSessionConnected = WM_APP + 700;
constexpr UINT kMsgSessionClosed = WM_APP + 701;
constexpr UINT kMsgRecvData = WM_APP + 702;

struct HttpSvrSessionEvent {
    KB_EVENT_HEAD;
    wchar_t szRemoteIpAddr[33];
    int nRemotePortNo;
    int nPadding1;
    long long nSocketKey;
    int nSessionCount;
    int nPadding2;
};
static_assert(sizeof(HttpSvrSessionEvent) == 224, "session event size");
static_assert(offsetof(HttpSvrSessionEvent, szRemoteIpAddr) == 134, "address at +134");
static_assert(offsetof(HttpSvrSessionEvent, nRemotePortNo) == 200, "port at +200");
static_assert(offsetof(HttpSvrSessionEvent, nSocketKey) == 208, "key at +208");
static_assert(offsetof(HttpSvrSessionEvent, nSessionCount) == 216, "count at +216");

struct HttpSvrRecvDataEvent {
    KB_EVENT_HEAD;
    wchar_t szRemoteIpAddr[33];
    int nRemotePortNo;
    int nPadding1;
    long long nSocketKey;
    int nBodyLength;
    wchar_t szDataKey[65];
    short nPadding2;
    int nRequestHeaderLength;
    wchar_t* pRequestHeader;   // new[]; the host releases it with delete[]
};
static_assert(sizeof(HttpSvrRecvDataEvent) == 360, "receive event size");
static_assert(offsetof(HttpSvrRecvDataEvent, nBodyLength) == 216, "body length at +216");
static_assert(offsetof(HttpSvrRecvDataEvent, szDataKey) == 220, "data key at +220");
static_assert(offsetof(HttpSvrRecvDataEvent, nRequestHeaderLength) == 352, "header length at +352");
static_assert(offsetof(HttpSvrRecvDataEvent, pRequestHeader) == 356, "header at +356");

// The answer's head (status, fixed lines, host lines) is limited to this.
constexpr int kMaxResponseHead = 1023;

class CKelmoHttpSvr;

class CKTcpCltSocket : public CAsyncSocket {
public:
    explicit CKTcpCltSocket(CMyLog* log);
    ~CKTcpCltSocket() override;

    void OnReceive(int nErrorCode) override;
    void OnClose(int nErrorCode) override;

    int RecvHeaderPart();
    int RecvBodyPart();
    // Copies the named header's value into value (cut to the field); where,
    // when given, receives the header's positions in the head.
    int GetHttpHeaderValue(int nameLength, const char* name, char* value, int valueSize,
                           khs::HeaderValue* where = nullptr);
    int AllocRecvBuffer();
    void FreeRecvBuffer();
    int SendData(const wchar_t* pHeader, const wchar_t* pData);
    int SendRawData(int length, const char* data);
    int CloseSession(short nFireEvent);
    long long Key() const;
    bool IsOpen() const { return m_hSocket != INVALID_SOCKET; }

    CKelmoHttpSvr* m_pControl = nullptr;
    CMyLog* m_pMyLog;
    CString m_strRemoteIpAddr;
    UINT m_nRemotePortNo = 0;
    CString m_strLocalIpAddr;
    UINT m_nLocalPortNo = 0;
    int m_nConnectedFlag = 0;
    int m_nBodyBufferPos = 0;
    char* m_pRecvBuffer = nullptr;
    int m_nBodyLength = 0;
    char m_szHeaderBuffer[4096] = {};
    int m_nHeaderBufferPos = 0;
    int m_nHeaderBufferSize = 4096;
    int m_nHeaderLength = 0;
    int m_nDelimiterLength = 4;
    char m_szDelimiter[4] = {'\r', '\n', '\r', '\n'};
    DWORD m_dwCloseTick = 0;
    char m_szContentLengthKey[15] = "Content-Length";
    int m_nContentLengthKeyLength = 14;
    char m_szContentLength[32] = {};
    char m_szOriginKey[7] = "Origin";
    int m_nOriginKeyLength = 6;
    char m_szOrigin[512] = {};

private:
    void Deliver(int bodyLength, const char* body);
    // Handles the head that ends at p in the header buffer (and the body
    // bytes that came with it); *used: how many buffered bytes it took.
    int TakeRequest(int p, int* used);
    static constexpr char kTransferEncodingKey[] = "Transfer-Encoding";
};

class CKTcpSvrSocket : public CSocket {
public:
    CKTcpSvrSocket();
    ~CKTcpSvrSocket() override;

    void OnAccept(int nErrorCode) override;
    CKTcpCltSocket* GetTcpCltSocketByKey(long long key);
    CKTcpCltSocket* GetTcpCltSocket(const wchar_t* addr, int port);
    int StopServerSocket(short nCloseSessions, short nFireEvent);
    int OpenSessionCount();
    void ClearClosedSocket();

    std::list<CKTcpCltSocket*> m_ClientSocketList;
    CRITICAL_SECTION m_csClientSocketList;
    int m_nBindPortNo = 0;
    CKelmoHttpSvr* m_pControl = nullptr;
    CMyLog* m_pMyLog = nullptr;
};

class CKelmoHttpSvr {
public:
    explicit CKelmoHttpSvr(const wchar_t* pCtrlName, HWND hWnd);
    virtual ~CKelmoHttpSvr();

    int InitKelmoHttpSvr(int nBindPortNo, int nSendTimeout, short nLogFlag, const wchar_t* pLogPath,
                         const wchar_t* pLogFileName, const wchar_t* pLogLevel, short nLogEnc);
    int StartServerSocket(int nBindPortNo);
    int HandleSessionConnectedEvent(const wchar_t* addr, int port, long long key);
    int HandleSessionClosedEvent(const wchar_t* addr, int port, long long key);
    int HandleRecvDataEvent(const wchar_t* addr, int port, long long key, const char* header, int bodyLength,
                            const char* body);
    BSTR GetData(const wchar_t* pDataKey);
    int SendDataByKey(long long key, const wchar_t* pHeader, const wchar_t* pData);
    int SendDataByAddr(const wchar_t* addr, int port, const wchar_t* pHeader, const wchar_t* pData);
    int CloseSessionByKey(long long key, short nFireEvent);
    int CloseSessionByAddr(const wchar_t* addr, int port, short nFireEvent);
    int IsConnectedByKey(long long key);
    int IsConnectedByAddr(const wchar_t* addr, int port);
    int GetSessionCount();
    int DataCount();
    // The exports' settings: each takes effect at the next use (a send
    // timeout at an open session's next send).
    int StopServer(short nCloseSessions, short nFireEvent);
    int SetSendTimeout(int nSendTimeout);
    int SetUtf8Flag(short nUtf8Flag);
    int SetLogFlag(short nLogFlag);
    int SetBindPortNo(int nBindPortNo);

    // Read by the sessions at each use, so that a setter takes effect on an
    // open session at its next send.
    int Utf8Flag() const { return m_nUtf8Flag; }
    int SendTimeout() const { return m_nSendTimeout; }
    const CString& CtrlName() const { return m_strCtrlName; }
    // A test seam: the host window as gone, without destroying it.
    void ForgetHostWindowForTest() { m_hHostWnd = nullptr; }

private:
    CString m_strCtrlName;
    HWND m_hHostWnd;
    CKTcpSvrSocket* m_pKTcpServerSock = nullptr;
    CMyLog* m_pMyLog = nullptr;
    TranMap m_TranMap;
    CRITICAL_SECTION m_csTranMap;
    int m_nInitFlag = 0;
    int m_nSendTimeout = 5000;
    int m_nUtf8Flag = 1;

    void FillSession(HttpSvrSessionEvent& r, const wchar_t* addr, int port, long long key);
};
