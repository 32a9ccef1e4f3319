// Module-wide services of the layer: which module we are, and the message
// box every library shows through (so tests can answer it).
#pragma once

#include <windows.h>

#include "classlib/cstring.h"

namespace classlib {

// The module (DLL or exe) that this copy of the layer is linked into.
HINSTANCE ModuleInstance();

// Full path of that module.
CString ModulePath();

// The folder of the host executable of the process, with a trailing backslash.
CString HostExeFolder();

// Shows a message box, or hands it to the hook a test installed.
using MessageBoxHook = int (*)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

}  // namespace classlib
