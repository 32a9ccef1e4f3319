// Printer exports against the real spooler of the test's Wine prefix:
// printers added through it with Wine's PostScript driver on the port FILE:.
// The test runs in a session of its own, so the printers it sees are the
// ones it sets up.
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <malloc.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kelmobrowser.h"
#include "mainlib_exports.h"
#include "testkit.h"

namespace {

const wchar_t kDriver[] = L"Wine PostScript Driver";
const wchar_t kPlain[] = L"KB Test Printer";
const wchar_t kKorean[] = L"\uD55C\uAE00 \uD504\uB9B0\uD130 2";  // "Hangul printer 2"

struct Api {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_getsysdefaultprinter) defaultPrinter = KB_EXPORT(lib, tvr_getsysdefaultprinter);
    decltype(&tvr_getsysdefaultprintername) defaultName = KB_EXPORT(lib, tvr_getsysdefaultprintername);
    decltype(&tvr_getsysprinter) printers = KB_EXPORT(lib, tvr_getsysprinter);
    decltype(&tvr_setsysdefaultprinter) setDefault = KB_EXPORT(lib, tvr_setsysdefaultprinter);
    decltype(&freememory) free = KB_EXPORT(lib, freememory);
    decltype(&freememoryarray) freeArray = KB_EXPORT(lib, freememoryarray);

    std::wstring Take(wchar_t* p) { return kbtest::TakeWideText(lib, p); }
};

Api& api() {
    static Api a;
    return a;
}

// The spooler's own list of local printers.
std::vector<std::wstring> SpoolerPrinters() {
    DWORD need = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &need, &count);
    std::vector<std::wstring> out;
    if (!need) return out;
    std::vector<PRINTER_INFO_2W> buf(need / sizeof(PRINTER_INFO_2W) + 1);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, reinterpret_cast<BYTE*>(buf.data()),
                       static_cast<DWORD>(buf.size() * sizeof(PRINTER_INFO_2W)), &need, &count))
        return out;
    for (DWORD i = 0; i < count; ++i) out.push_back(buf[i].pPrinterName);
    return out;
}

std::wstring SpoolerDefault() {
    wchar_t name[512] = {};
    DWORD n = 512;
    return GetDefaultPrinterW(name, &n) ? name : L"<NULL>";
}

bool DeletePrinterNamed(const std::wstring& name) {
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &h, &access)) return false;
    BOOL ok = DeletePrinter(h);
    ClosePrinter(h);
    return ok != FALSE;
}

bool AddPostScriptDriver() {
    DRIVER_INFO_3W di{};
    di.cVersion = 3;
    di.pName = const_cast<wchar_t*>(kDriver);
    di.pDriverPath = const_cast<wchar_t*>(L"wineps.drv");
    di.pDataFile = const_cast<wchar_t*>(L"generic.ppd");
    di.pConfigFile = const_cast<wchar_t*>(L"wineps.drv");
    return AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&di), APD_COPY_NEW_FILES) ||
           GetLastError() == ERROR_PRINTER_DRIVER_ALREADY_INSTALLED;
}

bool AddFilePrinter(const wchar_t* name) {
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = const_cast<wchar_t*>(name);
    pi.pPortName = const_cast<wchar_t*>(L"FILE:");
    pi.pDriverName = const_cast<wchar_t*>(kDriver);
    pi.pPrintProcessor = const_cast<wchar_t*>(L"WinPrint");
    pi.pDatatype = const_cast<wchar_t*>(L"RAW");
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&pi));
    if (!h) return false;
    ClosePrinter(h);
    return true;
}

// The names of a returned string array, each checked as a 260-character
// block, then released through the library.
std::vector<std::wstring> TakeArray(wchar_t** array, int n) {
    std::vector<std::wstring> out;
    for (int i = 0; i < n; ++i) out.push_back(kbtest::TerminatedField(array[i], 260, "name " + std::to_string(i)));
    api().freeArray(reinterpret_cast<void**>(array), n);
    return out;
}

}  // namespace

TEST(Printers, NoneThenTwoAddedThroughTheSpooler) {
    // Start from a spooler without printers.
    for (const auto& p : SpoolerPrinters()) ASSERT_TRUE(DeletePrinterNamed(p)) << kbtest::Narrow(p);
    ASSERT_TRUE(SpoolerPrinters().empty());
    wchar_t** untouched = reinterpret_cast<wchar_t**>(0x1234);
    wchar_t** out = untouched;
    EXPECT_EQ(api().printers(&out), 0);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(api().defaultPrinter(), nullptr);
    EXPECT_EQ(api().defaultName(), nullptr);
    EXPECT_FALSE(api().setDefault(kPlain));

    ASSERT_TRUE(AddPostScriptDriver()) << GetLastError();
    ASSERT_TRUE(AddFilePrinter(kPlain)) << GetLastError();
    ASSERT_TRUE(AddFilePrinter(kKorean)) << GetLastError();

    out = nullptr;
    int n = api().printers(&out);
    ASSERT_EQ(n, 2);
    ASSERT_NE(out, nullptr);
    std::vector<std::wstring> names = TakeArray(out, n);
    EXPECT_EQ(names, SpoolerPrinters());
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()), (std::set<std::wstring>{kPlain, kKorean}));

    // The default printer, set through the library and read through both
    // exports and the spooler.
    for (const wchar_t* name : {kPlain, kKorean, kPlain}) {
        ASSERT_TRUE(api().setDefault(name)) << kbtest::Narrow(name);
        EXPECT_EQ(SpoolerDefault(), name);
        EXPECT_EQ(api().Take(api().defaultPrinter()), name);
        EXPECT_EQ(api().Take(api().defaultName()), name);
    }
    // A name the spooler does not know is refused; the default stays.
    EXPECT_FALSE(api().setDefault(L"KB No Such Printer"));
    EXPECT_EQ(api().Take(api().defaultPrinter()), kPlain);

    // The default printer's name in a block with room for its terminator
    // (the library allocates from the C runtime heap this program shares).
    wchar_t* block = api().defaultPrinter();
    ASSERT_NE(block, nullptr);
    size_t units = _msize(block) / sizeof(wchar_t);
    ASSERT_GE(units, wcslen(kPlain) + 1);
    EXPECT_EQ(kbtest::TerminatedField(block, units, "default printer block"), kPlain);
    api().free(block);

    for (const wchar_t* name : {kPlain, kKorean}) EXPECT_TRUE(DeletePrinterNamed(name));
    EXPECT_EQ(api().printers(&out), 0);
}

TEST(Printers, ArgumentChecks) {
    EXPECT_EQ(api().printers(nullptr), 0);
    EXPECT_FALSE(api().setDefault(nullptr));
    EXPECT_FALSE(api().setDefault(L""));
}
