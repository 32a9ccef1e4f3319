// What a host needs to use KelmoBrowserUdpComm.dll: the declarations of
// the exports (cdecl, UTF-16 texts), which exports.cpp is compiled against, and
// the pointer types of a host that resolves them at run time, the message
// numbers and the offsets of the records' fields. Records arrive as lParam
// (wParam: their size) and are the host's to release with delete.
#pragma once

#include <windows.h>
#include <oleauto.h>

extern "C" {

void* __cdecl kuc_InitKelmoUdpComm(const wchar_t* pCtrlName, HWND hWnd, short nUtf8Flag, short nLogFlag, const
    wchar_t* pLogPath, const wchar_t* pLogFileName, const wchar_t* pLogLevel, short nLogEnc);
int __cdecl kuc_Destroy(void* h);
short __cdecl kuc_OpenSocket(void* h, int nBindPortNo);
int __cdecl kuc_CloseSocket(void* h);
int __cdecl kuc_SendData(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pData);
int __cdecl kuc_GetPortNo(void* h);
short __cdecl kuc_SetUtf8Flag(void* h, short nUtf8Flag);
short __cdecl kuc_SetLogFlag(void* h, short nLogFlag);
BSTR __cdecl kuc_GetData(void* h, const wchar_t* pDataKey);

}  // extern "C"

namespace kuc_host {

using InitFn = decltype(&kuc_InitKelmoUdpComm);
using DestroyFn = decltype(&kuc_Destroy);
using OpenSocketFn = decltype(&kuc_OpenSocket);
using IntFn = decltype(&kuc_CloseSocket);   // CloseSocket, GetPortNo
using SendDataFn = decltype(&kuc_SendData);
using ShortArgFn = decltype(&kuc_SetUtf8Flag);   // SetUtf8Flag, SetLogFlag
using GetDataFn = decltype(&kuc_GetData);

constexpr UINT kMsgRecvData = WM_APP + 600;   // +134 sender, +200 port, +204 bytes, +208 data key
constexpr UINT kMsgError = WM_APP + 601;      // +136 socket error (0: an empty datagram)
constexpr UINT kMsgReset = WM_APP + 602;      // +134 last destination, +200 its port, +204 10054
constexpr size_t kCtrlNameOffset = 4;
constexpr size_t kAddrOffset = 134;
constexpr size_t kPortOffset = 200;
constexpr size_t kLengthOffset = 204;
constexpr size_t kKeyOffset = 208;
constexpr size_t kErrorOffset = 136;

}  // namespace kuc_host
