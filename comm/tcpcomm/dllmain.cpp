// Start-up and shut-down of a socket client library (KelmoBrowserTcpComm and
// KelmoBrowserUdpComm build this same file, each with its own name):
// Windows Sockets is started when the library loads (the load fails when it
// cannot be), and the socket layer's window and class go when it unloads.
#include <winsock2.h>
#include <windows.h>

#include "classlib/module.h"
#include "classlib/socket.h"

#ifndef KB_LIBRARY_NAME
#error "KB_LIBRARY_NAME names the library in its start-up failure box"
#endif

namespace {
bool g_socketsStarted = false;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        ::DisableThreadLibraryCalls(instance);
        WSADATA data{};
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            classlib::ShowMessageBox(nullptr, L"Windows Sockets could not be started.", KB_LIBRARY_NAME, MB_OK);
            return FALSE;
        }
        g_socketsStarted = true;
    } else if (reason == DLL_PROCESS_DETACH) {
        // Unloaded by FreeLibrary (not at process exit): nothing of ours stays.
        if (reserved == nullptr) {
            classlib::SocketLayerShutdown();
            if (g_socketsStarted) ::WSACleanup();
        }
        g_socketsStarted = false;
    }
    return TRUE;
}
