#include "logwriter.h"

#include <cwchar>
#include <memory>
#include <vector>

#include "classlib/filefind.h"
#include "cslock.h"
#include "logfile.h"
#include "loglevel.h"
#include "logline.h"
#include "textconv.h"

namespace klog {

namespace {

constexpr size_t kStackLine = 1024;   // lines up to this many characters need no allocation

// The name every opener of one file derives for its mutex: a hash of the
// file's full path, case folded as the platform's file names are, so two
// spellings of one path meet on one lock. Local\ keeps it to the session.
void FileMutexName(const wchar_t* path, wchar_t* out, size_t capacity) {
    wchar_t full[2 * kb::kMaxLogPath + 2];
    const DWORD room = static_cast<DWORD>(sizeof full / sizeof full[0]);
    DWORD n = ::GetFullPathNameW(path, room, full, nullptr);
    if (n == 0 || n >= room) {
        n = static_cast<DWORD>(wcslen(path));
        if (n >= room) n = room - 1;
        wmemcpy(full, path, n);
    }
    full[n] = L'\0';
    ::CharUpperBuffW(full, n);
    unsigned long long hash = 1469598103934665603ULL;   // FNV-1a over the UTF-16 units
    for (DWORD i = 0; i < n; ++i) {
        hash ^= static_cast<unsigned short>(full[i]);
        hash *= 1099511628211ULL;
    }
    _snwprintf(out, capacity - 1, L"Local\\KelmoBrowserLogger.file.%016I64X", hash);
    out[capacity - 1] = L'\0';
}

// Whether a process is still running (a process that cannot be opened is
// taken as gone).
bool ProcessAlive(DWORD pid) {
    HANDLE p = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!p) return false;
    bool alive = ::WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    ::CloseHandle(p);
    return alive;
}

// Holds a file's mutex for a scope. An owner that died while holding it
// (WAIT_ABANDONED) left at most a line it has taken back or never started:
// the wait goes on as owned.
class FileMutexHold {
public:
    explicit FileMutexHold(HANDLE mutex) : m_mutex(mutex) {
        if (!m_mutex) return;
        DWORD r = ::WaitForSingleObject(m_mutex, INFINITE);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) m_mutex = nullptr;
    }
    ~FileMutexHold() {
        if (m_mutex) ::ReleaseMutex(m_mutex);
    }
    FileMutexHold(const FileMutexHold&) = delete;
    FileMutexHold& operator=(const FileMutexHold&) = delete;

private:
    HANDLE m_mutex;
};

// The file opened for writing, shared for reading and writing with other
// openers. Each line is one system write at a place chosen under the file's
// mutex.
HANDLE OpenShared(const wchar_t* path) {
    return ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

CLogWriter::CLogWriter() {
    InitLog();
    ::InitializeCriticalSection(&m_csLog);
}

CLogWriter::~CLogWriter() {
    ::DeleteCriticalSection(&m_csLog);
    CloseFile();
}

void CLogWriter::CloseFile() {
    if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    if (m_shared) {
        ::InterlockedDecrement(&m_shared->openers);
        ::UnmapViewOfFile(const_cast<SharedFileState*>(m_shared));
    }
    m_shared = nullptr;
    if (m_hShared) ::CloseHandle(m_hShared);
    m_hShared = nullptr;
    if (m_hFileMutex) ::CloseHandle(m_hFileMutex);
    m_hFileMutex = nullptr;
    m_markPending = false;
}

void CLogWriter::JoinOpeners(const wchar_t* mutexName) {
    wchar_t name[80];
    _snwprintf(name, 79, L"%s.state", mutexName);
    name[79] = L'\0';
    m_hShared = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedFileState), name);
    if (!m_hShared) return;
    m_shared = static_cast<volatile SharedFileState*>(
        ::MapViewOfFile(m_hShared, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(SharedFileState)));
    if (!m_shared) return;
    ::InterlockedIncrement(&m_shared->openers);
    // A line that the one opener before this one began without the mutex is
    // let finish; every line after sees two openers and takes the mutex. (The
    // opener's flag is set before it counts the openers, and the count is
    // raised here before the flag is read: one of the two sees the other.)
    while (m_shared->alone) {
        DWORD pid = m_shared->alonePid;
        if (pid != ::GetCurrentProcessId() && !ProcessAlive(pid)) break;   // it died in the write
        ::Sleep(1);
    }
}

void CLogWriter::InitLog() {
    m_strLogPath.Empty();
    m_strLogFileName.Empty();
    m_nKeepDays = 0;
    m_nLogLevel = 0;
    m_nLogFlag = 1;
    m_nOpenFlag = 0;
    m_nLastHour = -1;
    m_lastOpenKey = -1;
    m_nLogEnc = 1;
    m_nFileNameType = 3;
    m_nUtf8Flag = 0;
    m_nBomWriteFlag = 1;
}

void CLogWriter::SetupLog(const wchar_t* pLogPath, const wchar_t* pLogFileName, const wchar_t* pLogLevel,
                          int nLogEnc, int nKeepDays) {
    if (!pLogPath || !pLogFileName || !pLogLevel) return;   // stays unconfigured: silent for good
    m_nLogLevel = kb::LevelFromName(pLogLevel);
    if (m_nLogLevel == kb::kLevelUnknown || m_nOpenFlag == 1) return;
    m_nLogEnc = nLogEnc;
    m_strLogPath = kb::LogFolderFromSetting(pLogPath).c_str();
    m_strLogFileName = pLogFileName;
    m_nKeepDays = nKeepDays;
    m_nOpenFlag = 1;
    SYSTEMTIME now;
    LocalNow(&now);
    DeleteOldLogFiles(now);
}

void CLogWriter::LocalNow(SYSTEMTIME* out) {
    if (m_clock) {
        m_clock(out);
        return;
    }
    FILETIME utc;
    ::GetSystemTimeAsFileTime(&utc);
    ULARGE_INTEGER u;
    u.LowPart = utc.dwLowDateTime;
    u.HighPart = utc.dwHighDateTime;
    const ULONGLONG second = u.QuadPart / 10000000ULL;
    if (second != m_cachedSecond) {
        // The zone's current offset, as the system's local time applies it;
        // it can only change between seconds.
        FILETIME whole{static_cast<DWORD>(second * 10000000ULL), static_cast<DWORD>((second * 10000000ULL) >> 32)};
        FILETIME local;
        if (!::FileTimeToLocalFileTime(&whole, &local) || !::FileTimeToSystemTime(&local, &m_cachedTime)) {
            ::GetLocalTime(out);
            return;
        }
        m_cachedSecond = second;
    }
    *out = m_cachedTime;
    out->wMilliseconds = static_cast<WORD>((u.QuadPart / 10000ULL) % 1000ULL);
}

CString CLogWriter::FilePath(const SYSTEMTIME& t, int scheme) const {
    CString path;
    const wchar_t* dir = m_strLogPath;
    const wchar_t* prefix = m_strLogFileName;
    switch (scheme) {
        case 1:
            path.Format(L"%s\\%s_%04d%02d%02d_%02d%02d%02d_%06d.log", dir, prefix, t.wYear, t.wMonth, t.wDay, t.wHour,
                        t.wMinute, t.wSecond, static_cast<int>(::GetCurrentThreadId()));
            break;
        case 2:
            path.Format(L"%s\\%s_%04d%02d%02d_%02d%02d%02d.log", dir, prefix, t.wYear, t.wMonth, t.wDay, t.wHour,
                        t.wMinute, t.wSecond);
            break;
        case 4:
            path.Format(L"%s\\%s_%02d%02d%02d.log", dir, prefix, t.wHour, t.wMinute, t.wSecond);
            break;
        default:
            path.Format(L"%s\\%s_%04d%02d%02d.log", dir, prefix, t.wYear, t.wMonth, t.wDay);
            break;
    }
    return path;
}

int CLogWriter::OpenLogFile(const SYSTEMTIME& now) {
    if (!kb::MakeLogFolderChain(m_strLogPath.str(), kb::ExistingFolder::kAlreadyExists)) {
        m_nOpenFlag = 0;
        return -1;
    }
    CString path = FilePath(now, m_nFileNameType);
    CloseFile();
    if (static_cast<size_t>(path.GetLength()) > kb::kMaxLogPath) {
        m_nLogFlag = 0;
        return -2;
    }
    m_hFile = OpenShared(path);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        m_nLogFlag = 0;
        return -2;
    }
    m_strCurrentPath = path;
    wchar_t mutexName[64];
    FileMutexName(path, mutexName, sizeof mutexName / sizeof mutexName[0]);
    m_hFileMutex = ::CreateMutexW(nullptr, FALSE, mutexName);
    JoinOpeners(mutexName);
    // Whether the file is new is settled with the first line, under the
    // mutex: a file is new while it is still empty. Asked earlier, outside
    // the lock, two openers could each find it missing (two marks) or one
    // could write its line into the file the other just made (no mark). The
    // mark's form is settled now, as the flags stand at the opening.
    m_markPending = m_nBomWriteFlag == 1;
    m_markSize = kb::LogFileMark(m_nUtf8Flag != 0, m_nLogEnc == 1, m_mark);
    return 0;
}

int CLogWriter::DeleteOldLogFiles(const SYSTEMTIME& now) {
    if (m_nKeepDays < 1) return 0;
    const long cutoff = kb::LogDateCutoff(now, m_nKeepDays);
    if (cutoff < 0) return 0;

    CString pattern;
    pattern.Format(L"%s\\%s_*.log*", static_cast<const wchar_t*>(m_strLogPath),
                   static_cast<const wchar_t*>(m_strLogFileName));
    int deleted = 0;
    CFileFind finder;
    bool more = finder.FindFile(pattern);
    while (more) {
        more = finder.FindNextFile();
        if (finder.IsDirectory()) continue;
        FILETIME local;
        SYSTEMTIME written;
        const FILETIME& lastWrite = finder.Data().ftLastWriteTime;
        if (!::FileTimeToLocalFileTime(&lastWrite, &local) || !::FileTimeToSystemTime(&local, &written)) continue;
        if (cutoff >= kb::LogDateNumber(written) && ::DeleteFileW(finder.GetFilePath())) ++deleted;
    }
    return deleted;
}

bool CLogWriter::WriteAt(const void* data, size_t size, const LARGE_INTEGER& end) {
    DWORD written = 0;
    FileWriter write = m_fileWriter ? m_fileWriter : &::WriteFile;
    if (write(m_hFile, data, static_cast<DWORD>(size), &written, nullptr) && written == size) return true;
    // A write cut short (a full disk) takes its head back, so the next line
    // starts where this one would have, not glued onto half of it.
    ::SetFilePointerEx(m_hFile, end, nullptr, FILE_BEGIN);
    ::SetEndOfFile(m_hFile);
    return false;
}

void CLogWriter::AppendToFile(const void* data, size_t size, bool invert) {
    if (m_hFile == INVALID_HANDLE_VALUE || size == 0) return;
    // The inverted copy is made before the file's mutex is taken, so other
    // openers never wait on this one's allocation.
    unsigned char stackBuf[2 * kStackLine];
    std::unique_ptr<unsigned char[]> heapBuf;
    const void* bytes = data;
    if (invert) {
        unsigned char* buf = stackBuf;
        if (size > sizeof stackBuf) {
            heapBuf.reset(new unsigned char[size]);
            buf = heapBuf.get();
        }
        kb::InvertBytes(buf, data, size);
        bytes = buf;
    }
    // The only opener of the file writes without the mutex (a round trip to
    // the system for each line, the larger part of a line's cost); it says so
    // first, so that an opener coming now waits for this line.
    bool alone = false;
    if (m_shared) {
        m_shared->alonePid = ::GetCurrentProcessId();
        ::InterlockedExchange(&m_shared->alone, 1);
        alone = m_shared->openers == 1;
        if (!alone) ::InterlockedExchange(&m_shared->alone, 0);
    }
    struct AloneEnd {
        volatile SharedFileState* shared;
        ~AloneEnd() {
            if (shared) ::InterlockedExchange(&shared->alone, 0);
        }
    } aloneEnd{alone ? m_shared : nullptr};
    FileMutexHold hold(alone ? nullptr : m_hFileMutex);
    LARGE_INTEGER zero{}, end{};
    if (!::SetFilePointerEx(m_hFile, zero, &end, FILE_END)) return;
    if (m_markPending) {
        // A mark cut short is taken back like a line and tried again with
        // the next one.
        if (end.QuadPart == 0) {
            if (!WriteAt(m_mark, m_markSize, end)) return;
            end.QuadPart += static_cast<LONGLONG>(m_markSize);
        }
        m_markPending = false;
    }
    WriteAt(bytes, size, end);
}

int CLogWriter::WriteLog(const wchar_t* levelName, const wchar_t* text) {
    if (m_nLogFlag == 0 || m_nOpenFlag == 0) return 0;
    kb::CsLock lock(m_csLog);
    SYSTEMTIME now;
    LocalNow(&now);
    const int scheme = m_nFileNameType;
    if (scheme == 1 || scheme == 2 || scheme == 4) {
        const long long key = kb::LogDateNumber(now) * 100LL + now.wHour;
        if (key != m_lastOpenKey) {
            DeleteOldLogFiles(now);
            if (OpenLogFile(now) != 0) return -1;
            m_lastOpenKey = key;
            m_nLastHour = now.wHour;
        }
    } else if (m_hFile == INVALID_HANDLE_VALUE) {
        if (OpenLogFile(now) != 0) return -1;
    }

    // The whole line, however long the host's text: short lines on the stack,
    // longer ones in a buffer sized to fit.
    const size_t textLen = text ? wcslen(text) : 0;
    const size_t nameLen = levelName ? wcslen(levelName) : 0;
    const size_t need = textLen + nameLen + 40;
    wchar_t stackLine[kStackLine];
    std::unique_ptr<wchar_t[]> heapLine;
    wchar_t* line = stackLine;
    if (need > kStackLine) {
        heapLine.reset(new wchar_t[need]);
        line = heapLine.get();
    }
    const size_t len = kb::FormatLogLineTo(line, need, now, levelName, text);
    // Each setting read once, so a change on another thread never splits a line.
    const bool invert = m_nLogEnc == 1;
    if (m_nUtf8Flag.load() != 0) {
        char stackUtf8[3 * kStackLine];
        int bytes = need <= kStackLine ? ::WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(len), stackUtf8,
                                                               sizeof stackUtf8, nullptr, nullptr)
                                       : 0;
        if (bytes > 0) {
            AppendToFile(stackUtf8, static_cast<size_t>(bytes), invert);
        } else {
            size_t size = 0;
            std::unique_ptr<char[]> utf8(kb::WideToUtf8(line, &size));
            AppendToFile(utf8.get(), size, invert);
        }
    } else {
        AppendToFile(line, len * sizeof(wchar_t), invert);
    }
    return 0;
}

}  // namespace klog
