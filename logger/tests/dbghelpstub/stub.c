/* A debugging help library that forwards to the system's one under another
   name, with some entry points left out: the crash tests use it to see what
   the crash filter does when the library lacks one of them. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
