/*
 * Answers the host's questions about special folders, the computer's name and memory. The exports
 * wrap helpers that call the system, and texts go back as returned blocks the host must free. The
 * memory path works in two steps, and the step count tells the export how many figures it may pass
 * on.
 */
#include "sysinfo.h"

#include <windows.h>
#include <shlobj.h>

#include "kelmobrowser.h"
#include "returned.h"

namespace kb {

int SpecialFolderId(int kind) {
    static const int kFolders[] = {
        CSIDL_SYSTEM,            // 1 system folder
        CSIDL_WINDOWS,           // 2 Windows folder
        CSIDL_DESKTOPDIRECTORY,  // 3 the user's desktop
        CSIDL_PROGRAM_FILES,     // 4 program files
        CSIDL_PERSONAL,          // 5 the user's documents
        CSIDL_FAVORITES,         // 6 the user's favorites
        CSIDL_INTERNET_CACHE,    // 7 internet cache
        CSIDL_SYSTEMX86,         // 8 32-bit system folder
        CSIDL_PROGRAM_FILESX86,  // 9 32-bit program files
    };
    // Checked before indexing, because kinds start at 1 and the table at 0: kind 9 reads entry 8.
    if (kind < 1 || kind > 9) return -1;
    return kFolders[kind - 1];
}

std::wstring SpecialFolderPath(int kind) {
    int id = SpecialFolderId(kind);
    if (id < 0) return std::wstring();
    wchar_t path[MAX_PATH + 1] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, id | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::wstring();
    return path;
}

int ReadMemoryFigures(MemoryFigures& out) {
    MEMORYSTATUSEX ms{};
    // The system call fails unless the structure's size is set beforehand.
    ms.dwLength = sizeof(ms);
    if (!::GlobalMemoryStatusEx(&ms)) return 0;
    out.load = ms.dwMemoryLoad;
    // Bytes to kilobytes: 17179869184 bytes (16 GB) become 16777216.
    out.totalKb = static_cast<unsigned>(ms.ullTotalPhys >> 10);
    out.availableKb = static_cast<unsigned>(ms.ullAvailPhys >> 10);
    ULONGLONG installed = 0;
    // This call already reports kilobytes, so its result is not shifted.
    if (!::GetPhysicallyInstalledSystemMemory(&installed)) return 1;
    out.installedKb = static_cast<unsigned>(installed);
    return 2;
}

}  // namespace kb

using namespace kb;

static_assert(sizeof(MEMORYSTATUSEX) == 64, "the extended memory status is 64 bytes");

KB_API wchar_t* tvr_getsysfolder(int kind) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        std::wstring path = SpecialFolderPath(kind);
        return path.empty() ? nullptr : ReturnWideText(path);
    });
}

KB_API wchar_t* tvr_getcomputername() {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (!::GetComputerNameW(name, &size)) return nullptr;
        // On success size excludes the terminator. The block has the full fixed width however
        // short the name is.
        return ReturnWideTextIn(std::wstring(name, size), MAX_COMPUTERNAME_LENGTH + 1);
    });
}

KB_API bool tvr_getsysmemorystatus(int* load, int* totalKb, int* availableKb, int* installedKb) {
    return Guarded(false, [&] {
        if (!load || !totalKb || !availableKb || !installedKb) return false;
        MemoryFigures f{};
        int steps = ReadMemoryFigures(f);
        if (steps == 0) return false;
        *load = static_cast<int>(f.load);
        *totalKb = static_cast<int>(f.totalKb);
        *availableKb = static_cast<int>(f.availableKb);
        // The first three figures have already been stored at this point, so false does not mean
        // that nothing was written.
        if (steps < 2) return false;
        *installedKb = static_cast<int>(f.installedKb);
        return true;
    });
}
