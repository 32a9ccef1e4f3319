/*
 * Filters, formats and appends log lines and hex dumps to a dated file, and prunes old files.
 * SetupLog only stores settings; the file is opened by the first line that gets through. Log and
 * DumpData check the level, then WriteLog or HexDump takes m_csLog, reads the clock, lets
 * ReopenIfHourChanged swap the file and sends its text through WriteText. Writing needs both
 * m_nOpenFlag, set by a successful SetupLog, and m_nLogFlag; a failed open clears one of them, so
 * later calls return early.
 */
#include "mylog.h"

#include <share.h>

#include <atomic>
#include <cstdarg>
#include <cwchar>

#include "classlib/filefind.h"
#include "cslock.h"
#include "logfile.h"
#include "loglevel.h"
#include "logline.h"

namespace {

std::atomic<CMyLog::ClockFn> g_clock{nullptr};

void Now(SYSTEMTIME* t) {
    // The pointer is loaded once, so a concurrent SetClockForTest(nullptr) cannot turn it null
    // between the test and the call.
    if (CMyLog::ClockFn fn = g_clock.load()) fn(t);
    else ::GetLocalTime(t);
}

constexpr int kMaxMessage = 2047;

bool EightDigits(const wchar_t* s) {
    // Stops at the first non-digit, so a terminated text shorter than eight characters is rejected
    // at its terminator.
    for (int i = 0; i < 8; ++i)
        if (s[i] < L'0' || s[i] > L'9') return false;
    return true;
}

}  // namespace

CMyLog::ClockFn CMyLog::SetClockForTest(ClockFn fn) { return g_clock.exchange(fn); }

CMyLog::CMyLog() {
    InitLog();
    ::InitializeCriticalSection(&m_csLog);
}

CMyLog::~CMyLog() {
    ::DeleteCriticalSection(&m_csLog);
    if (m_pFile) fclose(m_pFile);
    m_pFile = nullptr;
}

void CMyLog::InitLog() {
    m_strLogPath = L"";
    m_strLogFileName = L"";
    m_nKeepDays = 0;
    m_nLogLevel = 0;
    m_pFile = nullptr;
    m_nLogFlag = 1;
    m_nOpenFlag = 0;
    // No real hour equals -1, so the first write counts as an hour change and opens the file.
    m_nLastHour = -1;
    m_nLogEnc = 1;
}

void CMyLog::SetupLog(const wchar_t* pLogPath, const wchar_t* pLogFileName, const wchar_t* pLogLevel, int nLogEnc) {
    if (!pLogPath || !pLogFileName || !pLogLevel) return;
    // The level is stored before the open check: a second call on a configured logger changes the
    // level but keeps folder, prefix and inversion.
    m_nLogLevel = kb::LevelFromName(pLogLevel);
    if (m_nLogLevel == kb::kLevelUnknown || m_nOpenFlag == 1) return;
    m_nLogEnc = nLogEnc;
    m_strLogPath = kb::LogFolderFromSetting(pLogPath).c_str();
    m_strLogFileName = pLogFileName;
    m_nKeepDays = 10;
    m_nOpenFlag = 1;
    DeleteOldLogFiles();
}

int CMyLog::Log(int level, const wchar_t* format, ...) {
    if (level < m_nLogLevel) return -1;
    if (!m_nLogFlag || !m_nOpenFlag) return 0;   // nothing would be written: skip the formatting
    wchar_t text[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    // A cut text returns -1 and a text of exactly 2047 characters returns 2047; both end up
    // terminated at index 2047, the last slot of the buffer.
    int n = _vsnwprintf(text, kMaxMessage, format ? format : L"", args);
    va_end(args);
    // _vsnwprintf leaves a cut text without its terminator.
    text[n < 0 || n > kMaxMessage ? kMaxMessage : n] = L'\0';
    WriteLog(kb::LevelName(level), text);
    return 0;
}

int CMyLog::ReopenIfHourChanged(const SYSTEMTIME& now) {
    if (now.wHour == m_nLastHour) return 0;
    DeleteOldLogFiles();
    if (OpenLogFile() != 0) return -1;
    // Recorded only after a successful open, so a logger switched back on with SetLogFlag within
    // the same hour tries to open again.
    m_nLastHour = now.wHour;
    return 0;
}

void CMyLog::WriteText(const wchar_t* text, size_t len) {
    if (!m_pFile || len == 0) return;
    kb::WriteLogBytes(m_pFile, text, len * sizeof(wchar_t), m_nLogEnc == 1);
}

int CMyLog::WriteLog(const wchar_t* levelName, const wchar_t* text) {
    if (!m_nLogFlag || !m_nOpenFlag) return 0;
    kb::CsLock lock(m_csLog);
    SYSTEMTIME now;
    // Read under the lock, so threads take their stamps in the order their lines reach the file.
    Now(&now);
    if (ReopenIfHourChanged(now) != 0) return -1;
    std::wstring line = kb::FormatLogLine(now, levelName, text);
    WriteText(line.data(), line.size());
    if (m_pFile) fflush(m_pFile);
    return 0;
}

int CMyLog::DumpData(int length, const void* data) {
    if (!data) return -1;
    if (length == 0) return -2;
    if (m_nLogLevel <= kb::kLevelDebug) HexDump(L"DEBUG", length, data);
    return 0;
}

int CMyLog::DumpData(int level, int length, const void* data) {
    if (!data) return -1;
    if (length == 0) return -2;
    if (level >= m_nLogLevel) HexDump(kb::LevelName(level), length, data);
    return 0;
}

// Holds the lock from the opening rule to the closing one, so other threads' lines cannot split a
// dump. Length 0 gives the rules and the head with no rows; a negative length writes nothing.
int CMyLog::HexDump(const wchar_t* levelName, int length, const void* data) {
    if (!m_nLogFlag || !m_nOpenFlag) return 0;
    if (length < 0 || !data) return 0;
    kb::CsLock lock(m_csLog);
    SYSTEMTIME now;
    Now(&now);
    if (ReopenIfHourChanged(now) != 0) return -1;
    const std::wstring rule = std::wstring(78, L'=') + L"\r\n";
    WriteText(rule.data(), rule.size());
    wchar_t label[48];
    _snwprintf(label, 47, L"Data Length = %d", length);
    label[47] = L'\0';
    std::wstring head = kb::FormatLogLine(now, levelName, label);
    WriteText(head.data(), head.size());
    static const wchar_t kHex[] = L"0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (int row = 0; row * 16 < length; ++row) {
        // A row takes 16 offset digits, 4 groups of 2 spaces and 8 hex places (40), 4 spaces, 18
        // for the framed text and CR LF: 80 characters, short rows included because missing bytes
        // become spaces.
        wchar_t line[83];
        int pos = 0;
        unsigned offset = static_cast<unsigned>(row * 16);
        for (int d = 15; d >= 0; --d, offset /= 10) line[d] = static_cast<wchar_t>(L'0' + offset % 10);
        pos = 16;
        for (int g = 0; g < 4; ++g) {
            line[pos++] = L' ';
            line[pos++] = L' ';
            for (int c = 0; c < 4; ++c) {
                int i = row * 16 + g * 4 + c;
                if (i < length) {
                    line[pos++] = kHex[bytes[i] >> 4];
                    line[pos++] = kHex[bytes[i] & 15];
                } else {
                    line[pos++] = L' ';
                    line[pos++] = L' ';
                }
            }
        }
        for (int s = 0; s < 4; ++s) line[pos++] = L' ';
        line[pos++] = L'|';
        for (int c = 0; c < 16; ++c) {
            int i = row * 16 + c;
            if (i >= length) line[pos++] = L' ';
            else line[pos++] = bytes[i] >= 0x20 && bytes[i] <= 0x7D ? static_cast<wchar_t>(bytes[i]) : L'.';
        }
        line[pos++] = L'|';
        line[pos++] = L'\r';
        line[pos++] = L'\n';
        WriteText(line, static_cast<size_t>(pos));
    }
    WriteText(rule.data(), rule.size());
    if (m_pFile) fflush(m_pFile);
    return 0;
}

void CMyLog::LogLastErrorText() {
    wchar_t buf[512];
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ::GetLastError(),
                               MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, 512, nullptr);
    if (n == 0) {
        Log(kb::kLevelInfo, L"LogLastErrorText> FormatMessage() Fail, ErrCode = %d", static_cast<int>(::GetLastError()));
        return;
    }
    buf[n < 512 ? n : 511] = L'\0';
    // The system text is passed as an argument, not as the format, so a percent sign in it is
    // printed as it stands.
    Log(kb::kLevelInfo, L"LogLastErrorText> %s", buf);
}

int CMyLog::OpenLogFile() {
    const CString& dir = m_strLogPath;
    if (!kb::MakeLogFolderChain(dir.str(), kb::ExistingFolder::kIsFolder)) {
        // Stops all writing until SetupLog is called again, which goes through because the flag is
        // no longer 1.
        m_nOpenFlag = 0;
        return -1;
    }
    SYSTEMTIME now;
    Now(&now);
    CString path;
    path.Format(L"%s\\%s_%04d%02d%02d.log", dir.GetString(), m_strLogFileName.GetString(), now.wYear, now.wMonth,
                now.wDay);
    // Closed first because a same-day reopen names the same file, and the exclusive handle still
    // held would make the new open fail.
    if (m_pFile) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (static_cast<size_t>(path.GetLength()) > kb::kMaxLogPath) {
        m_nLogFlag = 0;
        return -2;
    }
    bool existed = false;
    // Append mode creates a missing file, so whether it existed must be learned before the open;
    // only a new file gets the mark.
    if (FILE* probe = _wfsopen(path, L"rb", _SH_DENYNO)) {
        existed = true;
        fclose(probe);
    }
    // Not shared: no other opener may write between this logger's lines.
    m_pFile = _wfsopen(path, L"ab", _SH_DENYRW);
    if (!m_pFile) {
        m_nLogFlag = 0;
        return -2;
    }
    if (!existed) kb::WriteLogMark(m_pFile, false, m_nLogEnc == 1);
    return 0;
}

int CMyLog::DeleteOldLogFiles() {
    if (m_nKeepDays < 1) return 0;
    SYSTEMTIME now;
    Now(&now);
    // Dates compare as yyyymmdd numbers: on 2024-06-20 with 10 days kept the cutoff is 20240610,
    // and that day itself is deleted while 20240611 stays.
    const long cutoff = kb::LogDateCutoff(now, m_nKeepDays);

    CString pattern;
    pattern.Format(L"%s\\%s_????????.log*", m_strLogPath.GetString(), m_strLogFileName.GetString());
    int prefixLen = m_strLogFileName.GetLength() + 1;
    int count = 0;
    CFileFind ff;
    bool more = ff.FindFile(pattern);
    while (more) {
        // Loads the entry read below and tells whether another follows, so the last entry is
        // handled when more is already false.
        more = ff.FindNextFile();
        if (ff.IsDirectory()) continue;
        CString name = ff.GetFileName();
        if (name.GetLength() < prefixLen + 8) continue;
        // Only a name that carries a date is ours to delete; the wildcard
        // also matches names such as "app_backup01.log".
        const wchar_t* date = name.GetString() + prefixLen;
        if (!EightDigits(date)) continue;
        long value = 0;
        for (int i = 0; i < 8; ++i) value = value * 10 + (date[i] - L'0');
        if (cutoff >= value && ::DeleteFileW(ff.GetFilePath())) ++count;
    }
    return count;
}
