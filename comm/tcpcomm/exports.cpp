// The fifteen exports: each checks the handle, calls the control and maps
// the result. No exception leaves an export.
// The socket headers come before anything that brings in windows.h.
#include <winsock2.h>

#include "exportguard.h"
#include "ktc_host.h"
#include "loglevel.h"
#include "tcpcomm.h"

// C linkage keeps the names undecorated by C++, so a host can look them up by name with
// GetProcAddress.
#define KTC_API extern "C"

namespace {

// The cast checks nothing: h must come from ktc_InitKelmoTcpComm and not yet have gone to
// ktc_Destroy. Each export tests for null before it gets here.
CKelmoTcpComm* Ctl(void* h) { return static_cast<CKelmoTcpComm*>(h); }

}  // namespace

KTC_API void* __cdecl ktc_InitKelmoTcpComm(const wchar_t* pCtrlName, HWND hWnd, const wchar_t* pRemoteIpAddr,
                                          int nRemotePortNo, int nSendTimeout, short nUtf8Flag, short nConnectTimeout,
                                          short nLengthFieldLength, short nLengthInclude, short nEncryptFlag,
                                          short nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName,
                                          const wchar_t* pLogLevel, short nLogEnc) {
    // The lambda states its result type because its two returns, nullptr and a control pointer,
    // would not deduce to one type.
    return kb::Guarded<void*>(nullptr, [&]() -> void* {
        auto* c = new CKelmoTcpComm(pCtrlName, hWnd);
        if (c->InitKelmoTcpComm(pRemoteIpAddr, nRemotePortNo, nSendTimeout, nUtf8Flag, nConnectTimeout,
                                nLengthFieldLength, nLengthInclude, nEncryptFlag, nLogFlag, pLogPath, pLogFileName,
                                pLogLevel, nLogEnc) != 0) {
            // A host that gets null has no handle to destroy, so a control whose set-up failed is
            // deleted here.
            delete c;
            return nullptr;
        }
        return c;
    });
}

// The handle is invalid after this call, and the exports cannot tell: they recognise only null,
// which they answer with -9 or, where they return a pointer, with null.
KTC_API int __cdecl ktc_Destroy(void* h) {
    if (!h) return -9;
    return kb::Guarded<int>(0, [&] {
        delete Ctl(h);
        return 0;
    });
}

// The host owns the returned text and frees it with SysFreeString, as the benchmark does.
KTC_API BSTR __cdecl ktc_GetData(void* h, const wchar_t* pDataKey) {
    if (!h) return nullptr;
    return kb::Guarded<BSTR>(nullptr, [&] { return Ctl(h)->GetData(pDataKey); });
}

KTC_API short __cdecl ktc_SendData(void* h, const wchar_t* pData) {
    if (!h) return -9;
    return kb::Guarded<short>(4, [&] { return static_cast<short>(Ctl(h)->SendData(pData)); });
}

// The host reads 0 as connected, so both the -9 for a null handle and the 1 given to the guard
// stay distinct from success.
KTC_API short __cdecl ktc_ConnectSession(void* h) {
    if (!h) return -9;
    return kb::Guarded<short>(1, [&]() -> short {
        return static_cast<short>(Ctl(h)->ConnectByApp());
    });
}

KTC_API short __cdecl ktc_CloseSession(void* h) {
    if (!h) return -9;
    return kb::Guarded<short>(0, [&]() -> short {
        return static_cast<short>(Ctl(h)->CloseByApp());
    });
}

// This runs outside kb::Guarded, as the other plain number setters do, so it relies on the
// control's setter not throwing.
KTC_API short __cdecl ktc_SetUtf8Flag(void* h, short nUtf8Flag) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetUtf8Flag(nUtf8Flag));
}

KTC_API short __cdecl ktc_SetSendTimeout(void* h, int nSendTimeout) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetSendTimeout(nSendTimeout));
}

KTC_API short __cdecl ktc_SetConnectTimeout(void* h, short nConnectTimeout) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetConnectTimeout(nConnectTimeout));
}

// Unlike the number setters this one takes a text, and it runs inside the guard.
KTC_API short __cdecl ktc_SetRemoteIpAddrAndPortNo(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo) {
    if (!h) return -9;
    return kb::Guarded<short>(0, [&] {
        return static_cast<short>(Ctl(h)->SetRemoteIpAddrAndPortNo(pRemoteIpAddr, nRemotePortNo));
    });
}

KTC_API short __cdecl ktc_SetLogFlag(void* h, short nLogFlag) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetLogFlag(nLogFlag));
}

// The host gets its own copy, to be freed with SysFreeString, so it does not depend on the
// control's text afterwards. Null means a null handle, no text or no memory.
KTC_API BSTR __cdecl ktc_GetErrorMsg(void* h) {
    if (!h) return nullptr;
    return ::SysAllocString(Ctl(h)->ErrorMessage());
}

// A null handle gives -9, which is not zero, so a host has to compare the value and not just test
// it as true or false.
KTC_API short __cdecl ktc_IsConnected(void* h) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->IsConnected());
}

KTC_API short __cdecl ktc_SetEncryptFlag(void* h, short nEncryptFlag) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetEncryptFlag(nEncryptFlag));
}

KTC_API short __cdecl ktc_SetLogDataLength(void* h, int nLogDataLength) {
    if (!h) return -9;
    return static_cast<short>(Ctl(h)->SetLogDataLength(nLogDataLength));
}
