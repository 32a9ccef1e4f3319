// excel.exe: the spreadsheet application the spreadsheet tests drive. An
// out-of-process automation server (one process per session, registered
// under "Excel.Application") with the object model the library calls by
// dispatch id: application, workbooks, workbook, worksheets, worksheet,
// ranges, recent files. Workbooks are text files of our own:
//   password <text>          optional; Open must be given it
//   sheet <name>             starts a worksheet
//   used <A1>:<B2>           optional explicit used range (formatting-only cells)
//   <A1> <kind>:<value>      a cell: s string (escapes \n \t \r \" \\ \xHH), n 8-byte
//                            float, f 4-byte float, i 32-bit integer, b boolean 1/0,
//                            d date (days as a float), e error (code, #N/A is 2042)
// Every call is appended to the file KB_XL_LOG with its argument types (the
// standard handles are the client's under Wine: nothing is written there).
// Switches (environment, inherited from the client):
//   KB_XL_FAIL=Class.Member[#N][!]  that call (its Nth one) raises an exception
//                                (with "!": one without a description)
//   KB_XL_DIE_AT=N               the process ends at its Nth call
//   KB_XL_RECENT_EMPTY=1         the recent-file list stays empty
//   KB_XL_QUIT=ignore            Quit answers but the process stays
//   KB_XL_QUIT=exit              the process ends inside Quit, before it answers
//   KB_XL_SLOW_VALUE_MS=N[/even] each Range.Value answers after N ms (a read longer
//                                than another session's close); with /even only in
//                                the 1st, 3rd... process of the KB_XL_PID file
//   KB_XL_LINGER=1               the process stays after its last release
//   KB_XL_LBOUND=0               value arrays with lower bounds 0
//   KB_XL_STATE=path             where a released visible application writes its state
//   KB_XL_PID=path               the process id is appended there at start
//   KB_XL_EXCEPINFO=wcode|deferred  the exception of KB_XL_FAIL carries only a
//                                wCode (1004), or only a deferred fill-in function
//   KB_XL_ANSWER=Class.Member=K:V   that member answers the value of a cell of
//                                kind K (s n f i b d e, as in a workbook) instead
//                                of its own; with nothing after "=" an empty value
//   KB_XL_VALUE=ELEMENTS[:TAG]   the array of a range's Value holds ELEMENTS:
//                                variant (the usual), bstr (the cells' texts), i4
//                                (the cells as integers), decimal or record (12-byte
//                                records); the value carrying it is tagged with
//                                its own element type, or TAG: variant, bstr, i4 or
//                                none (VT_ARRAY alone)
//   KB_XL_USED_RANGE=R,C,NR,NC   every UsedRange reports Row R, Column C, Rows.Count NR and
//                                Columns.Count NC as given (32-bit, however large)
// Each switch may also stand in the file KB_XL_CONTROL as NAME=value, read at
// every call.
// "excel.exe /regserver" registers the server, its ProgID and current
// version, and the .xls association in the prefix.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The binary and the text form below must name the same class: wmain registers the class object
// under this one, Register writes the text one into the registry, and COM finds the process only
// if they agree.
const CLSID kClsid = {0x500d11c2, 0xcaf4, 0x4915, {0xa7, 0xe0, 0xf2, 0x1d, 0xf7, 0x8d, 0xc4, 0xc6}};
const wchar_t kClsidText[] = L"{500D11C2-CAF4-4915-A7E0-F21DF78DC4C6}";

// The thread that runs the message loop; Quit and the application's last release post WM_QUIT to
// it by this id.
DWORD g_mainThread;
// Counts every Invoke on any object, unknown dispatch ids included. KB_XL_DIE_AT is compared with
// this number, not with the per-member counts.
int g_calls;
size_t g_startIndex;   // the processes in the KB_XL_PID file before this one
// Keyed by "Class.Member" as in the log. Known members alone are counted, and the N of "#N" in
// KB_XL_FAIL refers to this count.
std::map<std::wstring, int> g_memberCalls;

std::wstring ProcessEnv(const wchar_t* name) {
    wchar_t buf[2048];
    DWORD n = ::GetEnvironmentVariableW(name, buf, 2048);
    // The API returns 0 for a variable that is not set and the needed size when the buffer is too
    // small. Both give an empty text here, so a switch set to nothing, or to 2048 characters or
    // more, counts as not set.
    return n && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

bool ReadWhole(const std::wstring& path, std::string& out);
std::wstring Wide(const std::string& s);

// A switch: from the control file KB_XL_CONTROL ("NAME=value" lines, read
// at every call, so a test may change them while a session runs), else from
// the environment.
std::wstring Env(const wchar_t* name) {
    // The path of the control file has to come from ProcessEnv: asking Env for it would call this
    // function again without end.
    std::wstring control = ProcessEnv(L"KB_XL_CONTROL");
    std::string bytes;
    // A control file that cannot be opened is passed over and the environment decides.
    if (!control.empty() && ReadWhole(control, bytes)) {
        std::wstring text = Wide(bytes), key = std::wstring(name) + L"=";
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find(L'\n', pos);
            if (end == std::wstring::npos) end = text.size();
            std::wstring line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == L'\r') line.pop_back();
            // The "=" in the key keeps a name from matching a longer one that starts with it. The
            // first matching line wins: for KB_XL_LBOUND the line "KB_XL_LBOUND=0" returns "0". A
            // line with nothing after the "=" returns an empty text, which hides the value in the
            // environment.
            if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
            pos = end + 1;
        }
    }
    return ProcessEnv(name);
}

std::string Utf8(const std::wstring& w) {
    // The conversion call treats a length of 0 as an error, so an empty text is answered before
    // it. With the explicit length no terminator is counted, and n is exactly the size of the
    // result.
    if (w.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

void AppendFile(const std::wstring& path, const std::string& bytes) {
    // An empty path is a switch that is not set: without KB_XL_LOG, for example, each log line
    // ends here.
    if (path.empty()) return;
    // Append access puts every write at the current end of the file, and the sharing flags let a
    // test read the log, or another session's process add to it, while this one has it open.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    // Failures are silent. A caller that must know whether the file was written has to look for
    // it, as SaveAs does.
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD n = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    ::CloseHandle(h);
}

bool ReadWhole(const std::wstring& path, std::string& out) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Cleared only once the file is open: after a false return the caller's text is as it was.
    out.clear();
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    ::CloseHandle(h);
    return true;
}

// The file is opened and closed for each line, so what was logged before an ExitProcess is already
// in it.
void Log(const std::wstring& line) { AppendFile(Env(L"KB_XL_LOG"), Utf8(line) + "\n"); }

// ---- the workbook model ----

struct CellValue {
    wchar_t kind = 0;   // s n f i b d e
    // Filled for kind s alone; the other kinds keep their value in number (0 or 1 for b, days for
    // d, the code for e).
    std::wstring text;
    double number = 0;
};

// Plain values without pointers, so Worksheet.Copy and SaveAs can take a whole sheet by copying
// this struct.
struct SheetData {
    std::wstring name;
    // The order by row, then column, matters: Range::Value starts at its first row with
    // lower_bound and stops at the first cell past its last row.
    std::map<std::pair<int, int>, CellValue> cells;   // (row, column), zero-based
    bool explicitUsed = false;
    // First and last row and column, zero-based and inclusive; they mean something only while
    // explicitUsed is set.
    int r0 = 0, c0 = 0, r1 = 0, c1 = 0;

    // Returns the top left corner in a, b and the bottom right one in c, d, zero-based and
    // inclusive. Cells at D1 and B2 give 0, 1, 1, 3, which is B1:D2.
    void Used(int& a, int& b, int& c, int& d) const {
        if (explicitUsed) {
            a = r0; b = c0; c = r1; d = c1;
            return;
        }
        if (cells.empty()) {
            // A sheet without cells reports the single cell A1, not an empty range.
            a = b = c = d = 0;
            return;
        }
        a = c = cells.begin()->first.first;
        b = d = cells.begin()->first.second;
        for (auto& kv : cells) {
            a = std::min(a, kv.first.first); c = std::max(c, kv.first.first);
            b = std::min(b, kv.first.second); d = std::max(d, kv.first.second);
        }
    }
};

// Reads the letters as a number in base 26 with digits 1 to 26, then the row, and makes both
// zero-based. "AB12" gives 1 * 26 + 2 = 28, so column 27, and row 11. row and col are set only on
// success; "12", "AB", "A0" and "$A$1" are refused.
bool ParseRef(const std::wstring& ref, int& row, int& col) {
    size_t i = 0;
    long c = 0;
    while (i < ref.size() && iswalpha(ref[i])) c = c * 26 + (towupper(ref[i++]) - L'A' + 1);
    if (c == 0 || i == ref.size()) return false;
    long r = 0;
    for (; i < ref.size(); ++i) {
        if (!iswdigit(ref[i])) return false;
        r = r * 10 + (ref[i] - L'0');
    }
    if (r == 0) return false;
    row = static_cast<int>(r - 1);
    col = static_cast<int>(c - 1);
    return true;
}

std::wstring MakeRef(int row, int col) {
    std::wstring letters;
    // The inverse of ParseRef. There is no digit for zero, hence the "- 1" in both steps: column
    // 27 starts with c = 28, gives 27 % 26 = 1 for "B", goes on with 27 / 26 = 1 for "A", and the
    // result is "AB".
    for (int c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<wchar_t>(L'A' + (c - 1) % 26));
    return letters + std::to_wstring(row + 1);
}

std::wstring Unescape(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and stays as it is.
        if (s[i] != L'\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        wchar_t e = s[++i];
        switch (e) {
        case L'n': out += L'\n'; break;
        case L't': out += L'\t'; break;
        case L'r': out += L'\r'; break;
        case L'x':
            // Here i is at the "x", and both digits must still lie inside the text: "\x41" gives
            // "A". With fewer left, the backslash and the "x" are dropped and the rest is copied
            // as ordinary characters.
            if (i + 2 < s.size() + 0) {
                out += static_cast<wchar_t>(std::wcstol(s.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            }
            break;
        // Any other character stands for itself, which covers the escaped backslash and the
        // escaped quote.
        default: out += e;
        }
    }
    return out;
}

// Keeps a cell on one line of the workbook file: a raw line break in a text would start a new line
// for ParseWorkbook. Quotes are left alone, since Unescape takes a bare quote as it is.
std::wstring Escape(const std::wstring& s) {
    std::wstring out;
    for (wchar_t ch : s) {
        if (ch == L'\\') out += L"\\\\";
        else if (ch == L'\n') out += L"\\n";
        else if (ch == L'\t') out += L"\\t";
        else if (ch == L'\r') out += L"\\r";
        else if (ch < 0x20) {
            wchar_t b[8];
            swprintf(b, 8, L"\\x%02X", static_cast<unsigned>(ch));
            out += b;
        } else out += ch;
    }
    return out;
}

struct WorkbookData {
    std::wstring password;
    std::vector<SheetData> sheets;
};

// "K:V": a cell of kind K with the value V.
CellValue ParseCell(const std::wstring& cellText) {
    CellValue v;
    // Callers check first that there are at least two characters and that the second is a colon.
    // "n:2.5" gives kind n and number 2.5; "s:" gives an empty text; a value that does not start
    // with a number reads as 0.
    v.kind = cellText[0];
    std::wstring value = cellText.substr(2);
    if (v.kind == L's') v.text = Unescape(value);
    else v.number = std::wcstod(value.c_str(), nullptr);
    return v;
}

// Fills wb line by line and stops with false at the first line it cannot read, leaving wb partly
// filled. An empty file is valid and has no sheets.
bool ParseWorkbook(const std::string& bytes, WorkbookData& wb) {
    std::wstring text = Wide(bytes);
    size_t pos = 0;
    // When the text ends in a line break, the last round has pos equal to the size and sees an
    // empty line, which is skipped; pos then moves past the size and ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.empty()) continue;
        // Only the first space separates, so passwords, sheet names and cell texts may contain
        // spaces of their own.
        size_t sp = line.find(L' ');
        std::wstring head = line.substr(0, sp);
        std::wstring rest = sp == std::wstring::npos ? L"" : line.substr(sp + 1);
        if (head == L"password") {
            wb.password = rest;
        } else if (head == L"sheet") {
            wb.sheets.push_back(SheetData{});
            wb.sheets.back().name = rest;
        } else if (head == L"used") {
            if (wb.sheets.empty()) return false;
            size_t colon = rest.find(L':');
            SheetData& sh = wb.sheets.back();
            if (colon == std::wstring::npos || !ParseRef(rest.substr(0, colon), sh.r0, sh.c0) ||
                !ParseRef(rest.substr(colon + 1), sh.r1, sh.c1))
                return false;
            sh.explicitUsed = true;
        } else {
            int r, c;
            // A line that is no keyword must be a cell, and a cell needs a sheet before it. The
            // last two tests are what ParseCell relies on. The kind letter is not checked here: an
            // unknown one later reads as an empty value in CellVariant. A second line for the same
            // cell replaces the first.
            if (wb.sheets.empty() || !ParseRef(head, r, c) || rest.size() < 2 || rest[1] != L':') return false;
            wb.sheets.back().cells[{r, c}] = ParseCell(rest);
        }
    }
    return true;
}

// Writes the format ParseWorkbook reads, so a workbook saved by SaveAs can be opened again. The
// password line is left out when there is none.
std::string SerialiseWorkbook(const WorkbookData& wb) {
    std::wstring out;
    if (!wb.password.empty()) out += L"password " + wb.password + L"\n";
    for (const SheetData& sh : wb.sheets) {
        out += L"sheet " + sh.name + L"\n";
        if (sh.explicitUsed) out += L"used " + MakeRef(sh.r0, sh.c0) + L":" + MakeRef(sh.r1, sh.c1) + L"\n";
        for (auto& kv : sh.cells) {
            out += MakeRef(kv.first.first, kv.first.second) + L" " + kv.second.kind + L":";
            if (kv.second.kind == L's') out += Escape(kv.second.text);
            else {
                wchar_t b[64];
                // 17 significant digits are enough to bring any double back exactly when the file
                // is read again.
                swprintf(b, 64, L"%.17g", kv.second.number);
                out += b;
            }
            out += L"\n";
        }
    }
    return Utf8(out);
}

// The caller owns the result and must clear it or hand it on, because a text cell allocates a
// BSTR. NULL stands for a cell that is not stored and gives an empty value.
VARIANT CellVariant(const CellValue* v) {
    VARIANT out;
    ::VariantInit(&out);
    if (!v) return out;
    switch (v->kind) {
    case L's': out.vt = VT_BSTR; out.bstrVal = ::SysAllocString(v->text.c_str()); break;
    case L'n': out.vt = VT_R8; out.dblVal = v->number; break;
    case L'f': out.vt = VT_R4; out.fltVal = static_cast<float>(v->number); break;
    case L'i': out.vt = VT_I4; out.lVal = static_cast<long>(v->number); break;
    case L'b': out.vt = VT_BOOL; out.boolVal = v->number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case L'd': out.vt = VT_DATE; out.date = v->number; break;
    // The code goes into the low word of the error value: 2042 is 0x7FA, so the client receives
    // 0x800A07FA.
    case L'e': out.vt = VT_ERROR; out.scode = static_cast<SCODE>(0x800A0000u | static_cast<unsigned>(v->number)); break;
    default: break;
    }
    return out;
}

// ---- automation objects ----

struct Raise {
    // An empty message makes Invoke report the exception without a description.
    std::wstring message;
};

// Arguments in source order (the first argument first).
using Args = std::vector<VARIANT*>;

// Names the type as it arrived, before any conversion, so a test can tell a 16-bit integer from a
// 32-bit one in the log. An optional argument left out reaches the server as an error value and is
// logged as "missing"; a type without its own case shows its number, such as VT5 for a double.
std::wstring TypeText(const VARIANT* v) {
    wchar_t b[64];
    switch (v->vt) {
    case VT_I2: swprintf(b, 64, L"I2:%d", v->iVal); return b;
    case VT_I4: swprintf(b, 64, L"I4:%ld", v->lVal); return b;
    case VT_BOOL: return v->boolVal ? L"BOOL:true" : L"BOOL:false";
    case VT_BSTR: return L"BSTR:\"" + std::wstring(v->bstrVal ? v->bstrVal : L"") + L"\"";
    case VT_ERROR: return v->scode == DISP_E_PARAMNOTFOUND ? L"missing" : L"ERROR";
    case VT_DISPATCH: return L"DISPATCH";
    default: swprintf(b, 64, L"VT%d", v->vt); return b;
    }
}

// The base of each automation object here. Invoke does the shared work (logging, the switches,
// turning a Raise into a COM exception) and leaves the rest to two overrides: Member names a
// dispatch id and Call carries it out. Objects start with no reference; SetDispatch gives them
// their first, or the code that keeps them in a list does.
class Obj : public IDispatch {
public:
    explicit Obj(const wchar_t* className) : m_class(className) {}
    virtual ~Obj() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A plain counter is enough because wmain enters a single-threaded apartment: COM delivers all
    // calls on that one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        long n = --m_refs;
        if (n == 0) {
            // Runs before the destructor, so Application can still walk its workbooks when it
            // writes its state. The count was copied to n because no member may be read after the
            // delete.
            LastReleased();
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        // Names are never resolved: a client must call by dispatch id.
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* info, UINT*) override;

protected:
    // The member's name for the log; empty for an unknown dispatch id.
    virtual const wchar_t* Member(DISPID id, WORD flags) = 0;
    // Reports failure by throwing Raise. result may be NULL when the caller wants no value;
    // otherwise Invoke has already set it to empty.
    virtual void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) = 0;
    virtual void LastReleased() {}
    // Hands an object to the caller with a reference of its own. When no result is wanted, the
    // AddRef and Release pair destroys an object made just for this call, whose count goes from 0
    // to 1 and back, and leaves one that others hold unchanged.
    static void SetDispatch(VARIANT* result, Obj* object) {
        if (!result) {
            object->AddRef();
            object->Release();
            return;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = object;
        object->AddRef();
    }

    const wchar_t* m_class;
    long m_refs = 0;
};

// The fill-in of an exception that left its words for later: it runs in this
// process only (the log shows when).
HRESULT STDMETHODCALLTYPE FillIn(EXCEPINFO* info) {
    Log(L"-- deferred fill-in");
    info->bstrSource = ::SysAllocString(L"Stand-in");
    info->bstrDescription = ::SysAllocString(L"The stand-in filled this in later.");
    info->scode = static_cast<SCODE>(0x800A03ECu);
    // Cleared so that the filled structure does not ask for a second fill-in.
    info->pfnDeferredFillIn = nullptr;
    return S_OK;
}

HRESULT Obj::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                    UINT*) {
    ++g_calls;
    std::wstring dieAt = Env(L"KB_XL_DIE_AT");
    // The call that reaches the number is neither named in the log nor carried out. A switch value
    // that is not a number reads as 0 and ends the process at the first call.
    if (!dieAt.empty() && g_calls >= std::wcstol(dieAt.c_str(), nullptr, 10)) {
        Log(L"-- died at call " + std::to_wstring(g_calls));
        ::ExitProcess(9);
    }
    Args args;
    // COM passes arguments last one first. Walking from cArgs down to 1 restores the source order,
    // so with two arguments rgvarg[1] becomes args[0].
    for (UINT i = params ? params->cArgs : 0; i > 0; --i) args.push_back(&params->rgvarg[i - 1]);
    const wchar_t* member = Member(id, flags);
    std::wstring name = std::wstring(m_class) + L"." + (member && *member ? member : L"?");
    // A call flagged both as method and as property get, as late-bound clients may send it, is
    // logged as "get"; "call" needs the method flag without the get flag.
    const wchar_t* kind = (flags & DISPATCH_PROPERTYPUT) ? L"put" : (flags & DISPATCH_METHOD) && !(flags & DISPATCH_PROPERTYGET) ? L"call" : L"get";
    std::wstring line = name + L" " + kind + L"(";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? L", " : L"") + TypeText(args[i]);
    Log(line + L")");
    // An unknown id has been logged as "Class.?" and counted in g_calls, but it gets no member
    // count and no switch below applies to it.
    if (!member || !*member) return DISP_E_MEMBERNOTFOUND;
    std::wstring slow = Env(L"KB_XL_SLOW_VALUE_MS");
    bool evenOnly = slow.find(L"/even") != std::wstring::npos;
    // Start index 0 is the first process and 2 the third, so an even index matches the odd ones in
    // the count from one. The wait comes before the failure test: a Range.Value that is to fail is
    // slow as well. The number is read up to the slash, so "300/even" waits 300 ms.
    if (!slow.empty() && name == L"Range.Value" && (!evenOnly || g_startIndex % 2 == 0))
        ::Sleep(static_cast<DWORD>(std::wcstoul(slow.c_str(), nullptr, 10)));
    int nth = ++g_memberCalls[name];
    std::wstring fail = Env(L"KB_XL_FAIL");
    bool silent = !fail.empty() && fail.back() == L'!';   // raised without a description
    // The mark has to come off before the rest is read. "Workbooks.Open#2!" becomes
    // "Workbooks.Open#2"; the part before the "#" is compared with the member's name and the 2
    // with its count. Without a "#" each call of the member fails.
    if (silent) fail.pop_back();
    size_t hash = fail.find(L'#');
    bool failNow = !fail.empty() && fail.substr(0, hash) == name &&
                   (hash == std::wstring::npos || std::wcstol(fail.c_str() + hash + 1, nullptr, 10) == nth);
    try {
        // Thrown before Call, so a refused member changes nothing in the model.
        if (failNow) throw Raise{silent ? L"" : L"The stand-in refuses " + name + L"."};
        // The caller's variant is output only: it is set to empty, and nothing it held is freed.
        if (result) ::VariantInit(result);
        Call(id, flags, args, result);
        std::wstring answer = Env(L"KB_XL_ANSWER");
        size_t eq = answer.find(L'=');
        // The member has already run with all its effects; only its answer is replaced.
        // "Worksheet.Name=s:Other" returns "Other" for every read of a sheet's name. The split is
        // at the first "=", so the value may contain more of them. The clear frees the text or
        // object the member had returned.
        if (result && eq != std::wstring::npos && answer.substr(0, eq) == name) {
            std::wstring cellText = answer.substr(eq + 1);
            ::VariantClear(result);
            // Anything not in the K:V form, including nothing at all, leaves the answer empty.
            if (cellText.size() >= 2 && cellText[1] == L':') {
                CellValue v = ParseCell(cellText);
                *result = CellVariant(&v);
            }
        }
        return S_OK;
    } catch (const Raise& r) {
        // A caller may pass no EXCEPINFO; it then sees just the return code.
        if (info) {
            *info = EXCEPINFO{};
            std::wstring shape = Env(L"KB_XL_EXCEPINFO");
            if (shape == L"wcode") {
                info->wCode = 1004;
            } else if (shape == L"deferred") {
                info->pfnDeferredFillIn = FillIn;
            } else {
                info->bstrSource = ::SysAllocString(L"Stand-in");
                // The receiver of the structure frees these strings. A raise without a message
                // leaves the description NULL, not an empty text.
                info->bstrDescription = r.message.empty() ? nullptr : ::SysAllocString(r.message.c_str());
                info->scode = static_cast<SCODE>(0x800A03ECu);
            }
        }
        return DISP_E_EXCEPTION;
    }
}

// Takes a boolean or an integer; an argument left out, or one of any other type, counts as false
// and raises nothing.
bool Truthy(const VARIANT* v) {
    if (!v) return false;
    if (v->vt == VT_BOOL) return v->boolVal != 0;
    if (v->vt == VT_I2) return v->iVal != 0;
    if (v->vt == VT_I4) return v->lVal != 0;
    return false;
}

// No conversion is tried: an index sent as a double or as text raises an exception, so a client
// that passes the wrong type is noticed.
long Number(const VARIANT* v) {
    if (v->vt == VT_I2) return v->iVal;
    if (v->vt == VT_I4) return v->lVal;
    throw Raise{L"A number was expected."};
}

std::wstring Text(const VARIANT* v) {
    if (v->vt != VT_BSTR) throw Raise{L"A text was expected."};
    // A NULL BSTR is the same as an empty text by COM convention.
    return v->bstrVal ? v->bstrVal : L"";
}

// Must run before a member indexes args, which is not checked by itself. It tests the count alone;
// an argument marked as missing still counts as present.
void Need(const Args& args, size_t n) {
    if (args.size() < n) throw Raise{L"Arguments are missing."};
}

class Application;
class Workbook;

class Sheet : public Obj {
public:
    Sheet(Workbook* book, SheetData data) : Obj(L"Worksheet"), m_book(book), m_data(std::move(data)) {}
    // Not counted: the workbook holds a reference to each of its sheets, and one in the other
    // direction would keep both alive for ever.
    Workbook* m_book;
    SheetData m_data;

protected:
    const wchar_t* Member(DISPID id, WORD) override;
    void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override;
};

class Workbook : public Obj {
public:
    Workbook(Application* app, std::wstring name) : Obj(L"Workbook"), m_app(app), m_name(std::move(name)) {}
    ~Workbook() override {
        for (Sheet* s : m_sheets) s->Release();
    }
    // Inserts before position at, which runs from 0 to the number of sheets; the latter appends.
    // The workbook takes one reference, given back by the Delete member or by its destructor.
    void AddSheet(SheetData data, size_t at) {
        Sheet* s = new Sheet(this, std::move(data));
        s->AddRef();
        m_sheets.insert(m_sheets.begin() + static_cast<long>(at), s);
    }
    Application* m_app;
    std::wstring m_name;
    // The password of the file the workbook was opened from. SaveAs falls back to it when it is
    // given none.
    std::wstring m_password;
    std::vector<Sheet*> m_sheets;
    // Not counted; Delete sets it back to NULL when the active sheet goes.
    Sheet* m_active = nullptr;

protected:
    const wchar_t* Member(DISPID id, WORD) override;
    void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override;
};

class Application : public Obj {
public:
    Application() : Obj(L"Application") {}
    ~Application() override {
        for (Workbook* b : m_books) b->Release();
    }
    bool m_visible = false, m_alerts = true;
    std::vector<Workbook*> m_books;
    // Newest first, so item 1 is the workbook opened last.
    std::vector<std::wstring> m_recent;
    int m_added = 0;

    // Finds our object behind an interface pointer a client passed as an argument. Comparing
    // addresses works because COM turns a proxy back into the server's own pointer when it returns
    // to its process.
    Sheet* FindSheet(IDispatch* d) {
        for (Workbook* b : m_books)
            for (Sheet* s : b->m_sheets)
                if (static_cast<IDispatch*>(s) == d) return s;
        return nullptr;
    }
    // Takes the book off the list before giving up the list's reference, as that may destroy it.
    // Closing a book that is no longer listed does nothing.
    void CloseBook(Workbook* b) {
        for (size_t i = 0; i < m_books.size(); ++i)
            if (m_books[i] == b) {
                m_books.erase(m_books.begin() + static_cast<long>(i));
                b->Release();
                return;
            }
    }

protected:
    const wchar_t* Member(DISPID id, WORD) override;
    void Call(DISPID id, WORD flags, const Args& args, VARIANT* result) override;
    void LastReleased() override;
};

// CreateInstance sets it and LastReleased clears it. Objects reach the recent files and the
// workbooks through it without holding the application.
Application* g_app;   // the one application of this process (weak)

// The type of the records a range's Value may be asked to hold: 12 bytes of
// plain data, no fields by name.
class RecordInfo : public IRecordInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IRecordInfo) {
            *out = static_cast<IRecordInfo*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object is a global that no release may delete, so the counts are constants and
    // QueryInterface adds no reference.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE RecordInit(PVOID p) override { std::memset(p, 0, kSize); return S_OK; }
    HRESULT STDMETHODCALLTYPE RecordClear(PVOID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RecordCopy(PVOID from, PVOID to) override { std::memcpy(to, from, kSize); return S_OK; }
    HRESULT STDMETHODCALLTYPE GetGuid(GUID* g) override { *g = kGuid; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override { *name = ::SysAllocString(L"Cell12"); return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSize(ULONG* size) override { *size = kSize; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(ITypeInfo** t) override { *t = nullptr; return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetField(PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFieldNoCopy(PVOID, LPCOLESTR, VARIANT*, PVOID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutField(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PutFieldNoCopy(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFieldNames(ULONG* n, BSTR*) override { *n = 0; return S_OK; }
    WINBOOL STDMETHODCALLTYPE IsMatchingType(IRecordInfo* other) override { return other == this; }
    // Allocated with the COM task allocator because RecordDestroy frees with it; the two must stay
    // a pair.
    PVOID STDMETHODCALLTYPE RecordCreate() override { return ::CoTaskMemAlloc(kSize); }
    HRESULT STDMETHODCALLTYPE RecordCreateCopy(PVOID from, PVOID* to) override {
        *to = ::CoTaskMemAlloc(kSize);
        if (!*to) return E_OUTOFMEMORY;
        std::memcpy(*to, from, kSize);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RecordDestroy(PVOID p) override { ::CoTaskMemFree(p); return S_OK; }

private:
    static constexpr ULONG kSize = 12;
    static constexpr GUID kGuid = {0x8c1e0a52, 0x61f3, 0x4b0e, {0x9d, 0x27, 0x3a, 0x54, 0x0b, 0x6e, 0x1f, 0x90}};
};
RecordInfo g_record;

// A collection that only counts (rows or columns of a range).
class Counter : public Obj {
public:
    // Keeps the number it was given when made and does not follow later changes to the sheet.
    Counter(const wchar_t* name, long n) : Obj(name), m_n(n) {}

protected:
    // Other ids get an empty name, which makes Invoke refuse them, so Call can answer with the
    // count without looking at the id.
    const wchar_t* Member(DISPID id, WORD) override { return id == 0x76 ? L"Count" : L""; }
    void Call(DISPID, WORD, const Args&, VARIANT* result) override {
        if (result) { result->vt = VT_I4; result->lVal = m_n; }
    }
    long m_n;
};

class Range : public Obj {
public:
    // Corners are zero-based and inclusive. The reference keeps the sheet's data alive even after
    // the sheet is deleted from its workbook.
    Range(Sheet* sheet, int r0, int c0, int r1, int c1) : Obj(L"Range"), m_sheet(sheet), m_r0(r0), m_c0(c0), m_r1(r1), m_c1(c1) {
        m_sheet->AddRef();
    }
    ~Range() override { m_sheet->Release(); }

protected:
    const wchar_t* Member(DISPID id, WORD) override {
        switch (id) {
        case 0x101: return L"Row";
        case 0xF0: return L"Column";
        case 0x102: return L"Rows";
        case 0xF1: return L"Columns";
        case 0x6: return L"Value";
        default: return L"";
        }
    }
    void Call(DISPID id, WORD, const Args& args, VARIANT* result) override {
        if (!result) return;
        switch (id) {
        // Clients count rows and columns from 1.
        case 0x101: result->vt = VT_I4; result->lVal = m_r0 + 1; return;
        case 0xF0: result->vt = VT_I4; result->lVal = m_c0 + 1; return;
        // Both ends belong to the range: rows 2 to 4 give 4 - 2 + 1 = 3.
        case 0x102: SetDispatch(result, new Counter(L"Rows", m_r1 - m_r0 + 1)); return;
        case 0xF1: SetDispatch(result, new Counter(L"Columns", m_c1 - m_c0 + 1)); return;
        case 0x6: Value(args, result); return;
        }
    }
    void Value(const Args& args, VARIANT* result) {
        Need(args, 1);
        // The value type must be passed explicitly as a 16-bit or 32-bit integer; one left out
        // raises in Number.
        if (Number(args[0]) != 10) throw Raise{L"Only the default value type is served."};
        auto cell = [&](int r, int c) -> const CellValue* {
            auto it = m_sheet->m_data.cells.find({r, c});
            return it == m_sheet->m_data.cells.end() ? nullptr : &it->second;
        };
        // A single cell comes back as a plain value, not as an array of one. KB_XL_VALUE and
        // KB_XL_LBOUND therefore have no effect on it, and a client must handle both shapes.
        if (m_r0 == m_r1 && m_c0 == m_c1) {
            *result = CellVariant(cell(m_r0, m_c0));
            return;
        }
        long lb = Env(L"KB_XL_LBOUND") == L"0" ? 0 : 1;
        SAFEARRAYBOUND b[2];
        // The first dimension is the rows, the second the columns; idx below follows the same
        // order.
        b[0].lLbound = lb; b[0].cElements = static_cast<ULONG>(m_r1 - m_r0 + 1);
        b[1].lLbound = lb; b[1].cElements = static_cast<ULONG>(m_c1 - m_c0 + 1);
        std::wstring form = Env(L"KB_XL_VALUE");
        size_t colon = form.find(L':');
        // "bstr:variant" makes an array of texts that is labelled as an array of variants. Without
        // a colon the label follows the real element type, and an unknown element word gives the
        // usual variants.
        std::wstring elements = form.substr(0, colon), tag = colon == std::wstring::npos ? L"" : form.substr(colon + 1);
        VARTYPE type = elements == L"bstr" ? VT_BSTR : elements == L"i4" ? VT_I4 : elements == L"decimal" ? VT_DECIMAL
                     : elements == L"record" ? VT_RECORD : VT_VARIANT;
        SAFEARRAY* a = nullptr;
        if (type == VT_RECORD) {
            // Records need this call because the array must carry the description of its element
            // type. The loop below stores nothing in such an array, so its records stay as they
            // were created.
            a = ::SafeArrayCreateEx(VT_RECORD, 2, b, &g_record);
        } else {
            a = ::SafeArrayCreate(type, 2, b);
        }
        if (!a) throw Raise{L"Out of memory."};
        auto& cells = m_sheet->m_data.cells;
        // Visits only stored cells, so a wide range with few cells is cheap. For B2:C3 and cells
        // at A2, B2 and C5, the walk starts at A2 and skips it for its column, stores B2, and ends
        // at C5, whose row is past the last one.
        for (auto it = cells.lower_bound({m_r0, 0}); it != cells.end() && it->first.first <= m_r1; ++it) {
            if (it->first.second < m_c0 || it->first.second > m_c1) continue;
            // Offsets from the range's corner plus the lower bound: the top left cell goes to (1,
            // 1), or to (0, 0) with KB_XL_LBOUND=0.
            long idx[2] = {lb + it->first.first - m_r0, lb + it->first.second - m_c0};
            VARIANT v = CellVariant(&it->second);
            // Putting an element copies it, text included, so v stays ours and is cleared at the
            // end of each round.
            if (type == VT_VARIANT) {
                ::SafeArrayPutElement(a, idx, &v);
            } else if (type == VT_BSTR || type == VT_I4 || type == VT_DECIMAL) {
                // A cell the conversion refuses stays empty (an empty text, 0).
                if (SUCCEEDED(::VariantChangeType(&v, &v, 0, type)))
                    ::SafeArrayPutElement(a, idx, type == VT_BSTR ? static_cast<void*>(v.bstrVal)
                                                  : type == VT_DECIMAL ? static_cast<void*>(&v.decVal) : &v.lVal);
            }
            ::VariantClear(&v);
        }
        // Sets the label on the value alone; the elements keep the type they were created with.
        // "none" gives VT_EMPTY, which is 0, so VT_ARRAY stands by itself.
        VARTYPE carried = tag == L"variant" ? VT_VARIANT : tag == L"bstr" ? VT_BSTR : tag == L"i4" ? VT_I4
                        : tag == L"none" ? VT_EMPTY : type;
        result->vt = static_cast<VARTYPE>(VT_ARRAY | carried);
        // The array now belongs to the result, and whoever clears that frees it.
        result->parray = a;
    }
    Sheet* m_sheet;
    int m_r0, m_c0, m_r1, m_c1;
};

// ---- a used range reported as the switch KB_XL_USED_RANGE gives it ----

class ReportedRange : public Obj {
public:
    // Has no sheet behind it and no Value member: asking it for one fails as an unknown member.
    ReportedRange(long row, long column, long rows, long columns)
        : Obj(L"Range"), m_row(row), m_column(column), m_rows(rows), m_columns(columns) {}

protected:
    const wchar_t* Member(DISPID id, WORD) override {
        switch (id) {
        case 0x101: return L"Row";
        case 0xF0: return L"Column";
        case 0x102: return L"Rows";
        case 0xF1: return L"Columns";
        default: return L"";
        }
    }
    void Call(DISPID id, WORD, const Args&, VARIANT* result) override {
        if (!result) return;
        switch (id) {
        // Reported as the switch gives it, without the "+ 1" that Range adds, so the switch counts
        // rows and columns from 1.
        case 0x101: result->vt = VT_I4; result->lVal = m_row; return;
        case 0xF0: result->vt = VT_I4; result->lVal = m_column; return;
        case 0x102: SetDispatch(result, new Counter(L"Rows", m_rows)); return;
        case 0xF1: SetDispatch(result, new Counter(L"Columns", m_columns)); return;
        }
    }
    long m_row, m_column, m_rows, m_columns;
};

// The range the switch reports, or NULL when it is not set.
Obj* ReportedUsedRange() {
    std::wstring given = Env(L"KB_XL_USED_RANGE");
    if (given.empty()) return nullptr;
    // Numbers missing at the end stay 0: with "1,1,5" the fourth read starts at the terminator,
    // converts nothing and gives 0.
    long n[4] = {};
    const wchar_t* at = given.c_str();
    for (long& v : n) {
        wchar_t* end = nullptr;
        // Read with 64 bits and then cut to the 32 the client receives, so 4294967297 is reported
        // as 1.
        v = static_cast<long>(std::wcstoll(at, &end, 10));
        at = *end == L',' ? end + 1 : end;
    }
    return new ReportedRange(n[0], n[1], n[2], n[3]);
}

// ---- worksheets ----

const wchar_t* Sheet::Member(DISPID id, WORD) {
    switch (id) {
    case 0x6E: return L"Name";
    case 0x227: return L"Copy";
    case 0x130: return L"Activate";
    case 0x75: return L"Delete";
    case 0x19C: return L"UsedRange";
    case 0xC5: return L"Range";
    default: return L"";
    }
}

void Sheet::Call(DISPID id, WORD flags, const Args& args, VARIANT* result) {
    switch (id) {
    case 0x6E:
        if (flags & DISPATCH_PROPERTYPUT) {
            Need(args, 1);
            m_data.name = Text(args[0]);
        } else if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = ::SysAllocString(m_data.name.c_str());
        }
        return;
    case 0x227: {
        // Both arguments of Copy must be sent, but only the first, the sheet to copy before, is
        // used.
        Need(args, 2);
        if (args[0]->vt != VT_DISPATCH) throw Raise{L"Copy is served with Before only."};
        Sheet* before = g_app ? g_app->FindSheet(args[0]->pdispVal) : nullptr;
        if (!before) throw Raise{L"The sheet to copy before is unknown."};
        Workbook* target = before->m_book;
        size_t at = 0;
        while (at < target->m_sheets.size() && target->m_sheets[at] != before) ++at;
        // The copy takes the place of the sheet it goes before, which moves one to the right, and
        // that sheet may be in another workbook. Name and cells are copied as they are; later
        // changes to one sheet do not reach the other.
        target->AddSheet(m_data, at);
        return;
    }
    case 0x130: m_book->m_active = this; return;
    case 0x75: {
        Workbook* b = m_book;
        if (b->m_sheets.size() <= 1) throw Raise{L"A workbook must keep one sheet."};
        for (size_t i = 0; i < b->m_sheets.size(); ++i)
            if (b->m_sheets[i] == this) {
                b->m_sheets.erase(b->m_sheets.begin() + static_cast<long>(i));
                // The pointer is not counted, so it has to be dropped before the release below can
                // destroy the sheet.
                if (b->m_active == this) b->m_active = nullptr;
                Release();   // the workbook's reference
                return;
            }
        return;
    }
    case 0x19C: {
        // The switch is asked at every call, so through the control file a test can change the
        // reported range during a session.
        if (Obj* reported = ReportedUsedRange()) {
            SetDispatch(result, reported);
            return;
        }
        int a, b, c, d;
        m_data.Used(a, b, c, d);
        SetDispatch(result, new Range(this, a, b, c, d));
        return;
    }
    case 0xC5: {
        Need(args, 2);
        int a, b, c, d;
        // Both corners are required, and they are used in the order given: the counts in Range
        // expect the first to be the top left one.
        if (!ParseRef(Text(args[0]), a, b) || !ParseRef(Text(args[1]), c, d)) throw Raise{L"A reference is invalid."};
        SetDispatch(result, new Range(this, a, b, c, d));
        return;
    }
    }
}

class Sheets : public Obj {
public:
    // Holds the workbook, so the collection still works after the workbook has been closed and
    // taken off the application's list.
    explicit Sheets(Workbook* book) : Obj(L"Worksheets"), m_book(book) { m_book->AddRef(); }
    ~Sheets() override { m_book->Release(); }

protected:
    const wchar_t* Member(DISPID id, WORD) override { return id == 0x76 ? L"Count" : id == 0xAA ? L"Item" : L""; }
    void Call(DISPID id, WORD, const Args& args, VARIANT* result) override {
        if (id == 0x76) {
            if (result) { result->vt = VT_I4; result->lVal = static_cast<long>(m_book->m_sheets.size()); }
            return;
        }
        Need(args, 1);
        long n = Number(args[0]);
        // Positions run from 1 to the count; 0 and anything past the end raise.
        if (n < 1 || n > static_cast<long>(m_book->m_sheets.size())) throw Raise{L"Subscript out of range."};
        SetDispatch(result, m_book->m_sheets[static_cast<size_t>(n - 1)]);
    }
    Workbook* m_book;
};

const wchar_t* Workbook::Member(DISPID id, WORD) {
    switch (id) {
    case 0x12A: return L"Saved";
    case 0x115: return L"Close";
    case 0x11C: return L"SaveAs";
    case 0x1E5: return L"Worksheets";
    default: return L"";
    }
}

void Workbook::Call(DISPID id, WORD, const Args& args, VARIANT* result) {
    switch (id) {
    // Accepted without effect: setting it stores nothing, and reading it returns an empty value.
    case 0x12A: return;
    // The arguments are not looked at: changes not saved before are dropped.
    case 0x115: m_app->CloseBook(this); return;
    case 0x11C: {
        Need(args, 3);
        WorkbookData wb;
        // A text that is given wins even when it is empty, which saves without a password. An
        // argument of any other type, a missing one included, keeps the password the file was
        // opened with.
        wb.password = args[2]->vt == VT_BSTR ? Text(args[2]) : m_password;
        for (Sheet* s : m_sheets) wb.sheets.push_back(s->m_data);
        // An existing file has to be deleted first: AppendFile adds at the end, and the old sheets
        // would stay in front of the new ones.
        std::wstring path = Text(args[0]);
        ::DeleteFileW(path.c_str());
        AppendFile(path, SerialiseWorkbook(wb));
        // AppendFile reports no failure, so the existence of the file is what decides.
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) throw Raise{L"The file cannot be saved."};
        return;
    }
    case 0x1E5: SetDispatch(result, new Sheets(this)); return;
    }
}

class RecentFile : public Obj {
public:
    // Remembers the path rather than the position, so removing other entries does not make this
    // object point at the wrong one.
    explicit RecentFile(std::wstring path) : Obj(L"RecentFile"), m_path(std::move(path)) {}

protected:
    const wchar_t* Member(DISPID id, WORD) override { return id == 0x75 ? L"Delete" : L""; }
    void Call(DISPID, WORD, const Args&, VARIANT*) override {
        auto& r = g_app->m_recent;
        for (size_t i = 0; i < r.size(); ++i)
            if (r[i] == m_path) {
                r.erase(r.begin() + static_cast<long>(i));
                return;
            }
    }
    std::wstring m_path;
};

class RecentFiles : public Obj {
public:
    RecentFiles() : Obj(L"RecentFiles") {}

protected:
    const wchar_t* Member(DISPID id, WORD) override { return id == 0x76 ? L"Count" : id == 0xAA ? L"Item" : L""; }
    void Call(DISPID id, WORD, const Args& args, VARIANT* result) override {
        auto& r = g_app->m_recent;
        if (id == 0x76) {
            if (result) { result->vt = VT_I4; result->lVal = static_cast<long>(r.size()); }
            return;
        }
        Need(args, 1);
        long n = Number(args[0]);
        if (n < 1 || n > static_cast<long>(r.size())) throw Raise{L"The recent-file list has no such entry."};
        SetDispatch(result, new RecentFile(r[static_cast<size_t>(n - 1)]));
    }
};

class Books : public Obj {
public:
    Books() : Obj(L"Workbooks") {}

protected:
    const wchar_t* Member(DISPID id, WORD) override {
        return id == 0x783 ? L"Open" : id == 0xB5 ? L"Add" : id == 0x76 ? L"Count" : L"";
    }
    void Call(DISPID id, WORD, const Args& args, VARIANT* result) override {
        Application* app = g_app;
        if (id == 0x76) {
            if (result) { result->vt = VT_I4; result->lVal = static_cast<long>(app->m_books.size()); }
            return;
        }
        if (id == 0xB5) {
            // The first new workbook is Book1 with Sheet1 to Sheet3. The counter only goes up, so
            // closing a book does not free its name.
            Workbook* b = new Workbook(app, L"Book" + std::to_wstring(++app->m_added));
            for (int i = 1; i <= 3; ++i) {
                SheetData d;
                d.name = L"Sheet" + std::to_wstring(i);
                b->AddSheet(d, b->m_sheets.size());
            }
            // The reference of the application's list, given back by CloseBook or by the
            // application's destructor; SetDispatch adds the client's own.
            b->AddRef();
            app->m_books.push_back(b);
            SetDispatch(result, b);
            return;
        }
        // All 15 arguments of Open must be sent. Three are used: the path (0), the password (4)
        // and whether to add the file to the recent ones (12); the rest appear only in the log.
        Need(args, 15);
        std::wstring path = Text(args[0]);
        std::string bytes;
        WorkbookData wb;
        if (!ReadWhole(path, bytes)) throw Raise{L"The file '" + path + L"' cannot be found."};
        if (!ParseWorkbook(bytes, wb)) throw Raise{L"The file '" + path + L"' is not a workbook."};
        std::wstring given = args[4]->vt == VT_BSTR ? Text(args[4]) : L"";
        // A file without a password opens with whatever is given. The checks come before the
        // workbook is made, so a refused Open leaves the application unchanged.
        if (!wb.password.empty() && given != wb.password) throw Raise{L"The password you supplied is not correct."};
        size_t slash = path.find_last_of(L"\\/");
        Workbook* b = new Workbook(app, slash == std::wstring::npos ? path : path.substr(slash + 1));
        b->m_password = wb.password;
        for (SheetData& d : wb.sheets) b->AddSheet(d, b->m_sheets.size());
        b->AddRef();
        app->m_books.push_back(b);
        if (Truthy(args[12]) && Env(L"KB_XL_RECENT_EMPTY") != L"1") app->m_recent.insert(app->m_recent.begin(), path);
        SetDispatch(result, b);
    }
};

const wchar_t* Application::Member(DISPID id, WORD) {
    switch (id) {
    case 0x22E: return L"Visible";
    case 0x157: return L"DisplayAlerts";
    case 0x94: return L"Application";
    case 0x188: return L"Version";
    case 0x23C: return L"Workbooks";
    case 0x4B2: return L"RecentFiles";
    case 0x12E: return L"Quit";
    default: return L"";
    }
}

void Application::Call(DISPID id, WORD flags, const Args& args, VARIANT* result) {
    switch (id) {
    case 0x22E:
    case 0x157:
        if (flags & DISPATCH_PROPERTYPUT) {
            Need(args, 1);
            (id == 0x22E ? m_visible : m_alerts) = Truthy(args[0]);
        } else if (result) {
            result->vt = VT_BOOL;
            result->boolVal = (id == 0x22E ? m_visible : m_alerts) ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return;
    // The object returns itself with one more reference, which the client must release like any
    // other.
    case 0x94: SetDispatch(result, this); return;
    case 0x188:
        if (result) { result->vt = VT_BSTR; result->bstrVal = ::SysAllocString(L"16.0"); }
        return;
    case 0x23C: SetDispatch(result, new Books()); return;
    case 0x4B2: SetDispatch(result, new RecentFiles()); return;
    case 0x12E:
        // The process is gone before the call returns, so the client sees its connection fail
        // instead of an answer.
        if (Env(L"KB_XL_QUIT") == L"exit") {
            Log(L"-- exit before answering Quit");
            ::ExitProcess(0);
        }
        // Posting only queues the message: the current call returns its answer first, and the loop
        // in wmain ends afterwards.
        if (Env(L"KB_XL_QUIT") != L"ignore") ::PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
        return;
    }
}

void WriteState(Application* app) {
    std::wstring out = std::wstring(L"visible ") + (app->m_visible ? L"1" : L"0") + L" alerts " +
                       (app->m_alerts ? L"1" : L"0") + L"\n";
    for (Workbook* b : app->m_books) {
        out += L"workbook " + b->m_name + L"\n";
        for (Sheet* s : b->m_sheets) {
            out += L"  sheet " + s->m_data.name + (b->m_active == s ? L" (active)" : L"");
            // Only A1 is written, and only when it holds text, which lets a test recognise a sheet
            // by its content.
            auto it = s->m_data.cells.find({0, 0});
            if (it != s->m_data.cells.end() && it->second.kind == L's') out += L" A1=" + it->second.text;
            out += L"\n";
        }
    }
    for (const std::wstring& r : app->m_recent) out += L"recent " + r + L"\n";
    std::wstring path = Env(L"KB_XL_STATE");
    if (!path.empty()) {
        ::DeleteFileW(path.c_str());
        AppendFile(path, Utf8(out));
    }
}

// Runs when the client lets go of the application, before the destructor releases the workbooks
// that WriteState lists. A visible application writes its state and ends whatever the other
// switches say; a hidden one stays if KB_XL_LINGER or KB_XL_QUIT=ignore asks for it.
void Application::LastReleased() {
    Log(L"-- application released");
    if (m_visible) {
        WriteState(this);
        ::PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
    } else if (Env(L"KB_XL_LINGER") != L"1" && Env(L"KB_XL_QUIT") != L"ignore") {
        ::PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
    }
    g_app = nullptr;
}

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object in wmain, so its count is a constant and nothing deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (g_app) return E_FAIL;   // one application per process
        Application* app = new Application();
        // A reference held for the time of the query. On success the client's is the only one left
        // after the Release; on failure that Release destroys the application again.
        app->AddRef();
        g_app = app;
        HRESULT hr = app->QueryInterface(iid, out);
        app->Release();
        if (FAILED(hr)) g_app = nullptr;
        // Tells the timer in wmain that somebody connected, so the process is no longer ended for
        // being idle.
        m_created = true;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    bool m_created = false;
};

// Creates the key with any missing parents and sets one text value; a NULL name sets the key's
// default value.
bool SetKey(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY h;
    if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator, as a REG_SZ value requires.
    LONG rc = ::RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

int Register() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring classes = L"Software\\Classes\\";
    std::wstring clsid = classes + L"CLSID\\" + kClsidText;
    // Stops at the first key that cannot be written; the ones before it stay in the registry, and
    // the exit code is 1.
    bool ok = SetKey(HKEY_LOCAL_MACHINE, clsid, nullptr, L"Spreadsheet application stand-in") &&
              SetKey(HKEY_LOCAL_MACHINE, clsid + L"\\LocalServer32", nullptr, self) &&
              SetKey(HKEY_LOCAL_MACHINE, clsid + L"\\ProgID", nullptr, L"Excel.Application.16") &&
              SetKey(HKEY_LOCAL_MACHINE, classes + L"Excel.Application\\CLSID", nullptr, kClsidText) &&
              SetKey(HKEY_LOCAL_MACHINE, classes + L"Excel.Application\\CurVer", nullptr, L"Excel.Application.16") &&
              SetKey(HKEY_LOCAL_MACHINE, classes + L"Excel.Application.16\\CLSID", nullptr, kClsidText) &&
              SetKey(HKEY_LOCAL_MACHINE, classes + L".xls", nullptr, L"Excel.Sheet.8") &&
              SetKey(HKEY_LOCAL_MACHINE, classes + L"Excel.Sheet.8\\shell\\open\\command", nullptr,
                     L"\"" + std::wstring(self) + L"\" \"%1\"");
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Handled before COM is started: registering serves no clients. Other arguments, such as those
    // COM adds when it launches a server, are ignored.
    for (int i = 1; i < argc; ++i)
        if (!_wcsicmp(argv[i], L"/regserver") || !_wcsicmp(argv[i], L"-regserver")) return Register();
    g_mainThread = ::GetCurrentThreadId();
    std::string pids;
    // Read before this process adds its own line, so the count covers earlier processes only and
    // the first one gets 0.
    if (ReadWhole(Env(L"KB_XL_PID"), pids))
        for (char ch : pids) g_startIndex += ch == '\n';
    AppendFile(Env(L"KB_XL_PID"), std::to_string(::GetCurrentProcessId()) + "\n");
    if (FAILED(::CoInitialize(nullptr))) return 2;
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);   // the thread's queue, for the posted quit
    static Factory factory;
    DWORD cookie = 0;
    // Single use means the class object serves one activation; the next one makes COM start
    // another process, which gives each session its own.
    if (FAILED(::CoRegisterClassObject(kClsid, &factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie)))
        return 3;
    // A server nobody connects to ends by itself.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 60000, nullptr);
    // WM_QUIT makes GetMessage return 0 and ends the loop; an error, returned as -1, ends it too.
    // Client calls arrive as messages, so they are served inside DispatchMessage.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The timer keeps firing every 60 seconds; once an application has been created its
        // messages do nothing.
        if (msg.message == WM_TIMER && msg.wParam == timer && !factory.m_created) break;
        ::DispatchMessageW(&msg);
    }
    ::CoRevokeClassObject(cookie);
    // The last line of a normal end. A log without it shows that the process died, left inside
    // Quit or is still running.
    Log(L"-- exit");
    ::ExitProcess(0);
}
