// What a host needs to use KelmoBrowserUdpComm.dll: the signatures of the
// exports (cdecl, UTF-16 texts, resolved with GetProcAddress), the message
// numbers and the offsets of the records' fields. Records arrive as lParam
// (wParam: their size) and are the host's to release with delete.
#pragma once

#include <windows.h>
#include <oleauto.h>

namespace kuc_host {

using InitFn = void*(__cdecl*)(const wchar_t* pCtrlName, HWND hWnd, short nUtf8Flag, short nLogFlag,
                               const wchar_t* pLogPath, const wchar_t* pLogFileName, const wchar_t* pLogLevel,
                               short nLogEnc);
using DestroyFn = int(__cdecl*)(void* h);
using OpenSocketFn = short(__cdecl*)(void* h, int nBindPortNo);
using IntFn = int(__cdecl*)(void* h);   // CloseSocket, GetPortNo
using SendDataFn = int(__cdecl*)(void* h, const wchar_t* pRemoteIpAddr, int nRemotePortNo, const wchar_t* pData);
using ShortArgFn = short(__cdecl*)(void* h, short value);   // SetUtf8Flag, SetLogFlag
using GetDataFn = BSTR(__cdecl*)(void* h, const wchar_t* pDataKey);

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
