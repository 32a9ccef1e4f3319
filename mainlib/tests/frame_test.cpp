// The library's frame as a host sees it: loading, the export table, returned
// memory, COM self-registration and a failed Windows Sockets start-up.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>

#include "export_table.h"
#include "kelmobrowser.h"
#include "testkit.h"

namespace {

// {7E3A52C4-1B9D-4F60-8C2E-5D94A1B3C7F0}: the type library's identifier.
const GUID kLibId = {0x7e3a52c4, 0x1b9d, 0x4f60, {0x8c, 0x2e, 0x5d, 0x94, 0xa1, 0xb3, 0xc7, 0xf0}};
const wchar_t kTypeLibKey[] = L"TypeLib\\{7E3A52C4-1B9D-4F60-8C2E-5D94A1B3C7F0}";


HMODULE Lib() {
    static HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    return lib;
}

std::wstring ModulePath(HMODULE m) {
    wchar_t buf[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(m, buf, MAX_PATH);
    return std::wstring(buf, n);
}

bool TypeLibKeyExists() {
    HKEY key;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, kTypeLibKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

BOOL CALLBACK LongestStatic(HWND child, LPARAM out) {
    wchar_t cls[32] = {}, text[256] = {};
    ::GetClassNameW(child, cls, 32);
    ::GetWindowTextW(child, text, 256);
    auto* s = reinterpret_cast<std::wstring*>(out);
    if (lstrcmpiW(cls, L"Static") == 0 && wcslen(text) > s->size()) *s = text;
    return TRUE;
}

}  // namespace

TEST(Frame, EveryBuiltExportIsAtItsOrdinalAndFoundByName) {
    ASSERT_NE(Lib(), nullptr);
    const kbtest::LibraryExports* mine = nullptr;
    for (const auto& l : kbtest::FixedExportTable())
        if (std::wstring(l.dll) == L"KelmoBrowser") mine = &l;
    ASSERT_NE(mine, nullptr);
    int built = 0;
    for (const auto& e : mine->exports) {
        FARPROC byName = ::GetProcAddress(Lib(), e.name);
        FARPROC byOrd = ::GetProcAddress(Lib(), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(e.ordinal)));
        EXPECT_EQ(byName, byOrd) << e.name << " @" << e.ordinal;
        if (byName) ++built;
    }
    // The frame, the file operations and the COM entry points at least.
    EXPECT_GE(built, 16);
    for (const char* com : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
        EXPECT_NE(::GetProcAddress(Lib(), com), nullptr) << com;
}

TEST(Frame, FreeMemoryAcceptsNullAndFreesArrays) {
    auto freeMemory = KB_EXPORT(Lib(), freememory);
    auto freeArray = KB_EXPORT(Lib(), freememoryarray);
    ASSERT_TRUE(freeMemory && freeArray);
    freeMemory(nullptr);
    freeArray(nullptr, 5);
    freeArray(nullptr, 0);
    // The library's blocks come from the same run-time heap as ours (msvcrt):
    // an array of three with a NULL hole, then an array freed alone.
    void** arr = static_cast<void**>(malloc(3 * sizeof(void*)));
    arr[0] = malloc(520);
    arr[1] = nullptr;
    arr[2] = malloc(520);
    freeArray(arr, 3);
    void** lone = static_cast<void**>(malloc(sizeof(void*)));
    lone[0] = nullptr;
    freeArray(lone, 0);
    // A returned block of the library itself.
    auto version = KB_EXPORT(Lib(), tvr_getfileversion);
    wchar_t* v = version(ModulePath(Lib()).c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, L"1.0.0.1");   // the library's own version resource
    freeMemory(v);
}

TEST(Frame, ResourcesOfTheLibrary) {
    HMODULE lib = Lib();
    EXPECT_NE(::FindResourceW(lib, MAKEINTRESOURCEW(1), L"TYPELIB"), nullptr);
    EXPECT_NE(::FindResourceW(lib, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)), nullptr);   // manifest
    EXPECT_NE(::FindResourceW(lib, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)), nullptr);   // version
    ITypeLib* tl = nullptr;
    ASSERT_EQ(::LoadTypeLibEx(ModulePath(lib).c_str(), REGKIND_NONE, &tl), S_OK);
    EXPECT_EQ(tl->GetTypeInfoCount(), 0u);   // describes no class at all
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(tl->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x0409u);
    EXPECT_TRUE(IsEqualGUID(attr->guid, kLibId));
    tl->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    ASSERT_EQ(tl->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"KelmoBrowser");
    ::SysFreeString(name);
    tl->Release();
}

TEST(Frame, ClassObjectsAndUnloading) {
    auto get = KB_EXPORT(Lib(), DllGetClassObject);
    auto canUnload = KB_EXPORT(Lib(), DllCanUnloadNow);
    ASSERT_TRUE(get && canUnload);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(get(kLibId, IID_IClassFactory, &obj), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(canUnload(), S_OK);
}

TEST(Frame, RegisterAndUnregisterRoundTrip) {
    auto reg = KB_EXPORT(Lib(), DllRegisterServer);
    auto unreg = KB_EXPORT(Lib(), DllUnregisterServer);
    ASSERT_TRUE(reg && unreg);
    ASSERT_EQ(reg(), S_OK);
    ASSERT_TRUE(TypeLibKeyExists());
    // The registration names this file under version 1.0, locale 409, win32.
    wchar_t value[MAX_PATH] = {};
    LONG size = sizeof value;
    std::wstring sub = std::wstring(kTypeLibKey) + L"\\1.0\\409\\win32";
    ASSERT_EQ(::RegQueryValueW(HKEY_CLASSES_ROOT, sub.c_str(), value, &size), ERROR_SUCCESS);
    EXPECT_EQ(lstrcmpiW(value, ModulePath(Lib()).c_str()), 0) << kbtest::Narrow(value);
    ITypeLib* tl = nullptr;
    ASSERT_EQ(::LoadRegTypeLib(kLibId, 1, 0, 0x409, &tl), S_OK);
    tl->Release();

    // Unregistering removes what registering wrote.
    EXPECT_EQ(unreg(), S_OK);
    EXPECT_FALSE(TypeLibKeyExists());
    // Nothing left to remove: the type-library failure code.
    EXPECT_EQ(unreg(), static_cast<HRESULT>(0x80040200));
    // And again, so a later run starts registered-free.
    EXPECT_EQ(reg(), S_OK);
    EXPECT_EQ(unreg(), S_OK);
}

// The Windows Sockets start-up failure: a build of the library whose start-up
// fails shows its box and does not load. The box is answered by a second
// process running this program as a watcher: a thread of our own could be
// held up by the loader lock that the failing load holds while its box waits.
namespace {

int RunBoxWatcher(const std::wstring& outFile, DWORD parentPid) {
    DWORD start = ::GetTickCount();
    while (::GetTickCount() - start < 30000) {
        HWND box = ::FindWindowW(L"#32770", L"KelmoBrowser");
        if (box) {
            std::wstring text;
            ::EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&text));
            kbtest::WriteFileBytes(outFile, kbtest::Narrow(text));
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            return 0;
        }
        ::Sleep(20);
    }
    // The box never came or never closed: end the test host rather than hang.
    HANDLE parent = ::OpenProcess(PROCESS_TERMINATE, FALSE, parentPid);
    if (parent) ::TerminateProcess(parent, 3);
    return 1;
}

// When started as the watcher, this program does nothing else.
struct BoxWatcherMode {
    BoxWatcherMode() {
        std::string out = kbtest::Env("KB_BOX_WATCH");
        if (out.empty()) return;
        ::ExitProcess(static_cast<UINT>(RunBoxWatcher(kbtest::Widen(out),
                                                      static_cast<DWORD>(std::stoul(kbtest::Env("KB_BOX_PARENT"))))));
    }
} g_boxWatcherMode;

}  // namespace

TEST(SocketStartup, FailureShowsTheBoxAndFailsTheLoad) {
    // The box is real only under a display (build/wine-run provides one).
    ASSERT_FALSE(kbtest::Env("DISPLAY").empty()) << "no display: the box cannot be seen";
    kbtest::TempDir dir;
    std::wstring out = dir / L"box.txt";
    PROCESS_INFORMATION pi{};
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::SetEnvironmentVariableW(L"KB_BOX_WATCH", out.c_str());
    ::SetEnvironmentVariableW(L"KB_BOX_PARENT", std::to_wstring(::GetCurrentProcessId()).c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
    ASSERT_TRUE(::CreateProcessW(self, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ::SetEnvironmentVariableW(L"KB_BOX_WATCH", nullptr);
    ::SetLastError(0);
    HMODULE failing = ::LoadLibraryW(L"sockfail\\KelmoBrowser.dll");
    DWORD err = ::GetLastError();
    EXPECT_EQ(failing, nullptr);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 35000), WAIT_OBJECT_0);
    DWORD code = 9;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u) << "the box was not seen";
    std::string text = kbtest::ReadFileBytes(out);
    EXPECT_NE(text.find("Windows Sockets"), std::string::npos) << text;
    // The library never stays half-loaded.
    EXPECT_EQ(::GetModuleHandleW(L"KelmoBrowser.dll"), nullptr);
}
