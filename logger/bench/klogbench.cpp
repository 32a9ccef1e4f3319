// Throughput of the klog_ exports beside spdlog in the same run: lines per
// second from 1, 4 and 8 threads, every line flushed to its file (spdlog with
// flush_on(trace), the setup that promises the same), and the cost of a call
// below the level threshold.
//   klogbench FOLDER [LINES]
#include <windows.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string>
#include <vector>

#include "klog.h"

namespace {

// The same text in both character types, one for klog and one for spdlog. Change them together:
// the loggers must do equal work, and the character count that main prints is taken from the wide
// one.
const wchar_t kWideText[] =
    L"HttpSession> (127.0.0.1:50123) request complete, 1532 bytes of body handed to the host window";
const char kText[] = "HttpSession> (127.0.0.1:50123) request complete, 1532 bytes of body handed to the host window";

struct Api {
    klog_InitKelmoLogger_t init;
    klog_Destroy_t destroy;
    klog_Log_t info;
    klog_Log_t debug;
};
Api g_api;

// Seconds from the performance counter, useful only as a difference between two calls. The
// counter's frequency is fixed while the system runs, so it is read once, on the first call.
double Now() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

// One run's work, shared read-only by its threads. lines is the count per thread, not the run's
// total; the target that the run doesn't use is null.
struct Job {
    int lines;
    void* handle;
    spdlog::logger* logger;
};

DWORD WINAPI KlogThread(void* p) {
    auto* job = static_cast<Job*>(p);
    for (int i = 0; i < job->lines; ++i) g_api.info(job->handle, kWideText);
    return 0;
}

DWORD WINAPI SpdlogThread(void* p) {
    auto* job = static_cast<Job*>(p);
    for (int i = 0; i < job->lines; ++i) job->logger->info(kText);
    return 0;
}

// The threads get the address of this function's own copy of job, which stays valid because the
// function waits for them all before it returns. The time covers creating the threads as well as
// their logging, but not closing the handles.
double RunThreads(LPTHREAD_START_ROUTINE fn, int threads, Job job) {
    std::vector<HANDLE> hs;
    double start = Now();
    for (int i = 0; i < threads; ++i) hs.push_back(::CreateThread(nullptr, 0, fn, &job, 0, nullptr));
    ::WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), TRUE, INFINITE);
    double secs = Now() - start;
    for (HANDLE h : hs) ::CloseHandle(h);
    return secs;
}

// The middle of three values by comparisons alone, leaving the array unsorted. For 3, 1, 2: a > b
// holds, b > c does not, a > c does, so the answer is c, which is 2.
double Median(double v[3]) {
    double a = v[0], b = v[1], c = v[2];
    return a > b ? (b > c ? b : (a > c ? c : a)) : (a > c ? a : (b > c ? c : b));
}

// Lines per second for one klog run, or 0 when the logger cannot be made, which Median then treats
// as a very slow round. The rate uses total, while the threads write total / threads lines each,
// so total should divide evenly by the thread count: 200000 over 8 threads gives 25000 each.
double Klog(const std::wstring& folder, int threads, int total, short utf8, int round) {
    std::wstring dir = folder + L"\\klog_" + std::to_wstring(round) + L"_" + std::to_wstring(utf8);
    void* h = g_api.init(L"bench", nullptr, 1, dir.c_str(), L"bench", 30, L"DEBUG", 0, 3, utf8, 1);
    if (!h) return 0;
    // Logged before RunThreads starts its clock, which keeps the cost of the first line out of the
    // rate.
    g_api.info(h, L"first line opens the file");
    double secs = RunThreads(KlogThread, threads, Job{total / threads, h, nullptr});
    g_api.destroy(h);
    return total / secs;
}

double Spdlog(const std::wstring& folder, int threads, int total, int round) {
    // One UTF-16 unit takes at most three bytes in UTF-8, and main limits the folder to MAX_PATH
    // units, so the converted path fits.
    char path[MAX_PATH * 3];
    ::WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, path, sizeof path, nullptr, nullptr);
    std::string file = std::string(path) + "\\spdlog_" + std::to_string(round) + ".log";
    // spdlog registers the logger by name and throws on a duplicate, so the round number is part
    // of the name. The last argument truncates a file left by an earlier run.
    auto logger = spdlog::basic_logger_mt("bench" + std::to_string(round), file, true);
    logger->set_pattern("%Y/%m/%d=%H:%M:%S.%e [%-5l] %v");
    logger->flush_on(spdlog::level::trace);
    logger->info("first line opens the file");
    double secs = RunThreads(SpdlogThread, threads, Job{total / threads, nullptr, logger.get()});
    spdlog::drop(logger->name());
    return total / secs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("usage: klogbench FOLDER [LINES]\n");
        return 2;
    }
    std::wstring folder;
    {
        wchar_t buf[MAX_PATH];
        ::MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, buf, MAX_PATH);
        folder = buf;
    }
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const int total = argc > 2 ? atoi(argv[2]) : 200000;
    HMODULE lib = ::LoadLibraryW(L"KelmoBrowserLogger.dll");
    if (!lib) {
        printf("KelmoBrowserLogger.dll did not load\n");
        return 2;
    }
    g_api.init = reinterpret_cast<klog_InitKelmoLogger_t>(::GetProcAddress(lib, "klog_InitKelmoLogger"));
    g_api.destroy = reinterpret_cast<klog_Destroy_t>(::GetProcAddress(lib, "klog_Destroy"));
    g_api.info = reinterpret_cast<klog_Log_t>(::GetProcAddress(lib, "klog_LogInfo"));
    g_api.debug = reinterpret_cast<klog_Log_t>(::GetProcAddress(lib, "klog_LogDebug"));

    printf("lines per second, %d lines of %u characters per run, every line flushed\n", total,
           static_cast<unsigned>(wcslen(kWideText)));
    printf("%-8s %14s %14s %14s %12s %12s\n", "threads", "klog UTF-16", "klog UTF-8", "spdlog", "ratio16", "ratio8");
    int round = 0;
    // round runs on across the thread counts, 0 to 2 for one thread, 3 to 5 for four and 6 to 8
    // for eight, so no run shares a log folder or file with another.
    for (int threads : {1, 4, 8}) {
        // Three interleaved rounds, the median of each: the file system's
        // caches and the machine's other work favour no writer.
        double r16[3], r8[3], rsp[3];
        for (int i = 0; i < 3; ++i, ++round) {
            r16[i] = Klog(folder, threads, total, 0, round);
            r8[i] = Klog(folder, threads, total, 1, round);
            rsp[i] = Spdlog(folder, threads, total, round);
        }
        double k16 = Median(r16), k8 = Median(r8), sp = Median(rsp);
        // A ratio above 1 means klog was faster: 300000 against 200000 lines per second prints
        // 1.50.
        printf("%-8d %14.0f %14.0f %14.0f %12.2f %12.2f\n", threads, k16, k8, sp, k16 / sp, k8 / sp);
    }

    // Below the threshold: no lock, no clock, no file.
    const int calls = 20000000;
    std::wstring dir = folder + L"\\klog_filtered";
    void* h = g_api.init(L"bench", nullptr, 1, dir.c_str(), L"bench", 30, L"ERROR", 0, 3, 0, 1);
    double start = Now();
    for (int i = 0; i < calls; ++i) g_api.debug(h, kWideText);
    // Seconds to nanoseconds per call: 0.1 s over 20 million calls is 5 ns. The loop's own
    // overhead is included, as it is for spdlog below.
    double klogNs = (Now() - start) * 1e9 / calls;
    g_api.destroy(h);
    char path[MAX_PATH * 3];
    ::WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, path, sizeof path, nullptr, nullptr);
    auto logger = spdlog::basic_logger_mt("filtered", std::string(path) + "\\spdlog_filtered.log", true);
    logger->set_level(spdlog::level::err);
    start = Now();
    for (int i = 0; i < calls; ++i) logger->debug(kText);
    double spNs = (Now() - start) * 1e9 / calls;
    printf("call below the level: klog %.1f ns, spdlog %.1f ns\n", klogNs, spNs);
    ::FreeLibrary(lib);
    return 0;
}
