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

// The save dialog's filter and default extension for an extension list
// (".csv,.txt"): the custom-files filter, or the all-files filter without a
// default extension for none or "*". False when the list does not fit the
// 260-character filter and extension buffers.
bool BuildSaveFilter(const wchar_t* extensionList, std::wstring& filter, std::wstring& defaultExtension);

// What ResolveSaveTarget shows the user. The library's own asks the
// overwrite question in a message box and opens the library's save dialog;
// tests put a scripted one in its place.
class SaveTargetPrompts {
public:
    virtual ~SaveTargetPrompts() = default;
    // The overwrite question: true for Yes.
    virtual bool AskOverwrite();
    // The save dialog; true with the chosen full path, false when cancelled.
    virtual bool ShowSaveDialog(HWND owner, const wchar_t* initialName, const std::wstring& filter,
                                const std::wstring& defaultExtension, std::wstring& chosen);
};

// Replaces the prompts (NULL: the library's own again); returns the previous.
SaveTargetPrompts* SetSaveTargetPrompts(SaveTargetPrompts* prompts);

}  // namespace kb
