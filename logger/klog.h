// The exported interface of KelmoBrowserLogger, as the host sees it: cdecl
// functions over an opaque handle, wide texts, 16-bit results.
#pragma once

#include <windows.h>

extern "C" {

using KLOG_HANDLE = void*;

// Answers NULL when nKeepDays is below 2, nLogFlag is not 0 or 1, or nFileNameType is outside 1 to
// 4. A null path, file name or level still yields a handle, but one that writes nothing.
// klog_Destroy ends the handle.
__declspec(dllexport) KLOG_HANDLE __cdecl klog_InitKelmoLogger(const wchar_t* pName, HWND hWnd, short nLogFlag,
                                                               const wchar_t* pLogPath, const wchar_t* pLogFileName,
                                                               short nKeepDays, const wchar_t* pLogLevel,
                                                               short nLogEnc, short nFileNameType, short nUtf8Flag,
                                                               short nBomWriteFlag);
// Deletes the writer and closes its file, so no other call may be using the handle, then or later;
// NULL answers -9.
__declspec(dllexport) int __cdecl klog_Destroy(KLOG_HANDLE h);
// A null text answers 1; an empty one, or a threshold above this level, answers 0 with nothing
// written.
__declspec(dllexport) short __cdecl klog_LogDebug(KLOG_HANDLE h, const wchar_t* pText);
__declspec(dllexport) short __cdecl klog_LogInfo(KLOG_HANDLE h, const wchar_t* pText);
// Unlike the other level calls, this one writes a line for an empty text too.
__declspec(dllexport) short __cdecl klog_LogWarn(KLOG_HANDLE h, const wchar_t* pText);
__declspec(dllexport) short __cdecl klog_LogError(KLOG_HANDLE h, const wchar_t* pText);
__declspec(dllexport) short __cdecl klog_LogFatal(KLOG_HANDLE h, const wchar_t* pText);
// An empty or unknown pLogLevel drops the line and still answers 0.
__declspec(dllexport) short __cdecl klog_LogMsg(KLOG_HANDLE h, const wchar_t* pLogLevel, const wchar_t* pText);
__declspec(dllexport) short __cdecl klog_SetLogFlag(KLOG_HANDLE h, short nLogFlag);
__declspec(dllexport) short __cdecl klog_SetLogLevel(KLOG_HANDLE h, const wchar_t* pLogLevel);
// A new type counts from the next opening; the file already open keeps its name.
__declspec(dllexport) short __cdecl klog_SetLogFileNameType(KLOG_HANDLE h, short nFileNameType);
__declspec(dllexport) short __cdecl klog_GetLogFlag(KLOG_HANDLE h);
__declspec(dllexport) const wchar_t* __cdecl klog_GetLogLevel(KLOG_HANDLE h);
// Nonzero selects UTF-8 from the next line on, even in a file already begun.
__declspec(dllexport) short __cdecl klog_SetUtf8Flag(KLOG_HANDLE h, short nUtf8Flag);
// Read when a log file is opened, so a change leaves the current file alone.
__declspec(dllexport) short __cdecl klog_SetBomWriteFlag(KLOG_HANDLE h, short nBomWriteFlag);
__declspec(dllexport) short __cdecl klog_GetLogFileNameType(KLOG_HANDLE h);
__declspec(dllexport) short __cdecl klog_GetUtf8Flag(KLOG_HANDLE h);
__declspec(dllexport) short __cdecl klog_GetBomWriteFlag(KLOG_HANDLE h);

}  // extern "C"

// Pointer types for a host that binds the exports at run time.
using klog_InitKelmoLogger_t = decltype(&klog_InitKelmoLogger);
using klog_Destroy_t = decltype(&klog_Destroy);
using klog_Log_t = decltype(&klog_LogDebug);
using klog_LogMsg_t = decltype(&klog_LogMsg);
using klog_SetShort_t = decltype(&klog_SetLogFlag);
using klog_SetText_t = decltype(&klog_SetLogLevel);
using klog_GetShort_t = decltype(&klog_GetLogFlag);
using klog_GetText_t = decltype(&klog_GetLogLevel);
