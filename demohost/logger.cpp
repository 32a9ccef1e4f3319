// KelmoBrowserLogger: the host's own log file through the klog_ exports, and
// a deliberate crash that the library's crash filter turns into a minidump
// and a report beside this program.
#include <string>

#include "demohost.h"

namespace demo {

namespace {

using InitFn = void* (*)(const wchar_t*, HWND, short, const wchar_t*, const wchar_t*, short, const wchar_t*, short,
                         short, short, short);
using DestroyFn = int (*)(void*);
using LogFn = short (*)(void*, const wchar_t*);
using LogMsgFn = short (*)(void*, const wchar_t*, const wchar_t*);
using GetShortFn = short (*)(void*);
using GetTextFn = const wchar_t* (*)(void*);

// Prints the reason when loading fails and returns null; on success the caller holds the library
// reference.
HMODULE LoadLogger() {
    HMODULE lib = ::LoadLibraryW(L"KelmoBrowserLogger.dll");
    if (!lib) Printf(L"KelmoBrowserLogger.dll did not load (error %lu)\n", ::GetLastError());
    return lib;
}

}  // namespace

// Opens a log in the folder, writes five lines at different levels and closes it. Returns 0 only
// if the setup works and all five calls answer 0.
int LogDemo(const std::wstring& folder) {
    HMODULE lib = LoadLogger();
    if (!lib) return 1;
    auto init = Fn<InitFn>(lib, "klog_InitKelmoLogger");
    auto destroy = Fn<DestroyFn>(lib, "klog_Destroy");
    auto info = Fn<LogFn>(lib, "klog_LogInfo");
    auto warn = Fn<LogFn>(lib, "klog_LogWarn");
    auto debug = Fn<LogFn>(lib, "klog_LogDebug");
    auto error = Fn<LogFn>(lib, "klog_LogError");
    auto msg = Fn<LogMsgFn>(lib, "klog_LogMsg");
    auto level = Fn<GetTextFn>(lib, "klog_GetLogLevel");
    auto scheme = Fn<GetShortFn>(lib, "klog_GetLogFileNameType");
    auto utf8 = Fn<GetShortFn>(lib, "klog_GetUtf8Flag");
    // Every export is checked before the first call, so a library that lacks one is rejected
    // before a log is opened.
    if (!init || !destroy || !info || !warn || !debug || !error || !msg || !level || !scheme || !utf8) {
        Print(L"KelmoBrowserLogger: an export is missing\n");
        ::FreeLibrary(lib);
        return 1;
    }
    // Daily UTF-8 file with a mark, not inverted, INFO and above, a week kept.
    void* h = init(L"demohost", nullptr, 1, folder.c_str(), L"demohost", 7, L"INFO", 0, 3, 1, 1);
    if (!h) {
        Print(L"klog_InitKelmoLogger refused the settings\n");
        ::FreeLibrary(lib);
        return 1;
    }
    // Level, scheme and encoding are read back from the handle, so the line reports the library's
    // settings and not the arguments passed to init.
    Printf(L"logging to %s\\demohost_<date>.log at %s and above, scheme %d, %s\n", folder.c_str(), level(h), scheme(h),
           utf8(h) ? L"UTF-8" : L"UTF-16LE");
    // The answers are combined with OR, so one nonzero answer is enough to make rc nonzero: 0 | 0
    // | 1 gives 1.
    int rc = 0;
    rc |= info(h, L"demohost> started");
    // This call counts towards rc too: a line dropped by the level has to answer 0 for the demo to
    // succeed.
    rc |= debug(h, L"demohost> below the level: not written");
    // Text outside ASCII shows in the file whether the encoding holds.
    rc |= warn(h, L"demohost> 한국어 텍스트도 그대로 기록됩니다");
    rc |= msg(h, L"ERR", L"demohost> a label of the host's own");
    rc |= error(h, L"demohost> finished");
    Printf(L"five calls answered %d\n", rc);
    // The handle is destroyed before FreeLibrary, because the code that closes it lives in the
    // library.
    destroy(h);
    ::FreeLibrary(lib);
    return rc ? 1 : 0;
}

int CrashDemo() {
    // The library is loaded for its crash filter and must stay loaded through the fault, so its
    // handle is not freed.
    if (!LoadLogger()) return 1;
    // Print flushes, so this text is out before the process dies.
    Print(L"faulting on purpose: the crash files land beside demohost.exe\n");
    // volatile makes the compiler keep the store through the null pointer instead of dropping it.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 1;
}

}  // namespace demo
