// Sheet and cell reading of the spreadsheet session: worksheet count and
// names, used ranges, rectangles of cell values read into per-sheet buffers
// in blocks of at most 10000 rows, and the text of one buffered cell.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "classlib/module.h"
#include "excel_session.h"

namespace kb {

namespace {

// Reads worksheet names, extents and cell values from a running Excel by automation calls.
// ReadCellsToBuffer asks GetUsedRange for the bounds, fetches the cells block by block and keeps
// them in m_arrSheetBuffers under the worksheet's index. GetCellText then answers from those
// blocks without calling Excel, so the read has to come first, and ClearCellBuffers drops
// everything. Indices count from 0 on this side and from 1 on Excel's. The methods taking an index
// and an errorText return 1 for success, 0 for nothing read and -9 for an error described in
// errorText.
enum : DISPID {
    kUsedRange = 0x19C, kRows = 0x102, kColumns = 0xF1, kRow = 0x101, kColumn = 0xF0, kRange = 0xC5, kValue = 0x6,
};
constexpr int kBlockRows = 10000;
// The size of a worksheet. A used range reported before its first cell or
// past its last one cannot be read: it is refused like an automation error,
// so no bound below overflows and no read asks for rows that cannot exist.
constexpr long kSheetRows = 1048576, kSheetColumns = 16384;
const wchar_t kRangeOutsideSheet[] = L"The used range lies outside the worksheet.";

// Subtracts from the limit instead of adding first and count, which could overflow. With a limit
// of 16384, a first column of 16384 allows a count of 1 only.
bool InsideSheet(long first, long count, long limit) { return first >= 1 && count >= 1 && count <= limit - first + 1; }

const wchar_t kInvalidDataKo[] =
    L"\xC5D1\xC140 \xC140\xB370\xC774\xD130\xC911 \xC798\xBABB\xB41C \xB370\xC774\xD130\xAC00 "
    L"\xC874\xC7AC\xD569\xB2C8\xB2E4. \xB370\xC774\xD130\xB97C \xD655\xC778\xD558\xC5EC "
    L"\xC8FC\xC2ED\xC2DC\xC694.";
const wchar_t kInvalidDataEn[] = L"Invalid data in Excel file. Please check the data, after reading is complete.";

// The format must contain exactly one %s, which receives the error's text.
void Box(const wchar_t* format, const COleDispatchException& e) {
    CString text;
    text.Format(format, BoxErrorText(e).GetString());
    classlib::ShowMessageBox(nullptr, text, kExcelBoxCaption, MB_OK | MB_ICONERROR);
}

}  // namespace

const wchar_t kReadSheetError[] = L"Failed Read Sheet[%s]";
const wchar_t kReadUsedRangeError[] = L"Faild Read UsageRange[%s]";
const wchar_t kReadCellsError[] = L"Failed Read Cell To Buffer[%s]";

// ---- free functions ----

IDispatch* GetObject(COleDispatchDriver& on, DISPID id) {
    IDispatch* d = nullptr;
    on.InvokeHelper(id, DISPATCH_PROPERTYGET, VT_DISPATCH, &d, VTS_NONE);
    return d;
}

long GetLong(COleDispatchDriver& on, DISPID id) {
    long n = 0;
    on.InvokeHelper(id, DISPATCH_PROPERTYGET, VT_I4, &n, VTS_NONE);
    return n;
}

IDispatch* GetItem(COleDispatchDriver& collection, short number) {
    IDispatch* d = nullptr;
    collection.InvokeHelper(kItem, DISPATCH_PROPERTYGET, VT_DISPATCH, &d, VTS_I2, number);
    return d;
}

// Builds an A1-style reference from a row and column counted from 0. The limits 26, 702 and 18278
// are the numbers of columns with names of at most one, two and three letters; subtracting them
// restarts the count for each length. Row 0, column 27 gives AB1, and column 702 gives AAA1.
CString MakeCellReference(int row, int column) {
    int c = column < 0 ? 0 : column;
    CString out;
    // No subtraction is needed for the last letter, because all three limits are multiples of 26.
    wchar_t last = static_cast<wchar_t>(L'A' + c % 26);
    if (c < 26) {
        out.Format(L"%c%ld", last, static_cast<long>(row) + 1);
    } else if (c < 702) {
        out.Format(L"%c%c%ld", L'A' + ((c - 26) / 26) % 26, last, static_cast<long>(row) + 1);
    } else if (c < 18278) {
        out.Format(L"%c%c%c%ld", L'A' + ((c - 702) / 676) % 26, L'A' + ((c - 26) / 26) % 26, last,
                   static_cast<long>(row) + 1);
    } else {
        out.Format(L"%c%c%c%c%ld", L'A' + ((c - 18278) / 17576) % 26, L'A' + ((c - 702) / 676) % 26,
                   L'A' + ((c - 26) / 26) % 26, last, static_cast<long>(row) + 1);
    }
    return out;
}

CString FixedFloatText(double value) {
    // The 15 significant digits the platform's own text shows, placed in
    // fixed notation; the digits past the 30th decimal are rounded away.
    char sci[64];
    std::snprintf(sci, sizeof sci, "%.14e", value);
    std::string s = sci;
    bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    size_t e = s.find('e');
    // Leaves out the decimal point, so 1.50000000000000e-05 gives the digits 15 followed by
    // thirteen zeros, and an exponent of -5.
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
    int exp = std::atoi(s.c_str() + e + 1);
    // fixed[i] is the digit of weight 10^(intDigits - 1 - i).
    int intDigits = exp >= 0 ? exp + 1 : 1;
    // Starts as all zeros, with the whole digits first and 30 decimals after them, so gaps around
    // the significant digits are already filled.
    std::string fixed(static_cast<size_t>(intDigits + 30), '0');
    int dropped = 0;   // the first digit past the 30th decimal
    for (int k = 0; k < static_cast<int>(digits.size()); ++k) {
        // For 1.5e-05, digit 0 lands at index 5, the fifth decimal, and digit 1 at index 6, which
        // reads 0.000015.
        int pos = intDigits - 1 - (exp - k);   // index of digit k in fixed
        if (pos < 0) continue;
        if (pos < static_cast<int>(fixed.size())) fixed[static_cast<size_t>(pos)] = digits[static_cast<size_t>(k)];
        else if (pos == static_cast<int>(fixed.size())) dropped = digits[static_cast<size_t>(k)] - '0';
    }
    if (dropped >= 5) {
        // Rounds up by carrying to the left: nines become zeros and the first other digit rises by
        // one. If all were nines, a leading 1 is added and intDigits grows so the point stays in
        // place.
        int i = static_cast<int>(fixed.size()) - 1;
        while (i >= 0 && fixed[static_cast<size_t>(i)] == '9') fixed[static_cast<size_t>(i--)] = '0';
        if (i >= 0) ++fixed[static_cast<size_t>(i)];
        else {
            fixed.insert(fixed.begin(), '1');
            ++intDigits;
        }
    }
    std::string text = (negative ? "-" : "") + fixed.substr(0, static_cast<size_t>(intDigits)) + "." +
                       fixed.substr(static_cast<size_t>(intDigits));
    while (!text.empty() && text.back() == '0') text.pop_back();
    return CString(std::wstring(text.begin(), text.end()));
}

CString VariantToText(const VARIANT& v) {
    wchar_t buf[64];
    switch (v.vt) {
    case VT_ERROR: return CString();
    // The length comes from the BSTR itself, so text after an embedded null character is kept.
    case VT_BSTR: return v.bstrVal ? CString(v.bstrVal, static_cast<int>(::SysStringLen(v.bstrVal))) : CString();
    // A VARIANT's true is -1, so true reads "-1" and false "0".
    case VT_BOOL: std::swprintf(buf, 64, L"%d", static_cast<int>(v.boolVal)); return buf;
    case VT_I1: std::swprintf(buf, 64, L"%d", static_cast<int>(v.cVal)); return buf;
    case VT_I2: std::swprintf(buf, 64, L"%d", static_cast<int>(v.iVal)); return buf;
    case VT_I4: std::swprintf(buf, 64, L"%ld", static_cast<long>(v.lVal)); return buf;
    case VT_INT: std::swprintf(buf, 64, L"%d", v.intVal); return buf;
    case VT_I8: std::swprintf(buf, 64, L"%lld", static_cast<long long>(v.llVal)); return buf;
    case VT_UI1: std::swprintf(buf, 64, L"%u", static_cast<unsigned>(v.bVal)); return buf;
    case VT_UI2: std::swprintf(buf, 64, L"%u", static_cast<unsigned>(v.uiVal)); return buf;
    case VT_UI4: std::swprintf(buf, 64, L"%lu", static_cast<unsigned long>(v.ulVal)); return buf;
    case VT_UINT: std::swprintf(buf, 64, L"%u", v.uintVal); return buf;
    case VT_UI8: std::swprintf(buf, 64, L"%llu", static_cast<unsigned long long>(v.ullVal)); return buf;
    case VT_R4: std::swprintf(buf, 64, L"%f", static_cast<double>(v.fltVal)); return buf;
    case VT_EMPTY: return CString();
    default: break;
    }
    // Types without a case above, doubles and dates among them, are converted on a copy, so the
    // caller's value keeps its type.
    COleVariant text(v);
    text.ChangeType(VT_BSTR);
    CString out = text.bstrVal ? CString(text.bstrVal, static_cast<int>(::SysStringLen(text.bstrVal))) : CString();
    if (v.vt == VT_R8) {
        int dot = out.Find(L'.');
        int exp = out.Find(L"E-");
        // Rewrites a double shown with a point and a negative exponent, so 1.5E-05 becomes
        // 0.000015; other doubles keep the converted text.
        if (dot > 0 && exp > 0) out = FixedFloatText(v.dblVal);
    }
    return out;
}

// Measures up to the last row and the last column that hold text, counted from the array's lower
// bounds. If the only text is at offsets 4 and 2, rows is 5 and columns 3.
void GetBufferExtent(const COleSafeArray* values, int& rows, int& columns) {
    rows = columns = 0;
    if (!values || !values->Array() || values->GetElemSize() == 0 || values->GetDim() != 2) return;
    long r0 = values->GetLBound(1), r1 = values->GetUBound(1);
    long c0 = values->GetLBound(2), c1 = values->GetUBound(2);
    // Starting at -1 makes an array without any text come out as 0 by 0.
    long maxRow = -1, maxCol = -1;
    for (long r = r0; r <= r1; ++r)
        for (long c = c0; c <= c1; ++c) {
            long idx[2] = {r, c};
            COleVariant v;
            values->GetElement(idx, &v);
            if (VariantToText(v).IsEmpty()) continue;   // an error value gives the empty text
            if (r - r0 > maxRow) maxRow = r - r0;
            if (c - c0 > maxCol) maxCol = c - c0;
        }
    rows = static_cast<int>(maxRow + 1);
    columns = static_cast<int>(maxCol + 1);
}

// ---- session methods ----

int CTevranExcel::GetSheetCount(int& count) {
    if (IsExcelAlive() == 0) return 0;
    try {
        COleDispatchDriver sheets(GetObject(m_Workbook, kWorksheets));
        count = static_cast<short>(GetLong(sheets, kCount));
        return 1;
    } catch (const COleDispatchException& e) {
        Box(L"GetSheetCount> %s", e);
        return 0;
    }
}

int CTevranExcel::GetSheetNames(CStringArray& names) {
    names.RemoveAll();
    if (IsExcelAlive() == 0) return 0;
    try {
        COleDispatchDriver sheets(GetObject(m_Workbook, kWorksheets));
        short count = static_cast<short>(GetLong(sheets, kCount));
        // The test i > 0 ends the loop if the short wraps to a negative number after 32767.
        for (short i = 1; i <= count && i > 0; ++i) {
            COleDispatchDriver sheet(GetItem(sheets, i));
            CString name;
            sheet.InvokeHelper(kName, DISPATCH_PROPERTYGET, VT_BSTR, &name, VTS_NONE);
            names.Add(name);
        }
        return names.GetSize();
    } catch (const COleDispatchException& e) {
        Box(L"GetSheetNames> %s", e);
        return 0;
    }
}

int CTevranExcel::GetSheetName(short index, CString& name, CString& errorText) {
    name.Empty();
    if (IsExcelAlive() == 0) return 0;
    try {
        COleDispatchDriver sheets(GetObject(m_Workbook, kWorksheets));
        // An index of -1 asks for item 0. Items count from 1, so the request is refused and the
        // method ends with -9.
        COleDispatchDriver sheet(GetItem(sheets, static_cast<short>(index + 1)));
        sheet.InvokeHelper(kName, DISPATCH_PROPERTYGET, VT_BSTR, &name, VTS_NONE);
        return 1;
    } catch (const COleDispatchException& e) {
        errorText.Format(kReadSheetError, e.GetErrorMessage().GetString());
        return -9;
    }
}

// All four bounds count from 0 and include the last row and column. They are set only when 1 is
// returned.
int CTevranExcel::GetUsedRange(short index, int& firstRow, int& firstColumn, int& lastRow, int& lastColumn,
                               CString& errorText) {
    if (IsExcelAlive() == 0 || index < 0) return 0;
    try {
        COleDispatchDriver sheets(GetObject(m_Workbook, kWorksheets));
        // An index past the last worksheet is an ordinary 0, found without provoking an automation
        // error.
        if (static_cast<short>(GetLong(sheets, kCount)) <= index) return 0;
        COleDispatchDriver sheet(GetItem(sheets, static_cast<short>(index + 1)));
        COleDispatchDriver used(GetObject(sheet, kUsedRange));
        COleDispatchDriver columns(GetObject(used, kColumns));
        COleDispatchDriver rows(GetObject(used, kRows));
        long row = GetLong(used, kRow), column = GetLong(used, kColumn);
        long rowCount = GetLong(rows, kCount), columnCount = GetLong(columns, kCount);
        if (!InsideSheet(row, rowCount, kSheetRows) || !InsideSheet(column, columnCount, kSheetColumns)) {
            errorText.Format(kReadUsedRangeError, kRangeOutsideSheet);
            return -9;
        }
        firstRow = static_cast<int>(row) - 1;
        firstColumn = static_cast<int>(column) - 1;
        // A range starting at Excel row 3 with 5 rows gives firstRow 2 and lastRow 6.
        lastRow = firstRow + static_cast<int>(rowCount) - 1;
        lastColumn = firstColumn + static_cast<int>(columnCount) - 1;
        return 1;
    } catch (const COleDispatchException& e) {
        errorText.Format(kReadUsedRangeError, e.GetErrorMessage().GetString());
        return -9;
    }
}

// Replaces what is buffered for one worksheet. A negative lastColumn, or one before the first
// column, reads up to the end of the used range, and larger values are cut to that end.
int CTevranExcel::ReadCellsToBuffer(short index, int firstColumn, int lastColumn, CString& errorText) {
    if (IsExcelAlive() == 0 || index < 0) return 0;
    while (static_cast<int>(m_arrSheetBuffers.size()) <= index) m_arrSheetBuffers.push_back(new SheetCellBuffer());
    SheetCellBuffer* buffer = m_arrSheetBuffers[static_cast<size_t>(index)];
    // Old cells go before anything can fail, so a failed read never leaves a previous read's cells
    // behind.
    ReleaseSheetData(buffer);
    int ur0 = 0, uc0 = 0, ur1 = 0, uc1 = 0;
    if (GetUsedRange(index, ur0, uc0, ur1, uc1, errorText) != 1) return 0;
    int first = firstColumn < 0 ? uc0 : firstColumn;
    int last = uc1;
    if (lastColumn >= 0 && lastColumn >= first) last = lastColumn < uc1 ? lastColumn : uc1;
    buffer->lastColumn = last;
    int start = ur0 < 0 ? 0 : ur0;
    try {
        COleDispatchDriver sheets(GetObject(m_Workbook, kWorksheets));
        if (static_cast<short>(GetLong(sheets, kCount)) <= index) return 0;
        COleDispatchDriver sheet(GetItem(sheets, static_cast<short>(index + 1)));
        for (int r = start; r <= ur1;) {
            // The end is found by subtraction. For rows 0 to 24999 the blocks are 0 to 9999, 10000
            // to 19999 and 20000 to 24999.
            int e = ur1 - r < kBlockRows - 1 ? ur1 : r + kBlockRows - 1;
            IDispatch* d = nullptr;
            // Each block starts at column A whatever firstColumn says, so a worksheet column is
            // also the offset within the block. GetCellText depends on that.
            CString topLeft = MakeCellReference(r, 0), bottomRight = MakeCellReference(e, last);
            COleVariant a(topLeft), b(bottomRight);
            sheet.InvokeHelper(kRange, DISPATCH_PROPERTYGET, VT_DISPATCH, &d, VTS_VARIANT VTS_VARIANT, &a, &b);
            COleDispatchDriver range(d);
            COleVariant value;
            range.InvokeHelper(kValue, DISPATCH_PROPERTYGET, VT_VARIANT, &value, VTS_I2, static_cast<short>(10));
            CellBlock* block = new CellBlock();
            // spanRows is the number of rows asked for, while rows counts only up to the last one
            // with text. Lookups need the former to keep later blocks in position.
            block->spanRows = e - r + 1;
            if (value.vt == (VT_ARRAY | VT_VARIANT) || value.vt == VT_ARRAY) {
                // Attach takes the array over from value, so it is freed once, with the block.
                block->values.Attach(value);
                try {
                    GetBufferExtent(&block->values, block->rows, block->columns);
                } catch (...) {
                    // The block is not in the buffer yet, so nothing else would free it when the
                    // exception passes on.
                    delete block;
                    throw;
                }
            } else if (value.vt == VT_ERROR) {
                delete block;
                classlib::ShowMessageBox(nullptr, m_nLanguage ? kInvalidDataEn : kInvalidDataKo, kExcelBoxCaption,
                                         MB_OK | MB_ICONERROR);
                return 0;
            } else {
                // A range of one cell returns a plain value instead of an array. Its text is
                // wrapped in a 1 by 1 array so that lookups see one form only.
                CString text;
                try {
                    text = VariantToText(value);
                } catch (...) {
                    delete block;
                    throw;
                }
                SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
                block->values.Create(VT_VARIANT, 2, bounds);
                long idx[2] = {0, 0};
                COleVariant cell(text);
                block->values.PutElement(idx, &cell);
                block->rows = 1;
                block->columns = 1;
            }
            // From here the buffer owns the block, and ReleaseSheetData deletes it.
            buffer->blocks.push_back(block);
            r = e + 1;
        }
        return 1;
    } catch (const COleDispatchException& e) {
        errorText.Format(kReadCellsError, e.GetErrorMessage().GetString());
        return -9;
    }
}

// Here row counts from the first row of the used range, but column from column A. An empty cell
// gives 1 with empty text; 0 means an unread worksheet, a column outside what was read, or a
// failed access.
int CTevranExcel::GetCellText(short index, int row, int column, CString& text) {
    text.Empty();
    if (index < 0 || index >= static_cast<int>(m_arrSheetBuffers.size())) return 0;
    SheetCellBuffer* buffer = m_arrSheetBuffers[static_cast<size_t>(index)];
    if (!buffer || column < 0) return 0;
    // Blocks are found by the rows they were asked for, so rows left empty at
    // a block's end keep their place.
    int sum = 0;
    for (CellBlock* block : buffer->blocks) {
        if (!block->values.Array()) continue;
        // Row 12000 passes the first block of 10000 rows, sum becomes 10000, and the second block
        // is read at offset 2000.
        if (row < sum || row >= sum + block->spanRows) {
            sum += block->spanRows;
            continue;
        }
        // Columns after the last one with text are still valid cells up to lastColumn, so they
        // count as empty and not as missing.
        if (column >= block->columns) return column <= buffer->lastColumn ? 1 : 0;
        try {
            long r0 = block->values.GetLBound(1), c0 = block->values.GetLBound(2);
            // The lower bounds are added because they differ: the 1 by 1 arrays built above start
            // at 0, and other arrays keep the bounds they arrived with.
            long idx[2] = {r0 + row - sum, c0 + column};
            if (idx[0] > block->values.GetUBound(1) || idx[1] > block->values.GetUBound(2)) return 1;
            COleVariant v;
            block->values.GetElement(idx, &v);
            text = VariantToText(v);   // empty for an error value
            return 1;
        } catch (const COleDispatchException&) {
            text.Empty();
            return 0;
        }
    }
    // A row outside the blocks, negative ones included, is an empty cell. tvr_readexcel relies on
    // this for rows above the used range.
    return 1;
}

// Frees the blocks but keeps the buffer object, so ReadCellsToBuffer can fill it again.
void CTevranExcel::ReleaseSheetData(SheetCellBuffer* buffer) {
    if (!buffer) return;
    for (CellBlock* b : buffer->blocks) delete b;
    buffer->blocks.clear();
    buffer->lastColumn = -1;
}

// Deletes the buffer objects too; until the next read GetCellText returns 0 for every index.
void CTevranExcel::ClearCellBuffers() {
    for (SheetCellBuffer* b : m_arrSheetBuffers) {
        ReleaseSheetData(b);
        delete b;
    }
    m_arrSheetBuffers.clear();
}

}  // namespace kb
