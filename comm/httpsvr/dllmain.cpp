// KelmoBrowserHttpSvr starts Windows Sockets when it loads (the load fails
// when it cannot) and leaves no window class behind when it unloads.
#include "classlib/socket.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return classlib::SocketLibraryMain(instance, reason, reserved, L"KelmoBrowserHttpSvr");
}
