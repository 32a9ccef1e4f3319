// The fifteen exports: each checks the handle, calls the control and maps
// the result. No exception leaves an export.
#include "exportguard.h"
#include "ktc_host.h"
#include "loglevel.h"
#include "tcpcomm.h"

#define KTC_API extern "C"

namespace {

CKelmoTcpComm* Ctl(void* h) { return static_cast<CKelmoTcpComm*>(h); }

}  // namespace

KTC_API void* __cdecl ktc_InitKelmoTcpComm(const wchar_t* pCtrlName, HWND hWnd, const wchar_t* pRemoteIpAddr,
                                          int nRemotePortNo, int nSendTimeout, short nUtf8Flag, short nConnectTimeout,
                                          short nLengthFieldLength, short nLengthInclude, short nEncryptFlag,
                                          short nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName,
                                          const wchar_t* pLogLevel, short nLogEnc) {
    return kb::Guarded<void*>(nullptr, [&]() -> void* {
        auto* c = new CKelmoTcpComm(pCtrlName, hWnd);
        if (c->InitKelmoTcpComm(pRemoteIpAddr, nRemotePortNo, nSendTimeout, nUtf8Flag, nConnectTimeout,
                                nLengthFieldLength, nLengthInclude, nEncryptFlag, nLogFlag, pLogPath, pLogFileName,
                                pLogLevel, nLogEnc) != 0) {
            delete c;
            return nullptr;
        }
        return c;
    });
}

KTC_API int __cdecl ktc_Destroy(void* h) {
    if (!h) return -9;
    return kb::Guarded<int>(0, [&] {
        delete Ctl(h);
        return 0;
    });
}

KTC_API BSTR __cdecl ktc_GetData(void* h, const wchar_t* pDataKey) {
    if (!h) return nullptr;
    return kb::Guarded<BSTR>(nullptr, [&] { return Ctl(h)->GetData(pDataKey); });
}

KTC_API short __cdecl ktc_SendData(void* h, const wchar_t* pData) {
    if (!h) return -9;
    return kb::Guarded<short>(4, [&]() -> short {
        CKelmoTcpComm* c = Ctl(h);
        if (!c->m_pKTcpSock) return 9;
        return static_cast<short>(c->m_pKTcpSock->SendData(pData));
    });
}

KTC_API short __cdecl ktc_ConnectSession(void* h) {
    if (!h) return -9;
    return kb::Guarded<short>(1, [&]() -> short {
        CKelmoTcpComm* c = Ctl(h);
        if (c->m_nInitFlag == 0 || !c->m_pKTcpSock) return 9;
        c->m_nCloseByApp = 0;
        int rc = c->m_pKTcpSock->ConnectSession();
        if (rc == 0) c->Log(kb::kLevelInfo, L"ConnectSession> ConnectSession() Success, Reset RetryCount = 0");
        return static_cast<short>(rc);
    });
}

KTC_API short __cdecl ktc_CloseSession(void* h) {
    if (!h) return -9;
    return kb::Guarded<short>(0, [&]() -> short {
        CKelmoTcpComm* c = Ctl(h);
        if (c->m_nInitFlag == 0) return 9;
        c->m_nCloseByApp = 1;
        if (c->m_pKTcpSock) c->m_pKTcpSock->CloseSession();
        return 0;
    });
}

KTC_API short __cdecl ktc_SetUtf8Flag(void* h, short nUtf8Flag) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetUtf8Flag(nUtf8Flag));
}

KTC_API short __cdecl ktc_SetSendTimeout(void* h, int nSendTimeout) {
    if (!h) return -9;
    if (Ctl(h)->m_nInitFlag == 0) return 9;
    Ctl(h)->m_nSendTimeout = nSendTimeout;
    return 0;
}

KTC_API short __cdecl ktc_SetConnectTimeout(void* h, short nConnectTimeout) {
    if (!h) return -9;
    if (Ctl(h)->m_nInitFlag == 0) return 9;
    Ctl(h)->m_nConnectTimeout = nConnectTimeout;
    return 0;
}

KTC_API short __cdecl ktc_SetRemoteIpAddrAndPortNo(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo) {
    if (!h) return -9;
    CKelmoTcpComm* c = Ctl(h);
    if (c->m_nInitFlag == 0) return 9;
    return kb::Guarded<short>(0, [&]() -> short {
        c->Log(kb::kLevelInfo, L"SetRemoteIpAddrAndPortNo> IP = %s, PORT = %d", pRemoteIpAddr, nRemotePortNo);
        // A NULL target is kept as none: the next connect fails with 1.
        c->m_strRemoteIpAddr = pRemoteIpAddr;
        c->m_nRemotePortNo = nRemotePortNo;
        return 0;
    });
}

KTC_API short __cdecl ktc_SetLogFlag(void* h, short nLogFlag) {
    if (!h) return -9;
    if (!Ctl(h)->m_pMyLog) return 9;
    Ctl(h)->m_pMyLog->SetLogFlag(nLogFlag);
    return 0;
}

KTC_API BSTR __cdecl ktc_GetErrorMsg(void* h) {
    if (!h) return nullptr;
    CKelmoTcpComm* c = Ctl(h);
    return ::SysAllocString(c->m_pKTcpSock ? c->m_pKTcpSock->m_strErrorMsg.GetString() : L"");
}

KTC_API short __cdecl ktc_IsConnected(void* h) {
    if (!h) return -9;
    CKelmoTcpComm* c = Ctl(h);
    return static_cast<short>(c->m_pKTcpSock ? c->m_pKTcpSock->m_nConnectedFlag : 0);
}

KTC_API short __cdecl ktc_SetEncryptFlag(void* h, short nEncryptFlag) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetEncryptFlag(nEncryptFlag));
}

KTC_API short __cdecl ktc_SetLogDataLength(void* h, int nLogDataLength) {
    if (!h) return -9;
    if (Ctl(h)->m_nInitFlag == 0) return 9;
    Ctl(h)->m_nLogDataLength = nLogDataLength;
    return 0;
}
