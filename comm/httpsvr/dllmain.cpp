// Start-up and shut-down of KelmoBrowserHttpSvr: Windows Sockets is started
// when the library loads (the load fails when it cannot be), and the socket
// layer's window class goes when it unloads.
#include <winsock2.h>
#include <windows.h>

#include "classlib/module.h"
#include "classlib/socket.h"

namespace {
bool g_socketsStarted = false;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: {
            ::DisableThreadLibraryCalls(instance);
            WSADATA data{};
            if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
                classlib::ShowMessageBox(nullptr, L"Windows Sockets could not be started.", L"KelmoBrowserHttpSvr", MB_OK);
                return FALSE;
            }
            g_socketsStarted = true;
            return TRUE;
        }
        case DLL_PROCESS_DETACH:
            if (reserved == nullptr) {
                // Unloaded by FreeLibrary: nothing of ours may stay behind.
                classlib::SocketLayerShutdown();
                if (g_socketsStarted) ::WSACleanup();
            }
            g_socketsStarted = false;
            return TRUE;
        default:
            return TRUE;
    }
}
