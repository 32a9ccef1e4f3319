// CKelmoUdpComm: set-up, opening and closing the socket, the store step for
// received datagrams, the three events and GetData.
#include "udpcomm.h"

#include "datakey.h"
#include "loglevel.h"
#include "received.h"

using kb::kLevelDebug;
using kb::kLevelError;
using kb::kLevelInfo;

// Owns one UDP socket, a log and a map of received datagrams waiting to be fetched.
// InitKelmoUdpComm must come first, since opening is refused without it. An arriving datagram is
// stored under a new key and announced to the host window by a posted record; the host then passes
// the key to GetData, which takes the text out of the map. The map belongs to the control, not to
// the socket, so stored datagrams outlive a close and a reopen.
CKelmoUdpComm::CKelmoUdpComm(const wchar_t* pCtrlName, HWND hWnd) : m_hHostWnd(hWnd) {
    m_strCtrlName.Format(L"%s", pCtrlName ? pCtrlName : L"");
}

CKelmoUdpComm::~CKelmoUdpComm() {
    // The map is emptied while the log still exists, because the count and the key of each
    // unfetched datagram are logged.
    kb::DeleteUnfetchedPayloads(m_TranMap, m_pMyLog, L"CKelmoUdpComm", L"TranMap");
    if (m_pKUdpSock) {
        Log(kLevelInfo, L"~CKelmoUdpComm> Delete KUdpSocket Object");
        // The socket's destructor also writes to the log, so it has to run before m_pMyLog is
        // deleted.
        delete m_pKUdpSock;
        m_pKUdpSock = nullptr;
    }
    if (m_pMyLog) {
        Log(kLevelInfo, L"~CKelmoUdpComm> KUdpComm Terminate...");
        Log(kLevelDebug, L"~CKelmoUdpComm> Delete m_pMyLog.");
        delete m_pMyLog;
        m_pMyLog = nullptr;
    }
    m_nInitFlag = 0;
}

int CKelmoUdpComm::InitKelmoUdpComm(short nUtf8Flag, short nLogFlag, const wchar_t* pLogPath,
                                    const wchar_t* pLogFileName, const wchar_t* pLogLevel, short nLogEnc) {
    m_pMyLog = new CMyLog;
    m_pMyLog->SetupLog(pLogPath, pLogFileName, pLogLevel, nLogEnc);
    m_pMyLog->SetLogFlag(nLogFlag);
    // Must be set before the call to SetUtf8Flag, which otherwise returns 9 and leaves the flag
    // unchanged.
    m_nInitFlag = 1;
    SetUtf8Flag(nUtf8Flag);
    return 0;
}

int CKelmoUdpComm::SetUtf8Flag(short nUtf8Flag) {
    if (m_nInitFlag == 0) return 9;
    Log(kLevelError, L"SetUtf8Flag> nUtf8Flag = %d", nUtf8Flag);
    m_nUtf8Flag = nUtf8Flag;
    return 0;
}

// Reuses an existing socket object. Port 0 lets the system choose, and a negative port returns 0
// without opening anything, though the object stays and reports that port.
int CKelmoUdpComm::OpenSocket(int nBindPortNo) {
    if (m_nInitFlag == 0) return 9;
    if (!m_pKUdpSock) m_pKUdpSock = new CKUdpSocket(this);
    int rc = m_pKUdpSock->OpenSocket(nBindPortNo);
    if (rc != 0) {
        // Dropping the object after a failed open makes GetPortNo return 0 and SendData return 1,
        // as if no open had been tried.
        delete m_pKUdpSock;
        m_pKUdpSock = nullptr;
    }
    return rc;
}

// Closing works by destroying the socket object, and a repeated call finds none and still returns
// 0.
int CKelmoUdpComm::CloseSocket() {
    if (m_pKUdpSock) {
        Log(kLevelInfo, L"CloseSocket> Delete KUdpSocket Object");
        delete m_pKUdpSock;
        m_pKUdpSock = nullptr;
    }
    return 0;
}

int CKelmoUdpComm::GetPortNo() {
    if (m_nInitFlag == 0) return 0;
    if (!m_pKUdpSock) {
        Log(kLevelError, L"GetPortNo> m_pKUdpSock is NULL");
        return 0;
    }
    Log(kLevelError, L"GetPortNo> m_pKUdpSock->m_nBindPortNo = %d", m_pKUdpSock->BindPortNo());
    return m_pKUdpSock->BindPortNo();
}

int CKelmoUdpComm::HandleUdpCommRecvData(int nLen, const unsigned char* pData, const wchar_t* ipAddr, int port) {
    static const kb::StoreLines lines{
        L"HandleUdpCommRecvData> Can't Create TranKey, RetVal = %d",
        L"HandleUdpCommRecvData> Data Key = %s",
        L"HandleUdpCommRecvData> Can't Create CKUdpCommData Object",
        L"HandleUdpCommRecvData> Create CKUdpCommData Object",
        L"HandleUdpCommRecvData> Can't Set Data To CKUdpCommData Object, RetVal = %d",
        kLevelDebug,
        L"HandleUdpCommRecvData> Set Data To CKUdpCommData Object",
        L"HandleUdpCommRecvData> Add CKUdpCommData Object To TranMap",
    };
    // One element more than the key length, zero-filled, so the key stays terminated.
    wchar_t key[kb::kDataKeyChars + 1] = {};
    int rc = kb::StorePayload(m_TranMap, nullptr, m_pMyLog, lines, reinterpret_cast<const char*>(pData), nLen, nullptr,
                              0, key);
    if (rc != 0) return rc;
    Log(kLevelInfo, L"HandleUdpCommRecvData> Call FireRecvData()");
    // The payload is stored before the post, so the host finds it as soon as the message arrives.
    // If the post fails, the entry is removed again, since no one would learn its key; with one
    // datagram waiting, the count goes to 2 and back to 1, and the method still returns 0.
    kb::PostOrForget(m_TranMap, nullptr, m_pMyLog, key,
                     L"HandleUdpCommRecvData> PostMessage() Fail, Remove Data For Key = %s",
                     [&] {
                         return kb::PostEventRecord<UdpCommRecvDataEvent>(
                             m_hHostWnd, WM_KUC_RECVDATA, this, m_strCtrlName, [&](UdpCommRecvDataEvent& r) {
                                 kb::CopyField(r.szRemoteIpAddr, ipAddr, 31);
                                 r.nRemotePortNo = port;
                                 // Counts bytes as received, not characters: three Korean
                                 // syllables plus " UDP" in UTF-8 are 9 + 4 = 13 bytes but 7
                                 // characters.
                                 r.nDataLength = nLen;
                                 kb::CopyField(r.szDataKey, key, 64);
                             });
                     });
    Log(kLevelInfo, L"HandleUdpCommRecvData> After FireRecvData()");
    return 0;
}

void CKelmoUdpComm::FireOnReset(const wchar_t* ipAddr, int port, int nErrorCode) {
    kb::PostEventRecord<UdpCommResetEvent>(m_hHostWnd, WM_KUC_RESET, this, m_strCtrlName, [&](UdpCommResetEvent& r) {
        // A host name longer than the field keeps its first 31 characters.
        kb::CopyField(r.szRemoteIpAddr, ipAddr, 31);
        r.nRemotePortNo = port;
        r.nErrorCode = nErrorCode;
    });
}

// The result of the post is not used: no payload is stored for this event, so a failed post leaves
// nothing to undo.
void CKelmoUdpComm::FireOnError(int nErrorCode) {
    kb::PostEventRecord<UdpCommErrorEvent>(m_hHostWnd, WM_KUC_ERROR, this, m_strCtrlName,
                                           [&](UdpCommErrorEvent& r) { r.nErrorCode = nErrorCode; });
}

BSTR CKelmoUdpComm::GetData(const wchar_t* pDataKey) {
    // A null key becomes an empty one, so the %s in the log line gets a valid string.
    const wchar_t* key = pDataKey ? pDataKey : L"";
    Log(kLevelInfo, L"GetData> m_nUtf8Flag = %d, pDataKey = %s", m_nUtf8Flag, key);
    // The flag is read at fetch time, so changing it after a datagram arrived changes how its text
    // is decoded. Fetching removes the entry, and a second call with the same key gives an empty
    // text.
    return kb::TakePayloadText(m_TranMap, nullptr, m_pMyLog, key, m_nUtf8Flag);
}

int CKelmoUdpComm::SetLogFlag(short nLogFlag) {
    // Tests the pointer used below rather than m_nInitFlag.
    if (!m_pMyLog) return 9;
    m_pMyLog->SetLogFlag(nLogFlag);
    return 0;
}

int CKelmoUdpComm::SendData(const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pData) {
    // The order of the checks decides the code: without a socket the result is 1 even if the port,
    // address and text are bad too.
    if (!m_pKUdpSock) return 1;
    // Refuses a port too wide for 16 bits before it can be cut: 65541 would otherwise become port
    // 5.
    if (nRemotePortNo <= 0 || nRemotePortNo > kMaxPortNo) return 2;
    if (!pRemoteIpAddr || !*pRemoteIpAddr) return 3;
    if (!pData || !*pData) return 4;
    return m_pKUdpSock->SendData(pRemoteIpAddr, nRemotePortNo, pData);
}
