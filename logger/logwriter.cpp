#include "logwriter.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "classlib/filefind.h"
#include "classlib/module.h"
#include "loglevel.h"
#include "logline.h"
#include "textconv.h"

namespace klog {

namespace {

constexpr size_t kMaxPath = 260;
constexpr size_t kStackLine = 1024;   // lines up to this many characters need no allocation

long long DateNumber(const SYSTEMTIME& t) { return t.wYear * 10000LL + t.wMonth * 100 + t.wDay; }

// Creates one folder, accepting that it (or anything of that name) exists.
bool MakeFolder(const std::wstring& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
    return ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// A binary append stream, shared for reading and writing with other openers.
// The handle may only append, so the system puts every write at the end of
// the file, also when another handle or process appends to it at the same
// time; the run time then has no end-of-file seek of its own to do before
// each write, which costs as much again as the write.
FILE* OpenSharedAppend(const wchar_t* path) {
    HANDLE h = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    FILE* f = _fdopen(fd, "ab");
    if (!f) _close(fd);
    return f;
}

}  // namespace

CLogWriter::CLogWriter() {
    InitLog();
    ::InitializeCriticalSection(&m_csLog);
}

CLogWriter::~CLogWriter() {
    ::DeleteCriticalSection(&m_csLog);
    if (m_pFile) fclose(m_pFile);
    m_pFile = nullptr;
}

void CLogWriter::InitLog() {
    m_strLogPath.Empty();
    m_strLogFileName.Empty();
    m_nKeepDays = 0;
    m_nLogLevel = 0;
    m_pFile = nullptr;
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
    if (wcsstr(pLogPath, L":\\")) {
        m_strLogPath = pLogPath;
    } else {
        m_strLogPath = classlib::HostExeFolder() + pLogPath;
    }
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
    // The folder and its parents: every "\" after the first ends a parent.
    // A folder path the platform's path limit cannot hold is refused like a
    // folder that cannot be created.
    const std::wstring& folder = m_strLogPath.str();
    bool ok = folder.size() <= kMaxPath;
    for (size_t i = folder.find(L'\\'); ok && i != std::wstring::npos;) {
        size_t next = folder.find(L'\\', i + 1);
        if (next == std::wstring::npos) break;
        if (next > 0) ok = MakeFolder(folder.substr(0, next));
        i = next;
    }
    if (ok) ok = MakeFolder(folder);
    if (!ok) {
        m_nOpenFlag = 0;
        return -1;
    }

    CString path = FilePath(now, m_nFileNameType);
    if (m_pFile) fclose(m_pFile);
    m_pFile = nullptr;
    if (static_cast<size_t>(path.GetLength()) > kMaxPath) {
        m_nLogFlag = 0;
        return -2;
    }
    bool existed = false;
    if (FILE* probe = _wfsopen(path, L"r", _SH_DENYNO)) {
        fclose(probe);
        existed = true;
    }
    m_pFile = OpenSharedAppend(path);
    if (!m_pFile) {
        m_nLogFlag = 0;
        return -2;
    }
    m_strCurrentPath = path;
    if (!existed && m_nBomWriteFlag == 1) {
        static const unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
        static const unsigned char kUtf16Bom[] = {0xFF, 0xFE};
        const bool utf8 = m_nUtf8Flag != 0;   // read once: another thread may change it
        const unsigned char* bom = utf8 ? kUtf8Bom : kUtf16Bom;
        size_t size = utf8 ? sizeof kUtf8Bom : sizeof kUtf16Bom;
        if (m_nLogEnc == 1) {
            for (size_t i = 0; i < size; ++i) fputc(static_cast<unsigned char>(~bom[i]), m_pFile);
        } else {
            fwrite(bom, 1, size, m_pFile);
        }
    }
    return 0;
}

int CLogWriter::DeleteOldLogFiles(const SYSTEMTIME& now) {
    if (m_nKeepDays < 1) return 0;
    FILETIME nowFt;
    if (!::SystemTimeToFileTime(&now, &nowFt)) return 0;
    ULARGE_INTEGER cut;
    cut.LowPart = nowFt.dwLowDateTime;
    cut.HighPart = nowFt.dwHighDateTime;
    cut.QuadPart -= static_cast<ULONGLONG>(m_nKeepDays) * 24 * 3600 * 10000000ULL;
    FILETIME cutFt{cut.LowPart, cut.HighPart};
    SYSTEMTIME cutSt;
    if (!::FileTimeToSystemTime(&cutFt, &cutSt)) return 0;
    const long long cutoff = DateNumber(cutSt);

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
        if (cutoff >= DateNumber(written) && ::DeleteFileW(finder.GetFilePath())) ++deleted;
    }
    return deleted;
}

void CLogWriter::WriteBytes(const void* data, size_t size, bool invert) {
    if (size == 0) return;
    if (!invert) {
        fwrite(data, 1, size, m_pFile);
        return;
    }
    unsigned char stackBuf[2 * kStackLine];
    std::unique_ptr<unsigned char[]> heapBuf;
    unsigned char* buf = stackBuf;
    if (size > sizeof stackBuf) {
        heapBuf.reset(new unsigned char[size]);
        buf = heapBuf.get();
    }
    const unsigned char* src = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) buf[i] = static_cast<unsigned char>(~src[i]);
    fwrite(buf, 1, size, m_pFile);
}

int CLogWriter::WriteLog(const wchar_t* levelName, const wchar_t* text) {
    if (m_nLogFlag == 0 || m_nOpenFlag == 0) return 0;
    ::EnterCriticalSection(&m_csLog);
    SYSTEMTIME now;
    LocalNow(&now);
    const int scheme = m_nFileNameType;
    if (scheme == 1 || scheme == 2 || scheme == 4) {
        const long long key = DateNumber(now) * 100 + now.wHour;
        if (key != m_lastOpenKey) {
            DeleteOldLogFiles(now);
            if (OpenLogFile(now) != 0) {
                ::LeaveCriticalSection(&m_csLog);
                return -1;
            }
            m_lastOpenKey = key;
            m_nLastHour = now.wHour;
        }
    } else if (!m_pFile) {
        if (OpenLogFile(now) != 0) {
            ::LeaveCriticalSection(&m_csLog);
            return -1;
        }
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
            WriteBytes(stackUtf8, static_cast<size_t>(bytes), invert);
        } else {
            size_t size = 0;
            std::unique_ptr<char[]> utf8(kb::WideToUtf8(line, &size));
            WriteBytes(utf8.get(), size, invert);
        }
    } else {
        WriteBytes(line, len * sizeof(wchar_t), invert);
    }
    fflush(m_pFile);
    ::LeaveCriticalSection(&m_csLog);
    return 0;
}

}  // namespace klog
