// CLogWriter: the logging library's own file writer. It writes the shared log
// line by level into files named by one of four schemes, as UTF-16LE or
// UTF-8, optionally with a byte-order mark and with every byte inverted, and
// deletes files of its prefix whose last write is older than the keep-days.
#pragma once

#include <windows.h>

#include <atomic>

#include "classlib/cstring.h"

namespace klog {

// Where the writer reads the local time; tests put a clock of their own here.
using LocalClock = void(WINAPI*)(SYSTEMTIME* localTime);

class CLogWriter {
public:
    CLogWriter();
    ~CLogWriter();
    CLogWriter(const CLogWriter&) = delete;
    CLogWriter& operator=(const CLogWriter&) = delete;

    void InitLog();
    // The socket libraries' set-up steps with the host's keep-days.
    void SetupLog(const wchar_t* pLogPath, const wchar_t* pLogFileName, const wchar_t* pLogLevel, int nLogEnc,
                  int nKeepDays);

    // Writes one line; 0, or -1 when the file had to be opened and could not be.
    int WriteLog(const wchar_t* levelName, const wchar_t* text);
    // 0; -1 folder not creatable (silenced for good); -2 file not openable.
    int OpenLogFile(const SYSTEMTIME& now);
    // Number of files deleted.
    int DeleteOldLogFiles(const SYSTEMTIME& now);

    // NULL: the writer's own clock (the system's local time).
    void SetClock(LocalClock clock) { m_clock = clock; }

    // Settings are plain integers read without the lock: a change made on one
    // thread applies to other threads' lines from their next check on.
    CString m_strLogPath;
    CString m_strLogFileName;
    int m_nKeepDays = 0;
    std::atomic<int> m_nLogLevel{0};
    std::atomic<int> m_nLogFlag{1};
    std::atomic<int> m_nOpenFlag{0};
    int m_nLastHour = -1;
    std::atomic<int> m_nLogEnc{1};
    std::atomic<int> m_nFileNameType{3};
    CRITICAL_SECTION m_csLog;
    std::atomic<int> m_nUtf8Flag{0};
    std::atomic<int> m_nBomWriteFlag{1};

    // The path of the file opened last (for diagnostics and tests).
    CString CurrentPath() const { return m_strCurrentPath; }

    // How a line's bytes reach the file; tests put a writer here that stops
    // short, as a full disk does. NULL: the system's WriteFile.
    using FileWriter = BOOL(WINAPI*)(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* unused);
    void SetFileWriter(FileWriter writer) { m_fileWriter = writer; }

private:
    // Date and hour (yyyymmddhh) at which the current file was opened: the
    // hour alone would keep a file named for an earlier day in use when a line
    // arrives in the same hour of a later day.
    long long m_lastOpenKey = -1;
    LocalClock m_clock = nullptr;
    CString m_strCurrentPath;
    // The local time of the current second, worked out once a second: the
    // zone conversion costs more than the rest of a line's formatting.
    ULONGLONG m_cachedSecond = 0;
    SYSTEMTIME m_cachedTime{};

    void LocalNow(SYSTEMTIME* out);

    // Every opener of one file (other handles, other processes) takes the
    // same named mutex around "mark a new file, move to the end, write the
    // line": appends through several handles are not kept whole otherwise.
    HANDLE m_hFileMutex = nullptr;
    // Beside the mutex, in memory every opener of the file maps: how many
    // handles have it open, and whether the only one is writing a line
    // without the mutex (and from which process).
    struct SharedFileState {
        LONG openers;
        LONG alone;
        DWORD alonePid;
    };
    HANDLE m_hShared = nullptr;
    volatile SharedFileState* m_shared = nullptr;
    void JoinOpeners(const wchar_t* mutexName);
    HANDLE m_hFile = INVALID_HANDLE_VALUE;   // the current file; INVALID_HANDLE_VALUE: none open
    bool m_markPending = false;              // this opener found the file missing
    unsigned char m_mark[3] = {};
    size_t m_markSize = 0;
    FileWriter m_fileWriter = nullptr;

    void CloseFile();
    // Appends bytes (inverted when asked) at the end of the file as one write,
    // under the file's mutex; a short write is taken back.
    void AppendToFile(const void* data, size_t size, bool invert);
    bool WriteAt(const void* data, size_t size, const LARGE_INTEGER& end);
    CString FilePath(const SYSTEMTIME& now, int scheme) const;
};

}  // namespace klog
