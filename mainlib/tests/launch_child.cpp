// The program the launch tests start: as a console program (launch_child.exe)
// or a window program with a GetMessage loop (launch_child_gui.exe; a
// program that polls its queue never counts as input-idle under Wine).
// Each start appends one line to the file KB_LAUNCH_RECORD names:
//   pid TAB module path TAB argument 1 TAB argument 2 ... LF   (UTF-8)
// Arguments: "exit N" ends with code N; "gui N MS" shows a window and ends
// with code N after MS milliseconds; anything else (a stand-in browser or
// document handler) records and ends with 0.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

void Record(int argc, wchar_t** argv) {
    wchar_t file[1024] = {};
    if (!::GetEnvironmentVariableW(L"KB_LAUNCH_RECORD", file, 1024)) return;
    wchar_t module[1024] = {};
    ::GetModuleFileNameW(nullptr, module, 1024);
    std::string line = std::to_string(::GetCurrentProcessId()) + "\t" + Utf8(module);
    for (int i = 1; i < argc; ++i) line += "\t" + Utf8(argv[i]);
    line += "\n";
    HANDLE h = ::CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(h);
}

int RunWindow(int code, int ms) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KbLaunchChild";
    ::RegisterClassW(&wc);
    HWND wnd = ::CreateWindowW(L"KbLaunchChild", L"launch child", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                               wc.hInstance, nullptr);
    ::SetTimer(wnd, 1, static_cast<UINT>(ms), nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER) break;
        ::DispatchMessageW(&msg);
    }
    ::DestroyWindow(wnd);
    return code;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    Record(argc, argv);
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
    if (mode == L"gui" && argc > 3) return RunWindow(_wtoi(argv[2]), _wtoi(argv[3]));
    return 0;
}
