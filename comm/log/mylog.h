// CMyLog: the file logger each socket library compiles in. One UTF-16LE
// file a day per folder and prefix ("<folder>\<prefix>_yyyymmdd.log"),
// lines filtered by a minimum level, a new file (and old-file clean-up) when
// the local hour changes, optional inversion of every byte written, and
// framed hex dumps of byte buffers.
#pragma once

#include <windows.h>

#include <cstdio>

#include "classlib/cstring.h"

class CMyLog {
public:
    CMyLog();    // InitLog, and the lock made ready
    ~CMyLog();   // lock deleted, file closed

    void InitLog();
    // Once per handle, right after creation: folder, prefix, level name and
    // inversion flag. NULL texts or an unknown level name leave the logger
    // unconfigured (writing nothing) for good.
    void SetupLog(const wchar_t* pLogPath, const wchar_t* pLogFileName, const wchar_t* pLogLevel, int nLogEnc);

    // printf-style with Windows conventions (%s is wide); -1 when below the level.
    int Log(int level, const wchar_t* format, ...);
    int WriteLog(const wchar_t* levelName, const wchar_t* text);
    // Dumps labelled DEBUG, written while DEBUG lines are enabled.
    int DumpData(int length, const void* data);
    // Dumps labelled with the level's name, written when level passes.
    int DumpData(int level, int length, const void* data);
    int HexDump(const wchar_t* levelName, int length, const void* data);
    void LogLastErrorText();
    int OpenLogFile();
    int DeleteOldLogFiles();

    bool DebugEnabled() const { return m_nLogLevel <= 1; }
    void SetLogFlag(int flag) { m_nLogFlag = flag; }

    // The clock the logger reads (local time); tests replace it to cross an
    // hour or a day. NULL restores GetLocalTime.
    using ClockFn = void (*)(SYSTEMTIME*);
    static ClockFn SetClockForTest(ClockFn fn);

    CString m_strLogPath;
    CString m_strLogFileName;
    int m_nKeepDays;
    int m_nLogLevel;
    FILE* m_pFile;
    int m_nLogFlag;
    int m_nOpenFlag;
    int m_nLastHour;
    int m_nLogEnc;
    CRITICAL_SECTION m_csLog;

private:
    void WriteText(const wchar_t* text, size_t len);   // inverted or plain
    int ReopenIfHourChanged(const SYSTEMTIME& now);      // under the lock
};
