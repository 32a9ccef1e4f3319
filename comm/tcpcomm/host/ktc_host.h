// What a host needs to use KelmoBrowserTcpComm.dll: the signatures of the
// exports (cdecl, UTF-16 texts, resolved with GetProcAddress), the message
// numbers and the offsets of the records' fields. Records arrive as lParam
// (wParam: their size) and are the host's to release with delete.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace ktc_host {

using InitFn = void*(__cdecl*)(const wchar_t* pCtrlName, HWND hWnd, const wchar_t* pRemoteIpAddr, int nRemotePortNo,
                               int nSendTimeout, short nUtf8Flag, short nConnectTimeout, short nLengthFieldLength,
                               short nLengthInclude, short nEncryptFlag, short nLogFlag, const wchar_t* pLogPath,
                               const wchar_t* pLogFileName, const wchar_t* pLogLevel, short nLogEnc);
using DestroyFn = int(__cdecl*)(void* h);
using GetDataFn = BSTR(__cdecl*)(void* h, const wchar_t* pDataKey);
using SendDataFn = short(__cdecl*)(void* h, const wchar_t* pData);
using HandleFn = short(__cdecl*)(void* h);   // ConnectSession, CloseSession, IsConnected
using ShortArgFn = short(__cdecl*)(void* h, short value);   // SetUtf8Flag, SetConnectTimeout, SetLogFlag, SetEncryptFlag
using IntArgFn = short(__cdecl*)(void* h, int value);       // SetSendTimeout, SetLogDataLength
using SetTargetFn = short(__cdecl*)(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo);
using GetErrorMsgFn = BSTR(__cdecl*)(void* h);

constexpr UINT kMsgConnected = WM_APP + 300;   // +136 local port
constexpr UINT kMsgClosed = WM_APP + 301;      // +136 reason, +140 text
constexpr UINT kMsgRecvData = WM_APP + 302;    // +136 payload bytes, +140 data key
constexpr UINT kMsgError = WM_APP + 303;       // +136 socket error, +140 text
constexpr size_t kCtrlNameOffset = 4;
constexpr size_t kIntOffset = 136;
constexpr size_t kTextOffset = 140;

}  // namespace ktc_host
