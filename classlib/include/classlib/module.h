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

// The whole DllMain of every library: Windows Sockets is started when the
// library loads (when it cannot be, a box says so and the load fails, so the
// library never runs half-initialised) and cleaned up when it is unloaded.
// atUnload runs first at an unload by FreeLibrary (not at process exit, when
// other threads and the socket library may be gone already).
struct LibraryFrame {
    const wchar_t* name;            // caption of the start-up failure box
    void (*atUnload)() = nullptr;
    bool failSocketStartup = false; // test builds: prove that a failed start-up fails the load
};
BOOL LibraryMain(HINSTANCE instance, DWORD reason, LPVOID reserved, const LibraryFrame& frame);

}  // namespace classlib
