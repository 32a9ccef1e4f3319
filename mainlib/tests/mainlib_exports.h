// The exports these tests call, resolved the way the host does: the
// library loaded by name, each export by its fixed ordinal and by name,
// typed from its declaration in kelmobrowser.h.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>

#include "kelmobrowser.h"
#include "testkit.h"

namespace kbtest {

// The text of a block the main library returned, as UTF-8, released through
// the library's freememory; "<NULL>" for none.
inline std::string TakeText(HMODULE lib, wchar_t* block) {
    if (!block) return "<NULL>";
    std::string s = Narrow(block);
    KB_EXPORT(lib, freememory)(block);
    return s;
}

// The text of a wide field of `units` units in a returned record or block,
// which must hold its terminator and be zero-filled after it; failures name
// the field by `what`.
inline std::wstring TerminatedField(const wchar_t* field, size_t units, const std::string& what) {
    size_t n = wcsnlen(field, units);
    EXPECT_LT(n, units) << what << " is not terminated";
    for (size_t k = n; k < units; ++k) EXPECT_EQ(field[k], L'\0') << what << " is not zero-filled at " << k;
    return std::wstring(field, n);
}

struct MainLibrary {
    HMODULE lib = LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_showfileopendialog) open = KB_EXPORT(lib, tvr_showfileopendialog);
    decltype(&tvr_showfilesavedialog) save = KB_EXPORT(lib, tvr_showfilesavedialog);
    decltype(&tvr_showdirectorydialog) folder = KB_EXPORT(lib, tvr_showdirectorydialog);
    decltype(&tvr_showfontdialog) font = KB_EXPORT(lib, tvr_showfontdialog);
    decltype(&tvr_fileread) read = KB_EXPORT(lib, tvr_fileread);
    decltype(&tvr_filewrite) write = KB_EXPORT(lib, tvr_filewrite);
    decltype(&freememory) free = KB_EXPORT(lib, freememory);

    std::string Take(wchar_t* block) { return TakeText(lib, block); }
};

// The wide text of a block the main library returned, released through the
// library's freememory; "<NULL>" for none.
inline std::wstring TakeWideText(HMODULE lib, wchar_t* block) {
    if (!block) return L"<NULL>";
    std::wstring s = block;
    KB_EXPORT(lib, freememory)(block);
    return s;
}

}  // namespace kbtest
