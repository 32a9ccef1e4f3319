// One connection to the spreadsheet application through automation: start
// it hidden, open one workbook, read its sheets and cells into buffers, save
// it, close it, and end the process the export started. Also the trusted
// folder and temporary names for a workbook to show, and the show itself.
// A session lives inside one export call on the host's calling thread, in
// the single-threaded apartment that export initialised.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "classlib/automation.h"
#include "classlib/cstring.h"

namespace kb {

// The values of up to 10000 consecutive rows of one rectangle.
struct CellBlock {
    int rows = 0;        // measured: up to the last row holding a non-empty cell
    int columns = 0;     // measured: up to the last column holding a non-empty cell
    int spanRows = 0;    // the rows the block was asked for
    COleSafeArray values;
};

// The blocks read for one worksheet, in reading order.
struct SheetCellBuffer {
    std::vector<CellBlock*> blocks;
    int lastColumn = -1;   // the rectangle's last column (its first is column A)
};

class CTevranExcel {
public:
    CTevranExcel();
    virtual ~CTevranExcel();
    CTevranExcel(const CTevranExcel&) = delete;
    CTevranExcel& operator=(const CTevranExcel&) = delete;

    int ExcelOpen(const CString& path, const CString& password, int bReadOnly, CString& errorText);
    void ExcelClose();
    int IsExcelAlive();
    CString GetExcelVersion();
    int SaveAs(const CString& path, CString password, int closeAfter);
    static int ShowExcel(const CString& path, const CString& password);
    CString MakeTrustedTempPath();
    CString FindTrustedLocation();

    // Reading (excel_reading.cpp).
    int GetSheetCount(int& count);
    int GetSheetNames(CStringArray& names);
    int GetSheetName(short index, CString& name, CString& errorText);
    int GetUsedRange(short index, int& firstRow, int& firstColumn, int& lastRow, int& lastColumn,
                     CString& errorText);
    int ReadCellsToBuffer(short index, int firstColumn, int lastColumn, CString& errorText);
    int GetCellText(short index, int row, int column, CString& text);
    void ClearCellBuffers();
    void ReleaseSheetData(SheetCellBuffer* buffer);

    // Records the process the export started: opened at once, so that the
    // destructor ends this very process and never one that later got its id.
    void RecordProcess(DWORD processId);

    COleDispatchDriver* m_pApplication = nullptr;
    COleDispatchDriver m_Workbook;
    int m_nLanguage = 0;
    CString m_strFilePath;
    CString m_strPassword;
    CString m_strDecimalSep;
    CString m_strThousandSep;
    std::vector<SheetCellBuffer*> m_arrSheetBuffers;
    DWORD m_dwProcessId = 0;
    HANDLE m_hProcess = nullptr;
    // Why the application was last found gone (its error message, or empty).
    CString m_strLostReason;
    // Called by ExcelOpen right after its attempt to create the application
    // (made or not), before any call to it: the export's second process
    // snapshot and the end of its start lock.
    std::function<void()> m_afterCreate;
    // The error of a refused close was shown for this application: the
    // destructor's close of the same application stays silent.
    bool m_closeErrorShown = false;
};

// Module functions of the session.
CString GetInstalledExcelVersion();
int RegReadString(HKEY root, const CString& subKey, const wchar_t* valueName, CString& out);
int RegEnumSubKeys(const CString& subKey, CStringArray& out);
CString GetFileVersionText(const CString& path);
CString GetApplicationVersion(COleDispatchDriver& application);
IDispatch* WorkbooksOpen(COleDispatchDriver& workbooks, const wchar_t* path, const VARIANT* args14);

// Dispatch ids of the object model used by both the session and its reading.
enum : DISPID { kWorksheets = 0x1E5, kCount = 0x76, kItem = 0xAA, kName = 0x6E };

// Property reads of the object model (excel_reading.cpp): an object by its
// dispatch id, a 4-byte count, and the item of a collection by its number.
IDispatch* GetObject(COleDispatchDriver& on, DISPID id);
long GetLong(COleDispatchDriver& on, DISPID id);
IDispatch* GetItem(COleDispatchDriver& collection, short number);

// The error texts of the reading steps, formed with the automation error's message.
extern const wchar_t kReadSheetError[];      // "Failed Read Sheet[%s]"
extern const wchar_t kReadUsedRangeError[];  // "Faild Read UsageRange[%s]"
extern const wchar_t kReadCellsError[];      // "Failed Read Cell To Buffer[%s]"

// Reading helpers (excel_reading.cpp).
void GetBufferExtent(const COleSafeArray* values, int& rows, int& columns);
CString VariantToText(const VARIANT& value);
CString MakeCellReference(int row, int column);
// The text of an 8-byte float whose platform text is in exponent form with a
// fraction ("1.5E-07"): fixed notation from its 15 significant digits, at
// most 30 decimals, trailing zeros cut ("0.00000015"; "0." when all are zero).
CString FixedFloatText(double value);

// The named mutex (in Local\) held while an application is created, one
// start at a time across the session's processes (see OpenAndRecord), and
// how long a start waits for another before it goes on alone.
extern const wchar_t kExcelStartMutexName[];
constexpr DWORD kExcelStartWaitMs = 120000;

// The caption of the library's message boxes.
extern const wchar_t kExcelBoxCaption[];
// The message box text of an automation error: its message, "Unknown error" when empty.
CString BoxErrorText(const COleDispatchException& e);

}  // namespace kb
