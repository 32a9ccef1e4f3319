// A host program for the log-file tests: it loads KelmoBrowserLogger by name,
// binds every export by name and by ordinal, and runs a script of commands,
// printing one result line per command. The Python checker writes the script
// and then reads the log files byte for byte.
//
// Script: UTF-8, one command per line, fields separated by tabs; a field \N
// is a NULL pointer. Commands on handles (ID is a slot number):
//   init ID name logflag path prefix keepdays level enc scheme utf8 bom
//   debug|info|warn|error|fatal ID text       msg ID level text
//   setflag|setscheme|setutf8|setbom ID n     setlevel ID text
//   getflag|getlevel|getscheme|getutf8|getbom ID     destroy ID
//   repeat ID level text count   (one line of text repeated count times)
//   threads ID nthreads lines [ID2 width tag]
//                                (every thread logs numbered INFO lines; with
//                                ID2 the threads alternate between the two
//                                handles and each line is width characters,
//                                "<tag> t<thread> n<line> x...x end"); 0 when
//                                every thread ended within two minutes
//   starved ID chars             (a line of chars characters logged while the
//                                process has no address space left: the
//                                library's allocation fails inside the export)
//   touch PATH    waitfile PATH  (meet another host process: make a file, wait
//                                up to two minutes for one)
//   nullhandle                   (every export with a NULL handle)
// Commands on a writer driven directly, with the test's clock:
//   clock y m d hh mm ss ms
//   winit ID path prefix keepdays level enc scheme utf8 bom
//   wlog ID level text    wscheme ID n    wend ID    wpath ID
//   wshort ID bytes              (the writer's next write stops after bytes
//                                bytes, as on a full disk)
#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klog.h"
#include "logwriter.h"

namespace {

struct Api {
    klog_InitKelmoLogger_t init;
    klog_Destroy_t destroy;
    klog_Log_t log[5];
    klog_LogMsg_t msg;
    klog_SetShort_t setFlag, setScheme, setUtf8, setBom;
    klog_SetText_t setLevel;
    klog_GetShort_t getFlag, getScheme, getUtf8, getBom;
    klog_GetText_t getLevel;
};

bool g_bad = false;

FARPROC Bind(HMODULE lib, const char* name, unsigned ordinal) {
    FARPROC byName = ::GetProcAddress(lib, name);
    FARPROC byOrdinal = ::GetProcAddress(lib, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
    if (!byName || byName != byOrdinal) {
        printf("export %s is not at ordinal %u\n", name, ordinal);
        g_bad = true;
    }
    return byName;
}

template <typename F>
void BindTo(F& out, HMODULE lib, const char* name, unsigned ordinal) {
    out = reinterpret_cast<F>(Bind(lib, name, ordinal));
}

std::wstring Widen(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string Narrow(const wchar_t* w) {
    if (!w) return "\\N";
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

// A field as the host would pass it: NULL for \N, else the wide text.
struct Text {
    bool isNull;
    std::wstring value;
    const wchar_t* get() const { return isNull ? nullptr : value.c_str(); }
};
Text Field(const std::vector<std::string>& f, size_t i) {
    if (i >= f.size() || f[i] == "\\N") return {true, L""};
    return {false, Widen(f[i])};
}
int Num(const std::vector<std::string>& f, size_t i) { return i < f.size() ? atoi(f[i].c_str()) : 0; }

SYSTEMTIME g_clock{2024, 6, 4, 20, 13, 59, 0, 0};
void WINAPI TestClock(SYSTEMTIME* t) { *t = g_clock; }

struct ThreadJob {
    Api* api;
    KLOG_HANDLE h;
    int thread;
    int lines;
    int width;          // 0: the short numbered line
    std::string tag;
};

// The next write of a writer stops short: this many bytes reach the file and
// the system reports a full disk.
DWORD g_shortBytes = 0;
BOOL WINAPI ShortWrite(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* ov) {
    DWORD n = g_shortBytes < size ? g_shortBytes : size;
    BOOL ok = ::WriteFile(file, data, n, written, ov);
    if (ok && n < size) {
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return ok;
}

// Address space held back by "starved", in static storage (no heap).
void* g_reserved[4096];
int ReserveEverything() {
    int n = 0;
    for (SIZE_T chunk = 64u << 20; chunk >= 64u << 10; chunk /= 2) {
        while (n < 4096) {
            void* p = ::VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS);
            if (!p) break;
            g_reserved[n++] = p;
        }
    }
    return n;
}

DWORD WINAPI LogThread(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    if (job->width > 0) {
        std::wstring tag = Widen(job->tag);
        for (int i = 0; i < job->lines; ++i) {
            wchar_t head[64];
            _snwprintf(head, 63, L"%ls t%02d n%06d ", tag.c_str(), job->thread, i);
            head[63] = L'\0';
            std::wstring text = head;
            text.resize(static_cast<size_t>(job->width) - 4, L'x');
            text += L" end";
            job->api->log[1](job->h, text.c_str());
        }
        return 0;
    }
    wchar_t text[128];
    for (int i = 0; i < job->lines; ++i) {
        _snwprintf(text, 127, L"thread %02d line %06d \x00C5\xD55C\xAE00 end", job->thread, i);
        text[127] = L'\0';
        job->api->log[1](job->h, text);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("usage: loghost SCRIPT\n");
        return 2;
    }
    HMODULE lib = ::LoadLibraryW(L"KelmoBrowserLogger.dll");
    if (!lib) {
        printf("KelmoBrowserLogger.dll did not load (%lu)\n", ::GetLastError());
        return 2;
    }
    Api api{};
    BindTo(api.init, lib, "klog_InitKelmoLogger", 100);
    BindTo(api.destroy, lib, "klog_Destroy", 101);
    BindTo(api.log[0], lib, "klog_LogDebug", 102);
    BindTo(api.log[1], lib, "klog_LogInfo", 103);
    BindTo(api.log[2], lib, "klog_LogWarn", 104);
    BindTo(api.log[3], lib, "klog_LogError", 105);
    BindTo(api.log[4], lib, "klog_LogFatal", 106);
    BindTo(api.msg, lib, "klog_LogMsg", 107);
    BindTo(api.setFlag, lib, "klog_SetLogFlag", 108);
    BindTo(api.setLevel, lib, "klog_SetLogLevel", 109);
    BindTo(api.setScheme, lib, "klog_SetLogFileNameType", 110);
    BindTo(api.getFlag, lib, "klog_GetLogFlag", 111);
    BindTo(api.getLevel, lib, "klog_GetLogLevel", 112);
    BindTo(api.setUtf8, lib, "klog_SetUtf8Flag", 113);
    BindTo(api.setBom, lib, "klog_SetBomWriteFlag", 114);
    BindTo(api.getScheme, lib, "klog_GetLogFileNameType", 115);
    BindTo(api.getUtf8, lib, "klog_GetUtf8Flag", 116);
    BindTo(api.getBom, lib, "klog_GetBomWriteFlag", 117);
    if (g_bad) return 3;

    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        printf("no script %s\n", argv[1]);
        return 2;
    }
    std::map<int, KLOG_HANDLE> handles;
    std::map<int, std::unique_ptr<klog::CLogWriter>> writers;
    static const char* kLevels[] = {"debug", "info", "warn", "error", "fatal"};
    std::string line;
    int c;
    for (;;) {
        line.clear();
        while ((c = fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        const std::string& cmd = f[0];
        KLOG_HANDLE h = f.size() > 1 ? handles[Num(f, 1)] : nullptr;
        long result = 0;
        std::string textResult;
        bool isText = false;
        int level = -1;
        for (int i = 0; i < 5; ++i) if (cmd == kLevels[i]) level = i;
        if (cmd == "init") {
            KLOG_HANDLE nh = api.init(Field(f, 2).get(), nullptr, static_cast<short>(Num(f, 3)), Field(f, 4).get(),
                                      Field(f, 5).get(), static_cast<short>(Num(f, 6)), Field(f, 7).get(),
                                      static_cast<short>(Num(f, 8)), static_cast<short>(Num(f, 9)),
                                      static_cast<short>(Num(f, 10)), static_cast<short>(Num(f, 11)));
            handles[Num(f, 1)] = nh;
            isText = true;
            textResult = nh ? "ok" : "null";
        } else if (level >= 0) {
            result = api.log[level](h, Field(f, 2).get());
        } else if (cmd == "msg") {
            result = api.msg(h, Field(f, 2).get(), Field(f, 3).get());
        } else if (cmd == "setflag") {
            result = api.setFlag(h, static_cast<short>(Num(f, 2)));
        } else if (cmd == "setscheme") {
            result = api.setScheme(h, static_cast<short>(Num(f, 2)));
        } else if (cmd == "setutf8") {
            result = api.setUtf8(h, static_cast<short>(Num(f, 2)));
        } else if (cmd == "setbom") {
            result = api.setBom(h, static_cast<short>(Num(f, 2)));
        } else if (cmd == "setlevel") {
            result = api.setLevel(h, Field(f, 2).get());
        } else if (cmd == "getflag") {
            result = api.getFlag(h);
        } else if (cmd == "getscheme") {
            result = api.getScheme(h);
        } else if (cmd == "getutf8") {
            result = api.getUtf8(h);
        } else if (cmd == "getbom") {
            result = api.getBom(h);
        } else if (cmd == "getlevel") {
            isText = true;
            textResult = Narrow(api.getLevel(h));
        } else if (cmd == "destroy") {
            result = api.destroy(h);
            handles.erase(Num(f, 1));
        } else if (cmd == "repeat") {
            std::wstring unit = Widen(f[3]), text;
            for (int i = 0; i < Num(f, 4); ++i) text += unit;
            result = api.msg(h, Field(f, 2).get(), text.c_str());
        } else if (cmd == "threads") {
            int n = Num(f, 2);
            KLOG_HANDLE h2 = f.size() > 4 ? handles[Num(f, 4)] : h;
            std::vector<ThreadJob> jobs(static_cast<size_t>(n));
            std::vector<HANDLE> threads;
            for (int i = 0; i < n; ++i) {
                jobs[i] = {&api, i % 2 ? h2 : h, i, Num(f, 3), Num(f, 5), f.size() > 6 ? f[6] : std::string()};
                threads.push_back(::CreateThread(nullptr, 0, LogThread, &jobs[i], 0, nullptr));
            }
            // A thread left in the library (a lock never released) shows as
            // -1 after a generous wait; the process then ends with it.
            DWORD deadline = ::GetTickCount() + 120000;
            for (HANDLE t : threads) {
                DWORD now = ::GetTickCount();
                DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
                if (::WaitForSingleObject(t, left) != WAIT_OBJECT_0) result = -1;
                ::CloseHandle(t);
            }
        } else if (cmd == "starved") {
            SIZE_T chars = static_cast<SIZE_T>(Num(f, 2));
            auto* text = static_cast<wchar_t*>(
                ::VirtualAlloc(nullptr, (chars + 1) * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            for (SIZE_T i = 0; i < chars; ++i) text[i] = L'z';
            text[chars] = L'\0';
            int held = ReserveEverything();
            result = api.log[1](h, text);
            for (int i = 0; i < held; ++i) ::VirtualFree(g_reserved[i], 0, MEM_RELEASE);
            ::VirtualFree(text, 0, MEM_RELEASE);
            if (held == 0) result = -100;   // nothing was starved: the case did not happen
        } else if (cmd == "touch") {
            HANDLE t = ::CreateFileW(Widen(f[1]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            result = t != INVALID_HANDLE_VALUE ? 0 : -1;
            ::CloseHandle(t);
        } else if (cmd == "waitfile") {
            result = -1;
            for (int i = 0; i < 2400 && result != 0; ++i) {
                if (::GetFileAttributesW(Widen(f[1]).c_str()) != INVALID_FILE_ATTRIBUTES) result = 0;
                else ::Sleep(50);
            }
        } else if (cmd == "nullhandle") {
            isText = true;
            char buf[256];
            snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d %d %d %d %s %d %d %d %d %d", api.destroy(nullptr),
                     api.log[0](nullptr, L"x"), api.log[1](nullptr, L"x"), api.log[2](nullptr, L"x"),
                     api.log[3](nullptr, L"x"), api.log[4](nullptr, L"x"), api.msg(nullptr, L"INFO", L"x"),
                     api.setFlag(nullptr, 1), api.setLevel(nullptr, L"INFO"), api.setScheme(nullptr, 1),
                     api.getFlag(nullptr), api.getScheme(nullptr), api.getLevel(nullptr) ? "text" : "NULL",
                     api.setUtf8(nullptr, 1), api.setBom(nullptr, 1), api.getUtf8(nullptr), api.getBom(nullptr),
                     api.getScheme(nullptr));
            textResult = buf;
        } else if (cmd == "clock") {
            g_clock = SYSTEMTIME{static_cast<WORD>(Num(f, 1)), static_cast<WORD>(Num(f, 2)), 0,
                                 static_cast<WORD>(Num(f, 3)), static_cast<WORD>(Num(f, 4)),
                                 static_cast<WORD>(Num(f, 5)), static_cast<WORD>(Num(f, 6)),
                                 static_cast<WORD>(Num(f, 7))};
        } else if (cmd == "winit") {
            auto w = std::make_unique<klog::CLogWriter>();
            w->SetClock(&TestClock);
            w->SetupLog(Field(f, 2).get(), Field(f, 3).get(), Field(f, 5).get(), Num(f, 6), Num(f, 4));
            w->m_nFileNameType = Num(f, 7);
            w->m_nUtf8Flag = Num(f, 8);
            w->m_nBomWriteFlag = Num(f, 9);
            writers[Num(f, 1)] = std::move(w);
        } else if (cmd == "wlog") {
            result = writers[Num(f, 1)]->WriteLog(Field(f, 2).get(), Field(f, 3).get());
            writers[Num(f, 1)]->SetFileWriter(nullptr);   // a short write lasts one line
        } else if (cmd == "wscheme") {
            writers[Num(f, 1)]->m_nFileNameType = Num(f, 2);
        } else if (cmd == "wpath") {
            isText = true;
            textResult = Narrow(writers[Num(f, 1)]->CurrentPath());
        } else if (cmd == "wshort") {
            g_shortBytes = static_cast<DWORD>(Num(f, 2));
            writers[Num(f, 1)]->SetFileWriter(&ShortWrite);
        } else if (cmd == "wend") {
            writers.erase(Num(f, 1));
        } else {
            printf("unknown command %s\n", cmd.c_str());
            return 2;
        }
        if (isText) {
            printf("%s\n", textResult.c_str());
        } else {
            printf("%ld\n", result);
        }
    }
    fclose(in);
    fflush(stdout);
    ::FreeLibrary(lib);
    return 0;
}
