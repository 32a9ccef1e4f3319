// Start-up and shut-down of KelmoBrowserLogger. Like the other libraries it
// starts Windows Sockets at load and refuses to load when that fails; the
// crash filter is installed and removed by its own static object.
#include <windows.h>

#include "classlib/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return classlib::LibraryMain(instance, reason, reserved, classlib::LibraryFrame{L"KelmoBrowserLogger"});
}
