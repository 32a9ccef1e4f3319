// The save-target rule of the writing exports.
#include "savetarget.h"

#include <atomic>

#include "classlib/module.h"
#include "dialogs.h"
#include "fileio.h"

namespace kb {

namespace {

// The filter and default-extension buffers of the save dialog hold this
// many characters and a terminator.
constexpr size_t kFilterChars = 259;

const wchar_t kAllFilesFilter[] = L"All Files(*.*)|*.*||";
const wchar_t kOverwriteText[] = L"대상파일이 이미 존재합니다.\n덮어쓰시겠습니까?";
const wchar_t kOverwriteCaption[] = L"Tevran";

SaveTargetPrompts g_libraryPrompts;
std::atomic<SaveTargetPrompts*> g_prompts{&g_libraryPrompts};

// 'C:\x': longer than three characters, ':' and '\' second and third (the
// drive letter itself is not checked).
bool IsDriveRooted(const wchar_t* path) {
    return path && wcslen(path) > 3 && path[1] == L':' && path[2] == L'\\';
}

}  // namespace

void RestoreOwnerWindow(HWND owner) {
    if (owner && ::IsWindow(owner) && ::IsIconic(owner)) ::ShowWindow(owner, SW_RESTORE);
}

bool BuildSaveFilter(const wchar_t* extensionList, std::wstring& filter, std::wstring& defaultExtension) {
    filter.clear();
    defaultExtension.clear();
    if (!extensionList || !*extensionList || wcscmp(extensionList, L"*") == 0) {
        filter = kAllFilesFilter;
        return true;
    }
    std::wstring patterns, piece;
    bool first = true;
    std::wstring list(extensionList);
    list += L',';
    for (wchar_t c : list) {
        if (c != L',') {
            piece += c;
            continue;
        }
        if (piece.empty()) continue;   // empty pieces are dropped
        if (first) {
            defaultExtension = piece;
            first = false;
        }
        patterns += L"*" + piece + L";";
        piece.clear();
    }
    if (first) {
        // Only commas: no piece to build a filter from.
        filter = kAllFilesFilter;
        return true;
    }
    filter = L"사용자 지정 파일(" + patterns + L")|" + patterns + L"||";
    // A list too long for the dialog's buffers is refused, never cut into a
    // filter that names other files.
    if (defaultExtension.size() > kFilterChars || patterns.size() > kFilterChars || filter.size() > kFilterChars) {
        filter.clear();
        defaultExtension.clear();
        return false;
    }
    return true;
}

bool SaveTargetPrompts::AskOverwrite() {
    return classlib::ShowMessageBox(nullptr, kOverwriteText, kOverwriteCaption,
                                    MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL) == IDYES;
}

bool SaveTargetPrompts::ShowSaveDialog(HWND owner, const wchar_t* initialName, const std::wstring& filter,
                                       const std::wstring& defaultExtension, std::wstring& chosen) {
    CFileDlg dlg(FALSE, defaultExtension.empty() ? nullptr : defaultExtension.c_str(), initialName,
                 OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(), owner);
    if (dlg.DoModal() != IDOK) return false;
    chosen = dlg.GetPathName().str();
    return !chosen.empty();
}

SaveTargetPrompts* SetSaveTargetPrompts(SaveTargetPrompts* prompts) {
    SaveTargetPrompts* previous = g_prompts.exchange(prompts ? prompts : &g_libraryPrompts);
    return previous == &g_libraryPrompts ? nullptr : previous;
}

bool ResolveSaveTarget(const wchar_t* path, int mode, HWND owner, const wchar_t* extensionList,
                       std::wstring& target) {
    target.clear();
    SaveTargetPrompts* prompts = g_prompts.load();
    if (IsDriveRooted(path)) {
        if (mode != 2 || !UsablePathExists(path)) {
            target = path;
            return true;
        }
        if (prompts->AskOverwrite()) {
            target = path;
            return true;
        }
    }
    std::wstring filter, defaultExtension;
    if (!BuildSaveFilter(extensionList, filter, defaultExtension)) return false;
    RestoreOwnerWindow(owner);
    std::wstring chosen;
    if (!prompts->ShowSaveDialog(owner, path && *path ? path : nullptr, filter, defaultExtension, chosen))
        return false;
    target = chosen;
    return true;
}

}  // namespace kb
