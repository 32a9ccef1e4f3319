// The spreadsheet exports: read fields of records from worksheets as the
// JSON read result, save (and let the application save again) or show a
// base64 workbook, and count and name a workbook's worksheets. Each call
// initialises COM on the host's thread, builds a session of its own and
// ends it (and the process it started) before it returns.
#include <windows.h>
#include <shlwapi.h>

#include <ctime>
#include <string>
#include <vector>

#include <json/value.h>

#include "base64text.h"
#include "dialogs.h"
#include "docfiles.h"
#include "excel_exports.h"
#include "excel_json.h"
#include "excel_session.h"
#include "fileio.h"
#include "kelmobrowser.h"
#include "processes.h"
#include "returned.h"
#include "savetarget.h"
#include "textconv.h"

namespace kb {

namespace {

// Moves data between workbooks and the host by driving Excel. The exported functions at the end
// wrap workers in Guarded with a fallback result. Reading settles the file first, by path or
// dialog, then opens it through OpenAndRecord, collects what was asked for and closes the session.
// Saving runs the other way, from base64 text to bytes to a file, and Excel opens that file only
// for a resave or a display. A session has to be destroyed before COM ends, so a ComScope is
// declared ahead of it or in an enclosing block.
const wchar_t kExcelFilter[] = L"Excel Files (*.xls,*.xlsx)|*.xls;*.xlsx||";
// A field count beyond the sheet's columns reads nothing more.
constexpr int kMaxFields = 16384;

// COM for one export: uninitialised only when this call initialised it, so
// a host thread's own apartment is never torn down.
class ComScope {
public:
    ComScope() {
        HRESULT hr = ::CoInitialize(nullptr);
        // S_FALSE means the thread had COM already, yet the call still counts and must be
        // balanced. A failure such as a different apartment model must not be.
        m_owns = hr == S_OK || hr == S_FALSE;
    }
    ~ComScope() { End(); }
    // May be called before the destructor; clearing the flag keeps CoUninitialize from running
    // twice.
    void End() {
        if (m_owns) ::CoUninitialize();
        m_owns = false;
    }

private:
    bool m_owns = false;
};

// An existing path is taken without asking. Any other path only becomes the dialog's initial name,
// and false means that the user cancelled or no name came back.
bool ChooseWorkbookFile(const wchar_t* path, const std::wstring& filter, HWND owner, std::wstring& chosen) {
    if (PathExists(path)) {
        chosen = path;
        return true;
    }
    RestoreOwnerWindow(owner);
    CFileDlg dlg(TRUE, nullptr, path && *path ? path : nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                 filter.c_str(), owner);
    if (dlg.DoModal() != IDOK) return false;
    chosen = dlg.GetPathName().str();
    return !chosen.empty();
}

}  // namespace

std::wstring ReadExcelFilter(const wchar_t* extensions) {
    if (!extensions || !*extensions) return kExcelFilter;
    std::wstring list = extensions;
    if (list == L"*") return L"\xBAA8\xB4E0 \xD30C\xC77C(*)|*||";
    std::wstring patterns;
    size_t pos = 0;
    // The end of the list counts as a comma, so the last piece is taken too; pos then passes the
    // size and ends the loop.
    while (pos <= list.size()) {
        size_t comma = list.find(L',', pos);
        if (comma == std::wstring::npos) comma = list.size();
        // ".xls,,.csv" gives "*.xls;*.csv;", because the empty piece at position 5 has comma equal
        // to pos.
        if (comma > pos) patterns += L"*" + list.substr(pos, comma - pos) + L";";
        pos = comma + 1;
    }
    // The patterns appear twice, first inside the visible label and then as the filter itself.
    return L"\xC0AC\xC6A9\xC790 \xC9C0\xC815 \xD30C\xC77C(" + patterns + L")|" + patterns + L"||";
}

namespace {

// The id of the excel.exe that appeared since the first snapshot, or 0.
DWORD FindStartedExcelProcess(const std::vector<ProcessEntryRecord>& before) {
    std::vector<ProcessEntryRecord> after;
    if (!TakeProcessSnapshot(after)) return 0;
    for (const ProcessEntryRecord& r : after) {
        bool old = false;
        for (const ProcessEntryRecord& b : before)
            if (b.processId == r.processId) {
                old = true;
                break;
            }
        // The snapshot holds all processes, so a new id counts only when its name is excel.exe in
        // any letter case.
        if (!old && AsciiCompareNoCase(r.exeName, L"excel.exe") == 0) return r.processId;
    }
    return 0;
}

// Opens the workbook in the session and records the process it started.
int OpenAndRecord(CTevranExcel& session, const std::wstring& path, const wchar_t* password, int readOnly,
                  CString& message) {
    std::vector<ProcessEntryRecord> before;
    // Has to run before ExcelOpen, since the started process is recognised by its absence from
    // this list.
    TakeProcessSnapshot(before);
    int rc = session.ExcelOpen(path.c_str(), password ? password : L"", readOnly, message);
    // Only 1 means an open workbook, and the callers treat all other results as failure.
    if (rc == 1) session.RecordProcess(FindStartedExcelProcess(before));
    return rc;
}

// Joins the seconds since 1970 and the milliseconds as plain text. The milliseconds are not
// padded, so 7 adds one digit and 250 adds three.
std::string StartTime() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    // A negative value lets mktime decide whether daylight saving time applies to this local time.
    t.tm_isdst = -1;
    int32_t seconds = static_cast<int32_t>(std::mktime(&t));
    return std::to_string(seconds) + std::to_string(st.wMilliseconds);
}

// Members without a value are written as empty strings, so each header has the same keys, and
// "compress" is the text "false", not a JSON boolean.
Json::Value Header(const char* result, const std::string& code, const std::string& content) {
    Json::Value h(Json::objectValue);
    h["compress"] = "false";
    h["msg_code"] = code;
    h["msg_content"] = content;
    h["result"] = result;
    h["screenid"] = "";
    h["trancode"] = "";
    h["tranheader"] = "";
    h["tranmapid"] = "";
    h["xssencoding"] = "";
    return h;
}

std::string FileNamePart(const std::wstring& path) { return WideToUtf8String(::PathFindFileNameW(path.c_str())); }

wchar_t* ReturnDocument(const Json::Value& doc) { return ReturnWideText(Utf8ToWideString(WriteStyledJson(doc))); }

// The arguments of one read. Sheets, rows and columns count from 0, lastSheet is included, and a
// maxRecords of 0 or less sets no limit. The pointers are borrowed from the caller of the export.
struct ReadArgs {
    int firstSheet, lastSheet, firstRow, firstColumn, rowStep;
    const wchar_t* password;
    int rowsPerRecord, fields;
    const wchar_t* path;
    int maxRecords;
    const wchar_t* extensions;
    HWND owner;
};

// The worker: the document in a returned block, or one of the status codes
// with the failing step's text in message.
wchar_t* ReadExcelToJson(const ReadArgs& a, const wchar_t*& status, CString& message) {
    status = nullptr;
    std::wstring path;
    if (!ChooseWorkbookFile(a.path, ReadExcelFilter(a.extensions), a.owner, path)) {
        status = L"50010";
        return nullptr;
    }
    std::string start = StartTime();
    const wchar_t* ext = ::PathFindExtensionW(path.c_str());
    // A custom filter or a given path can lead to other file types. These get a document with a
    // header alone, including the full path, and Excel is not started for them.
    if (AsciiCompareNoCase(ext, L".xls") != 0 && AsciiCompareNoCase(ext, L".xlsx") != 0) {
        Json::Value doc(Json::objectValue);
        doc["header"] = Header("1", "", "");
        doc["header"]["load_file_path"] = WideToUtf8String(path);
        doc["header"]["load_file_name"] = FileNamePart(path);
        doc["header"]["start_time"] = start;
        return ReturnDocument(doc);
    }
    int fields = a.fields < 0 ? 0 : (a.fields > kMaxFields ? kMaxFields : a.fields);
    // Each entry starts as JSON null and turns into an array at its first append, so a field that
    // found no cells stays null.
    std::vector<Json::Value> arrays(static_cast<size_t>(fields));
    {
        CTevranExcel session;
        if (OpenAndRecord(session, path, a.password, 1, message) != 1) {
            status = L"50020";
            return nullptr;
        }
        // A lost application ends the read with the step's own code.
        auto fail = [&](const wchar_t* code, const wchar_t* format, int rc) {
            // With -9 the session method has already written its message. Otherwise the
            // application was lost, and the text is built from the recorded reason.
            if (rc != -9) message.Format(format, session.m_strLostReason.GetString());
            session.ExcelClose();
            status = code;
            return nullptr;
        };
        // Rows above the worksheet's first row do not exist: a negative first
        // data row starts at the first row, so it never counts records by the
        // billion.
        const int firstRow = a.firstRow < 0 ? 0 : a.firstRow;
        // Fields are the outer loop and worksheets the inner one, so a field's values from
        // successive worksheets follow each other in one array.
        for (int i = 0; i < fields; ++i) {
            int c = i, o = 0;
            // A record may spread over several rows. With 6 fields, 2 rows per record and a step
            // of 2, q is 3 and field 4 lies in column offset 1 of the record's second row.
            // Requiring rowsPerRecord <= fields keeps q at 1 or more, so the division is defined.
            if (a.rowStep > 1 && a.rowsPerRecord >= 1 && a.rowsPerRecord <= fields) {
                int q = fields / a.rowsPerRecord;
                c = i % q;
                o = i / q;
            }
            for (int s = a.firstSheet; s <= a.lastSheet; ++s) {
                // An index no 16-bit worksheet number holds is asked for as none
                // (-1), which the application refuses like any missing worksheet,
                // instead of wrapping onto a worksheet that is there (65536 to 0).
                short sheet = s >= 0 && s <= 0x7FFF ? static_cast<short>(s) : static_cast<short>(-1);
                CString name;
                int rc = session.GetSheetName(sheet, name, message);
                // Zero together with a vanished application pointer ends the whole read; zero with
                // the pointer still set only skips this worksheet.
                if (rc == -9 || (rc == 0 && !session.m_pApplication))
                    return fail(L"50030", kReadSheetError, rc);
                if (rc == 0) continue;
                int r0 = 0, c0 = 0, last = 0, c1 = 0;
                rc = session.GetUsedRange(sheet, r0, c0, last, c1, message);
                if (rc == -9 || (rc == 0 && !session.m_pApplication))
                    return fail(L"50040", kReadUsedRangeError, rc);
                // A worksheet that ends above the first wanted row contributes nothing.
                if (rc == 0 || last < firstRow) continue;
                int column = a.firstColumn + c;
                rc = session.ReadCellsToBuffer(sheet, column, column, message);
                if (rc == -9 || (rc == 0 && !session.m_pApplication))
                    return fail(L"50050", kReadCellsError, rc);
                if (rc == 0) continue;
                int n = last - firstRow + 1;
                // The limit applies to each worksheet separately: with maxRecords 10, two long
                // worksheets give up to 20 values per field.
                if (a.maxRecords > 0 && a.maxRecords < n) n = a.maxRecords;
                // Sheet rows become buffer rows: the buffer starts at the used range's first row.
                long long r = static_cast<long long>(firstRow) + o;
                for (int k = 0; k < n; ++k) {
                    CString text;
                    // Rows above the used range give a negative number and read as empty text.
                    // With firstRow 0 and a used range starting at row 2, the first two rows still
                    // produce entries.
                    long long bufferRow = r - r0;
                    int got = bufferRow < -0x7FFFFFFFLL || bufferRow > 0x7FFFFFFFLL
                                  ? 1
                                  : session.GetCellText(sheet, static_cast<int>(bufferRow), column, text);
                    // A column to the right of the used range gives 0, so the field gets no
                    // entries from this worksheet.
                    if (got != 1) break;
                    arrays[static_cast<size_t>(i)].append(WideToUtf8String(text.str()));
                    r += a.rowStep;
                    // Stops at the last used row. When rowStep is zero or negative this test does
                    // not end the loop, and n is what bounds it.
                    if (r > last) break;
                }
                // The text has been copied by now, so the cells can be freed before the next
                // worksheet or field.
                session.ClearCellBuffers();
            }
        }
        session.ExcelClose();
    }
    Json::Value dataset(Json::objectValue);
    dataset["column_count"] = a.fields;
    Json::Value data(Json::arrayValue), names(Json::arrayValue);
    for (int i = 0; i < fields; ++i) {
        data.append(arrays[static_cast<size_t>(i)]);
        names.append("COL" + std::to_string(i));
    }
    dataset["column_data_arr"] = data;
    dataset["column_name_arr"] = names;
    dataset["id"] = "DS_EXCEL";
    // Counts the first field's values; the array test covers a field 0 that stayed null because
    // nothing was read.
    dataset["row_count"] = Json::UInt(fields > 0 && arrays[0].isArray() ? arrays[0].size() : 0);
    dataset["row_info_arr"] = Json::Value(Json::arrayValue);
    Json::Value doc(Json::objectValue);
    doc["datasets"].append(dataset);
    doc["header"] = Header("1", "", "");
    doc["header"]["load_file_name"] = FileNamePart(path);
    doc["header"]["start_time"] = start;
    return ReturnDocument(doc);
}

// Opens the file for writing and saves it over itself. It makes no ComScope, so the caller must
// hold one.
bool ResaveWorkbook(const std::wstring& path) {
    CTevranExcel session;
    CString unused;
    if (OpenAndRecord(session, path, L"", 0, unused) != 1) return false;
    if (session.SaveAs(path.c_str(), L"", 1) == 0) return false;
    session.ExcelClose();
    return true;
}

// Writes the decoded workbook to the settled target (no second save rule).
bool WriteWorkbook(const wchar_t* text, const std::wstring& target) {
    // Refuses empty input before touching the disk, so an existing target is not replaced by an
    // empty file.
    if (!text || !*text || target.empty()) return false;
    std::vector<uint8_t> bytes;
    Base64DecodeText(text, bytes, nullptr);
    return WriteTargetWithFolder(target, bytes.data(), bytes.size());
}

bool ShowWorkbook(const wchar_t* text) {
    ComScope com;
    bool shown = false;
    std::wstring temp;
    {
        CTevranExcel session;
        // The session is needed here just for the temporary path; the display itself goes through
        // the static ShowExcel.
        temp = session.MakeTrustedTempPath().str();
        if (!WriteWorkbook(text, temp)) return false;
        shown = CTevranExcel::ShowExcel(temp.c_str(), L"") != 0;
    }
    // Session first, then COM, then the file: DeleteFileW fails while a handle without delete
    // sharing is still open.
    com.End();
    ::DeleteFileW(temp.c_str());
    return shown;
}

// Returns 0 for a cancelled dialog, a failed open and a failed count alike; the error text is
// dropped.
int SheetCount(const wchar_t* path, const wchar_t* password, HWND owner) {
    std::wstring file;
    if (!ChooseWorkbookFile(path, kExcelFilter, owner, file)) return 0;
    ComScope com;
    CTevranExcel session;
    CString message;
    if (OpenAndRecord(session, file, password, 1, message) != 1) return 0;
    int count = 0;
    session.GetSheetCount(count);
    session.ExcelClose();
    return count;
}

int SheetNames(const wchar_t* path, const wchar_t* password, wchar_t*** out, HWND owner) {
    std::wstring file;
    if (!ChooseWorkbookFile(path, kExcelFilter, owner, file)) return 0;
    ComScope com;
    CStringArray names;
    {
        CTevranExcel session;
        CString message;
        if (OpenAndRecord(session, file, password, 1, message) != 1) return 0;
        session.GetSheetNames(names);
        session.ExcelClose();
    }
    std::vector<std::wstring> list;
    for (const CString& n : names) list.push_back(n.str());
    // With no names the result is 0 and out is left untouched.
    if (list.empty()) return 0;
    return ReturnStringArray(list, out);
}

}  // namespace

}  // namespace kb

using namespace kb;

KB_API wchar_t* tvr_readexcel(int firstSheet, int lastSheet, int firstRow, int firstColumn, int rowStep,
                              const wchar_t* password, int rowsPerRecord, int fields, const wchar_t* path,
                              int maxRecords, const wchar_t* extensions, HWND owner) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        ReadArgs a{firstSheet, lastSheet, firstRow, firstColumn, rowStep, password,
                   rowsPerRecord, fields, path, maxRecords, extensions, owner};
        const wchar_t* status = nullptr;
        CString message;
        wchar_t* doc;
        {
            ComScope com;
            doc = ReadExcelToJson(a, status, message);
        }
        if (doc) return doc;
        Json::Value failure(Json::objectValue);
        // A cancelled dialog is not reported as an error: its header has result "1" and no code,
        // while failures carry "0", the code and the message.
        if (std::wstring(status) == L"50010")
            failure["header"] = Header("1", "", "");
        else
            failure["header"] = Header("0", WideToUtf8String(status), WideToUtf8String(message.str()));
        return ReturnDocument(failure);
    });
}

KB_API bool tvr_saveexcel(const wchar_t* text, const wchar_t* path, int mode, int reopen, HWND owner) {
    return Guarded(false, [&] {
        // Mode 9 displays the workbook instead of saving it, so path and reopen play no part.
        if (mode == 9) return ShowWorkbook(text);
        std::wstring target;
        if (!ResolveSaveTarget(path, mode, owner, nullptr, target)) return false;
        if (!WriteWorkbook(text, target)) return false;
        // Only the low byte counts, so 256 behaves like 0.
        if ((reopen & 0xFF) == 0) return true;
        ComScope com;
        // The answer is now that of the resave, so false can be returned although the file was
        // already written.
        return ResaveWorkbook(target);
    });
}

KB_API bool tvr_showexcel(const wchar_t* text, HWND owner) {
    return Guarded(false, [&] { return ShowWorkbook(text); });
}

KB_API int tvr_getexcelsheetcount(const wchar_t* path, const wchar_t* password, HWND owner) {
    return Guarded(0, [&] { return SheetCount(path, password, owner); });
}

KB_API int tvr_getexcelsheetnames(const wchar_t* path, const wchar_t* password, wchar_t*** names, HWND owner) {
    return Guarded(0, [&] {
        // Checked first, so no dialog or Excel appears when there is nowhere to put the names.
        if (!names) return 0;
        return SheetNames(path, password, names, owner);
    });
}
