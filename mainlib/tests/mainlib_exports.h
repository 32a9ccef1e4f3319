// The exports these tests call, resolved the way the host does: the
// library loaded by name, each export by its fixed ordinal and by name,
// typed from its declaration in kelmobrowser.h.
#pragma once

#include <windows.h>

#include <string>

#include "kelmobrowser.h"
#include "testkit.h"

namespace kbtest {

struct MainLibrary {
    HMODULE lib = LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_showfileopendialog) open = KB_EXPORT(lib, tvr_showfileopendialog);
    decltype(&tvr_showfilesavedialog) save = KB_EXPORT(lib, tvr_showfilesavedialog);
    decltype(&tvr_showdirectorydialog) folder = KB_EXPORT(lib, tvr_showdirectorydialog);
    decltype(&tvr_showfontdialog) font = KB_EXPORT(lib, tvr_showfontdialog);
    decltype(&tvr_fileread) read = KB_EXPORT(lib, tvr_fileread);
    decltype(&tvr_filewrite) write = KB_EXPORT(lib, tvr_filewrite);
    decltype(&freememory) free = KB_EXPORT(lib, freememory);

    // The text of a returned block, released; "<NULL>" for none.
    std::string Take(wchar_t* block) {
        if (!block) return "<NULL>";
        std::string s = Narrow(block);
        free(block);
        return s;
    }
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
