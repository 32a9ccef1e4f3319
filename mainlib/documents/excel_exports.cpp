// The spreadsheet exports: read fields of records from worksheets as the
// JSON read result, save (and let the application save again) or show a
// base64 workbook, and count and name a workbook's worksheets. Each call
// initialises COM on the host's thread, builds a session of its own and
// ends it (and the process it started) before it returns.
#include <windows.h>
#include <shlwapi.h>

#include <cstdint>
#include <cwchar>
#include <new>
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
#include "namedmutex.h"
#include "kelmobrowser.h"
#include "processes.h"
#include "returned.h"
#include "savetarget.h"
#include "textconv.h"

namespace kb {

namespace {

const wchar_t kExcelFilter[] = L"Excel Files (*.xls,*.xlsx)|*.xls;*.xlsx||";
// A field count beyond the sheet's columns reads nothing more.
constexpr int kMaxFields = 16384;
// Room for the failure document without a message (about 300 characters).
constexpr size_t kReserveChars = 512;
const wchar_t kOutOfMemory[] = L"Not enough memory.";
const wchar_t kCancelled[] = L"50010";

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

// The id of the excel.exe in the second snapshot that was in no record of
// the first, or 0.
DWORD FindStartedExcelProcess(const std::vector<ProcessEntryRecord>& before,
                              const std::vector<ProcessEntryRecord>& after) {
    for (const ProcessEntryRecord& r : after) {
        bool old = false;
        for (const ProcessEntryRecord& b : before)
            if (b.processId == r.processId) {
                old = true;
                break;
            }
        if (!old && AsciiCompareNoCase(r.exeName, L"excel.exe") == 0) return r.processId;
    }
    return 0;
}

// Opens the workbook in the session and records the process it started.
// The start sequence (first snapshot, creation, second snapshot) runs one
// at a time across the session's processes, so the second snapshot holds
// no other caller's new application and no start reaches an application
// another start has just created.
int OpenAndRecord(CTevranExcel& session, const std::wstring& path, const wchar_t* password, int readOnly,
                  CString& message) {
    NamedMutexHold lock(kExcelStartMutexName, kExcelStartWaitMs);
    std::vector<ProcessEntryRecord> before, after;
    TakeProcessSnapshot(before);
    bool created = false;
    session.m_afterCreate = [&] {
        created = TakeProcessSnapshot(after);
        lock.Release();
    };
    int rc;
    try {
        rc = session.ExcelOpen(path.c_str(), password ? password : L"", readOnly, message);
    } catch (...) {
        session.m_afterCreate = nullptr;
        throw;
    }
    session.m_afterCreate = nullptr;
    lock.Release();
    if (rc == 1 && created) session.RecordProcess(FindStartedExcelProcess(before, after));
    return rc;
}

// Seconds since 1970-01-01 00:00 UTC as a 32-bit signed number, then the
// milliseconds without leading zeros, both from the system clock (the C run
// time cannot read every zone name the system takes from TZ).
std::string StartTime() {
    SYSTEMTIME st;
    ::GetSystemTime(&st);
    FILETIME ft;
    ::SystemTimeToFileTime(&st, &ft);
    long long ticks = static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                                             ft.dwLowDateTime);
    long long seconds = (ticks - 116444736000000000LL) / 10000000LL;
    int32_t stamp = static_cast<int32_t>(static_cast<uint32_t>(seconds));
    return std::to_string(stamp) + std::to_string(st.wMilliseconds);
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

// The memory a read takes for its result, counted against the test seam's
// limit: past it an allocation fails as on an exhausted heap.
size_t g_readMemoryLimit = SIZE_MAX;
ReadMemoryUse g_readMemoryUse;
bool g_failureDocumentFails = false;

void Charge(size_t& stage, size_t bytes) {
    size_t total = g_readMemoryUse.cells + g_readMemoryUse.text + g_readMemoryUse.block;
    if (bytes > g_readMemoryLimit || total > g_readMemoryLimit - bytes) throw std::bad_alloc();
    stage += bytes;
}

// The UTF-8 text converted once, straight into the returned block (counted
// for a read's result; a failure document comes after the read's memory
// was given back).
wchar_t* ReturnUtf8Document(const std::string& text, bool counted = true) {
    size_t chars = Utf8ToWideLength(text);
    if (counted) Charge(g_readMemoryUse.block, (chars + 1) * sizeof(wchar_t));
    wchar_t* block = static_cast<wchar_t*>(AllocReturnedBlock((chars + 1) * sizeof(wchar_t)));
    if (!block) throw std::bad_alloc();
    Utf8ToWideInto(text, block, chars);
    return block;
}

wchar_t* ReturnDocument(const Json::Value& doc, bool counted = true) {
    return ReturnUtf8Document(WriteStyledJson(doc), counted);
}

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
        status = kCancelled;
        return nullptr;
    }
    std::string start = StartTime();
    const wchar_t* ext = ::PathFindExtensionW(path.c_str());
    if (AsciiCompareNoCase(ext, L".xls") != 0 && AsciiCompareNoCase(ext, L".xlsx") != 0) {
        Json::Value doc(Json::objectValue);
        doc["header"] = Header("1", "", "");
        doc["header"]["load_file_path"] = WideToUtf8String(path);
        doc["header"]["load_file_name"] = FileNamePart(path);
        doc["header"]["start_time"] = start;
        return ReturnDocument(doc);
    }
    int fields = a.fields < 0 ? 0 : (a.fields > kMaxFields ? kMaxFields : a.fields);
    std::vector<FieldTexts> texts(static_cast<size_t>(fields));
    {
        CTevranExcel session;
        if (OpenAndRecord(session, path, a.password, 1, message) != 1) {
            status = L"50020";
            return nullptr;
        }
        // The step that failed ends the read with its own code: an automation
        // error of the step (its text already in message), or an application
        // found gone (the server unreachable or its process ended) after the
        // step answered 0. A live application's 0 goes on with the next worksheet.
        bool failed = false;
        auto check = [&](int rc, const wchar_t* code, const wchar_t* format) {
            if (rc == 1) return true;
            if (rc == -9) {
                status = code;
            } else if (!session.m_pApplication || session.IsExcelAlive() == 0) {
                message.Format(format, session.m_strLostReason.GetString());
                status = code;
            } else {
                return false;
            }
            failed = true;
            return false;
        };
        // Rows above the worksheet's first row do not exist: a negative first
        // data row starts at the first row, so it never counts records by the
        // billion.
        const int firstRow = a.firstRow < 0 ? 0 : a.firstRow;
        for (int i = 0; i < fields && !failed; ++i) {
            int c = i, o = 0;
            if (a.rowStep > 1 && a.rowsPerRecord >= 1 && a.rowsPerRecord <= fields) {
                int q = fields / a.rowsPerRecord;
                c = i % q;
                o = i / q;
            }
            FieldTexts& field = texts[static_cast<size_t>(i)];
            for (int s = a.firstSheet; s <= a.lastSheet; ++s) {
                // An index no 16-bit worksheet number holds is asked for as none
                // (-1), which the application refuses like any missing worksheet,
                // instead of wrapping onto a worksheet that is there (65536 to 0).
                short sheet = s >= 0 && s <= 0x7FFF ? static_cast<short>(s) : static_cast<short>(-1);
                CString name;
                if (!check(session.GetSheetName(sheet, name, message), L"50030", kReadSheetError)) {
                    if (failed) break;
                    continue;
                }
                int r0 = 0, c0 = 0, last = 0, c1 = 0;
                if (!check(session.GetUsedRange(sheet, r0, c0, last, c1, message), L"50040", kReadUsedRangeError)) {
                    if (failed) break;
                    continue;
                }
                int column = a.firstColumn + c;
                // A column right of the used range holds nothing, whatever its rows.
                if (last < firstRow || column > c1) continue;
                if (!check(session.ReadCellsToBuffer(sheet, column, column, message), L"50050", kReadCellsError)) {
                    if (failed) break;
                    continue;
                }
                int n = last - firstRow + 1;
                if (a.maxRecords > 0 && a.maxRecords < n) n = a.maxRecords;
                // Sheet rows become buffer rows: the buffer starts at the used range's first row.
                long long r = static_cast<long long>(firstRow) + o;
                for (int k = 0; k < n; ++k) {
                    CString text;
                    long long bufferRow = r - r0;
                    int got = bufferRow < -0x7FFFFFFFLL || bufferRow > 0x7FFFFFFFLL
                                  ? 1
                                  : session.GetCellText(sheet, static_cast<int>(bufferRow), column, text);
                    if (got != 1) break;
                    size_t before = field.Bytes();
                    field.Append(WideToUtf8String(text.str()));
                    if (field.Bytes() != before) Charge(g_readMemoryUse.cells, field.Bytes() - before);
                    r += a.rowStep;
                    if (r > last) break;
                }
                session.ClearCellBuffers();
            }
        }
        session.ExcelClose();
        if (failed) return nullptr;
    }
    Json::Value header = Header("1", "", "");
    header["load_file_name"] = FileNamePart(path);
    header["start_time"] = start;
    std::string doc = WriteReadResultJson(a.fields, texts, header);
    Charge(g_readMemoryUse.text, doc.capacity());
    // The cells go before the text is converted: the text and its UTF-16 form
    // are the most the read holds at once.
    std::vector<FieldTexts>().swap(texts);
    return ReturnUtf8Document(doc);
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

void SetReadMemoryLimit(size_t bytes, bool failureDocumentFails) {
    g_readMemoryLimit = bytes;
    g_failureDocumentFails = failureDocumentFails;
}
ReadMemoryUse LastReadMemoryUse() { return g_readMemoryUse; }

}  // namespace kb

using namespace kb;

KB_API wchar_t* tvr_readexcel(int firstSheet, int lastSheet, int firstRow, int firstColumn, int rowStep,
                              const wchar_t* password, int rowsPerRecord, int fields, const wchar_t* path,
                              int maxRecords, const wchar_t* extensions, HWND owner) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        ReadArgs a{firstSheet, lastSheet, firstRow, firstColumn, rowStep, password,
                   rowsPerRecord, fields, path, maxRecords, extensions, owner};
        // The block of the smallest failure document, taken first: a read
        // that exhausted the heap still answers a document, never NULL.
        wchar_t* reserve = static_cast<wchar_t*>(AllocReturnedBlock(kReserveChars * sizeof(wchar_t)));
        g_readMemoryUse = ReadMemoryUse();
        const wchar_t* status = nullptr;
        CString message;
        wchar_t* doc = nullptr;
        try {
            ComScope com;
            doc = ReadExcelToJson(a, status, message);
        } catch (const std::bad_alloc&) {
            doc = nullptr;
            status = L"50050";
            message.Empty();
            try {
                message.Format(kReadCellsError, kOutOfMemory);
            } catch (const std::bad_alloc&) {
            }
        }
        if (doc) {
            FreeReturnedBlock(reserve);
            return doc;
        }
        try {
            if (g_failureDocumentFails) throw std::bad_alloc();
            Json::Value failure(Json::objectValue);
            if (std::wcscmp(status, kCancelled) == 0)
                failure["header"] = Header("1", "", "");
            else
                failure["header"] = Header("0", WideToUtf8String(status), WideToUtf8String(message.str()));
            doc = ReturnDocument(failure, false);
        } catch (const std::bad_alloc&) {
            doc = nullptr;
        }
        if (doc) {
            FreeReturnedBlock(reserve);
            return doc;
        }
        bool cancelled = std::wcscmp(status, kCancelled) == 0;
        if (reserve)   // written in place: nothing more can be allocated now
            std::swprintf(reserve, kReserveChars,
                          L"{\n   \"header\" : {\n      \"compress\" : \"false\",\n      \"msg_code\" : \"%ls\",\n"
                          L"      \"msg_content\" : \"\",\n      \"result\" : \"%ls\",\n      \"screenid\" : \"\",\n"
                          L"      \"trancode\" : \"\",\n      \"tranheader\" : \"\",\n      \"tranmapid\" : \"\",\n"
                          L"      \"xssencoding\" : \"\"\n   }\n}\n",
                          cancelled ? L"" : status, cancelled ? L"1" : L"0");
        return reserve;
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
