// What a host needs to use KelmoBrowserTcpComm.dll: the declarations of
// the exports (cdecl, UTF-16 texts), which exports.cpp is compiled against, and
// the pointer types of a host that resolves them at run time, the message
// numbers and the offsets of the records' fields. Records arrive as lParam
// (wParam: their size) and are the host's to release with delete.
#pragma once

#include <windows.h>
#include <oleauto.h>

extern "C" {

void* __cdecl ktc_InitKelmoTcpComm(const wchar_t* pCtrlName, HWND hWnd, const wchar_t* pRemoteIpAddr, int
    nRemotePortNo, int nSendTimeout, short nUtf8Flag, short nConnectTimeout, short nLengthFieldLength, short
    nLengthInclude, short nEncryptFlag, short nLogFlag, const wchar_t* pLogPath, const wchar_t* pLogFileName, const
    wchar_t* pLogLevel, short nLogEnc);
int __cdecl ktc_Destroy(void* h);
BSTR __cdecl ktc_GetData(void* h, const wchar_t* pDataKey);
short __cdecl ktc_SendData(void* h, const wchar_t* pData);
short __cdecl ktc_ConnectSession(void* h);
short __cdecl ktc_CloseSession(void* h);
short __cdecl ktc_SetUtf8Flag(void* h, short nUtf8Flag);
short __cdecl ktc_SetSendTimeout(void* h, int nSendTimeout);
short __cdecl ktc_SetConnectTimeout(void* h, short nConnectTimeout);
short __cdecl ktc_SetRemoteIpAddrAndPortNo(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo);
short __cdecl ktc_SetLogFlag(void* h, short nLogFlag);
BSTR __cdecl ktc_GetErrorMsg(void* h);
short __cdecl ktc_IsConnected(void* h);
short __cdecl ktc_SetEncryptFlag(void* h, short nEncryptFlag);
short __cdecl ktc_SetLogDataLength(void* h, int nLogDataLength);

}  // extern "C"

namespace ktc_host {

using InitFn = decltype(&ktc_InitKelmoTcpComm);
using DestroyFn = decltype(&ktc_Destroy);
using GetDataFn = decltype(&ktc_GetData);
using SendDataFn = decltype(&ktc_SendData);
using HandleFn = decltype(&ktc_ConnectSession);   // ConnectSession, CloseSession, IsConnected
using ShortArgFn = decltype(&ktc_SetUtf8Flag);   // SetUtf8Flag, SetConnectTimeout, SetLogFlag, SetEncryptFlag
using IntArgFn = decltype(&ktc_SetSendTimeout);   // SetSendTimeout, SetLogDataLength
using SetTargetFn = decltype(&ktc_SetRemoteIpAddrAndPortNo);
using GetErrorMsgFn = decltype(&ktc_GetErrorMsg);

constexpr UINT kMsgConnected = WM_APP + 300;   // +136 local port
constexpr UINT kMsgClosed = WM_APP + 301;      // +136 reason, +140 text
constexpr UINT kMsgRecvData = WM_APP + 302;    // +136 payload bytes, +140 data key
constexpr UINT kMsgError = WM_APP + 303;       // +136 socket error, +140 text
constexpr size_t kCtrlNameOffset = 4;
constexpr size_t kIntOffset = 136;
constexpr size_t kTextOffset = 140;

}  // namespace ktc_host
