// Start-up and shut-down of KelmoBrowserLogger. Like the other libraries it
// starts Windows Sockets at load and refuses to load when that fails; the
// crash filter is installed and removed by its own static object.
#include <winsock2.h>
#include <windows.h>

#include "classlib/module.h"

namespace {
bool g_socketsStarted = false;
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: {
            ::DisableThreadLibraryCalls(instance);
            WSADATA data{};
            if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
                classlib::ShowMessageBox(nullptr, L"Windows Sockets could not be started.", L"KelmoBrowserLogger",
                                         MB_OK);
                return FALSE;
            }
            g_socketsStarted = true;
            return TRUE;
        }
        case DLL_PROCESS_DETACH:
            // At process exit the socket library may be torn down already.
            if (g_socketsStarted && reserved == nullptr) ::WSACleanup();
            g_socketsStarted = false;
            return TRUE;
        default:
            return TRUE;
    }
}
