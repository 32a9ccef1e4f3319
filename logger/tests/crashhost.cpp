// A host that loads KelmoBrowserLogger by name and then fails on purpose, so
// the crash tests can read what the library's crash filter leaves behind.
//   crashhost MODE
// Before it faults it prints "THREAD <id>" and "FAULTLINE <line>"; its own
// unhandled-exception filter (installed before the library, so the library
// chains to it) prints "HOSTFILTER <code>" and ends the process.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

#include "klog.h"

namespace {

volatile int g_zero = 0;
HMODULE g_lib = nullptr;

LONG WINAPI HostFilter(EXCEPTION_POINTERS* ep) {
    printf("HOSTFILTER %08lX\n", ep->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The host filter of a thread whose stack is used up: little more than a
// system call is left room for, so the line is made by hand.
LONG WINAPI ShortStackFilter(EXCEPTION_POINTERS* ep) {
    static char line[] = "HOSTFILTER 00000000\r\n";
    DWORD code = ep->ExceptionRecord->ExceptionCode;
    for (int i = 0; i < 8; ++i) line[18 - i] = "0123456789ABCDEF"[(code >> (4 * i)) & 15];
    DWORD put = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &put, nullptr);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A host filter that ends a failing worker thread and lets the process go on;
// the main thread's fault ends the process as HostFilter does.
DWORD g_mainThread = 0;
LONG WINAPI EndThreadFilter(EXCEPTION_POINTERS* ep) {
    printf("HOSTFILTER %08lX\n", ep->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    if (::GetCurrentThreadId() != g_mainThread) ::ExitThread(7);
    return EXCEPTION_EXECUTE_HANDLER;
}

LONG WINAPI LaterFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// A host filter that itself fails: the fault inside it comes back to the
// process's last filter on the same thread.
volatile LONG g_prevFaults = 0;
LONG WINAPI FaultingFilter(EXCEPTION_POINTERS* ep) {
    printf("PREVFAULT %ld %08lX\n", ::InterlockedIncrement(&g_prevFaults), ep->ExceptionRecord->ExceptionCode);
    fflush(stdout);
    *static_cast<volatile int*>(nullptr) = 1;
    return EXCEPTION_EXECUTE_HANDLER;
}

void Announce(int line) {
    printf("THREAD %lu\nFAULTLINE %d\n", ::GetCurrentThreadId(), line);
    fflush(stdout);
}

struct Pt {
    int x;
    int y;
};

__attribute__((noinline)) int crash_here(int depth, const char* label) {
    double ratio = 1.5;
    float quarter = 0.25f;
    short small = 55;
    char letter = 'Q';
    long long wide = 0x1122334455667788LL;
    Pt pt = {7, 9};
    const char* longText = "abcdefghijklmnopqrstuvwxyz0123456789-tail";
    const char* bad = reinterpret_cast<const char*>(0x10);
    volatile int* target = nullptr;
    Announce(__LINE__ + 1);
    *target = depth + pt.x + static_cast<int>(ratio + quarter) + small + letter + static_cast<int>(wide) +
              (longText[0] + bad[0] * 0);
    return depth;
}

__attribute__((noinline)) int middle(int n) {
    int local_in_middle = n * 2;
    return crash_here(n, "label-text-which-is-much-longer-than-31-characters") + local_in_middle;
}

__attribute__((noinline)) int divide_now() {
    Announce(__LINE__ + 1);
    return 100 / g_zero;
}

__attribute__((noinline)) void raise_now() {
    Announce(__LINE__ + 1);
    ::RaiseException(0xE0000001, 0, 0, nullptr);
}

__attribute__((noinline)) void call_null() {
    void (*volatile fn)() = nullptr;
    Announce(__LINE__ + 1);
    fn();
}

// Recurses until the stack is gone: the filter then runs on what is left of
// it.
__attribute__((noinline)) int overflow_now(int n) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(n);
    return n > (1 << 30) ? n : overflow_now(n + 1) + pad[0];
}

HANDLE g_go = nullptr;

DWORD WINAPI FaultThread(void*) {
    ::WaitForSingleObject(g_go, INFINITE);
    middle(3);
    return 0;
}

// Writes long lines through the library's logging calls without end: while
// the process fails, some thread is always inside the logger, holding its
// lock or the file's shared lock.
struct LogApi {
    klog_InitKelmoLogger_t init;
    klog_Log_t info;
    KLOG_HANDLE h;
    HANDLE started;
};
LogApi g_log;

DWORD WINAPI LogForever(void*) {
    static wchar_t line[20001];
    for (int i = 0; i < 20000; ++i) line[i] = L'a' + i % 26;
    bool first = true;
    for (;;) {
        g_log.info(g_log.h, line);
        if (first) ::SetEvent(g_log.started);
        first = false;
    }
    return 0;
}

DWORD WINAPI HoldHeapLock(void* ready) {
    ::HeapLock(::GetProcessHeap());
    ::SetEvent(static_cast<HANDLE>(ready));
    ::Sleep(INFINITE);
    return 0;
}

// Waits until the library's helper thread is parked: some thread of the
// process, other than this one, holds on its stack a return address into the
// library that is not its own start address, that is, it is inside a call
// made by the library's code. Only then is the helper's start-up (which
// allocates, and takes the loader's lock) behind it, so a heap broken or a
// lock taken afterwards meets the helper as a host's later crash would.
bool WaitForHelperParked() {
    auto* base = reinterpret_cast<const unsigned char*>(g_lib);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const DWORD lo = reinterpret_cast<DWORD>(base), hi = lo + nt->OptionalHeader.SizeOfImage;
    using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<QueryFn>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread"));
    for (int attempt = 0; attempt < 1500; ++attempt) {
        HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        THREADENTRY32 te;
        te.dwSize = sizeof te;
        bool parked = false;
        for (BOOL more = ::Thread32First(snap, &te); more && !parked; more = ::Thread32Next(snap, &te)) {
            if (te.th32OwnerProcessID != ::GetCurrentProcessId() || te.th32ThreadID == ::GetCurrentThreadId()) continue;
            HANDLE t = ::OpenThread(THREAD_ALL_ACCESS, FALSE, te.th32ThreadID);
            if (!t) continue;
            DWORD start = 0;
            if (query) query(t, 9 /* start address */, &start, sizeof start, nullptr);
            if (::SuspendThread(t) != static_cast<DWORD>(-1)) {
                CONTEXT ctx;
                ctx.ContextFlags = CONTEXT_CONTROL;
                static DWORD stack[2048];
                SIZE_T got = 0;
                if (::GetThreadContext(t, &ctx) && (ctx.Eip < lo || ctx.Eip >= hi)) {
                    ::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<void*>(ctx.Esp), stack, sizeof stack, &got);
                    for (SIZE_T i = 0; i < got / 4 && !parked; ++i)
                        parked = stack[i] >= lo && stack[i] < hi && stack[i] != start;
                }
                ::ResumeThread(t);
            }
            ::CloseHandle(t);
        }
        ::CloseHandle(snap);
        if (parked) return true;
        ::Sleep(20);
    }
    printf("HELPER NOT FOUND\n");
    return false;
}

// Takes the loader's lock through the system's own entry point and never
// gives it back: no library can load and no thread can start or end.
DWORD WINAPI HoldLoaderLock(void* ready) {
    using LockFn = LONG(WINAPI*)(ULONG, ULONG*, ULONG_PTR*);
    auto lock = reinterpret_cast<LockFn>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "LdrLockLoaderLock"));
    ULONG_PTR cookie = 0;
    LONG status = lock ? lock(0, nullptr, &cookie) : -1;
    printf("LOADERLOCK %ld\n", status);
    fflush(stdout);
    ::SetEvent(static_cast<HANDLE>(ready));
    ::Sleep(INFINITE);
    return 0;
}

// Writes into blocks after freeing them, over the heap's own links of its
// free blocks: whatever allocates next (a thread's start, a library's load)
// finds them broken. Only memory that was this program's is written, so the
// records of others (the process's exception handler list) stay whole.
void CorruptHeap() {
    HANDLE heap = ::GetProcessHeap();
    unsigned char* blocks[64];
    for (auto& b : blocks) b = static_cast<unsigned char*>(::HeapAlloc(heap, 0, 48));
    for (int i = 0; i < 64; i += 2) ::HeapFree(heap, 0, blocks[i]);
    for (int i = 0; i < 64; i += 2) memset(blocks[i], 0xCD, 48);
}

// A frame pointer into a record that names itself as its caller's frame,
// with the same return address: a walk that trusts it gets one frame again
// and again.
DWORD g_loopFrame[4];
__attribute__((noinline)) void loop_frame() {
    g_loopFrame[0] = reinterpret_cast<DWORD>(&g_loopFrame[0]);
    g_loopFrame[1] = reinterpret_cast<DWORD>(&middle) + 8;
    Announce(__LINE__ + 1);
    asm volatile("movl %0, %%ebp\n\txorl %%eax, %%eax\n\tmovl (%%eax), %%eax" : : "r"(&g_loopFrame[0]) : "eax", "memory");
}

// Calls the installed filter the way the system would, with a record made
// here: the library reports and returns, the process goes on.
void CallFilterDirectly() {
    LPTOP_LEVEL_EXCEPTION_FILTER current = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(current);
    CONTEXT ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.ContextFlags = CONTEXT_FULL;
    ::RtlCaptureContext(&ctx);
    EXCEPTION_RECORD rec;
    memset(&rec, 0, sizeof rec);
    rec.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    rec.ExceptionAddress = reinterpret_cast<void*>(ctx.Eip);
    EXCEPTION_POINTERS ep = {&rec, &ctx};
    printf("FILTER %ld\n", current(&ep));
    fflush(stdout);
}

// Fills the crash-file names of the coming seconds: a dump of junk, so a dump
// written over one shows whether old bytes were left behind, and a report
// with one line, which a new report must be appended to.
void PlantOldDumps() {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    *wcsrchr(exe, L'\\') = L'\0';
    static char junk[4 << 20];
    memset(junk, 'X', sizeof junk);
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    for (int s = 0; s < 6; ++s) {
        ULARGE_INTEGER u = t;
        u.QuadPart += s * 10000000ULL;
        FILETIME f{u.LowPart, u.HighPart}, lf;
        SYSTEMTIME st;
        ::FileTimeToLocalFileTime(&f, &lf);
        ::FileTimeToSystemTime(&lf, &st);
        wchar_t path[MAX_PATH + 64];
        _snwprintf(path, MAX_PATH + 63, L"%s\\DravikDump_%04d%02d%02d%02d%02d%02d.dmp", exe, st.wYear, st.wMonth,
                   st.wDay, st.wHour, st.wMinute, st.wSecond);
        HANDLE h = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD put;
        ::WriteFile(h, junk, sizeof junk, &put, nullptr);
        ::CloseHandle(h);
        _snwprintf(path, MAX_PATH + 63, L"%s\\DravikException_%04d%02d%02d%02d%02d%02d.log", exe, st.wYear,
                   st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
        h = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ::WriteFile(h, "EARLIER\r\n", 9, &put, nullptr);
        ::CloseHandle(h);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "av";
    if (strcmp(mode, "noprev") == 0) {
        ::SetUnhandledExceptionFilter(nullptr);
    } else if (strcmp(mode, "prevfault") == 0) {
        ::SetUnhandledExceptionFilter(&FaultingFilter);
    } else if (strcmp(mode, "overflow") == 0) {
        ::SetUnhandledExceptionFilter(&ShortStackFilter);
    } else if (strcmp(mode, "again") == 0) {
        g_mainThread = ::GetCurrentThreadId();
        ::SetUnhandledExceptionFilter(&EndThreadFilter);
    } else {
        ::SetUnhandledExceptionFilter(&HostFilter);
    }
    g_lib = ::LoadLibraryW(L"KelmoBrowserLogger.dll");
    if (!g_lib) {
        printf("LOADFAIL %lu\n", ::GetLastError());
        return 2;
    }
    printf("LOADED\n");
    fflush(stdout);

    if (strcmp(mode, "av") == 0 || strcmp(mode, "noprev") == 0 || strcmp(mode, "prevfault") == 0) {
        middle(3);
    } else if (strcmp(mode, "div0") == 0) {
        divide_now();
    } else if (strcmp(mode, "raise") == 0) {
        raise_now();
    } else if (strcmp(mode, "nullcall") == 0) {
        call_null();
    } else if (strcmp(mode, "two") == 0) {
        g_go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE t[2];
        for (HANDLE& h : t) h = ::CreateThread(nullptr, 0, FaultThread, nullptr, 0, nullptr);
        ::Sleep(100);
        ::SetEvent(g_go);
        ::WaitForMultipleObjects(2, t, TRUE, INFINITE);
    } else if (strcmp(mode, "heaplock") == 0) {
        WaitForHelperParked();
        HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ::CreateThread(nullptr, 0, HoldHeapLock, ready, 0, nullptr);
        ::WaitForSingleObject(ready, INFINITE);
        printf("HEAPLOCKED\n");
        fflush(stdout);
        middle(3);
    } else if (strcmp(mode, "loaderlock") == 0) {
        WaitForHelperParked();
        HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ::CreateThread(nullptr, 0, HoldLoaderLock, ready, 0, nullptr);
        ::WaitForSingleObject(ready, INFINITE);
        middle(3);
    } else if (strcmp(mode, "heapcorrupt") == 0) {
        WaitForHelperParked();
        printf("CORRUPTING\n");
        fflush(stdout);
        CorruptHeap();
        middle(3);
    } else if (strcmp(mode, "logbusy") == 0) {
        g_log.init = reinterpret_cast<klog_InitKelmoLogger_t>(::GetProcAddress(g_lib, "klog_InitKelmoLogger"));
        g_log.info = reinterpret_cast<klog_Log_t>(::GetProcAddress(g_lib, "klog_LogInfo"));
        wchar_t folder[MAX_PATH];
        ::GetModuleFileNameW(nullptr, folder, MAX_PATH);
        *wcsrchr(folder, L'\\') = L'\0';
        wcscat(folder, L"\\logs");
        g_log.h = g_log.init ? g_log.init(L"busy", nullptr, 1, folder, L"busy", 10, L"DEBUG", 0, 3, 0, 1) : nullptr;
        if (!g_log.h || !g_log.info) {
            printf("LOGINIT FAILED\n");
            return 3;
        }
        g_log.started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (int i = 0; i < 4; ++i) ::CreateThread(nullptr, 0, LogForever, nullptr, 0, nullptr);
        ::WaitForSingleObject(g_log.started, INFINITE);
        printf("LOGGING\n");
        fflush(stdout);
        middle(3);
    } else if (strcmp(mode, "again") == 0) {
        // A worker's fault is reported and the worker ended; then the main
        // thread fails as well, and is reported too.
        g_go = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        HANDLE t = ::CreateThread(nullptr, 0, FaultThread, nullptr, 0, nullptr);
        ::WaitForSingleObject(t, INFINITE);
        DWORD code = 0;
        ::GetExitCodeThread(t, &code);
        printf("WORKER ENDED %lu\n", code);
        fflush(stdout);
        divide_now();
    } else if (strcmp(mode, "overflow") == 0) {
        Announce(0);
        overflow_now(0);
    } else if (strcmp(mode, "loopframe") == 0) {
        loop_frame();
    } else if (strcmp(mode, "systext") == 0) {
        // The system's own text for the code the raise case uses, as the
        // report must show it: from NTDLL's message table, inserts ignored.
        wchar_t text[1024] = {};
        DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleW(L"NTDLL.DLL"), 0xE0000001, 0, text, 1024, nullptr);
        char narrow[4096] = {};
        ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
        printf("SYSTEXT %lu [%s]\n", n, narrow);
        fflush(stdout);
        return 0;
    } else if (strcmp(mode, "twice") == 0) {
        PlantOldDumps();
        CallFilterDirectly();
        CallFilterDirectly();
        return 0;
    } else if (strcmp(mode, "unload") == 0) {
        ::FreeLibrary(g_lib);
        middle(3);
    } else if (strcmp(mode, "foreign") == 0) {
        // A filter installed after the library's belongs to someone else and
        // must survive the library's unload.
        ::SetUnhandledExceptionFilter(&LaterFilter);
        ::FreeLibrary(g_lib);
        LPTOP_LEVEL_EXCEPTION_FILTER now = ::SetUnhandledExceptionFilter(nullptr);
        printf(now == &LaterFilter ? "KEPT\n" : "REPLACED\n");
        // Without a foreign filter the unload gives back the one before it.
        ::SetUnhandledExceptionFilter(&HostFilter);
        HMODULE again = ::LoadLibraryW(L"KelmoBrowserLogger.dll");
        ::FreeLibrary(again);
        now = ::SetUnhandledExceptionFilter(nullptr);
        printf(now == &HostFilter ? "RESTORED\n" : "OTHER\n");
        fflush(stdout);
        return 0;
    }
    printf("NOFAULT\n");
    return 1;
}
