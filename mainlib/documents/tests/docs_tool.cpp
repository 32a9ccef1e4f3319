// A host-like driver for the peer tests: loads KelmoBrowser.dll by name,
// resolves each export by ordinal and by name, and runs a script of
// operations in one process (each Wine start is costly). One result line
// per operation. Lines: an operation name and tab-separated arguments.
#include <windows.h>

#include "kelmobrowser.h"
#include "scriptdriver.h"
#include "zipapi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using kbtest::DriverArg;
using kbtest::ReadFileBytes;

namespace {

// A text from a UTF-16LE file.
std::wstring ReadUnits(const std::wstring& path) {
    // Two bytes make one unit, so an odd last byte is dropped: 7 bytes give 3 units. No byte-order
    // mark is removed.
    const std::string units = ReadFileBytes(path);
    std::wstring t(units.size() / 2, L'\0');
    if (!t.empty()) std::memcpy(&t[0], units.data(), t.size() * 2);
    return t;
}

// Message boxes of this process are answered OK and counted once
// "dismissboxes" has started the watcher: the file-error reports of the
// compression exports would otherwise wait for a user.
volatile LONG g_boxes = 0;

BOOL CALLBACK DismissBox(HWND w, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t cls[32] = {0};
    GetClassNameW(w, cls, 32);
    if (pid == GetCurrentProcessId() && wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w) &&
        !GetPropW(w, L"kbDismissed")) {
        SetPropW(w, L"kbDismissed", HANDLE(1));
        InterlockedIncrement(&g_boxes);
        PostMessageW(w, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

DWORD WINAPI WatchBoxes(void*) {
    for (;;) {
        EnumWindows(DismissBox, 0);
        Sleep(50);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    HMODULE lib = kbtest::DriverLibrary(L"KelmoBrowser.dll");
    auto freememory = KB_DRIVER_EXPORT(lib, freememory);
    auto base64decode = KB_DRIVER_EXPORT(lib, tvr_base64decode);
    auto base64encode = KB_DRIVER_EXPORT(lib, tvr_base64encode);
    auto base64encodeex = KB_DRIVER_EXPORT(lib, tvr_base64encodeex);
    auto compress = KB_DRIVER_EXPORT(lib, tvr_compress);
    auto uncompress = KB_DRIVER_EXPORT(lib, tvr_uncompress);
    auto compressfile = KB_DRIVER_EXPORT(lib, tvr_compressfile);
    auto uncompressfile = KB_DRIVER_EXPORT(lib, tvr_uncompressfile);
    auto compressfileex = KB_DRIVER_EXPORT(lib, tvr_compressfileex);
    auto uncompressfileex = KB_DRIVER_EXPORT(lib, tvr_uncompressfileex);
    auto compressfilepw = KB_DRIVER_EXPORT(lib, tvr_compressfilepw);
    auto uncompressfilepw = KB_DRIVER_EXPORT(lib, tvr_uncompressfilepw);
    auto filewrite = KB_DRIVER_EXPORT(lib, tvr_filewrite);

    kbtest::RunDriverScript(argv[1], [&](const std::vector<std::wstring>& a) {
        const std::wstring& op = a[0];
        std::string result;
        if (op == L"compressfile") {
            result = compressfile(DriverArg(a, 1), DriverArg(a, 2), _wtoi(a[3].c_str())) ? "1" : "0";
        } else if (op == L"uncompressfile") {
            result = uncompressfile(DriverArg(a, 1), DriverArg(a, 2), _wtoi(a[3].c_str())) ? "1" : "0";
        } else if (op == L"compressfileex") {
            result = compressfileex(DriverArg(a, 1), DriverArg(a, 2)) ? "1" : "0";
        } else if (op == L"uncompressfileex") {
            result = uncompressfileex(DriverArg(a, 1), DriverArg(a, 2)) ? "1" : "0";
        } else if (op == L"compressfilepw") {
            result = compressfilepw(DriverArg(a, 1), DriverArg(a, 2), DriverArg(a, 3)) ? "1" : "0";
        } else if (op == L"uncompressfilepw") {
            result = uncompressfilepw(DriverArg(a, 1), DriverArg(a, 2), DriverArg(a, 3)) ? "1" : "0";
        } else if (op == L"base64decode") {
            result = base64decode(DriverArg(a, 1), DriverArg(a, 2)) ? "1" : "0";
        } else if (op == L"base64encode" || op == L"base64encodeex") {
            // base64encodeex takes its text from a UTF-16LE file.
            char* text;
            if (op == L"base64encode") {
                text = base64encode(DriverArg(a, 1), DriverArg(a, 2));
            } else {
                text = base64encodeex(ReadUnits(a[1]).c_str(), DriverArg(a, 2));
            }
            if (!text) {
                result = "0";
            } else {
                kbtest::WriteFileBytes(a[3], text);
                freememory(text);
                result = "1";
            }
        } else if (op == L"compress" || op == L"uncompress") {
            // Text in and out as UTF-16LE files.
            wchar_t* out = (op == L"compress" ? compress : uncompress)(ReadUnits(a[1]).c_str(), _wtoi(a[2].c_str()));
            if (!out) {
                result = "0";
            } else {
                kbtest::WriteFileBytes(a[3], std::string(reinterpret_cast<const char*>(out), wcslen(out) * 2));
                freememory(out);
                result = "1";
            }
        } else if (op == L"codes") {
            // The reader's own codes: open, then each entry extracted under
            // the root to root\name (or to the target given).
            std::string pw = a.size() > 3 && a[3] != L"-" ? std::string(a[3].begin(), a[3].end()) : std::string();
            kb::ZipHandle* h = kb::UnzipOpen(a[1].c_str(), a.size() > 3 && a[3] != L"-" ? pw.c_str() : nullptr,
                                             a[2].c_str());
            if (!h) {
                char b[32];
                std::snprintf(b, sizeof b, "open=%X", kb::ZipReaderLastError());
                result = b;
            } else {
                kb::ZipItemInfo info;
                kb::UnzipGetItem(h, -1, &info);
                int count = info.index;
                char b[64];
                std::snprintf(b, sizeof b, "count=%d", count);
                result = b;
                for (int i = 0; i < count; ++i) {
                    uint32_t g = kb::UnzipGetItem(h, i, &info);
                    std::wstring name(info.name);
                    for (wchar_t& c : name)
                        if (c == L'/') c = L'\\';
                    std::wstring target = a[2] + L"\\" + name;
                    uint32_t x = g ? g : kb::UnzipExtractItem(h, i, target.c_str());
                    std::snprintf(b, sizeof b, " %X", x);
                    result += b;
                }
                kb::UnzipClose(h);
            }
        } else if (op == L"filewrite") {
            // target, UTF-16LE file of the text, mode, encoding; with a mark
            result = filewrite(DriverArg(a, 1), ReadUnits(a[2]).c_str(), _wtoi(a[3].c_str()), DriverArg(a, 4), true,
                               nullptr, nullptr) ? "1" : "0";
        } else if (op == L"dismissboxes") {
            HANDLE t = CreateThread(nullptr, 0, WatchBoxes, nullptr, 0, nullptr);
            result = t ? "1" : "0";
            if (t) CloseHandle(t);
        } else if (op == L"boxes") {
            result = std::to_string(g_boxes);
        } else if (op == L"spans") {
            // The check of the entries' spans that runs before a whole
            // archive is extracted, with its code.
            kb::ZipHandle* h = kb::UnzipOpen(a[1].c_str(), nullptr, nullptr);
            char b[32];
            if (!h)
                std::snprintf(b, sizeof b, "open=%X", kb::ZipReaderLastError());
            else
                std::snprintf(b, sizeof b, "%X", kb::UnzipCheckEntries(h));
            if (h) kb::UnzipClose(h);
            result = b;
        } else {
            result = "unknown";
        }
        return result;
    });
    return 0;
}
