/*
 * Lists the local printers and reads or sets the default one through the Windows spooler. Both
 * lookups call the spooler twice, first without a buffer to learn the size and then to fetch the
 * data. The exports return null, 0 or false when there is nothing to report.
 */
#include "printers.h"

#include <windows.h>
#include <winspool.h>

#include <vector>

#include "kelmobrowser.h"
#include "returned.h"

namespace kb {

bool LocalPrinterNames(std::vector<std::wstring>& names) {
    names.clear();
    DWORD need = 0, count = 0;
    ::EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
    if (need == 0) return false;
    // PRINTER_INFO_2 holds pointers: keep the buffer aligned for them.
    std::vector<PRINTER_INFO_2W> buffer(need / sizeof(PRINTER_INFO_2W) + 1);
    // Rounded up to whole structures: if one takes 136 bytes, a need of 1000 gives 8 of them, 1088
    // bytes.
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(PRINTER_INFO_2W));
    if (!::EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()), size, &need, &count))
        return false;
    // The name pointers lead into the buffer, so the texts are copied before it goes.
    for (DWORD i = 0; i < count; ++i) names.emplace_back(buffer[i].pPrinterName ? buffer[i].pPrinterName : L"");
    return !names.empty();
}

std::wstring DefaultPrinterName() {
    DWORD chars = 0;
    ::GetDefaultPrinterW(nullptr, &chars);
    if (chars == 0) return std::wstring();
    std::vector<wchar_t> name(chars + 1, L'\0');
    DWORD size = chars + 1;
    if (!::GetDefaultPrinterW(name.data(), &size)) return std::wstring();
    return name.data();
}

}  // namespace kb

using namespace kb;

namespace {

// The spooler's length counts the terminator; the block has one more.
wchar_t* ReturnDefaultPrinter() {
    std::wstring name = DefaultPrinterName();
    return name.empty() ? nullptr : ReturnWideTextIn(name, name.size() + 2);
}

}  // namespace

KB_API wchar_t* tvr_getsysdefaultprinter() {
    return Guarded<wchar_t*>(nullptr, [] { return ReturnDefaultPrinter(); });
}

KB_API wchar_t* tvr_getsysdefaultprintername() {
    return Guarded<wchar_t*>(nullptr, [] { return ReturnDefaultPrinter(); });
}

KB_API int tvr_getsysprinter(wchar_t*** names) {
    return Guarded(0, [&] {
        if (!names) return 0;
        std::vector<std::wstring> list;
        if (!LocalPrinterNames(list)) return 0;
        wchar_t** array = nullptr;
        int n = ReturnStringArray(list, &array);
        // The caller's pointer stays untouched unless there are names to hand over.
        if (n > 0) *names = array;
        return n;
    });
}

KB_API bool tvr_setsysdefaultprinter(const wchar_t* name) {
    return Guarded(false, [&] {
        // Windows takes a null or empty name as a request to choose a default printer itself.
        if (!name || !*name) return false;
        return ::SetDefaultPrinterW(name) != FALSE;
    });
}
