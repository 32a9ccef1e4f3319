// CKelmoTcpComm: set-up, the store step for received frames, the four
// events and GetData.
#include "tcpcomm.h"

#include <cstdlib>

#include "datakey.h"
#include "lengthfield.h"
#include "loglevel.h"
#include "received.h"

using kb::kLevelDebug;
using kb::kLevelError;
using kb::kLevelInfo;

CKelmoTcpComm::CKelmoTcpComm(const wchar_t* pCtrlName, HWND hWnd) : m_hHostWnd(hWnd) {
    m_strCtrlName.Format(L"%s", pCtrlName ? pCtrlName : L"");
}

// The order matters: the socket's destructor still logs through this object, so the logger has to
// outlive it. Payloads the host never fetched go first, while the logger can still report them.
CKelmoTcpComm::~CKelmoTcpComm() {
    kb::DeleteUnfetchedPayloads(m_TranMap, m_pMyLog, L"CKelmoTcpComm", L"TranMap");
    if (m_pKTcpSock) {
        Log(kLevelInfo, L"~CKelmoTcpComm> Delete KTcpSocket Object");
        delete m_pKTcpSock;
        m_pKTcpSock = nullptr;
    }
    if (m_pMyLog) {
        Log(kLevelInfo, L"~CKelmoTcpComm> KelmoTcpComm Terminate...");
        Log(kLevelDebug, L"~CKelmoTcpComm> Delete m_pMyLog.");
        delete m_pMyLog;
        m_pMyLog = nullptr;
    }
    m_nInitFlag = 0;
}

int CKelmoTcpComm::InitKelmoTcpComm(const wchar_t* pRemoteIpAddr, int nRemotePortNo, int nSendTimeout,
                                    short nUtf8Flag, short nConnectTimeout, short nLengthFieldLength,
                                    short nLengthInclude, short nEncryptFlag, short nLogFlag, const wchar_t* pLogPath,
                                    const wchar_t* pLogFileName, const wchar_t* pLogLevel, short nLogEnc) {
    // The logger comes before the checks so that a refusal can be written down. After results 1 to
    // 3 there is no socket and m_nInitFlag is still 0, so the connect, send and close calls give
    // 9.
    m_pMyLog = new CMyLog;
    m_pMyLog->SetupLog(pLogPath, pLogFileName, pLogLevel, nLogEnc);
    m_pMyLog->SetLogFlag(nLogFlag);
    if (!pRemoteIpAddr) {
        Log(kLevelError, L"InitKelmoTcpComm> pRemoteIpAddr is NULL");
        return 1;
    }
    if (nRemotePortNo < 1) {
        Log(kLevelError, L"InitKelmoTcpComm> Invalid nRemotePortNo, nRemotePortNo = %d", nRemotePortNo);
        return 2;
    }
    m_strRemoteIpAddr = pRemoteIpAddr;
    m_nRemotePortNo = nRemotePortNo;
    // The sender builds the field in 40 bytes: wider fields are refused
    // like narrower ones rather than cut on the wire.
    if (nLengthFieldLength < ktc::kMinFieldWidth || nLengthFieldLength > ktc::kMaxFieldWidth) {
        Log(kLevelError, L"InitKelmoTcpComm> Invalid nLengthFieldLength, nLengthFieldLength = %d", nLengthFieldLength);
        return 3;
    }
    m_pKTcpSock = new CKTcpSocket(this);
    m_nSendTimeout = nSendTimeout;
    // Must be set before SetUtf8Flag and SetEncryptFlag below: both return 9 and store nothing
    // while the flag is 0.
    m_nInitFlag = 1;
    m_nConnectTimeout = nConnectTimeout;
    SetUtf8Flag(nUtf8Flag);
    SetEncryptFlag(nEncryptFlag);
    m_pKTcpSock->m_nLengthFieldLength = nLengthFieldLength;
    m_pKTcpSock->m_nLengthInclude = nLengthInclude;
    // Holds exactly the field's digits, without a terminator. The socket's destructor releases it
    // with free, so it has to come from malloc.
    m_pKTcpSock->m_pLengthFieldBuffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(nLengthFieldLength)));
    if (!m_pKTcpSock->m_pLengthFieldBuffer) {
        m_pKTcpSock->m_strErrorMsg.Format(L"malloc(%d) Fail, ErrCode = %d", nLengthFieldLength,
                                          static_cast<int>(::GetLastError()));
        Log(kLevelError, L"InitKTcpSocket> %s", m_pKTcpSock->m_strErrorMsg.GetString());
        if (m_pMyLog) m_pMyLog->LogLastErrorText();
        return 4;
    }
    return 0;
}

int CKelmoTcpComm::SetUtf8Flag(short nUtf8Flag) {
    if (m_nInitFlag == 0) return 9;
    Log(kLevelError, L"SetUtf8Flag> nUtf8Flag = %d", nUtf8Flag);
    m_nUtf8Flag = nUtf8Flag;
    return 0;
}

int CKelmoTcpComm::SetSendTimeout(int nSendTimeout) {
    if (m_nInitFlag == 0) return 9;
    m_nSendTimeout = nSendTimeout;
    return 0;
}

int CKelmoTcpComm::SetConnectTimeout(short nConnectTimeout) {
    if (m_nInitFlag == 0) return 9;
    m_nConnectTimeout = nConnectTimeout;
    return 0;
}

int CKelmoTcpComm::SetLogDataLength(int nLogDataLength) {
    if (m_nInitFlag == 0) return 9;
    m_nLogDataLength = nLogDataLength;
    return 0;
}

// An open connection stays with its old peer: ConnectSession returns early while connected, so the
// new target counts from the next real connect.
int CKelmoTcpComm::SetRemoteIpAddrAndPortNo(const wchar_t* pRemoteIpAddr, int nRemotePortNo) {
    if (m_nInitFlag == 0) return 9;
    Log(kLevelInfo, L"SetRemoteIpAddrAndPortNo> IP = %s, PORT = %d", pRemoteIpAddr, nRemotePortNo);
    // A NULL target is kept as none: the next connect fails with 1.
    m_strRemoteIpAddr = pRemoteIpAddr;
    m_nRemotePortNo = nRemotePortNo;
    return 0;
}

// Depends on the logger and not on m_nInitFlag, so it also works after InitKelmoTcpComm has
// refused its parameters.
int CKelmoTcpComm::SetLogFlag(short nLogFlag) {
    if (!m_pMyLog) return 9;
    m_pMyLog->SetLogFlag(nLogFlag);
    return 0;
}

// Clears the mark left by CloseByApp, so that OnClose hands a later close on to the base class
// again. Blocks until ConnectSession has its result, and passes on its codes 0 to 3.
int CKelmoTcpComm::ConnectByApp() {
    if (m_nInitFlag == 0 || !m_pKTcpSock) return 9;
    m_nCloseByApp = 0;
    int rc = m_pKTcpSock->ConnectSession();
    if (rc == 0) Log(kLevelInfo, L"ConnectSession> ConnectSession() Success, Reset RetryCount = 0");
    return rc;
}

int CKelmoTcpComm::SendData(const wchar_t* pData) { return m_pKTcpSock ? m_pKTcpSock->SendData(pData) : 9; }

// Sets the mark before closing, because OnClose reads it to decide whether to call the base class.
// Without an open session CloseSession returns at once and the result is still 0.
int CKelmoTcpComm::CloseByApp() {
    if (m_nInitFlag == 0) return 9;
    m_nCloseByApp = 1;
    if (m_pKTcpSock) m_pKTcpSock->CloseSession();
    return 0;
}

// The pointer reaches into the socket's m_strErrorMsg: copy the text before the next call that may
// change the message, and before the handle is deleted.
const wchar_t* CKelmoTcpComm::ErrorMessage() const {
    return m_pKTcpSock ? m_pKTcpSock->m_strErrorMsg.GetString() : L"";
}

int CKelmoTcpComm::IsConnected() const { return m_pKTcpSock ? m_pKTcpSock->m_nConnectedFlag : 0; }

int CKelmoTcpComm::SetEncryptFlag(short nEncryptFlag) {
    if (m_nInitFlag == 0) return 9;
    Log(kLevelError, L"SetEncryptFlag> nEncryptFlag = %d", nEncryptFlag);
    m_nEncryptFlag = nEncryptFlag;
    return 0;
}

// Called by RecvDataField once per complete frame. pData stays the socket's buffer, which it frees
// as soon as this returns, so nothing may hold on to the pointer.
int CKelmoTcpComm::HandleTcpCommRecvData(int nLen, const unsigned char* pData) {
    // Filled by position: the entries have to keep the member order of kb::StoreLines, with the
    // log level in sixth place.
    static const kb::StoreLines lines{
        L"HandleTcpCommRecvData> Can't Create DataKey, RetVal = %d",
        L"HandleTcpCommRecvData> Transaction Key = %s",
        L"HandleTcpCommRecvData> Can't Create CKTcpCommData Object",
        L"HandleTcpCommRecvData> Create CKTcpCommData Object",
        L"HandleTcpCommRecvData> Can't Set Data To CKTcpCommData Object, RetVal = %d",
        kLevelError,
        L"HandleTcpCommRecvData> Set Data To CKTcpCommData Object",
        L"HandleTcpCommRecvData> Add CKTcpCommData Object To TranMap",
    };
    wchar_t key[kb::kDataKeyChars + 1] = {};
    int rc = kb::StorePayload(m_TranMap, nullptr, m_pMyLog, lines, reinterpret_cast<const char*>(pData), nLen, nullptr,
                              0, key);
    // Without a stored payload the host gets no message. RecvDataField does not look at this
    // result, so the connection goes on with the next frame.
    if (rc != 0) return rc;
    Log(kLevelError, L"HandleTcpCommRecvData> Before Call FireRecvData(), nLen = %d", nLen);
    // The payload is in the map before the message is posted, since the host may call GetData with
    // the key as soon as it sees the message. If posting fails, the host never learns the key, and
    // the entry would stay unfetched until the destructor.
    kb::PostOrForget(m_TranMap, nullptr, m_pMyLog, key,
                     L"HandleTcpCommRecvData> PostMessage() Fail, Remove Data For Key = %s",
                     [&] {
                         return kb::PostEventRecord<TcpCommRecvDataEvent>(m_hHostWnd, WM_KTC_RECVDATA, this,
                                                                          m_strCtrlName, [&](TcpCommRecvDataEvent& r) {
                                                                              r.nDataLength = nLen;
                                                                              kb::CopyField(r.szDataKey, key, 65);
                                                                          });
                     });
    Log(kLevelError, L"HandleTcpCommRecvData> After Call FireRecvData()");
    // Also reached when the post failed: 0 says only that the store step worked.
    return 0;
}

void CKelmoTcpComm::FireOnConnect(int nLocalPortNo) {
    kb::PostEventRecord<TcpCommConnectEvent>(m_hHostWnd, WM_KTC_CONNECTED, this, m_strCtrlName,
                                             [&](TcpCommConnectEvent& r) { r.nLocalPortNo = nLocalPortNo; });
}

// Reasons used by the socket: 0 for a close notification, 1 for a receive notification with an
// error, 2 for a failure in the length field, 3 for one in the payload.
void CKelmoTcpComm::FireOnClose(int nCloseReason, const wchar_t* message) {
    kb::PostEventRecord<TcpCommCloseEvent>(m_hHostWnd, WM_KTC_CLOSED, this, m_strCtrlName, [&](TcpCommCloseEvent& r) {
        r.nCloseReason = nCloseReason;
        kb::CopyField(r.szMessage, message, 255);
    });
}

// Carries the error code of a socket notification. After a receive or close error a close message
// follows; after a failed connect none does.
void CKelmoTcpComm::FireOnError(int nErrorCode, const wchar_t* message) {
    kb::PostEventRecord<TcpCommErrorEvent>(m_hHostWnd, WM_KTC_ERROR, this, m_strCtrlName, [&](TcpCommErrorEvent& r) {
        r.nErrorCode = nErrorCode;
        kb::CopyField(r.szMessage, message, 255);
    });
}

// A NULL key is looked up as an empty one. The payload is looked at here only for the log;
// TakePayloadText then produces the result, so d must not be used after that call.
BSTR CKelmoTcpComm::GetData(const wchar_t* pDataKey) {
    const wchar_t* key = pDataKey ? pDataKey : L"";
    Log(kLevelInfo, L"GetData> m_nUtf8Flag = %d, m_nEncryptFlag = %d", m_nUtf8Flag, m_nEncryptFlag);
    Log(kLevelInfo, L"GetData> pDataKey = %s", key);
    const CKTcpCommData* d = m_TranMap.Lookup(key);
    // Content is logged only in UTF-8 mode and with a positive limit. With a limit of 100 a
    // 40-byte payload is dumped whole; with a limit of 16 only its first 16 bytes are.
    if (d && m_nUtf8Flag == 1 && m_nLogDataLength > 0) {
        int shown = m_nLogDataLength < d->m_nLength ? m_nLogDataLength : d->m_nLength;
        Log(kLevelError, L"GetData> m_nLogDataLength = %d", m_nLogDataLength);
        Log(kLevelError, L"GetData> DataLength = %d, nLogDataLength = %d", d->m_nLength, shown);
        if (m_pMyLog) m_pMyLog->DumpData(kLevelError, shown, d->m_pData);
    }
    return kb::TakePayloadText(m_TranMap, nullptr, m_pMyLog, key, m_nUtf8Flag, L"GetData> Call delete pKTcpCommData");
}
