// What a host needs to use KelmoBrowserHttpSvr.dll: the declarations of
// the exports (cdecl, UTF-16 texts), which exports.cpp is compiled against, and
// the pointer types of a host that resolves them at run time. Records arrive
// as lParam of WM_APP+700/701/702 (wParam: their size) and are the host's to
// release with delete.
#pragma once

#include <windows.h>
#include <oleauto.h>

extern "C" {

void* __cdecl khs_InitKelmoHttpSvr(const wchar_t* pCtrlName, HWND hWnd, int nBindPortNo, int nSendTimeout, short
    nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName, const wchar_t* pLogLevel, short nLogEnc);
int __cdecl khs_Destroy(void* h);
short __cdecl khs_StartKelmoHttpSvr(void* h, int nBindPortNo);
short __cdecl khs_StopKelmoHttpSvr(void* h, short nCloseSessions, short nFireEvent);
short __cdecl khs_SendData(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pHeader, const
    wchar_t* pData);
short __cdecl khs_SendDataByKey(void* h, long long nSocketKey, const wchar_t* pHeader, const wchar_t* pData);
BSTR __cdecl khs_GetData(void* h, const wchar_t* pDataKey);
short __cdecl khs_CloseSession(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo, short nFireEvent);
short __cdecl khs_CloseSessionByKey(void* h, long long nSocketKey, short nFireEvent);
short __cdecl khs_IsConnected(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo);
short __cdecl khs_IsConnectedByKey(void* h, long long nSocketKey);
short __cdecl khs_SetSendTimeout(void* h, int nSendTimeout);
short __cdecl khs_SetUtf8Flag(void* h, short nUtf8Flag);
short __cdecl khs_SetLogFlag(void* h, short nLogFlag);
int __cdecl khs_GetSessionCount(void* h);
short __cdecl khs_SetBindPortNo(void* h, int nBindPortNo);

}  // extern "C"

namespace khs_host {

using InitFn = decltype(&khs_InitKelmoHttpSvr);
using DestroyFn = decltype(&khs_Destroy);
using StartFn = decltype(&khs_StartKelmoHttpSvr);
using StopFn = decltype(&khs_StopKelmoHttpSvr);
using SendDataFn = decltype(&khs_SendData);
using SendByKeyFn = decltype(&khs_SendDataByKey);
using GetDataFn = decltype(&khs_GetData);
using CloseFn = decltype(&khs_CloseSession);
using CloseByKeyFn = decltype(&khs_CloseSessionByKey);
using IsConnFn = decltype(&khs_IsConnected);
using IsConnByKeyFn = decltype(&khs_IsConnectedByKey);
using SetIntFn = decltype(&khs_SetSendTimeout);   // SetSendTimeout, SetBindPortNo
using SetShortFn = decltype(&khs_SetUtf8Flag);   // SetUtf8Flag, SetLogFlag
using CountFn = decltype(&khs_GetSessionCount);

}  // namespace khs_host
