// The library's frame: start-up and shut-down, and the in-process COM server
// entry points (a type library that describes no class; no class factories).
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>

#include "classlib/cstring.h"
#include "classlib/module.h"
#include "kelmobrowser.h"
#include "typelib_id.h"

namespace {

// Live COM objects and server locks of this module (there are no classes, so
// nothing raises it today; DllCanUnloadNow answers from it all the same).
std::atomic<long> g_moduleLocks{0};
bool g_socketsStarted = false;

int StartSockets(WSADATA* data) {
#ifdef KB_TEST_SOCKET_STARTUP_FAILS
    (void)data;
    return WSASYSNOTREADY;   // a test build that proves a failed start-up fails the load
#else
    return ::WSAStartup(MAKEWORD(2, 2), data);
#endif
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: {
            ::DisableThreadLibraryCalls(instance);
            WSADATA data{};
            if (StartSockets(&data) != 0) {
                classlib::ShowMessageBox(nullptr, L"Windows Sockets could not be started.", L"KelmoBrowser", MB_OK);
                return FALSE;   // the library never loads half-initialised
            }
            g_socketsStarted = true;
            return TRUE;
        }
        case DLL_PROCESS_DETACH:
            // At process exit (reserved != NULL) other threads are gone and the
            // socket library may be torn down already: leave it alone then.
            if (g_socketsStarted && reserved == nullptr) ::WSACleanup();
            g_socketsStarted = false;
            return TRUE;
        default:
            return TRUE;
    }
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    CString path = classlib::ModulePath();
    ITypeLib* lib = nullptr;
    if (path.IsEmpty() || FAILED(::LoadTypeLibEx(path, REGKIND_NONE, &lib)) || !lib) return SELFREG_E_TYPELIB;
    HRESULT hr = ::RegisterTypeLib(lib, const_cast<LPOLESTR>(path.GetString()), nullptr);
    lib->Release();
    if (FAILED(hr)) return SELFREG_E_TYPELIB;
    // No class factories to register.
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    // Unregister under the locale the type library was built with: a locale of
    // 0 does not match the registered 0x409 entry and would leave it behind.
    LCID lcid = kb::kTypeLibLcid;
    CString path = classlib::ModulePath();
    ITypeLib* lib = nullptr;
    if (!path.IsEmpty() && SUCCEEDED(::LoadTypeLibEx(path, REGKIND_NONE, &lib)) && lib) {
        TLIBATTR* attr = nullptr;
        if (SUCCEEDED(lib->GetLibAttr(&attr)) && attr) {
            lcid = attr->lcid;
            lib->ReleaseTLibAttr(attr);
        }
        lib->Release();
    }
    HRESULT hr = ::UnRegisterTypeLib(kb::kTypeLibId, 1, 0, lcid, SYS_WIN32);
    if (FAILED(hr)) return SELFREG_E_TYPELIB;
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, void** object) {
    if (object) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_moduleLocks.load() == 0 ? S_OK : S_FALSE; }
