// The crash reporter. A failing process is a hostile place: the heap may be
// locked or corrupt, the loader lock may be held by a thread that will never
// let it go, the faulting stack may be exhausted and other threads may fault
// at the same moment. So the filter keeps its state in static buffers, lets
// one crash report at a time, reads every address it did not produce through
// checked reads, and does the work on a helper thread made when the filter is
// installed and parked on an event: in a crash nothing is created, only
// signalled. The helper counts its progress after every step; the faulting
// thread waits while the count moves and gives up on a step that makes none
// for a few seconds (a stuck or faulted helper), then asks the previous
// filter, whatever became of the report.
#include "crashreport.h"

#include <dbghelp.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace klog {

namespace {

// Symbol tags and basic types of the debugging help library's type records.
constexpr ULONG kSymTagFunction = 5;
constexpr DWORD kBasicChar = 2;
constexpr DWORD kBasicFloat = 8;
constexpr DWORD kMachineI386 = 0x14C;
// A step of the report that makes no progress for this long is taken as stuck
// (a lock held by a thread that is gone, a helper that faulted): the faulting
// thread stops waiting. The slowest healthy step (loading the debugging help
// library, the minidump, the symbol engine's start) takes well under it.
constexpr DWORD kStallMs = 8000;
// However it goes on making progress, a report is waited for this long at
// most; the process then goes on failing without it rather than hanging.
constexpr DWORD kReportCapMs = 120000;
constexpr DWORD kPollMs = 100;
constexpr DWORD kReportStack = 1024 * 1024;
constexpr ULONG kMaxChildren = 1024;

using SymInitialize_t = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymCleanup_t = BOOL(WINAPI*)(HANDLE);
using SymSetOptions_t = DWORD(WINAPI*)(DWORD);
using SymEnumSymbols_t = BOOL(WINAPI*)(HANDLE, ULONG64, PCSTR, PSYM_ENUMERATESYMBOLS_CALLBACK, PVOID);
using SymSetContext_t = BOOL(WINAPI*)(HANDLE, PIMAGEHLP_STACK_FRAME, PIMAGEHLP_CONTEXT);
using SymGetLineFromAddr64_t = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
using SymFromAddr_t = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
using StackWalk64_t = BOOL(WINAPI*)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID, PREAD_PROCESS_MEMORY_ROUTINE64,
                                    PFUNCTION_TABLE_ACCESS_ROUTINE64, PGET_MODULE_BASE_ROUTINE64,
                                    PTRANSLATE_ADDRESS_ROUTINE64);
using SymFunctionTableAccess64_t = PVOID(WINAPI*)(HANDLE, DWORD64);
using SymGetModuleBase64_t = DWORD64(WINAPI*)(HANDLE, DWORD64);
using SymGetTypeInfo_t = BOOL(WINAPI*)(HANDLE, DWORD64, ULONG, IMAGEHLP_SYMBOL_TYPE_INFO, PVOID);
using MiniDumpWriteDump_t = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
using SymGetSearchPath_t = BOOL(WINAPI*)(HANDLE, PSTR, DWORD);

// Process-wide state: plain static storage, nothing that needs the heap or a
// destructor.
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnPrevExceptionFilter = nullptr;
HANDLE g_hProcess = nullptr;
HMODULE g_hDbgHelp = nullptr;
SymInitialize_t pSymInitialize;
SymCleanup_t pSymCleanup;
SymSetOptions_t pSymSetOptions;
SymEnumSymbols_t pSymEnumSymbols;
SymSetContext_t pSymSetContext;
SymGetLineFromAddr64_t pSymGetLineFromAddr64;
SymFromAddr_t pSymFromAddr;
StackWalk64_t pStackWalk64;
SymFunctionTableAccess64_t pSymFunctionTableAccess64;
SymGetModuleBase64_t pSymGetModuleBase64;
SymGetTypeInfo_t pSymGetTypeInfo;
MiniDumpWriteDump_t pMiniDumpWriteDump;
SymGetSearchPath_t pSymGetSearchPath;

wchar_t g_strReportFolder[1024];
wchar_t g_strDumpFilePath[1100];
wchar_t g_strReportFilePath[1100];
HANDLE g_hReportFile = INVALID_HANDLE_VALUE;
wchar_t g_exceptionText[1024];
SYSTEMTIME g_crashTime;

// The helper: idle (parked on g_hWake), busy with a report, or gone (it
// faulted, hangs in a step, or could not be made); a gone helper writes no
// further report.
enum : LONG { kHelperIdle = 0, kHelperBusy = 1, kHelperGone = 2 };
volatile LONG g_helperState = kHelperGone;
volatile LONG g_progress = 0;
volatile LONG g_quit = 0;
volatile LONG g_helperParked = 0;   // the helper has reached its wait (its start-up is behind it)
volatile DWORD g_reportThreadId = 0;
HANDLE g_hHelper = nullptr;
HANDLE g_hWake = nullptr;   // auto-reset: a crash to report (or the unload)
HANDLE g_hDone = nullptr;   // auto-reset: the report is finished

void Progress() { ::InterlockedIncrement(&g_progress); }

// Working buffers of the report (only the reporting thread uses them).
wchar_t g_line[2048];
char g_lineAnsi[2048 * 3 + 1];
char g_variable[2048];
unsigned char g_symbolBuf[sizeof(SYMBOL_INFO) + 1024];
unsigned char g_childrenBuf[sizeof(TI_FINDCHILDREN_PARAMS) + kMaxChildren * sizeof(ULONG)];
wchar_t g_modulePath[260];

struct CrashJob {
    EXCEPTION_POINTERS* pointers;
    DWORD threadId;
    HANDLE thread;
};
CrashJob g_job;

bool SafeRead(const void* address, void* out, size_t size) {
    SIZE_T got = 0;
    return ::ReadProcessMemory(::GetCurrentProcess(), address, out, size, &got) && got == size;
}

// This library's own file, found from an address inside it.
DWORD OwnModulePath(wchar_t* out, DWORD capacity) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!::VirtualQuery(static_cast<const void*>(&g_hDbgHelp), &mbi, sizeof mbi)) return 0;   // our data
    DWORD n = ::GetModuleFileNameW(static_cast<HMODULE>(mbi.AllocationBase), out, capacity);
    if (n >= capacity) n = 0;
    out[n] = L'\0';
    return n;
}

// Cuts a path after its folder (at the last backslash, slash or colon, the
// separator removed); false when there is none.
bool CutToFolder(wchar_t* path) {
    wchar_t* cut = nullptr;
    for (wchar_t* p = path; *p; ++p) {
        if (*p == L'\\' || *p == L'/' || *p == L':') cut = p;
    }
    if (!cut) return false;
    *cut = L'\0';
    return true;
}

void Append(wchar_t* dst, size_t capacity, const wchar_t* src) {
    size_t n = wcslen(dst);
    while (*src && n + 1 < capacity) dst[n++] = *src++;
    dst[n] = L'\0';
}

int ReportPrintf(const wchar_t* format, ...) {
    memset(g_line, 0, sizeof g_line);
    va_list args;
    va_start(args, format);
    _vsnwprintf(g_line, 2047, format, args);   // Windows conventions: %s wide, %hs narrow
    va_end(args);
    int bytes = ::WideCharToMultiByte(CP_ACP, 0, g_line, -1, g_lineAnsi, sizeof g_lineAnsi, nullptr, nullptr);
    if (bytes <= 1 || g_hReportFile == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    ::WriteFile(g_hReportFile, g_lineAnsi, static_cast<DWORD>(bytes - 1), &written, nullptr);
    Progress();
    return static_cast<int>(written);
}

const wchar_t* ExceptionName(DWORD code) {
    static const struct { DWORD code; const wchar_t* name; } kNames[] = {
        {EXCEPTION_ACCESS_VIOLATION, L"ACCESS_VIOLATION"},
        {EXCEPTION_GUARD_PAGE, L"GUARD_PAGE"},
        {EXCEPTION_DATATYPE_MISALIGNMENT, L"DATATYPE_MISALIGNMENT"},
        {EXCEPTION_BREAKPOINT, L"BREAKPOINT"},
        {EXCEPTION_SINGLE_STEP, L"SINGLE_STEP"},
        {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, L"ARRAY_BOUNDS_EXCEEDED"},
        {EXCEPTION_FLT_DENORMAL_OPERAND, L"FLT_DENORMAL_OPERAND"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, L"FLT_DIVIDE_BY_ZERO"},
        {EXCEPTION_FLT_INEXACT_RESULT, L"FLT_INEXACT_RESULT"},
        {EXCEPTION_FLT_INVALID_OPERATION, L"FLT_INVALID_OPERATION"},
        {EXCEPTION_FLT_OVERFLOW, L"FLT_OVERFLOW"},
        {EXCEPTION_FLT_STACK_CHECK, L"FLT_STACK_CHECK"},
        {EXCEPTION_FLT_UNDERFLOW, L"FLT_UNDERFLOW"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, L"INT_DIVIDE_BY_ZERO"},
        {EXCEPTION_INT_OVERFLOW, L"INT_OVERFLOW"},
        {EXCEPTION_PRIV_INSTRUCTION, L"PRIV_INSTRUCTION"},
        {EXCEPTION_IN_PAGE_ERROR, L"IN_PAGE_ERROR"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, L"ILLEGAL_INSTRUCTION"},
        {EXCEPTION_NONCONTINUABLE_EXCEPTION, L"NONCONTINUABLE_EXCEPTION"},
        {EXCEPTION_STACK_OVERFLOW, L"STACK_OVERFLOW"},
        {EXCEPTION_INVALID_DISPOSITION, L"INVALID_DISPOSITION"},
        {EXCEPTION_INVALID_HANDLE, L"INVALID_HANDLE"},
    };
    for (const auto& e : kNames) {
        if (e.code == code) return e.name;
    }
    g_exceptionText[0] = L'\0';
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                               ::GetModuleHandleW(L"NTDLL.DLL"), code, 0, g_exceptionText, 1024, nullptr);
    if (n == 0) g_exceptionText[0] = L'\0';
    return g_exceptionText;
}

bool LoadDebugHelp() {
    if (!g_hDbgHelp) {
        wchar_t path[1000 + 16];
        if (OwnModulePath(path, 1000) && CutToFolder(path)) {
            Append(path, sizeof path / sizeof path[0], L"\\dbghelp.dll");
            g_hDbgHelp = ::LoadLibraryW(path);
        }
        if (!g_hDbgHelp) g_hDbgHelp = ::LoadLibraryW(L"dbghelp.dll");
        if (!g_hDbgHelp) return false;
        Progress();
    }
    auto get = [](const char* name) { return ::GetProcAddress(g_hDbgHelp, name); };
    pSymInitialize = reinterpret_cast<SymInitialize_t>(get("SymInitialize"));
    pSymCleanup = reinterpret_cast<SymCleanup_t>(get("SymCleanup"));
    pSymSetOptions = reinterpret_cast<SymSetOptions_t>(get("SymSetOptions"));
    pSymEnumSymbols = reinterpret_cast<SymEnumSymbols_t>(get("SymEnumSymbols"));
    pSymSetContext = reinterpret_cast<SymSetContext_t>(get("SymSetContext"));
    pSymGetLineFromAddr64 = reinterpret_cast<SymGetLineFromAddr64_t>(get("SymGetLineFromAddr64"));
    pSymFromAddr = reinterpret_cast<SymFromAddr_t>(get("SymFromAddr"));
    pStackWalk64 = reinterpret_cast<StackWalk64_t>(get("StackWalk64"));
    pSymFunctionTableAccess64 = reinterpret_cast<SymFunctionTableAccess64_t>(get("SymFunctionTableAccess64"));
    pSymGetModuleBase64 = reinterpret_cast<SymGetModuleBase64_t>(get("SymGetModuleBase64"));
    pSymGetTypeInfo = reinterpret_cast<SymGetTypeInfo_t>(get("SymGetTypeInfo"));
    pMiniDumpWriteDump = reinterpret_cast<MiniDumpWriteDump_t>(get("MiniDumpWriteDump"));
    pSymGetSearchPath = reinterpret_cast<SymGetSearchPath_t>(get("SymGetSearchPath"));
    if (!pSymInitialize || !pSymCleanup || !pSymSetOptions || !pSymEnumSymbols || !pSymSetContext ||
        !pSymGetLineFromAddr64 || !pSymFromAddr || !pStackWalk64 || !pSymFunctionTableAccess64 ||
        !pSymGetModuleBase64 || !pSymGetTypeInfo) {
        ::FreeLibrary(g_hDbgHelp);
        g_hDbgHelp = nullptr;
        return false;
    }
    return true;
}

// Builds a variable's line into g_variable. Answers 1 to write it, 0 to skip
// the symbol, -1 when its memory could not be read (the punting line).
int FormatSymbolValue(const SYMBOL_INFO* sym, const STACKFRAME64* frame) {
    memset(g_variable, 0, sizeof g_variable);
    if (sym->Tag == kSymTagFunction || (sym->Flags & SYMFLAG_REGISTER)) return 0;
    const size_t cap = sizeof g_variable - 1;
    size_t n = 0;
    auto put = [&](const char* fmt, auto... args) {
        if (n < cap) {
            int w = _snprintf(g_variable + n, cap - n, fmt, args...);
            n = (w < 0 || static_cast<size_t>(w) > cap - n) ? cap : n + static_cast<size_t>(w);
        }
    };
    if (sym->Flags & SYMFLAG_PARAMETER) {
        put("Parameter ");
    } else if (sym->Flags & SYMFLAG_LOCAL) {
        put("Local ");
    }
    put("'%s'", sym->Name);
    WCHAR* typeName = nullptr;
    if (pSymGetTypeInfo(g_hProcess, sym->ModBase, sym->TypeIndex, TI_GET_SYMNAME, &typeName) && typeName) {
        char narrow[512];
        if (::WideCharToMultiByte(CP_ACP, 0, typeName, -1, narrow, sizeof narrow, nullptr, nullptr) <= 0) narrow[0] = 0;
        put(" %s", narrow);
        ::LocalFree(typeName);
    }
    DWORD children = 0;
    if (pSymGetTypeInfo(g_hProcess, sym->ModBase, sym->TypeIndex, TI_GET_CHILDRENCOUNT, &children) && children) {
        auto* params = reinterpret_cast<TI_FINDCHILDREN_PARAMS*>(g_childrenBuf);
        memset(g_childrenBuf, 0, sizeof g_childrenBuf);
        params->Count = children < kMaxChildren ? children : kMaxChildren;   // never more than the room
        params->Start = 0;
        if (pSymGetTypeInfo(g_hProcess, sym->ModBase, sym->TypeIndex, TI_FINDCHILDREN, params)) {
            put("\r\n");
            return 1;
        }
    }

    DWORD64 address = sym->Address;
    if (sym->Flags & SYMFLAG_REGREL) address = frame->AddrFrame.Offset + sym->Address;
    const void* at = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(address));
    DWORD basic = 0;
    if (!pSymGetTypeInfo(g_hProcess, sym->ModBase, sym->TypeIndex, TI_GET_BASETYPE, &basic)) {
        DWORD typeId = 0;
        if (pSymGetTypeInfo(g_hProcess, sym->ModBase, sym->TypeIndex, TI_GET_TYPEID, &typeId))
            pSymGetTypeInfo(g_hProcess, sym->ModBase, typeId, TI_GET_BASETYPE, &basic);
    }
    switch (sym->Size) {
        case 1: {
            unsigned char v;
            if (!SafeRead(at, &v, 1)) return -1;
            put(" = %X", static_cast<unsigned>(v));
            break;
        }
        case 2: {
            unsigned short v;
            if (!SafeRead(at, &v, 2)) return -1;
            put(" = %X", static_cast<unsigned>(v));
            break;
        }
        case 4: {
            DWORD v;
            if (!SafeRead(at, &v, 4)) return -1;
            if (basic == kBasicFloat) {
                float f;
                memcpy(&f, &v, 4);
                put(" = %f", static_cast<double>(f));
            } else if (basic == kBasicChar && !::IsBadStringPtrW(static_cast<LPCWSTR>(at), 32)) {
                // The text is read through checked reads too: a wild pointer
                // gives the punting line instead of a second fault.
                char text[32] = {};
                const char* src = reinterpret_cast<const char*>(static_cast<ULONG_PTR>(v));
                size_t len = 0;
                while (len < 31 && SafeRead(src + len, &text[len], 1) && text[len]) ++len;
                if (len == 0 && !SafeRead(src, &text[0], 1)) return -1;
                text[len] = 0;
                put(" = \"%.31s\"", text);
            } else {
                put(" = %X", static_cast<unsigned>(v));
            }
            break;
        }
        case 8: {
            unsigned long long v;
            if (!SafeRead(at, &v, 8)) return -1;
            if (basic == kBasicFloat) {
                double d;
                memcpy(&d, &v, 8);
                put(" = %lf", d);
            } else {
                put(" = %I64X", v);
            }
            break;
        }
        default:
            break;
    }
    return 1;
}

BOOL CALLBACK EnumLocalsCallback(PSYMBOL_INFO sym, ULONG, PVOID context) {
    int rc = FormatSymbolValue(sym, static_cast<const STACKFRAME64*>(context));
    if (rc > 0) {
        ReportPrintf(L"\t%hs\r\n", g_variable);
    } else if (rc < 0) {
        ReportPrintf(L"punting on symbol %hs\r\n", sym->Name);
    }
    return TRUE;
}

void WriteCallStack(CONTEXT* context, HANDLE thread, bool withVariables) {
    ReportPrintf(L"\r\nCall stack:\r\n");
    ReportPrintf(L"Address   Frame     Function            SourceFile\r\n");
    STACKFRAME64 frame;
    memset(&frame, 0, sizeof frame);
    DWORD64 lastPc = 0, lastStack = 0, lastFrame = 0;
    frame.AddrPC.Offset = context->Eip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context->Esp;
    frame.AddrStack.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context->Ebp;
    frame.AddrFrame.Mode = AddrModeFlat;
    // A corrupt stack can loop; no real stack is this deep.
    for (int depth = 0; depth < 1024; ++depth) {
        if (!pStackWalk64(kMachineI386, g_hProcess, thread, &frame, context, nullptr, pSymFunctionTableAccess64,
                          pSymGetModuleBase64, nullptr))
            break;
        if (frame.AddrFrame.Offset == 0) break;
        // A garbage frame pointer can make the walk give the same frame again
        // and again; a frame equal to the one before it in code, stack and
        // frame address ends the walk (a recursion's frames differ in their
        // stack and frame addresses, so it still walks).
        if (depth > 0 && frame.AddrPC.Offset == lastPc && frame.AddrStack.Offset == lastStack &&
            frame.AddrFrame.Offset == lastFrame)
            break;
        lastPc = frame.AddrPC.Offset;
        lastStack = frame.AddrStack.Offset;
        lastFrame = frame.AddrFrame.Offset;
        ReportPrintf(L"%08X  %08X  ", static_cast<DWORD>(frame.AddrPC.Offset), static_cast<DWORD>(frame.AddrFrame.Offset));
        DWORD section = 0, offset = 0;
        if (!GetFaultLocation(reinterpret_cast<const void*>(static_cast<ULONG_PTR>(frame.AddrPC.Offset)), g_modulePath,
                              260, &section, &offset)) {
            section = offset = 0;
            g_modulePath[0] = L'\0';
        }
        auto* sym = reinterpret_cast<SYMBOL_INFO*>(g_symbolBuf);
        memset(g_symbolBuf, 0, sizeof g_symbolBuf);
        sym->SizeOfStruct = sizeof(SYMBOL_INFO);
        sym->MaxNameLen = 1024;
        DWORD64 displacement = 0;
        if (pSymFromAddr(g_hProcess, frame.AddrPC.Offset, &displacement, sym)) {
            ReportPrintf(L"%04X:%08X %s %hs+%I64X", section, offset, g_modulePath, sym->Name, displacement);
        } else {
            ReportPrintf(L"%04X:%08X %s", section, offset, g_modulePath);
        }
        IMAGEHLP_LINE64 line;
        memset(&line, 0, sizeof line);
        line.SizeOfStruct = sizeof line;
        DWORD lineDisplacement = 0;
        if (pSymGetLineFromAddr64(g_hProcess, frame.AddrPC.Offset, &lineDisplacement, &line) && line.FileName) {
            ReportPrintf(L"  %hs line %u", line.FileName, static_cast<unsigned>(line.LineNumber));
        }
        ReportPrintf(L"\r\n");
        if (withVariables) {
            IMAGEHLP_STACK_FRAME scope;
            memset(&scope, 0, sizeof scope);
            scope.InstructionOffset = frame.AddrPC.Offset;
            pSymSetContext(g_hProcess, &scope, nullptr);
            pSymEnumSymbols(g_hProcess, 0, nullptr, EnumLocalsCallback, &frame);
            ReportPrintf(L"\r\n");
        }
    }
}

void WriteCrashReport(EXCEPTION_POINTERS* pointers, DWORD threadId, HANDLE thread) {
    // A fresh dump every time: an older dump of the same name must not leave
    // its bytes behind a shorter new one.
    HANDLE dump = ::CreateFileW(g_strDumpFilePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (dump != INVALID_HANDLE_VALUE) {
        if (pMiniDumpWriteDump) {
            MINIDUMP_EXCEPTION_INFORMATION info;
            info.ThreadId = threadId;
            info.ExceptionPointers = pointers;
            info.ClientPointers = FALSE;
            pMiniDumpWriteDump(g_hProcess, ::GetCurrentProcessId(), dump, MiniDumpNormal, &info, nullptr, nullptr);
        }
        ::CloseHandle(dump);
    }
    Progress();

    const EXCEPTION_RECORD* rec = pointers->ExceptionRecord;
    const CONTEXT* ctx = pointers->ContextRecord;
    ReportPrintf(L"//=====================================================\r\n");
    ReportPrintf(L"Module path :  %s\r\n", L"");
    ReportPrintf(L"Module version :  %s\r\n", L"");
    // The same moment as the file names carry, however long the dump took.
    const SYSTEMTIME& t = g_crashTime;
    wchar_t when[128];
    _snwprintf(when, 127, L"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    when[127] = L'\0';
    ReportPrintf(L"Exception Time :  %s\r\n", when);
    ReportPrintf(L"Exception code : %08X %s\r\n", rec->ExceptionCode, ExceptionName(rec->ExceptionCode));
    DWORD section = 0, offset = 0;
    if (!GetFaultLocation(rec->ExceptionAddress, g_modulePath, 260, &section, &offset)) {
        section = offset = 0;
        g_modulePath[0] = L'\0';
    }
    ReportPrintf(L"Fault address :  %08X %02X:%08X %s\r\n", reinterpret_cast<DWORD>(rec->ExceptionAddress), section,
                 offset, g_modulePath);
    ReportPrintf(L"\r\nRegisters:\r\n");
    ReportPrintf(L"EAX:%08X EBX:%08X ECX:%08X EDX:%08X\r\nESI:%08X EDI:%08X\r\n", ctx->Eax, ctx->Ebx, ctx->Ecx,
                 ctx->Edx, ctx->Esi, ctx->Edi);
    // Selectors are 16 bits; the context's wider fields may carry stray bits
    // above them (a context captured in software leaves them as they were).
    ReportPrintf(L"CS:EIP:%04X:%08X\r\n", ctx->SegCs & 0xFFFF, ctx->Eip);
    ReportPrintf(L"SS:ESP:%04X:%08X  EBP:%08X\r\n", ctx->SegSs & 0xFFFF, ctx->Esp, ctx->Ebp);
    ReportPrintf(L"DS:%04X  ES:%04X  FS:%04X  GS:%04X\r\n", ctx->SegDs & 0xFFFF, ctx->SegEs & 0xFFFF,
                 ctx->SegFs & 0xFFFF, ctx->SegGs & 0xFFFF);
    ReportPrintf(L"Flags:%08X\r\n", ctx->EFlags);

    // Deferred loading as before, with line information, without which no
    // source line is ever found.
    pSymSetOptions(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    wchar_t folder[1000];
    char searchPath[3 * 1000 + 1];
    if (!OwnModulePath(folder, 1000) || !CutToFolder(folder) || !folder[0]) return;
    if (::WideCharToMultiByte(CP_ACP, 0, folder, -1, searchPath, sizeof searchPath, nullptr, nullptr) <= 1) return;
    if (!pSymInitialize(g_hProcess, searchPath, TRUE)) return;
    Progress();
    static CONTEXT copy;
    copy = *ctx;
    WriteCallStack(&copy, thread, false);
    ReportPrintf(L"========================\r\n");
    ReportPrintf(L"Local Variables And Parameters\r\n");
    copy = *ctx;
    WriteCallStack(&copy, thread, true);
    pSymCleanup(g_hProcess);
    ReportPrintf(L"\r\n");
}

void FillReportFolder() {
    if (g_strReportFolder[0]) return;
    wchar_t name[1024];
    DWORD n = ::GetModuleFileNameW(::GetModuleHandleW(nullptr), name, 1024);
    if (n == 0 || n >= 1024) return;
    name[n] = L'\0';
    DWORD m = ::GetLongPathNameW(name, g_strReportFolder, 1024);
    if (m == 0 || m >= 1024) wcscpy(g_strReportFolder, name);
    wchar_t* cut = wcsrchr(g_strReportFolder, L'\\');
    if (cut) *cut = L'\0';
}

void ReportCrash(const CrashJob& job) {
    if (!LoadDebugHelp()) return;
    FillReportFolder();
    Progress();
    ::GetLocalTime(&g_crashTime);
    const SYSTEMTIME& t = g_crashTime;
    wchar_t stamp[32];
    _snwprintf(stamp, 31, L"%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    stamp[31] = L'\0';
    const size_t dumpCap = sizeof g_strDumpFilePath / sizeof g_strDumpFilePath[0];
    const size_t reportCap = sizeof g_strReportFilePath / sizeof g_strReportFilePath[0];
    g_strDumpFilePath[0] = g_strReportFilePath[0] = L'\0';
    Append(g_strDumpFilePath, dumpCap, g_strReportFolder);
    Append(g_strDumpFilePath, dumpCap, L"\\DravikDump_");
    Append(g_strDumpFilePath, dumpCap, stamp);
    Append(g_strDumpFilePath, dumpCap, L".dmp");
    Append(g_strReportFilePath, reportCap, g_strReportFolder);
    Append(g_strReportFilePath, reportCap, L"\\DravikException_");
    Append(g_strReportFilePath, reportCap, stamp);
    Append(g_strReportFilePath, reportCap, L".log");

    HANDLE report = ::CreateFileW(g_strReportFilePath, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (report == INVALID_HANDLE_VALUE) return;
    Progress();
    ::SetFilePointer(report, 0, nullptr, FILE_END);
    g_hReportFile = report;
    WriteCrashReport(job.pointers, job.threadId, job.thread);
    g_hReportFile = INVALID_HANDLE_VALUE;
    ::CloseHandle(report);
}

// Parks the helper for good after a failure of its own; the faulting thread
// stops waiting at once.
void HelperFailed() {
    ::InterlockedExchange(&g_helperState, kHelperGone);
    ::SetEvent(g_hDone);
    for (;;) ::Sleep(INFINITE);
}

// The helper's own last handler: a failure inside the report that nothing
// deeper handles (a broken heap faulting in the library loader, say) lands
// here instead of ending the process before the previous filter is asked.
// The debugging help library's handlers of its own faults sit deeper and
// see them first.
EXCEPTION_DISPOSITION __cdecl HelperLastHandler(EXCEPTION_RECORD* rec, void*, CONTEXT*, void*) {
    // Called again while frames are unwound past it: nothing to do then.
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    HelperFailed();
    return ExceptionContinueSearch;
}

// A frame of the system's per-thread handler chain (the record that fs:0
// points to), written by hand: the compiler has no structured handlers.
struct HandlerFrame {
    HandlerFrame* next;
    void* handler;
};

// The helper: parked until a crash (or the unload) wakes it.
DWORD WINAPI ReportThread(void*) {
    HandlerFrame frame;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(frame.next));
    frame.handler = reinterpret_cast<void*>(&HelperLastHandler);
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(&frame) : "memory");
    for (;;) {
        if (g_quit) break;
        ::InterlockedExchange(&g_helperParked, 1);
        ::WaitForSingleObject(g_hWake, INFINITE);
        if (g_quit) break;
        ReportCrash(g_job);
        ::InterlockedExchange(&g_helperState, kHelperIdle);
        ::SetEvent(g_hDone);
    }
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(frame.next) : "memory");
    return 0;
}

// Waits for the helper's report while it makes progress; true when it
// finished.
bool WaitForReport() {
    const DWORD started = ::GetTickCount();
    DWORD lastMove = started;
    LONG seen = g_progress;
    for (;;) {
        if (::WaitForSingleObject(g_hDone, kPollMs) == WAIT_OBJECT_0) return g_helperState == kHelperIdle;
        const DWORD now = ::GetTickCount();
        const LONG p = g_progress;
        if (p != seen) {
            seen = p;
            lastMove = now;
        } else if (now - lastMove >= kStallMs) {
            return false;
        }
        if (now - started >= kReportCapMs) return false;
    }
}

LONG PreviousAnswer(EXCEPTION_POINTERS* pointers) {
    return g_pfnPrevExceptionFilter ? g_pfnPrevExceptionFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool GetFaultLocation(const void* address, wchar_t* modulePath, DWORD pathCapacity, DWORD* section, DWORD* offset) {
    if (pathCapacity) modulePath[0] = L'\0';
    *section = *offset = 0;
    MEMORY_BASIC_INFORMATION mbi;
    if (!::VirtualQuery(address, &mbi, sizeof mbi)) return false;
    // Only a mapped image has a header to walk: memory of no module (a call
    // through NULL, heap, generated code) is reported as not found.
    if (mbi.State != MEM_COMMIT || mbi.Type != MEM_IMAGE || !mbi.AllocationBase) return false;
    const unsigned char* base = static_cast<const unsigned char*>(mbi.AllocationBase);
    DWORD n = ::GetModuleFileNameW(reinterpret_cast<HMODULE>(const_cast<unsigned char*>(base)), modulePath, pathCapacity);
    if (n == 0 || n >= pathCapacity) {
        if (pathCapacity) modulePath[0] = L'\0';
        return false;
    }
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!SafeRead(base, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !SafeRead(base + dos.e_lfanew, &nt, sizeof nt) || nt.Signature != IMAGE_NT_SIGNATURE) {
        modulePath[0] = L'\0';
        return false;
    }
    const DWORD rva = static_cast<DWORD>(static_cast<const unsigned char*>(address) - base);
    const unsigned char* sections =
        base + dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER sh;
        if (!SafeRead(sections + i * sizeof sh, &sh, sizeof sh)) break;
        DWORD size = sh.SizeOfRawData > sh.Misc.VirtualSize ? sh.SizeOfRawData : sh.Misc.VirtualSize;
        if (rva >= sh.VirtualAddress && rva <= sh.VirtualAddress + size) {
            *section = i + 1u;
            *offset = rva - sh.VirtualAddress;
            return true;
        }
    }
    modulePath[0] = L'\0';
    return false;
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    if (::GetCurrentThreadId() == g_reportThreadId) {
        // The helper itself faulted: that report is lost and no other will be
        // written. The crashed thread stops waiting at once; the helper stays
        // parked here for good (ending a thread in a failing process runs
        // more code than staying does), and the previous filter is not asked
        // about the helper's own fault, which is not the host's.
        HelperFailed();
    }
    if (::InterlockedCompareExchange(&g_helperState, kHelperBusy, kHelperIdle) != kHelperIdle) {
        // Another thread's report is under way (let it finish, within the
        // limit, and add no second one), or the helper is gone.
        const DWORD started = ::GetTickCount();
        while (g_helperState == kHelperBusy && ::GetTickCount() - started < kReportCapMs) ::Sleep(20);
        return PreviousAnswer(pointers);
    }
    g_job.pointers = pointers;
    g_job.threadId = ::GetCurrentThreadId();
    g_job.thread = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &g_job.thread, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
    ::ResetEvent(g_hDone);
    ::SetEvent(g_hWake);
    if (!WaitForReport()) {
        // Stuck or faulted: the helper still owns the shared buffers, so no
        // later crash may start a report beside it.
        ::InterlockedExchange(&g_helperState, kHelperGone);
    } else if (g_job.thread) {
        ::CloseHandle(g_job.thread);
    }
    g_job.thread = nullptr;
    return PreviousAnswer(pointers);
}

namespace {

struct CrashFilterInstaller;
extern CrashFilterInstaller g_installer;

// Installed from a static initialiser at load, removed at unload. The helper
// is made here, not in the filter: a crash with a corrupt heap or a held
// loader lock could not start a thread. Inside the loader's lock the new
// thread only exists; it starts once the load is over, and nothing here waits
// for it.
struct CrashFilterInstaller {
    CrashFilterInstaller() {
        g_hProcess = ::GetCurrentProcess();
        g_hWake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        g_hDone = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (g_hWake && g_hDone) {
            // A fresh stack of its own: the faulting one may be exhausted.
            DWORD id = 0;
            g_hHelper = ::CreateThread(nullptr, kReportStack, ReportThread, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
            if (g_hHelper) {
                g_reportThreadId = id;
                g_helperState = kHelperIdle;
            }
        }
        g_pfnPrevExceptionFilter = ::SetUnhandledExceptionFilter(&CrashFilter);
    }
    ~CrashFilterInstaller() {
        // Give back the previous filter only while ours is the one installed:
        // a filter set after ours belongs to someone else and stays.
        LPTOP_LEVEL_EXCEPTION_FILTER current = ::SetUnhandledExceptionFilter(g_pfnPrevExceptionFilter);
        if (current != &CrashFilter) ::SetUnhandledExceptionFilter(current);
        if (!g_hHelper) return;
        // The library's code is about to go: the helper may not run on in
        // it. It cannot be let end by itself here (a thread's end waits for
        // the loader's lock, which the unload holds).
        g_quit = 1;
        ::InterlockedExchange(&g_helperState, kHelperGone);
        if (g_helperParked) {
            // Parked in a wait that holds nothing: it is ended where it is.
            ::TerminateThread(g_hHelper, 0);
            ::WaitForSingleObject(g_hHelper, 2000);
            ::CloseHandle(g_hHelper);
            ::CloseHandle(g_hWake);
            ::CloseHandle(g_hDone);
        } else {
            // Still in its start-up (an unload right after the load), which
            // waits for the loader's lock: a thread cannot be ended safely
            // there. The library's code is kept in memory for it instead;
            // once started it sees the unload and returns at once.
            HMODULE self = nullptr;
            ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                 reinterpret_cast<LPCWSTR>(&g_installer), &self);
            ::SetEvent(g_hWake);
        }
        g_hHelper = nullptr;
    }
};
CrashFilterInstaller g_installer;

}  // namespace

}  // namespace klog
