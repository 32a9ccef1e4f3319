#include "launch.h"

#include <exdisp.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "classlib/module.h"
#include "core/cmdline.h"
#include "core/downloadurl.h"
#include "fileio.h"
#include "kelmobrowser.h"
#include "registry.h"
#include "returned.h"
#include "textconv.h"

namespace kb {

#define KB_APP_PATHS L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
const BrowserAppPath BrowserAppPaths[kBrowserCount] = {
    {L"IEXPLORE.EXE", L"HKEY_LOCAL_MACHINE\\" KB_APP_PATHS L"IEXPLORE.EXE\\",
     L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE\\"},
    {L"chrome.exe", L"HKEY_LOCAL_MACHINE\\" KB_APP_PATHS L"chrome.exe\\", L"HKEY_CURRENT_USER\\" KB_APP_PATHS L"chrome.exe\\"},
    {L"firefox.exe", L"HKEY_LOCAL_MACHINE\\" KB_APP_PATHS L"firefox.exe\\",
     L"HKEY_CURRENT_USER\\" KB_APP_PATHS L"firefox.exe\\"},
    {L"opera.exe", L"HKEY_LOCAL_MACHINE\\" KB_APP_PATHS L"opera.exe\\", L"HKEY_CURRENT_USER\\" KB_APP_PATHS L"opera.exe\\"},
    {L"Safari.exe", L"HKEY_LOCAL_MACHINE\\" KB_APP_PATHS L"Safari.exe\\", L"HKEY_CURRENT_USER\\" KB_APP_PATHS L"Safari.exe\\"},
    {L"msedge.exe", L"HKEY_LOCAL_MACHINE\\" KB_APP_PATHS L"msedge.exe\\", L"HKEY_CURRENT_USER\\" KB_APP_PATHS L"msedge.exe\\"},
    {L"whale.exe", L"HKEY_LOCAL_MACHINE\\" KB_APP_PATHS L"whale.exe\\", L"HKEY_CURRENT_USER\\" KB_APP_PATHS L"whale.exe\\"},
};
#undef KB_APP_PATHS

// Ends with a line break because Open appends the caller's extra headers directly to it.
const wchar_t kPostHeaders[] =
    L"Content-Type: application/x-www-form-urlencoded\nAccept-Language: ko\nAccept-Encoding: gzip, deflate\n";

namespace {

// The standard Internet Explorer automation object.
class ExplorerWindow : public BrowserWindow {
public:
    // Takes over the caller's reference without adding one; the destructor releases it.
    explicit ExplorerWindow(IWebBrowser2* browser) : m_browser(browser) {}
    ~ExplorerWindow() override { m_browser->Release(); }
    HRESULT PutVisible(bool visible) override { return m_browser->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE); }
    // Null when the browser gives no handle or the window no longer exists; Open then skips
    // bringing it to the front.
    HWND Window() override {
        SHANDLE_PTR h = 0;
        if (FAILED(m_browser->get_HWND(&h))) return nullptr;
        HWND wnd = reinterpret_cast<HWND>(h);
        return ::IsWindow(wnd) ? wnd : nullptr;
    }
    HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* target, VARIANT* post, VARIANT* headers) override {
        return m_browser->Navigate2(url, flags, target, post, headers);
    }

private:
    IWebBrowser2* m_browser;
};

// COM must already be initialised on this thread, which OpenInExplorer sees to.
std::unique_ptr<BrowserWindow> NewExplorerWindow() {
    IWebBrowser2* browser = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_InternetExplorer, nullptr, CLSCTX_LOCAL_SERVER, IID_IWebBrowser2,
                                    reinterpret_cast<void**>(&browser));
    if (FAILED(hr) || !browser) return nullptr;
    return std::unique_ptr<BrowserWindow>(new ExplorerWindow(browser));
}

// While this is null, Open creates a real Explorer window.
BrowserWindowFactory g_browserFactory = nullptr;

bool SameNoCase(const std::wstring& a, const wchar_t* b) { return ::lstrcmpiW(a.c_str(), b) == 0; }

// Waits for the process to end while serving the thread's messages; a quit
// request met on the way is handed back to the caller.
void WaitServingMessages(HANDLE process, bool& quit, WPARAM& quitCode) {
    for (;;) {
        // MWMO_INPUTAVAILABLE makes the wait return for messages already seen but still queued;
        // without it the thread could sleep on them.
        DWORD w = ::MsgWaitForMultipleObjectsEx(1, &process, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The quit is only noted, and the wait goes on until the process ends. Posting it
            // again here would make this loop fetch it over and over.
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Tested after the queue is drained, so messages that arrived together with the process's
        // end are still served. With one handle, a wake-up for messages gives WAIT_OBJECT_0 + 1
        // and loops again.
        if (w == WAIT_OBJECT_0 || w == WAIT_FAILED) return;
    }
}

}  // namespace

// Hands back the previous factory so that the caller can restore it; null selects the real browser
// again.
BrowserWindowFactory SetBrowserWindowFactory(BrowserWindowFactory factory) {
    BrowserWindowFactory old = g_browserFactory;
    g_browserFactory = factory;
    return old;
}

const BrowserAppPath* BrowserAppPathAt(int browserIndex) {
    if (browserIndex < 0 || browserIndex >= kBrowserCount) return nullptr;
    return &BrowserAppPaths[browserIndex];
}

std::wstring BrowserProgramPath(int browserIndex) {
    const BrowserAppPath* entry = BrowserAppPathAt(browserIndex);
    if (!entry) return std::wstring();
    std::wstring path = ReadRegistryPathValue(entry->firstKey);
    if (path.empty()) path = ReadRegistryPathValue(entry->secondKey);
    return StripSurroundingQuotes(path);
}

// Mode 0 returns at once, mode 1 waits until the program is ready for input, and any other value
// also waits for its end. The result is the process id, or the exit code in mode 3, where an exit
// code of 0 reads the same as a failed start.
int RunProcess(bool show, int waitMode, const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = program + L" " + arguments;
    // CreateProcessW may write into the command line, so it needs a writable, terminated copy.
    std::vector<wchar_t> buf(line.begin(), line.end());
    buf.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show ? SW_SHOW : SW_HIDE);
    PROCESS_INFORMATION pi{};
    // With no application name given, the system takes the program from the start of the line, so
    // callers must quote a path that contains blanks.
    if (!::CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::printf("CreateProcess failed (%d).\n", static_cast<int>(::GetLastError()));
        std::fflush(stdout);
        return 0;
    }
    int result = static_cast<int>(::GetProcessId(pi.hProcess));
    if (waitMode != 0) {
        ::WaitForInputIdle(pi.hProcess, INFINITE);
        if (waitMode != 1) {
            bool quit = false;
            WPARAM quitCode = 0;
            WaitServingMessages(pi.hProcess, quit, quitCode);
            if (waitMode == 3) {
                DWORD code = 0;
                ::GetExitCodeProcess(pi.hProcess, &code);
                result = static_cast<int>(code);
            }
            // The host asked to quit while we waited: the request is its own.
            if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
        }
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return result;
}

// S_FALSE means COM was already initialised on this thread, yet it still needs its own
// CoUninitialize. A failed call, such as one for a different threading model, must not be
// balanced.
CQuelmIERuncher::CQuelmIERuncher(HRESULT coInitialize) : m_uninitialize(coInitialize == S_OK || coInitialize == S_FALSE) {}

CQuelmIERuncher::~CQuelmIERuncher() {
    if (m_uninitialize) ::CoUninitialize();
}

// Returns 1 when the navigation was accepted, otherwise 0. The error text is shown only for a
// failed navigation, not when no browser could be created.
int CQuelmIERuncher::Open(std::wstring url, std::wstring postData, const std::wstring& extraHeaders, bool urlEncode,
                          std::wstring errorText) {
    std::unique_ptr<BrowserWindow> browser = g_browserFactory ? g_browserFactory() : NewExplorerWindow();
    if (!browser) return 0;
    if (urlEncode) {
        url = UrlEncode(url, 1);
        postData = UrlEncode(postData, 1);
    }
    VARIANT vUrl, vHeaders, vPost, vFlags, vTarget;
    // Variants that are not filled below stay VT_EMPTY, which Navigate2 takes as not given and
    // VariantClear accepts.
    for (VARIANT* v : {&vUrl, &vHeaders, &vPost, &vFlags, &vTarget}) ::VariantInit(v);
    vUrl.vt = VT_BSTR;
    vUrl.bstrVal = ::SysAllocString(url.c_str());
    // Without post data the headers stay empty too, so extraHeaders plays no part.
    if (!postData.empty()) {
        std::wstring headers = std::wstring(kPostHeaders) + extraHeaders;
        vHeaders.vt = VT_BSTR;
        vHeaders.bstrVal = ::SysAllocString(headers.c_str());
        std::string body = WideToAnsiString(postData);
        // The body is sent as bytes without a terminating zero: "a=1" makes an array of 3
        // elements.
        SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(body.size()));
        if (array) {
            void* data = nullptr;
            if (SUCCEEDED(::SafeArrayAccessData(array, &data))) {
                if (!body.empty()) std::memcpy(data, body.data(), body.size());
                ::SafeArrayUnaccessData(array);
            }
            // From here the variant owns the array, and the VariantClear below frees it.
            vPost.vt = VT_ARRAY | VT_UI1;
            vPost.parray = array;
        }
    }
    browser->PutVisible(true);
    if (HWND wnd = browser->Window()) {
        DWORD me = ::GetCurrentThreadId();
        DWORD front = ::GetWindowThreadProcessId(::GetForegroundWindow(), nullptr);
        // Windows limits which threads may change the foreground window, so this one briefly
        // shares input with the thread that holds it. That is skipped when there is no such thread
        // or it is this one.
        bool attached = front && front != me && ::AttachThreadInput(me, front, TRUE);
        ::SetForegroundWindow(wnd);
        ::BringWindowToTop(wnd);
        ::SetFocus(wnd);
        if (attached) ::AttachThreadInput(me, front, FALSE);
    }
    HRESULT hr = browser->Navigate2(&vUrl, &vFlags, &vTarget, &vPost, &vHeaders);
    browser.reset();
    for (VARIANT* v : {&vUrl, &vHeaders, &vPost, &vFlags, &vTarget}) ::VariantClear(v);
    if (SUCCEEDED(hr)) return 1;
    // Trailing white space is cut: for "Failed \r\n" end is 5 and 6 characters stay. A text of
    // blanks alone becomes empty and shows no box.
    size_t end = errorText.find_last_not_of(L" \t\r\n\v\f");
    errorText.erase(end == std::wstring::npos ? 0 : end + 1);
    if (!errorText.empty()) classlib::ShowMessageBox(::GetActiveWindow(), errorText.c_str(), L"KelmoBrowser", MB_ICONERROR);
    return 0;
}

namespace {

// Building a std::wstring from a null pointer is undefined, so null becomes an empty text.
std::wstring TextOf(const wchar_t* text) { return text ? text : L""; }

}  // namespace

void OpenInExplorer(const wchar_t* url, const wchar_t* postData, const wchar_t* extraHeaders, bool urlEncode,
                    const wchar_t* errorText) {
    HRESULT hr = ::CoInitialize(nullptr);
    // Lives until Open has released the browser, so COM is still initialised at that point.
    CQuelmIERuncher runner(hr);
    runner.Open(TextOf(url), TextOf(postData), TextOf(extraHeaders), urlEncode, TextOf(errorText));
}

void OpenUrl(const wchar_t* url, bool urlEncode, int browserIndex) {
    std::wstring program = BrowserProgramPath(browserIndex);
    if (SameNoCase(program, L"InternetExplorer")) {
        OpenInExplorer(url, L"", L"", urlEncode, L"");
        return;
    }
    std::wstring text = EncodeUrlQuotes(urlEncode ? UrlEncode(url, 1) : std::wstring(url));
    // A browser would take it as a switch, the shell as a path.
    if (text.empty() || LooksLikeSwitch(text)) return;
    if (program.empty()) {
        // The shell opens anything: a path or a file: URL would start a
        // program. This opens web pages, and nothing else.
        if (!IsWebUrl(text)) return;
        ::ShellExecuteW(nullptr, L"open", text.c_str(), L"", L"", SW_SHOW);
    } else {
        RunProcess(true, 0, QuoteArgument(program), QuoteArgument(text));
    }
}

int StartDocument(const wchar_t* path, bool show) {
    // Associations are looked up by the extension (a full-path query
    // fails on some systems); programs answer "%1" or nothing.
    wchar_t program[260] = {};
    DWORD chars = 260;
    HRESULT hr = ::AssocQueryStringW(0, ASSOCSTR_EXECUTABLE, ::PathFindExtensionW(path), L"Open", program, &chars);
    if (SUCCEEDED(hr) && std::wcscmp(program, L"%1") != 0) {
        SHELLEXECUTEINFOW sei{};
        sei.cbSize = sizeof sei;
        sei.fMask = SEE_MASK_NOCLOSEPROCESS;
        sei.lpVerb = L"open";
        sei.lpFile = path;
        sei.nShow = show ? SW_SHOW : SW_HIDE;
        if (!::ShellExecuteExW(&sei)) return 0;
        int pid = 0;
        if (sei.hProcess) {
            pid = static_cast<int>(::GetProcessId(sei.hProcess));
            ::CloseHandle(sei.hProcess);
        }
        return pid;
    }
    // A file's path is quoted whatever it holds: unquoted, a blank would cut
    // it (a program named by its first part would run instead) and a batch
    // file's name holding & or | would give the command interpreter a second
    // command. Any other text is the host's command line.
    std::wstring line = path;
    if (IsFile(line.c_str())) line = QuoteArgument(line);
    return RunProcess(show, 0, line, L"");
}

}  // namespace kb

using namespace kb;

KB_API void tvr_gotourl(const wchar_t* url, bool urlEncode, int browserIndex) {
    // The export has no result; the zeros only give the lambda a return value.
    Guarded(0, [&] {
        if (!url || !*url) return 0;
        OpenUrl(url, urlEncode, browserIndex);
        return 0;
    });
}

KB_API void tvr_gotourlex(const wchar_t* url, const wchar_t* postData, const wchar_t* extraHeaders, bool urlEncode) {
    Guarded(0, [&] {
        if (!url || !*url) return 0;
        OpenInExplorer(url, postData, extraHeaders, urlEncode, L"");
        return 0;
    });
}

// Differs from tvr_gotourlex only in passing on an error text for a failed navigation.
KB_API void tvr_gotourlpost(const wchar_t* url, const wchar_t* postData, const wchar_t* extraHeaders, bool urlEncode,
                            const wchar_t* unused, const wchar_t* errorText) {
    (void)unused;
    Guarded(0, [&] {
        if (!url || !*url) return 0;
        OpenInExplorer(url, postData, extraHeaders, urlEncode, errorText);
        return 0;
    });
}

KB_API int tvr_winexec(const wchar_t* path, bool show) {
    return Guarded(0, [&] {
        if (!path || !*path) return 0;
        return StartDocument(path, show);
    });
}

// The command line is passed on as it stands, without looking up associations or adding quotes as
// tvr_winexec does.
KB_API int tvr_winexecex(const wchar_t* commandLine, bool show, int waitMode) {
    return Guarded(0, [&] {
        if (!commandLine || !*commandLine) return 0;
        return RunProcess(show, waitMode, commandLine, L"");
    });
}
