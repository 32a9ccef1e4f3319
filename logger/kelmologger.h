// CKelmoBrowserLogger: the control object behind a logging handle. It keeps
// the host's name and window value and owns the handle's writer.
#pragma once

#include <windows.h>

#include "classlib/cstring.h"
#include "logwriter.h"

namespace klog {

class CKelmoBrowserLogger {
public:
    CKelmoBrowserLogger(const wchar_t* name, HWND hWnd);
    virtual ~CKelmoBrowserLogger();
    CKelmoBrowserLogger(const CKelmoBrowserLogger&) = delete;
    CKelmoBrowserLogger& operator=(const CKelmoBrowserLogger&) = delete;

    // 0; 9 when already initialised; 1 when nKeepDays is below 2.
    int InitKelmoLogger(const wchar_t* pLogPath, const wchar_t* pLogFileName, int nKeepDays, const wchar_t* pLogLevel,
                        int nLogEnc);
    // 0; 9 without writer.
    int SetBomWriteFlag(int value);

    CString m_strCtrlName;   // kept, not used further
    HWND m_hWnd;             // kept, not used
    CLogWriter* m_pLogWriter = nullptr;
    int m_nInitFlag = 0;
};

}  // namespace klog
