/*
 * Ties a log writer's life to its control object: set-up creates and configures it once, the mark
 * setter needs it to exist, and the destructor deletes it, which closes the log file.
 */
#include "kelmologger.h"

namespace klog {

CKelmoBrowserLogger::CKelmoBrowserLogger(const wchar_t* name, HWND hWnd) : m_strCtrlName(name), m_hWnd(hWnd) {}

CKelmoBrowserLogger::~CKelmoBrowserLogger() {
    delete m_pLogWriter;
    m_pLogWriter = nullptr;
}

int CKelmoBrowserLogger::InitKelmoLogger(const wchar_t* pLogPath, const wchar_t* pLogFileName, int nKeepDays,
                                         const wchar_t* pLogLevel, int nLogEnc) {
    if (m_nInitFlag == 1) return 9;
    if (nKeepDays < 2) return 1;
    if (!m_pLogWriter) m_pLogWriter = new CLogWriter();   // initial values and lock
    // SetupLog returns nothing, so a null path or file name still ends in 0, with a silent writer.
    m_pLogWriter->SetupLog(pLogPath, pLogFileName, pLogLevel, nLogEnc, nKeepDays);
    m_nInitFlag = 1;
    return 0;
}

int CKelmoBrowserLogger::SetBomWriteFlag(int value) {
    if (!m_pLogWriter) return 9;
    m_pLogWriter->m_nBomWriteFlag = value;
    return 0;
}

}  // namespace klog
