// The library's frame: start-up and shut-down, and the in-process COM server
// entry points (a type library that describes no class; no class factories).
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include "classlib/cstring.h"
#include "classlib/module.h"
#include "kelmobrowser.h"
#include "typelib_id.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    classlib::LibraryFrame frame{L"KelmoBrowser"};
#ifdef KB_TEST_SOCKET_STARTUP_FAILS
    frame.failSocketStartup = true;   // a test build that proves a failed start-up fails the load
#endif
    return classlib::LibraryMain(instance, reason, reserved, frame);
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

// The library serves no class, so no COM object or server lock of it can be
// alive: it may always be unloaded.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_OK; }
