/*
 * Finds the module's own handle and paths, shows message boxes through a replaceable hook, and
 * runs the DLL entry work. LibraryMain starts Windows Sockets on attach and, when the library is
 * unloaded, runs the frame's callback and then stops them.
 */
#include <winsock2.h>

#include "classlib/module.h"

#include <atomic>

namespace classlib {

namespace {
// Null means the system message box. It is atomic because one thread may swap the hook while
// another shows a box.
std::atomic<MessageBoxHook> g_hook{nullptr};
int g_anchor;   // any address inside this module

CString PathOf(HMODULE mod) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(mod, &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) return CString();
        // A result equal to the buffer size means the path was cut, so the buffer doubles from 260
        // up to 33280 characters before giving up with an empty string.
        if (n < buf.size()) { buf.resize(n); return CString(buf); }
        if (buf.size() > 32768) return CString();
        buf.resize(buf.size() * 2);
    }
}
}  // namespace

// Looks the module up by the address of g_anchor, so inside a DLL it yields the DLL and not the
// host program. The reference count is unchanged, so the handle must not be freed.
HINSTANCE ModuleInstance() {
    HMODULE mod = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&g_anchor), &mod);
    return mod;
}

CString ModulePath() { return PathOf(ModuleInstance()); }

CString HostExeFolder() {
    CString p = PathOf(nullptr);
    int cut = p.ReverseFind(L'\\');
    return cut >= 0 ? p.Left(cut + 1) : CString();
}

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    if (MessageBoxHook hook = g_hook.load()) return hook(owner, text, caption, type);
    return ::MessageBoxW(owner, text, caption, type);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) { return g_hook.exchange(hook); }

namespace {
bool g_socketsStarted = false;
}

BOOL LibraryMain(HINSTANCE instance, DWORD reason, LPVOID reserved, const LibraryFrame& frame) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: {
            ::DisableThreadLibraryCalls(instance);
            WSADATA data{};
            int rc = frame.failSocketStartup ? WSASYSNOTREADY : ::WSAStartup(MAKEWORD(2, 2), &data);
            if (rc != 0) {
                ShowMessageBox(nullptr, L"Windows Sockets could not be started.", frame.name, MB_OK);
                return FALSE;
            }
            g_socketsStarted = true;
            return TRUE;
        }
        case DLL_PROCESS_DETACH:
            // A non-null reserved means the whole process is ending, when other threads are
            // already gone and the system reclaims everything.
            if (reserved == nullptr) {
                // Runs before WSACleanup, so the callback still has working sockets.
                if (frame.atUnload) frame.atUnload();
                if (g_socketsStarted) ::WSACleanup();
            }
            g_socketsStarted = false;
            return TRUE;
        default:
            return TRUE;
    }
}

}  // namespace classlib
