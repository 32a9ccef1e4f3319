// Start-up of a socket client library (KelmoBrowserTcpComm and
// KelmoBrowserUdpComm build this same file, each with its own name): Windows
// Sockets starts when it loads (the load fails when it cannot), and nothing
// of the socket layer stays behind when it unloads.
#include "classlib/socket.h"

#ifndef KB_LIBRARY_NAME
#error "KB_LIBRARY_NAME names the library in its start-up failure box"
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return classlib::SocketLibraryMain(instance, reason, reserved, KB_LIBRARY_NAME);
}
