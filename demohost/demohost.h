// The demo host: stands in for the host application. It loads each library
// by name, checks its export table, and exercises it on real input.
#pragma once

#include <windows.h>

#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace demo {

// Prints UTF-8 to standard output (the console may be a pipe).
void Print(const std::wstring& text);
void Printf(const wchar_t* fmt, ...);

// A path from the command line, turned into a Windows path ('/x/y' -> 'Z:\x\y').
std::wstring WindowsPath(const std::wstring& arg);

// A 32-bit field of an event record, read at its offset as any host reads it.
inline int RecordInt(const unsigned char* record, size_t offset) {
    int v;
    memcpy(&v, record + offset, sizeof v);
    return v;
}

// Resolves an export by name; NULL when it is missing.
template <typename F>
F Fn(HMODULE lib, const char* name) {
    return reinterpret_cast<F>(::GetProcAddress(lib, name));
}

// An export by name, typed from its declaration in the library's header:
//   auto state = DEMO_EXPORT(lib, tvr_getfilestate);
#define DEMO_EXPORT(lib, fn) ::demo::Fn<decltype(&::fn)>((lib), #fn)

// Exercises of the libraries. Each returns the process exit code.
int CheckExports();                                 // every library: loads, ordinals
int ShowFiles(const std::wstring& path);            // KelmoBrowser: file state and listing
int LogDemo(const std::wstring& folder);            // KelmoBrowserLogger: a log file through the exports
int CrashDemo();                                    // KelmoBrowserLogger: a deliberate crash
int TcpCommDemo(const std::vector<std::wstring>& args);   // KelmoBrowserTcpComm: frames to a server and back
int UdpCommDemo(const std::vector<std::wstring>& args);   // KelmoBrowserUdpComm: datagrams to a peer and back

// A message-only window for a library's events, and a pump until done().
HWND MakeHostWindow(const wchar_t* className, WNDPROC proc);
void PumpMessages(const std::function<bool()>& done, DWORD ms);

}  // namespace demo
