// The spreadsheet read benchmark's host: loads the library by name and
// calls tvr_readexcel by name as a host does, on one worksheet of ROWS x
// FIELDS text cells, and reports the time of the call, the returned text's
// size and the process's peak private and working-set bytes above what it
// held before the call. With "reference CHARS" it is the minimal program of
// ours doing the same kind of work without the library: it builds a UTF-8
// text of CHARS bytes in lines like the document's, converts it once into
// a block of UTF-16 and reports the same figures.
//   bench_excel read BOOK FIELDS
//   bench_excel reference CHARS
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

struct Memory {
    size_t privateBytes, workingSet, peakPrivate, peakWorkingSet;
};

Memory Now() {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &pmc, sizeof pmc);
    return {pmc.PagefileUsage, pmc.WorkingSetSize, pmc.PeakPagefileUsage, pmc.PeakWorkingSetSize};
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

void Report(const char* what, double seconds, size_t chars, const Memory& before, const Memory& after) {
    std::printf("%s seconds %.3f utf16_bytes %zu peak_private %zu peak_working_set %zu\n", what, seconds,
                chars * 2, after.peakPrivate - before.privateBytes, after.peakWorkingSet - before.workingSet);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 && !std::wcscmp(argv[1], L"read")) {
        HMODULE lib = ::LoadLibraryW(L"KelmoBrowser.dll");
        if (!lib) return 2;
        using Read = wchar_t* (*)(int, int, int, int, int, const wchar_t*, int, int, const wchar_t*, int,
                                  const wchar_t*, HWND);
        using Free = void (*)(void*);
        auto read = reinterpret_cast<Read>(::GetProcAddress(lib, "tvr_readexcel"));
        auto release = reinterpret_cast<Free>(::GetProcAddress(lib, "freememory"));
        if (!read || !release) return 3;
        int fields = ::_wtoi(argv[3]);
        Memory before = Now();
        LARGE_INTEGER t0, t1;
        ::QueryPerformanceCounter(&t0);
        wchar_t* doc = read(0, 0, 0, 0, 1, L"", 0, fields, argv[2], 0, nullptr, nullptr);
        ::QueryPerformanceCounter(&t1);
        Memory after = Now();
        if (!doc) {
            std::printf("NULL\n");
            return 4;
        }
        size_t chars = std::wcslen(doc);
        bool whole = std::wcsstr(doc, L"\"result\" : \"1\"") != nullptr && std::wcsstr(doc, L"\"datasets\"") != nullptr;
        Report(whole ? "read" : "read-failed", Seconds(t0, t1), chars, before, after);
        release(doc);
        return whole ? 0 : 5;
    }
    if (argc >= 3 && !std::wcscmp(argv[1], L"reference")) {
        size_t target = static_cast<size_t>(::_wtoi64(argv[2]));
        Memory before = Now();
        LARGE_INTEGER t0, t1;
        ::QueryPerformanceCounter(&t0);
        std::string text;
        text.reserve(target);
        for (size_t i = 0; text.size() < target; ++i) text += "               \"r" + std::to_string(i) + "\",\n";
        int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        auto* block = static_cast<wchar_t*>(std::calloc(static_cast<size_t>(units) + 1, sizeof(wchar_t)));
        if (!block) return 4;
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), block, units);
        std::string().swap(text);
        ::QueryPerformanceCounter(&t1);
        Memory after = Now();
        Report("reference", Seconds(t0, t1), static_cast<size_t>(units), before, after);
        std::free(block);
        return 0;
    }
    return 1;
}
