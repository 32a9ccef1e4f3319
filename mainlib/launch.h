// Opening web pages and starting programs: browsers by index (their program
// paths under the App Paths keys), a new Internet Explorer window through
// its automation object (optionally posting form data), documents through
// their associated program, and command lines with four wait modes. All of
// it runs on the calling thread, normally the host's UI thread; the waiting
// modes serve that thread's messages until the program ends.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <string>

namespace kb {

// Where each browser's program path is found: the default value of an App
// Paths key, the second key read only when the first gives nothing.
struct BrowserAppPath {
    const wchar_t* program;
    const wchar_t* firstKey;
    const wchar_t* secondKey;
};
const int kBrowserCount = 7;
extern const BrowserAppPath BrowserAppPaths[kBrowserCount];

// The table's entry for a browser index; NULL for an index outside
// 0..kBrowserCount-1, so that nothing past the table is ever read.
const BrowserAppPath* BrowserAppPathAt(int browserIndex);

// The program path for a browser index (0..6), without surrounding quotes;
// empty for any other index or when neither key names one.
std::wstring BrowserProgramPath(int browserIndex);

// Starts program + " " + arguments as one command line with SW_SHOW or
// SW_HIDE. waitMode 0: the process id at once; 1: after the program became
// input-idle; 3: its exit code after it ended; any other value: the process
// id after it ended. While waiting for the end the calling thread's messages
// are served; a WM_QUIT met meanwhile is posted again once the wait is over.
// 0 when nothing could be started.
int RunProcess(bool show, int waitMode, const std::wstring& program, const std::wstring& arguments);

// Opens the URL (URL-encoded first when asked) in the browser of the index:
// Internet Explorer through its automation object when that is the path the
// index names, the named program with the URL as its one argument, or the
// system's handler when no program is named. Double quotes in the URL are
// written as %22 before it goes on any command line. A URL that a browser
// would take as a switch is not opened, and the system's handler is given
// only http and https URLs (it would start a program for anything else).
void OpenUrl(const wchar_t* url, bool urlEncode, int browserIndex);

// Opens the URL in a new Internet Explorer window on a COM apartment of the
// calling thread (see CQuelmIERuncher::Open); NULL texts count as empty.
void OpenInExplorer(const wchar_t* url, const wchar_t* postData, const wchar_t* extraHeaders, bool urlEncode,
                    const wchar_t* errorText);

// Starts a document with its associated program, or a program path (quoted
// whenever it names an existing file, so that the command line is that one
// file whatever characters its name holds; any other text is a command line
// as it stands); the process id, 0 when nothing was started.
int StartDocument(const wchar_t* path, bool show);

// The browser window the Internet Explorer launcher drives: the calls it
// makes on the automation object, so that tests can stand in for it.
class BrowserWindow {
public:
    virtual ~BrowserWindow() = default;
    virtual HRESULT PutVisible(bool visible) = 0;
    virtual HWND Window() = 0;   // NULL when it has none
    virtual HRESULT Navigate2(VARIANT* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                              VARIANT* headers) = 0;
};

// Makes the browser window: by default a new Internet Explorer instance
// (a local server); NULL when none can be created.
using BrowserWindowFactory = std::unique_ptr<BrowserWindow> (*)();
BrowserWindowFactory SetBrowserWindowFactory(BrowserWindowFactory factory);   // NULL: the default

// The Internet Explorer launcher. The export initialises COM on its thread
// first and hands the result over; the runner's end uninitialises it when
// that initialisation succeeded.
class CQuelmIERuncher {
public:
    explicit CQuelmIERuncher(HRESULT coInitialize);
    virtual ~CQuelmIERuncher();
    CQuelmIERuncher(const CQuelmIERuncher&) = delete;
    CQuelmIERuncher& operator=(const CQuelmIERuncher&) = delete;

    // Opens url in a new browser window, posting postData (in the ANSI code
    // page) with the form headers and extraHeaders when it is not empty.
    // 1 when the navigation was accepted; 0 otherwise, after showing
    // errorText (trailing white space trimmed) when any is left.
    int Open(std::wstring url, std::wstring postData, const std::wstring& extraHeaders, bool urlEncode,
             std::wstring errorText);

private:
    bool m_uninitialize;
};

// The header lines sent before the host's own with posted data.
extern const wchar_t kPostHeaders[];

}  // namespace kb
