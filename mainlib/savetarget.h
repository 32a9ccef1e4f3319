// The save-target rule every writing export applies, and the step before
// every file and folder dialog.
#pragma once

#include <windows.h>

#include <string>

namespace kb {

// Restores the owner window when it is a window and minimised.
void RestoreOwnerWindow(HWND owner);

// Settles the file a writing export writes: a drive-rooted path (longer than
// three characters, ":" and "\\" as its second and third) is used unchanged,
// unless mode is 2 and something exists there, which asks the overwrite
// question (Yes: that path; No: the save dialog). Any other path, or none,
// opens the save dialog on the owner, with a filter from the extension list
// (may be NULL). True with the target in `target`; false when cancelled.
bool ResolveSaveTarget(const wchar_t* path, int mode, HWND owner, const wchar_t* extensionList,
                       std::wstring& target);

}  // namespace kb
