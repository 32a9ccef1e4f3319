/*
 * Saves a whole file after making its folder, and shows file errors to the user in a message box.
 */
#include "docfiles.h"

namespace kb {

bool WriteTargetWithFolder(const std::wstring& target, const uint8_t* data, size_t n) {
    if (!MakeFolderOf(target)) return false;
    return WriteWholeFile(target, data, n);
}

void ReportFileError(const std::wstring& path, DWORD error) {
    wchar_t* sys = nullptr;
    // The system allocates this text, hence the LocalFree below; sys stays null when no message is
    // found, which selects the fixed text.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&sys), 0, nullptr);
    std::wstring text = sys ? std::wstring(sys) : std::wstring(L"A file error occurred.");
    if (sys) LocalFree(sys);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    text += L"\n" + path;
    MessageBoxW(GetActiveWindow(), text.c_str(), L"KelmoBrowser", MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace kb
