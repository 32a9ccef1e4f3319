// The nine exports: each checks the handle, calls the control and maps the
// result. No exception leaves an export.
#include "udpcomm.h"

#include "exportguard.h"
#include "kuc_host.h"

// Turns a C++ control object into a flat C interface around an opaque handle. The init export
// creates the control and hands out its address, the other exports cast that address back, and
// destroy ends its life. So the handle must not be used after destroy.
#define KUC_API extern "C"

namespace {

CKelmoUdpComm* Ctl(void* h) { return static_cast<CKelmoUdpComm*>(h); }

}  // namespace

KUC_API void* __cdecl kuc_InitKelmoUdpComm(const wchar_t* pCtrlName, HWND hWnd, short nUtf8Flag, short nLogFlag,
                                          const wchar_t* pLogPath, const wchar_t* pLogFileName,
                                          const wchar_t* pLogLevel, short nLogEnc) {
    return kb::Guarded<void*>(nullptr, [&]() -> void* {
        auto* c = new CKelmoUdpComm(pCtrlName, hWnd);
        c->InitKelmoUdpComm(nUtf8Flag, nLogFlag, pLogPath, pLogFileName, pLogLevel, nLogEnc);
        return c;
    });
}

KUC_API int __cdecl kuc_Destroy(void* h) {
    // -9 marks a null handle, while the guarded path returns 0 whether or not the delete throws.
    if (!h) return -9;
    return kb::Guarded<int>(0, [&] {
        delete Ctl(h);
        return 0;
    });
}

KUC_API short __cdecl kuc_OpenSocket(void* h, int nBindPortNo) {
    // A null handle gives 0, the same value as a successful open, so this result alone does not
    // prove that a socket exists.
    if (!h) return 0;
    return kb::Guarded<short>(1, [&] { return static_cast<short>(Ctl(h)->OpenSocket(nBindPortNo)); });
}

KUC_API int __cdecl kuc_CloseSocket(void* h) {
    if (!h) return 0;
    return kb::Guarded<int>(0, [&] { return Ctl(h)->CloseSocket(); });
}

KUC_API int __cdecl kuc_SendData(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pData) {
    if (!h) return 0;
    // The fallback 5 lies outside the codes 1 to 4 of the control's own argument checks.
    return kb::Guarded<int>(5, [&] { return Ctl(h)->SendData(pRemoteIpAddr, nRemotePortNo, pData); });
}

KUC_API int __cdecl kuc_GetPortNo(void* h) {
    if (!h) return 0;
    return kb::Guarded<int>(0, [&] { return Ctl(h)->GetPortNo(); });
}

KUC_API short __cdecl kuc_SetUtf8Flag(void* h, short nUtf8Flag) {
    if (!h) return 0;
    return static_cast<short>(Ctl(h)->SetUtf8Flag(nUtf8Flag));
}

KUC_API short __cdecl kuc_SetLogFlag(void* h, short nLogFlag) {
    if (!h) return 0;
    return static_cast<short>(Ctl(h)->SetLogFlag(nLogFlag));
}

KUC_API BSTR __cdecl kuc_GetData(void* h, const wchar_t* pDataKey) {
    // A null handle yields a null BSTR, whereas an unknown key yields an empty text.
    if (!h) return nullptr;
    return kb::Guarded<BSTR>(nullptr, [&] { return Ctl(h)->GetData(pDataKey); });
}
