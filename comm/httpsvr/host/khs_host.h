// What a host needs to use KelmoBrowserHttpSvr.dll: the signatures of the
// exports (cdecl, UTF-16 texts, resolved with GetProcAddress). Records arrive
// as lParam of WM_APP+700/701/702 (wParam: their size) and are the host's to
// release with delete.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace khs_host {

using InitFn = void*(__cdecl*)(const wchar_t* pCtrlName, HWND hWnd, int nBindPortNo, int nSendTimeout,
                               short nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName,
                               const wchar_t* pLogLevel, short nLogEnc);
using DestroyFn = int(__cdecl*)(void* h);
using StartFn = short(__cdecl*)(void* h, int nBindPortNo);
using StopFn = short(__cdecl*)(void* h, short, short);
using SendDataFn = short(__cdecl*)(void* h, const wchar_t* pIpAddr, int nPortNo, const wchar_t* pHeaderLines,
                                   const wchar_t* pData);
using SendByKeyFn = short(__cdecl*)(void* h, long long nSocketKey, const wchar_t* pHeaderLines, const wchar_t* pData);
using GetDataFn = BSTR(__cdecl*)(void* h, const wchar_t* pDataKey);
using CloseFn = short(__cdecl*)(void* h, const wchar_t* pIpAddr, int nPortNo, short nFireEvent);
using CloseByKeyFn = short(__cdecl*)(void* h, long long nSocketKey, short nFireEvent);
using IsConnFn = short(__cdecl*)(void* h, const wchar_t* pIpAddr, int nPortNo);
using IsConnByKeyFn = short(__cdecl*)(void* h, long long nSocketKey);
using SetIntFn = short(__cdecl*)(void* h, int value);      // SetSendTimeout, SetBindPortNo
using SetShortFn = short(__cdecl*)(void* h, short value);  // SetUtf8Flag, SetLogFlag
using CountFn = int(__cdecl*)(void* h);

}  // namespace khs_host
