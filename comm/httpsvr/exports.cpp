// The sixteen exports: each checks the handle, calls the control and maps
// the result. No exception leaves an export.
// The socket headers come before anything that brings in windows.h.
#include <winsock2.h>

#include "exportguard.h"
#include "khs_host.h"
#include "httpsvr.h"
#include "loglevel.h"

#define KHS_API extern "C"

namespace {

// The cast checks nothing: h must come from khs_InitKelmoHttpSvr and not have been destroyed yet.
CKelmoHttpSvr* Ctl(void* h) { return static_cast<CKelmoHttpSvr*>(h); }
using kb::Guarded;

// Rejects a null or empty address and a port of zero or below; the address text itself is not
// parsed.
bool AddressGiven(const wchar_t* addr, int port) { return addr && *addr && port > 0; }

}  // namespace

KHS_API void* __cdecl khs_InitKelmoHttpSvr(const wchar_t* pCtrlName, HWND hWnd, int nBindPortNo, int nSendTimeout,
                                          short nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName,
                                          const wchar_t* pLogLevel, short nLogEnc) {
    // The first argument of Guarded is the answer when the body throws, here a null handle.
    return Guarded<void*>(nullptr, [&]() -> void* {
        auto* c = new CKelmoHttpSvr(pCtrlName, hWnd);
        // A nonzero result means failure: the control is deleted at once and the host gets null,
        // so it has nothing to destroy.
        if (c->InitKelmoHttpSvr(nBindPortNo, nSendTimeout, nLogFlag, pLogPath, pLogFileName, pLogLevel, nLogEnc) != 0) {
            delete c;
            return nullptr;
        }
        return c;
    });
}

// A null handle gives -9 here, while the other exports answer it with 0 or a null pointer. After a
// successful call the handle must not be used again.
KHS_API int __cdecl khs_Destroy(void* h) {
    if (!h) return -9;
    return Guarded<int>(0, [&] {
        delete Ctl(h);
        return 0;
    });
}

// An exception while starting is reported as 2, which keeps it apart from the 0 of a null handle.
KHS_API short __cdecl khs_StartKelmoHttpSvr(void* h, int nBindPortNo) {
    if (!h) return 0;
    return Guarded<short>(2, [&] { return static_cast<short>(Ctl(h)->StartServerSocket(nBindPortNo)); });
}

// Stopping does not free the control; the handle stays valid until khs_Destroy.
KHS_API short __cdecl khs_StopKelmoHttpSvr(void* h, short nCloseSessions, short nFireEvent) {
    if (!h) return 0;
    return Guarded<short>(0, [&] { return static_cast<short>(Ctl(h)->StopServer(nCloseSessions, nFireEvent)); });
}

KHS_API short __cdecl khs_SendData(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pHeader,
                                  const wchar_t* pData) {
    if (!h) return 0;
    if (!AddressGiven(pRemoteIpAddr, nRemotePortNo)) return 1;
    return Guarded<short>(0, [&] {
        return static_cast<short>(Ctl(h)->SendDataByAddr(pRemoteIpAddr, nRemotePortNo, pHeader, pData));
    });
}

// The key alone names the session, so there is no address to check and every other result comes
// from the control.
KHS_API short __cdecl khs_SendDataByKey(void* h, long long nSocketKey, const wchar_t* pHeader, const wchar_t* pData) {
    if (!h) return 0;
    return Guarded<short>(0, [&] { return static_cast<short>(Ctl(h)->SendDataByKey(nSocketKey, pHeader, pData)); });
}

// By the BSTR convention the caller frees the returned text with SysFreeString; null means that
// there is nothing to free.
KHS_API BSTR __cdecl khs_GetData(void* h, const wchar_t* pDataKey) {
    if (!h) return nullptr;
    return Guarded<BSTR>(nullptr, [&] { return Ctl(h)->GetData(pDataKey); });
}

KHS_API short __cdecl khs_CloseSession(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo, short nFireEvent) {
    if (!h) return 0;
    // The same address check and the same answer of 1 as in khs_SendData, so a host can treat both
    // alike.
    if (!AddressGiven(pRemoteIpAddr, nRemotePortNo)) return 1;
    return Guarded<short>(0, [&] {
        return static_cast<short>(Ctl(h)->CloseSessionByAddr(pRemoteIpAddr, nRemotePortNo, nFireEvent));
    });
}

KHS_API short __cdecl khs_CloseSessionByKey(void* h, long long nSocketKey, short nFireEvent) {
    if (!h) return 0;
    return Guarded<short>(0, [&] { return static_cast<short>(Ctl(h)->CloseSessionByKey(nSocketKey, nFireEvent)); });
}

KHS_API short __cdecl khs_IsConnected(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo) {
    if (!h) return 0;
    // The address goes to the control as given, without the check that sending and closing make
    // first.
    return Guarded<short>(0, [&] { return static_cast<short>(Ctl(h)->IsConnectedByAddr(pRemoteIpAddr, nRemotePortNo)); });
}

KHS_API short __cdecl khs_IsConnectedByKey(void* h, long long nSocketKey) {
    if (!h) return 0;
    return Guarded<short>(0, [&] { return static_cast<short>(Ctl(h)->IsConnectedByKey(nSocketKey)); });
}

KHS_API short __cdecl khs_SetSendTimeout(void* h, int nSendTimeout) {
    if (!h) return 0;
    // Sessions read the timeout from the control at each send, so open ones follow the new value
    // without reconnecting.
    return static_cast<short>(Ctl(h)->SetSendTimeout(nSendTimeout));
}

KHS_API short __cdecl khs_SetUtf8Flag(void* h, short nUtf8Flag) {
    if (!h) return 0;
    return static_cast<short>(Ctl(h)->SetUtf8Flag(nUtf8Flag));
}

KHS_API short __cdecl khs_SetLogFlag(void* h, short nLogFlag) {
    if (!h) return 0;
    return static_cast<short>(Ctl(h)->SetLogFlag(nLogFlag));
}

KHS_API int __cdecl khs_GetSessionCount(void* h) {
    if (!h) return 0;
    // The count is returned as a full int, not narrowed to short like the status results.
    return Guarded<int>(0, [&] { return Ctl(h)->GetSessionCount(); });
}

KHS_API short __cdecl khs_SetBindPortNo(void* h, int nBindPortNo) {
    if (!h) return 0;
    return static_cast<short>(Ctl(h)->SetBindPortNo(nBindPortNo));
}
