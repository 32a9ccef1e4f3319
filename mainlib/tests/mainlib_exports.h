// The exports these tests call, resolved the way the host does: the
// library loaded by name, each export by ordinal and by name.
#pragma once

#include <windows.h>

#include <string>

#include "testkit.h"

namespace kbtest {

struct MainLibrary {
    using OpenDlg = wchar_t* (*)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, bool, HWND);
    using DirDlg = wchar_t* (*)(const wchar_t*, const wchar_t*, bool, HWND);
    using FontDlg = void* (*)(HWND, const wchar_t*, int, int, bool, bool, bool, COLORREF);
    using FileRead = void* (*)(const wchar_t*, const wchar_t*, bool, HWND);
    using FileWrite = bool (*)(const wchar_t*, const wchar_t*, int, const wchar_t*, bool, HWND, const wchar_t*);
    using FreeMemory = void (*)(void*);

    HMODULE lib = LoadLibraryByName(L"KelmoBrowser.dll");
    OpenDlg open = Export<OpenDlg>(lib, "tvr_showfileopendialog", 146);
    OpenDlg save = Export<OpenDlg>(lib, "tvr_showfilesavedialog", 147);
    DirDlg folder = Export<DirDlg>(lib, "tvr_showdirectorydialog", 160);
    FontDlg font = Export<FontDlg>(lib, "tvr_showfontdialog", 161);
    FileRead read = Export<FileRead>(lib, "tvr_fileread", 103);
    FileWrite write = Export<FileWrite>(lib, "tvr_filewrite", 104);
    FreeMemory free = Export<FreeMemory>(lib, "freememory", 99);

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
    Export<void (*)(void*)>(lib, "freememory", 99)(block);
    return s;
}

}  // namespace kbtest
