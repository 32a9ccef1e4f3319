// The spreadsheet session: start, open, alive check, version, save, close,
// the end of the started process, the trusted folder, temporary names and
// the show of a workbook in a new visible window.
#include "excel_session.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "classlib/filefind.h"
#include "classlib/module.h"
#include "fileops.h"
#include "namedmutex.h"
#include "registry.h"

namespace kb {

const wchar_t kExcelBoxCaption[] = L"KelmoBrowser";
const wchar_t kExcelStartMutexName[] = L"Local\\KelmoBrowser.SpreadsheetStart";

namespace {

const wchar_t kProgId[] = L"Excel.Application";
const wchar_t kNotInstalledKo[] =
    L"\xD604\xC7AC \xC2DC\xC2A4\xD15C\xC5D0 \xC5D1\xC140\xC774 \xC124\xCE58 \xB418\xC5B4 \xC788\xC9C0 "
    L"\xC54A\xAC70\xB098 \xC5D1\xC140\xC744 \xC2DC\xC791 \xD560 \xC218 \xC5C6\xC2B5\xB2C8\xB2E4.";
const wchar_t kNotInstalledEn[] =
    L"Unable to run the Excel, because Excel program is not installed or other reasons.";

// InvokeHelper calls a member by its number with no look-up by name, so a wrong value here would
// reach a different member instead of failing to compile. The ids shared with the reading code are
// in the header.
enum : DISPID {
    kVisible = 0x22E, kDisplayAlerts = 0x157, kApplication = 0x94, kVersion = 0x188, kWorkbooks = 0x23C,
    kRecentFiles = 0x4B2, kQuit = 0x12E, kOpen = 0x783, kAdd = 0xB5, kSaved = 0x12A, kClose = 0x115,
    kSaveAs = 0x11C, kCopy = 0x227, kActivate = 0x130, kDelete = 0x75,
};

// How long Quit may take before the started process is ended.
constexpr DWORD kQuitGraceMs = 3000;

// The format must hold exactly one %s when b is null and two when it is given, since the arguments
// are not checked against it.
void ErrorBox(const wchar_t* format, const CString& a, const CString* b = nullptr) {
    CString text;
    if (b) text.Format(format, a.GetString(), b->GetString());
    else text.Format(format, a.GetString());
    classlib::ShowMessageBox(nullptr, text, kExcelBoxCaption, MB_OK | MB_ICONERROR);
}

// An application started outside a reading session: no other start runs
// meanwhile, so no session's second snapshot can take it for its own.
bool CreateOnItsOwn(COleDispatchDriver& app) {
    NamedMutexHold lock(kExcelStartMutexName, kExcelStartWaitMs);
    return app.CreateDispatch(kProgId) != FALSE;
}

}  // namespace

CString BoxErrorText(const COleDispatchException& e) {
    CString m = e.GetErrorMessage();
    return m.IsEmpty() ? CString(L"Unknown error") : m;
}

// ---- module functions ----

int RegReadString(HKEY root, const CString& subKey, const wchar_t* valueName, CString& out) {
    // Emptied before the read, so a caller that ignores the result never sees the text of an
    // earlier call.
    out.Empty();
    kb::RegistryPath path;
    path.root = root;
    path.key = subKey.GetString();
    // A null name and an empty one both ask for the key's default value.
    path.value = valueName ? valueName : L"";
    std::wstring text;
    if (!kb::ReadRegistryText(path, text)) return 0;
    out = CString(text);
    return 1;
}

// Appends to out without clearing it. Returns 0 only when the key cannot be opened or queried; a
// key with no subkeys gives 1 and adds nothing.
int RegEnumSubKeys(const CString& subKey, CStringArray& out) {
    HKEY key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    DWORD count = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return 0;
    }
    for (DWORD i = 0; i < count; ++i) {
        wchar_t name[256];
        // Reset on each pass, because RegEnumKeyExW overwrites it with the length of the name
        // found. 256 leaves room for the longest key name, 255 characters, and its terminator.
        DWORD len = 256;
        if (::RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            out.Add(CString(name, static_cast<int>(len)));
    }
    ::RegCloseKey(key);
    return 1;
}

// Gives the major number only: "16.0.4266.1001" becomes "16". A text with no dot, or with one at
// the start, gives an empty string.
CString GetFileVersionText(const CString& path) {
    if (path.IsEmpty()) return CString();
    CString full = GetFileVersionString(path).c_str();
    int dot = full.Find(L'.');
    return dot > 0 ? full.Left(dot) : CString();
}

// Tries the registered class first, then the version of the program that opens .xls files. Neither
// way starts Excel; an empty result means both failed.
CString GetInstalledExcelVersion() {
    CString cur;
    if (RegReadString(HKEY_CLASSES_ROOT, L"Excel.Application\\CurVer", L"", cur) && !cur.IsEmpty()) {
        // The version follows the last dot: "Excel.Application.16" gives "16". A value ending in a
        // dot leaves nothing and goes on to the file association.
        int dot = cur.ReverseFind(L'.');
        if (dot >= 0) cur = cur.Mid(dot + 1);
        if (!cur.IsEmpty()) return cur;
    }
    wchar_t exe[MAX_PATH + 1] = {};
    DWORD len = MAX_PATH + 1;
    // ASSOCF_NOTRUNCATE makes a path too long for the buffer an error, so a cut path is never
    // passed on to the version read.
    if (FAILED(::AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN | ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, L".xls",
                                   nullptr, exe, &len)))
        return CString();
    return GetFileVersionText(exe);
}

CString GetApplicationVersion(COleDispatchDriver& application) {
    CString v;
    application.InvokeHelper(kVersion, DISPATCH_PROPERTYGET, VT_BSTR, &v, VTS_NONE);
    return v;
}

// The array must hold 14 elements, the optional arguments after the file name, in the method's own
// order. The caller owns the returned reference and has to attach or release it.
IDispatch* WorkbooksOpen(COleDispatchDriver& workbooks, const wchar_t* path, const VARIANT* a) {
    IDispatch* book = nullptr;
    workbooks.InvokeHelper(kOpen, DISPATCH_METHOD, VT_DISPATCH, &book,
                           VTS_BSTR VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT
                               VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT
                                   VTS_VARIANT,
                           path, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6], &a[7], &a[8], &a[9], &a[10],
                           &a[11], &a[12], &a[13]);
    return book;
}

// ---- the session ----

CTevranExcel::CTevranExcel() : m_strDecimalSep(L"."), m_strThousandSep(L",") {
    // The separators start as "." and "," and are replaced only by a non-empty user setting, so
    // neither is ever left empty by a failed read.
    CString v;
    if (RegReadString(HKEY_CURRENT_USER, L"Control Panel\\International\\", L"sDecimal", v) && !v.IsEmpty())
        m_strDecimalSep = v;
    if (RegReadString(HKEY_CURRENT_USER, L"Control Panel\\International\\", L"sThousand", v) && !v.IsEmpty())
        m_strThousandSep = v;
}

CTevranExcel::~CTevranExcel() {
    // The order matters: Excel can stay running while references to it are held, so workbook and
    // application are released before the wait on the process begins.
    ExcelClose();
    // Any reference still held goes while the apartment is alive.
    m_Workbook.ReleaseDispatch();
    if (m_pApplication) {
        m_pApplication->ReleaseDispatch();
        delete m_pApplication;
        m_pApplication = nullptr;
    }
    if (m_hProcess) {
        // Quit gets its moment to finish; a process still running then is ended.
        if (::WaitForSingleObject(m_hProcess, kQuitGraceMs) == WAIT_TIMEOUT) {
            // The process may have ended between the timeout and this point, so its exit code is
            // asked once more before it is terminated.
            DWORD code = 0;
            if (::GetExitCodeProcess(m_hProcess, &code) && code == STILL_ACTIVE) ::TerminateProcess(m_hProcess, 0);
        }
        ::CloseHandle(m_hProcess);
        m_hProcess = nullptr;
    }
    m_dwProcessId = 0;
    ClearCellBuffers();
}

// Replaces an earlier record, and an id of 0 just clears it. The three rights serve the
// destructor's wait, termination and exit code query. If the process cannot be opened the handle
// stays null and the destructor ends nothing.
void CTevranExcel::RecordProcess(DWORD processId) {
    if (m_hProcess) ::CloseHandle(m_hProcess);
    m_hProcess = nullptr;
    m_dwProcessId = processId;
    if (processId)
        m_hProcess = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                   processId);
}

int CTevranExcel::ExcelOpen(const CString& path, const CString& password, int bReadOnly, CString& errorText) {
    if (path.IsEmpty()) return 0;
    if (path.GetLength() > 259) return 0;
    {
        CFileFind finder;
        if (!finder.FindFile(path)) return 0;
    }
    if (IsExcelAlive() == 1) ExcelClose();
    m_pApplication = new COleDispatchDriver();
    m_closeErrorShown = false;
    bool created = m_pApplication->CreateDispatch(kProgId) != FALSE;
    if (m_afterCreate) m_afterCreate();
    if (!created) {
        delete m_pApplication;
        m_pApplication = nullptr;
        classlib::ShowMessageBox(nullptr, m_nLanguage ? kNotInstalledEn : kNotInstalledKo, kExcelBoxCaption, MB_OK);
        return 0;
    }
    try {
        m_pApplication->InvokeHelper(kVisible, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BOOL, FALSE);
        m_pApplication->InvokeHelper(kDisplayAlerts, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BOOL, FALSE);
        IDispatch* books = nullptr;
        m_pApplication->InvokeHelper(kWorkbooks, DISPATCH_PROPERTYGET, VT_DISPATCH, &books, VTS_NONE);
        COleDispatchDriver workbooks(books);
        COleVariant missing = COleVariant::Missing();
        COleVariant pw(password);
        std::vector<COleVariant> a;
        if (!bReadOnly) {
            a.assign(14, missing);
            a[3] = pw;
            a[12] = COleVariant(static_cast<short>(0));
            a[13] = COleVariant(static_cast<short>(0));
        } else {
            auto i2 = [](short v) { return COleVariant(v); };
            a = {i2(0), i2(1), i2(5), pw, COleVariant(L""), i2(1), missing, COleVariant(L""),
                 i2(0), i2(1), i2(0), i2(1), i2(0), i2(0)};
        }
        IDispatch* book = WorkbooksOpen(workbooks, path, a.data());
        m_Workbook.AttachDispatch(book);
        m_strFilePath = path;
        m_strPassword = password;
        return 1;
    } catch (const COleDispatchException& e) {
        errorText.Format(L"Excel open error [%s]", e.GetErrorMessage().GetString());
        ExcelClose();
        return -9;
    }
}

// Asks the application for its own Application property as a probe. If that fails or yields null,
// the driver is deleted, so a pointer copied from m_pApplication must not be used after this call.
// m_Workbook is left for ExcelClose to release.
int CTevranExcel::IsExcelAlive() {
    if (!m_pApplication) return 0;
    try {
        IDispatch* app = nullptr;
        m_pApplication->InvokeHelper(kApplication, DISPATCH_PROPERTYGET, VT_DISPATCH, &app, VTS_NONE);
        if (app) {
            app->Release();
            return 1;
        }
        m_strLostReason.Empty();
    } catch (const COleDispatchException& e) {
        m_strLostReason = e.GetErrorMessage();
    }
    m_pApplication->ReleaseDispatch();
    delete m_pApplication;
    m_pApplication = nullptr;
    return 0;
}

void CTevranExcel::ExcelClose() {
    m_strFilePath.Empty();
    m_strPassword.Empty();
    ClearCellBuffers();
    try {
        if (IsExcelAlive() == 1) {
            if (m_Workbook.m_lpDispatch) {
                m_Workbook.InvokeHelper(kSaved, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BOOL, TRUE);
                COleVariant no(static_cast<short>(0));
                COleVariant missing = COleVariant::Missing();
                m_Workbook.InvokeHelper(kClose, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_VARIANT VTS_VARIANT VTS_VARIANT,
                                        &no, &missing, &missing);
                m_Workbook.ReleaseDispatch();
            }
            m_pApplication->InvokeHelper(kQuit, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
            m_pApplication->ReleaseDispatch();
            delete m_pApplication;
            m_pApplication = nullptr;
        }
    } catch (const COleDispatchException& e) {
        // An application may end before its answer to Quit reaches us (the
        // later the busier the machine): gone now, it was closed as asked.
        // Only one that still answers refused.
        if (IsExcelAlive() == 1) {
            if (!m_closeErrorShown) ErrorBox(L"ExcelClose> %s", BoxErrorText(e));
            m_closeErrorShown = true;
        }
    }
    // A workbook of an application that no longer answers is released here,
    // while the apartment of the export is still alive.
    if (!m_pApplication) m_Workbook.ReleaseDispatch();
}

CString CTevranExcel::GetExcelVersion() {
    if (IsExcelAlive() == 1) {
        try {
            return GetApplicationVersion(*m_pApplication);
        } catch (const COleDispatchException& e) {
            ErrorBox(L"GetExcelVersion> %s", BoxErrorText(e));
            return CString();
        }
    }
    COleDispatchDriver app;
    if (!CreateOnItsOwn(app)) return CString();
    CString version;
    try {
        version = GetApplicationVersion(app);
    } catch (const COleDispatchException&) {
        version.Empty();
    }
    try {
        app.InvokeHelper(kQuit, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
    } catch (const COleDispatchException&) {
    }
    app.ReleaseDispatch();
    return version;
}

// The password is taken by value, so the fallback below does not touch the caller's string. An
// early return of 0 ignores closeAfter.
int CTevranExcel::SaveAs(const CString& path, CString password, int closeAfter) {
    if (IsExcelAlive() == 0 || path.IsEmpty()) return 0;
    int dot = path.ReverseFind(L'.');
    // The extension alone picks the format, in any letter case: "a.XLSX" gives 51, while "a.xls"
    // or a name without an extension gives 1.
    long format = (dot >= 0 && path.Mid(dot + 1).CompareNoCase(L"xlsx") == 0) ? 51 : 1;
    if (password.IsEmpty()) password = m_strPassword;
    int result = 1;
    try {
        COleVariant file(path), fmt(format), pw(password), empty(L""), no = COleVariant::Bool(false),
            conflict(1L), missing = COleVariant::Missing();
        m_Workbook.InvokeHelper(kSaveAs, DISPATCH_METHOD, VT_EMPTY, nullptr,
                                VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_I4
                                    VTS_VARIANT VTS_VARIANT VTS_VARIANT VTS_VARIANT,
                                &file, &fmt, &pw, &empty, &no, &no, 1L, &conflict, &missing, &missing, &missing);
    } catch (const COleDispatchException& e) {
        ErrorBox(L"SaveAs> %s\n%s", BoxErrorText(e), &path);
        result = 0;
    }
    // Runs after a failed save too, so with closeAfter set the unsaved changes are lost even
    // though 0 is returned.
    if (closeAfter) ExcelClose();
    return result;
}

int CTevranExcel::ShowExcel(const CString& path, const CString& password) {
    COleVariant missing = COleVariant::Missing(), no = COleVariant::Bool(false), yes = COleVariant::Bool(true);
    COleDispatchDriver app;
    if (!CreateOnItsOwn(app)) return 0;
    try {
        app.InvokeHelper(kVisible, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BOOL, FALSE);
        app.InvokeHelper(kDisplayAlerts, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BOOL, FALSE);
        {
            COleDispatchDriver books(GetObject(app, kWorkbooks));
            COleVariant i2zero(static_cast<short>(0)), five(static_cast<short>(5)), pw(password), empty(L"");
            COleVariant a[14] = {i2zero, yes, five, pw, empty, yes, missing, empty, no, yes, i2zero, yes, no, i2zero};
            COleDispatchDriver source(WorkbooksOpen(books, path, a));
            COleDispatchDriver sourceSheets(GetObject(source, kWorksheets));
            COleDispatchDriver firstSource(GetItem(sourceSheets, 1));
            IDispatch* added = nullptr;
            books.InvokeHelper(kAdd, DISPATCH_METHOD, VT_DISPATCH, &added, VTS_VARIANT, &missing);
            COleDispatchDriver target(added);
            COleDispatchDriver targetSheets(GetObject(target, kWorksheets));
            while (GetLong(targetSheets, kCount) > 1) {
                COleDispatchDriver extra(GetItem(targetSheets, 1));
                extra.InvokeHelper(kDelete, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
            }
            COleDispatchDriver anchor(GetItem(targetSheets, 1));
            wchar_t title[MAX_PATH] = {};
            lstrcpynW(title, ::PathFindFileNameW(path), MAX_PATH);
            ::PathRemoveExtensionW(title);
            anchor.InvokeHelper(kName, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BSTR, title);
            COleVariant before = COleVariant::Dispatch(anchor.m_lpDispatch);
            firstSource.InvokeHelper(kCopy, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_VARIANT VTS_VARIANT, &before,
                                     &missing);
            short sourceCount = static_cast<short>(GetLong(sourceSheets, kCount));
            for (short i = 2; i <= sourceCount && i > 0; ++i) {
                COleDispatchDriver sheet(GetItem(sourceSheets, i));
                sheet.InvokeHelper(kCopy, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_VARIANT VTS_VARIANT, &before,
                                   &missing);
            }
            {
                COleDispatchDriver first(GetItem(targetSheets, 1));
                first.InvokeHelper(kActivate, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
            }
            anchor.InvokeHelper(kDelete, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
            source.InvokeHelper(kClose, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_VARIANT VTS_VARIANT VTS_VARIANT, &no,
                                &missing, &missing);
            // Taking the opened file off the recent-file list is a courtesy: the
            // user already has the copy, so a failure here fails nothing.
            try {
                COleDispatchDriver recent(GetObject(app, kRecentFiles));
                IDispatch* entry = nullptr;
                recent.InvokeHelper(kItem, DISPATCH_PROPERTYGET, VT_DISPATCH, &entry, VTS_I4, 1L);
                COleDispatchDriver file(entry);
                file.InvokeHelper(kDelete, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
            } catch (const COleDispatchException&) {
            }
        }
        app.InvokeHelper(kDisplayAlerts, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BOOL, TRUE);
        app.InvokeHelper(kVisible, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BOOL, TRUE);
    } catch (const COleDispatchException& e) {
        ErrorBox(L"ShowExcel> %s\n%s", BoxErrorText(e), &path);
        try {
            app.InvokeHelper(kQuit, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE);
        } catch (const COleDispatchException&) {
        }
        app.ReleaseDispatch();
        return 0;
    }
    // The visible application stays open for the user.
    app.ReleaseDispatch();
    return 1;
}

CString CTevranExcel::MakeTrustedTempPath() {
    CString folder = FindTrustedLocation();
    wchar_t name[MAX_PATH + 1] = {};
    // The system writes the folder and a 12-character name into name without
    // checking its size: a longer folder is not used.
    auto tempName = [&](const wchar_t* in) {
        return std::wcslen(in) <= MAX_PATH - 14 && ::GetTempFileNameW(in, L"TVR", 0, name);
    };
    // A trusted folder that is missing or cannot be written falls back to the
    // Internet cache, then to the temporary folder, so the name is always usable.
    if (folder.IsEmpty() || !tempName(folder)) {
        wchar_t cache[MAX_PATH + 1] = {};
        if (!::SHGetSpecialFolderPathW(nullptr, cache, CSIDL_INTERNET_CACHE, FALSE) || !tempName(cache)) {
            wchar_t temp[MAX_PATH + 1] = {};
            if (!::GetTempPathW(MAX_PATH + 1, temp) || !tempName(temp)) return CString();
        }
    }
    CString tmp = name;
    ::DeleteFileW(tmp);
    int dot = tmp.ReverseFind(L'.');
    return (dot >= 0 ? tmp.Left(dot + 1) : tmp + L".") + L"xlsx";
}

// Returns the first trusted location of the installed version that has a path, or an empty string.
// It may start Excel through GetExcelVersion when the version cannot be found otherwise.
CString CTevranExcel::FindTrustedLocation() {
    CString v = GetInstalledExcelVersion();
    const CString office = L"SOFTWARE\\Microsoft\\Office";
    if (!v.IsEmpty()) {
        CStringArray keys;
        if (!RegEnumSubKeys(office, keys)) return CString();
        // The version found is only the major number while the Office key uses the longer form, so
        // "16" is matched as a prefix and replaced by "16.0".
        for (const CString& k : keys)
            if (k.Left(v.GetLength()) == v) {
                v = k;
                break;
            }
    }
    if (v.IsEmpty()) v = GetExcelVersion();
    if (v.IsEmpty()) return CString();
    CString key = office + L"\\" + v + L"\\Excel\\Security\\Trusted Locations";
    CStringArray locations;
    if (!RegEnumSubKeys(key, locations)) return CString();
    for (const CString& name : locations) {
        if (name.IsEmpty()) continue;
        CString path;
        if (RegReadString(HKEY_CURRENT_USER, key + L"\\" + name, L"Path", path) && !path.IsEmpty()) {
            wchar_t expanded[MAX_PATH] = {};
            // The count includes the terminator. Zero is a failure and more than MAX_PATH means
            // the buffer was too small; both return the path with its variables unexpanded.
            DWORD n = ::ExpandEnvironmentStringsW(path, expanded, MAX_PATH);
            return n && n <= MAX_PATH ? CString(expanded) : path;
        }
    }
    return CString();
}

}  // namespace kb
