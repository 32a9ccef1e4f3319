/*
 * Turns the first command-line argument into one of the demo exercises and supplies the output and
 * path helpers they share. Text output goes through Print, which Printf calls after formatting, so
 * it leaves as UTF-8 and is flushed each time. An argument that matches no command is taken as a
 * path: the export check runs first, then the listing of that path. The exercise's return value
 * becomes the exit code.
 */
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "demohost.h"
#include "export_table.h"

namespace demo {

void Print(const std::wstring& text) {
    // The explicit length leaves out a terminator, so no NUL byte reaches the output. Empty text
    // gives 0, and then nothing is written.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &s[0], n, nullptr, nullptr);
    fwrite(s.data(), 1, s.size(), stdout);
    fflush(stdout);
}

void Printf(const wchar_t* fmt, ...) {
    wchar_t buf[4096];
    va_list args;
    va_start(args, fmt);
    int n = _vsnwprintf(buf, 4095, fmt, args);   // Windows conventions: %s is wide
    va_end(args);
    buf[4095] = L'\0';
    // A negative count means the text did not fit. The part that did is printed, up to 4095 units,
    // with its length taken from the terminator set above.
    if (n < 0) n = static_cast<int>(wcslen(buf));
    Print(std::wstring(buf, static_cast<size_t>(n)));
}

std::wstring WindowsPath(const std::wstring& arg) {
    if (arg.empty() || arg[0] != L'/') return arg;
    // Wine maps the Unix root to drive Z: by default, so /home/a becomes Z:\home\a. Arguments
    // without a leading slash, such as "logs", are returned unchanged.
    std::wstring w = L"Z:" + arg;
    for (auto& c : w) if (c == L'/') c = L'\\';
    return w;
}

// Compares each library with the fixed table and returns 1 only for mismatches. A library that
// does not load is reported and skipped without counting as bad.
int CheckExports() {
    int bad = 0;
    for (const auto& lib : kbtest::FixedExportTable()) {
        std::wstring file = std::wstring(lib.dll) + L".dll";
        HMODULE h = ::LoadLibraryW(file.c_str());
        if (!h) {
            Printf(L"%-22s not built (load error %lu)\n", file.c_str(), ::GetLastError());
            continue;
        }
        int present = 0;
        for (const auto& e : lib.exports) {
            FARPROC byName = ::GetProcAddress(h, e.name);
            // GetProcAddress takes an ordinal in place of the name pointer when the value fits the
            // low 16 bits, hence the cast through ULONG_PTR.
            FARPROC byOrd = ::GetProcAddress(h, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(e.ordinal)));
            // Equal addresses count as present. An export found neither way is just missing from
            // the count, as not built. One found a single way, or at two addresses, is a mismatch.
            if (byName && byName == byOrd) {
                ++present;
            } else if (byName || byOrd) {
                Printf(L"%-22s %hs: by name %p, by ordinal %u %p\n", file.c_str(), e.name, byName, e.ordinal, byOrd);
                ++bad;
            }
        }
        Printf(L"%-22s loaded: %d of %u exports built, %s\n", file.c_str(), present,
               static_cast<unsigned>(lib.exports.size()), bad ? L"MISMATCHES" : L"all at their ordinals");
        ::FreeLibrary(h);
    }
    return bad ? 1 : 0;
}

}  // namespace demo

namespace demo {
int HttpSvrDemo(const std::vector<std::wstring>& args);   // KelmoBrowserHttpSvr: an answering host
}

int wmain(int argc, wchar_t** argv) {
    // The program name is dropped, so args[0] is the command and the exercises read their own
    // arguments from args[1] on.
    std::vector<std::wstring> args(argv + 1, argv + argc);
    std::wstring cmd = args.empty() ? L"" : args[0];
    if (cmd == L"check") return demo::CheckExports();
    if (cmd == L"httpsvr") return demo::HttpSvrDemo(args);
    if (cmd == L"tcpcomm") return demo::TcpCommDemo(args);
    if (cmd == L"udpcomm") return demo::UdpCommDemo(args);
    if (cmd == L"log") return demo::LogDemo(args.size() > 1 ? demo::WindowsPath(args[1]) : L"logs");
    if (cmd == L"crash") return demo::CrashDemo();
    if (cmd == L"files") return demo::ShowFiles(args.size() > 1 ? demo::WindowsPath(args[1]) : L".");
    if (cmd == L"-h" || cmd == L"--help" || cmd == L"/?") {
        demo::Print(L"usage: demohost [PATH]          check every library, then show PATH\n"
                    L"       demohost check           check the export tables\n"
                    L"       demohost files PATH      file state and listing of PATH\n"
                    L"       demohost httpsvr [PORT]  answer HTTP requests on 127.0.0.1 (echo), events as JSON lines\n"
                    L"       demohost log [FOLDER]    write a log file through KelmoBrowserLogger\n"
                    L"       demohost crash           fault on purpose (crash files beside the exe)\n"
                    L"       demohost tcpcomm HOST PORT WIDTH INCLUDE TEXT...  frames to a server and back\n"
                    L"       demohost udpcomm HOST PORT TEXT...                datagrams to a peer and back\n");
        return 0;
    }
    // Default: the whole tour on the given path (or the current folder).
    int rc = demo::CheckExports();
    demo::Print(L"\n");
    // A folder that shares its name with a command is reached through files, for example: files
    // log.
    int rc2 = demo::ShowFiles(cmd.empty() ? L"." : demo::WindowsPath(cmd));
    // The export check takes precedence: 1 and 3 give 1, while 0 and 3 give 3.
    return rc ? rc : rc2;
}
