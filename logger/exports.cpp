// The eighteen klog_ exports: each checks its handle and arguments and hands
// the work to the control object or its writer. Every one runs through the
// export guard: Init and long lines allocate, and no exception may reach the
// host. A failure answers NULL from Init (the object deleted), 0 from the
// log calls (the line is dropped) and from Destroy, the "no writer" answer
// from the setters and getters.
#include "klog.h"

#include <memory>

#include "exportguard.h"
#include "kelmologger.h"
#include "loglevel.h"

using klog::CKelmoBrowserLogger;
using klog::CLogWriter;

namespace {

CKelmoBrowserLogger* Control(KLOG_HANDLE h) { return static_cast<CKelmoBrowserLogger*>(h); }

// The course of every export on a handle's writer, under the export guard
// (an exception answers fallback): -1 without a handle; 1 when the export
// refuses its arguments (argsOk false), before the handle is read; 9 when
// the handle has no writer; else what fn answers for the writer.
template <typename Fn>
short WithWriter(KLOG_HANDLE h, short fallback, bool argsOk, Fn fn) {
    return kb::Guarded<short>(fallback, [&]() -> short {
        if (!h) return -1;
        if (!argsOk) return 1;
        CLogWriter* w = Control(h)->m_pLogWriter;
        if (!w) return 9;
        return fn(*w);
    });
}

// The level exports: the level test comes before any lock or clock, so a
// line below the threshold costs nothing.
short LogAt(KLOG_HANDLE h, const wchar_t* pText, int level, bool writeEmpty) {
    return WithWriter(h, 0, pText != nullptr, [&](CLogWriter& w) -> short {
        if (w.m_nLogLevel > level) return 0;
        if (!writeEmpty && !*pText) return 0;
        w.WriteLog(kb::LevelName(level), pText);
        return 0;
    });
}

}  // namespace

extern "C" {

KLOG_HANDLE __cdecl klog_InitKelmoLogger(const wchar_t* pName, HWND hWnd, short nLogFlag, const wchar_t* pLogPath,
                                         const wchar_t* pLogFileName, short nKeepDays, const wchar_t* pLogLevel,
                                         short nLogEnc, short nFileNameType, short nUtf8Flag, short nBomWriteFlag) {
    return kb::Guarded<KLOG_HANDLE>(nullptr, [&]() -> KLOG_HANDLE {
        // Every argument is checked before the set-up runs, so a refused call
        // leaves the log folder as it was (the set-up deletes old files).
        if (nKeepDays < 2 || (nLogFlag != 0 && nLogFlag != 1) || nFileNameType < 1 || nFileNameType > 4)
            return nullptr;
        // Owned here until it is handed out: a failure (or an exception of
        // the set-up) deletes it with its writer.
        std::unique_ptr<CKelmoBrowserLogger> ctl(new CKelmoBrowserLogger(pName ? pName : L"", hWnd));
        if (ctl->InitKelmoLogger(pLogPath, pLogFileName, nKeepDays, pLogLevel, nLogEnc) != 0) return nullptr;
        ctl->m_pLogWriter->m_nLogFlag = nLogFlag;
        ctl->m_pLogWriter->m_nFileNameType = nFileNameType;
        ctl->m_pLogWriter->m_nUtf8Flag = nUtf8Flag;
        if (ctl->SetBomWriteFlag(nBomWriteFlag) != 0) return nullptr;
        return ctl.release();
    });
}

int __cdecl klog_Destroy(KLOG_HANDLE h) {
    if (!h) return -9;
    return kb::Guarded(0, [&] {
        delete Control(h);
        return 0;
    });
}

short __cdecl klog_LogDebug(KLOG_HANDLE h, const wchar_t* pText) { return LogAt(h, pText, kb::kLevelDebug, false); }
short __cdecl klog_LogInfo(KLOG_HANDLE h, const wchar_t* pText) { return LogAt(h, pText, kb::kLevelInfo, false); }
short __cdecl klog_LogWarn(KLOG_HANDLE h, const wchar_t* pText) { return LogAt(h, pText, kb::kLevelWarn, true); }
short __cdecl klog_LogError(KLOG_HANDLE h, const wchar_t* pText) { return LogAt(h, pText, kb::kLevelError, false); }
short __cdecl klog_LogFatal(KLOG_HANDLE h, const wchar_t* pText) { return LogAt(h, pText, kb::kLevelFatal, false); }

short __cdecl klog_LogMsg(KLOG_HANDLE h, const wchar_t* pLogLevel, const wchar_t* pText) {
    return WithWriter(h, 0, pText != nullptr, [&](CLogWriter& w) -> short {
        if (!pLogLevel || !*pLogLevel || !*pText) return 0;
        int level = kb::LevelFromName(pLogLevel);
        if (level == kb::kLevelUnknown || level < w.m_nLogLevel) return 0;
        w.WriteLog(pLogLevel, pText);   // the label as the host gave it
        return 0;
    });
}

short __cdecl klog_SetLogFlag(KLOG_HANDLE h, short nLogFlag) {
    return WithWriter(h, 9, nLogFlag == 0 || nLogFlag == 1, [&](CLogWriter& w) -> short {
        w.m_nLogFlag = nLogFlag;
        return 0;
    });
}

short __cdecl klog_SetLogLevel(KLOG_HANDLE h, const wchar_t* pLogLevel) {
    return WithWriter(h, 9, true, [&](CLogWriter& w) -> short {
        int level = pLogLevel ? kb::LevelFromName(pLogLevel) : kb::kLevelUnknown;
        w.m_nLogLevel = level;
        return level == kb::kLevelUnknown ? 1 : 0;
    });
}

short __cdecl klog_SetLogFileNameType(KLOG_HANDLE h, short nFileNameType) {
    return WithWriter(h, 9, nFileNameType >= 1 && nFileNameType <= 4, [&](CLogWriter& w) -> short {
        w.m_nFileNameType = nFileNameType;
        return 0;
    });
}

short __cdecl klog_GetLogFlag(KLOG_HANDLE h) {
    return WithWriter(h, 9, true, [](CLogWriter& w) { return static_cast<short>(w.m_nLogFlag.load()); });
}

const wchar_t* __cdecl klog_GetLogLevel(KLOG_HANDLE h) {
    if (!h) return nullptr;
    const wchar_t* name = L"";   // no writer, or a failure
    WithWriter(h, 9, true, [&](CLogWriter& w) -> short {
        name = kb::LevelName(w.m_nLogLevel);
        return 0;
    });
    return name;
}

short __cdecl klog_SetUtf8Flag(KLOG_HANDLE h, short nUtf8Flag) {
    return WithWriter(h, 9, true, [&](CLogWriter& w) -> short {
        w.m_nUtf8Flag = nUtf8Flag;
        return 0;
    });
}

short __cdecl klog_SetBomWriteFlag(KLOG_HANDLE h, short nBomWriteFlag) {
    return kb::Guarded<short>(9, [&]() -> short {
        if (!h) return -1;
        return static_cast<short>(Control(h)->SetBomWriteFlag(nBomWriteFlag));
    });
}

short __cdecl klog_GetLogFileNameType(KLOG_HANDLE h) {
    return WithWriter(h, 9, true, [](CLogWriter& w) { return static_cast<short>(w.m_nFileNameType.load()); });
}

short __cdecl klog_GetUtf8Flag(KLOG_HANDLE h) {
    return WithWriter(h, 9, true, [](CLogWriter& w) { return static_cast<short>(w.m_nUtf8Flag.load()); });
}

short __cdecl klog_GetBomWriteFlag(KLOG_HANDLE h) {
    return WithWriter(h, 9, true, [](CLogWriter& w) { return static_cast<short>(w.m_nBomWriteFlag.load()); });
}

}  // extern "C"
