// KelmoBrowser: file state and folder listing of a path.
#include <string>

#include "demohost.h"
#include "kelmobrowser.h"

namespace demo {

namespace {

// The offset counts bytes, not characters, and the field must be NUL-terminated. The returned copy
// stays valid after the record is freed.
std::wstring Field(const void* rec, size_t offset) {
    return std::wstring(reinterpret_cast<const wchar_t*>(static_cast<const char*>(rec) + offset));
}

// Takes over the joined list: the text is copied first, then the block goes back through the
// library's own release function, because the library allocated it.
void PrintList(const wchar_t* title, wchar_t* joined, decltype(&freememory) freeMemory) {
    std::wstring all = joined ? joined : L"";
    freeMemory(joined);
    int count = 0;
    std::wstring lines;
    size_t start = 0;
    // Items are separated by a bar. "a|b" yields a, then b from start 2. "a|" yields a and one
    // empty item, since start equal to the size is still let in. Empty text lists nothing and
    // prints a count of 0.
    while (!all.empty() && start <= all.size()) {
        size_t bar = all.find(L'|', start);
        std::wstring item = all.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        lines += L"    " + item + L"\n";
        ++count;
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
    Printf(L"  %s (%d):\n", title, count);
    Print(lines);
}

std::wstring Stamp(const std::wstring& s) {
    // Fourteen digits are cut at fixed places, so "20240131093000" becomes "2024-01-31 09:30:00".
    // Text of another length, such as an empty stamp, is shown as it is.
    if (s.size() != 14) return s;
    return s.substr(0, 4) + L"-" + s.substr(4, 2) + L"-" + s.substr(6, 2) + L" " + s.substr(8, 2) + L":" +
           s.substr(10, 2) + L":" + s.substr(12, 2);
}

}  // namespace

// Returns 2 when the library or one of its exports is unavailable, 3 when there is no record for
// the path, and 0 after printing.
int ShowFiles(const std::wstring& path) {
    HMODULE lib = ::LoadLibraryW(L"KelmoBrowser.dll");
    if (!lib) {
        Printf(L"KelmoBrowser.dll cannot be loaded (error %lu)\n", ::GetLastError());
        return 2;
    }
    auto getState = DEMO_EXPORT(lib, tvr_getfilestate);
    auto listFolders = DEMO_EXPORT(lib, tvr_getfolderlist);
    auto listFiles = DEMO_EXPORT(lib, tvr_getfilelist);
    auto freeMemory = DEMO_EXPORT(lib, freememory);
    if (!getState || !listFolders || !listFiles || !freeMemory) {
        Print(L"KelmoBrowser.dll lacks the file exports\n");
        return 2;
    }

    void* rec = getState(path.c_str(), false);
    if (!rec) {
        Printf(L"%s: no such file or folder\n", path.c_str());
        return 3;
    }
    const char* bytes = static_cast<const char*>(rec);
    // The single-byte flags follow the four-byte size at 3224: read-only at 3228, hidden at 3229,
    // system at 3230 and folder at 3231.
    bool isDir = bytes[3231] != 0;
    Printf(L"%s\n", Field(rec, 90).c_str());
    Printf(L"  kind       %s\n", isDir ? L"folder" : L"file");
    Printf(L"  folder     %s\n", Field(rec, 612).c_str());
    if (!isDir) {
        Printf(L"  file name  %s\n", Field(rec, 1134).c_str());
        Printf(L"  base name  %s\n", Field(rec, 1656).c_str());
        Printf(L"  extension  %s\n", Field(rec, 2178).c_str());
        Printf(L"  size       %d bytes\n", *reinterpret_cast<const int*>(bytes + 3224));
    }
    Printf(L"  version    %s\n", Field(rec, 2700).empty() ? L"(none)" : Field(rec, 2700).c_str());
    Printf(L"  created    %s\n", Stamp(Field(rec, 0)).c_str());
    Printf(L"  written    %s\n", Stamp(Field(rec, 30)).c_str());
    Printf(L"  accessed   %s\n", Stamp(Field(rec, 60)).c_str());
    // The bitwise OR of the three flags is zero just when none is set, and that alone brings up
    // the "(none)" text.
    Printf(L"  attributes%s%s%s%s\n", bytes[3228] ? L" read-only" : L"", bytes[3229] ? L" hidden" : L"",
           bytes[3230] ? L" system" : L"", (bytes[3228] | bytes[3229] | bytes[3230]) ? L"" : L" (none)");
    // Picked before the record is released, because a file's parent folder is read out of it. A
    // folder lists its own contents, a file those of its parent.
    std::wstring folder = isDir ? path : Field(rec, 612);
    freeMemory(rec);

    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    // The last call below passes an empty path to get the drives, so an empty folder is turned
    // into the current one to keep the two requests apart.
    if (folder.empty()) folder = L".";
    PrintList(L"sub-folders", listFolders(folder.c_str(), true, true), freeMemory);
    PrintList(L"files", listFiles(folder.c_str(), L"*", true, true), freeMemory);
    PrintList(L"drives", listFolders(L"", false, false), freeMemory);
    ::FreeLibrary(lib);
    return 0;
}

}  // namespace demo
