// Special folders, the computer's name and the memory figures, against the
// system's other ways of telling them and Linux's own view (/proc).
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <sstream>
#include <string>

#include "kelmobrowser.h"
#include "sysinfo.h"
#include "mainlib_exports.h"
#include "testkit.h"

namespace {

struct Api {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_getsysfolder) folder = KB_EXPORT(lib, tvr_getsysfolder);
    decltype(&tvr_getcomputername) computer = KB_EXPORT(lib, tvr_getcomputername);
    decltype(&tvr_getsysmemorystatus) memory = KB_EXPORT(lib, tvr_getsysmemorystatus);
    decltype(&freememory) free = KB_EXPORT(lib, freememory);

    std::wstring Take(wchar_t* p) { return kbtest::TakeWideText(lib, p); }
};

Api& api() {
    static Api a;
    return a;
}

std::wstring Known(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &p))) return L"<none>";
    std::wstring s = p;
    CoTaskMemFree(p);
    return s;
}

std::wstring SystemDir() {
    wchar_t b[MAX_PATH];
    UINT n = GetSystemDirectoryW(b, MAX_PATH);
    return std::wstring(b, n);
}

std::wstring WindowsDir() {
    wchar_t b[MAX_PATH];
    UINT n = GetWindowsDirectoryW(b, MAX_PATH);
    return std::wstring(b, n);
}

using kbtest::IsFolder;

// A number from Linux's /proc/meminfo line ("MemTotal:  16318560 kB").
uint64_t MemInfoKb(const char* key) {
    std::istringstream in(kbtest::ReadFileBytes(L"Z:\\proc\\meminfo"));
    std::string name;
    uint64_t value = 0;
    std::string unit;
    while (in >> name >> value >> unit)
        if (name == std::string(key) + ":") return value;
    return 0;
}

}  // namespace

// Each kind is the shell's folder of the table, reported by the system's
// other calls for the same folder (the 32-bit kinds are the ordinary ones in
// a 32-bit prefix).
TEST(SysInfo, SpecialFolderTable) {
    struct Case {
        int kind;
        int csidl;
        std::wstring expected;
    };
    const Case cases[] = {
        {1, 0x25, SystemDir()},
        {2, 0x24, WindowsDir()},
        {3, 0x10, Known(FOLDERID_Desktop)},
        {4, 0x26, Known(FOLDERID_ProgramFiles)},
        {5, 0x05, Known(FOLDERID_Documents)},
        {6, 0x06, Known(FOLDERID_Favorites)},
        {7, 0x20, Known(FOLDERID_InternetCache)},
        {8, 0x29, SystemDir()},
        {9, 0x2A, Known(FOLDERID_ProgramFilesX86)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kb::SpecialFolderId(c.kind), c.csidl) << c.kind;
        std::wstring got = api().Take(api().folder(c.kind));
        EXPECT_EQ(_wcsicmp(got.c_str(), c.expected.c_str()), 0)
            << "kind " << c.kind << ": " << kbtest::Narrow(got) << " vs " << kbtest::Narrow(c.expected);
        EXPECT_TRUE(IsFolder(got)) << c.kind;
    }
    for (int kind : {0, 10, -1, 0x25, 1000}) {
        EXPECT_EQ(kb::SpecialFolderId(kind), -1) << kind;
        EXPECT_EQ(api().folder(kind), nullptr) << kind;
    }
}

// A missing special folder is made by the call.
TEST(SysInfo, MissingFolderIsCreated) {
    std::wstring favorites = Known(FOLDERID_Favorites);
    ASSERT_TRUE(IsFolder(favorites));
    // Only an empty folder can go; the fresh prefix of a test run has one.
    ASSERT_TRUE(RemoveDirectoryW(favorites.c_str())) << GetLastError();
    ASSERT_FALSE(IsFolder(favorites));
    EXPECT_EQ(_wcsicmp(api().Take(api().folder(6)).c_str(), favorites.c_str()), 0);
    EXPECT_TRUE(IsFolder(favorites));
}

// Wine names the computer after Linux's host name: its first label, in
// capitals, at most 15 characters.
TEST(SysInfo, ComputerName) {
    wchar_t* block = api().computer();
    ASSERT_NE(block, nullptr);
    std::wstring name = block;
    // The block is 16 characters, zero after the name.
    for (size_t i = name.size(); i < 16; ++i) EXPECT_EQ(block[i], L'\0');
    api().free(block);
    wchar_t own[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameNetBIOS, own, &n));
    EXPECT_EQ(name, std::wstring(own, n));
    std::string host = kbtest::ReadFileBytes(L"Z:\\proc\\sys\\kernel\\hostname");
    host = host.substr(0, host.find_first_of(".\n"));
    std::wstring expected = kbtest::Widen(host.substr(0, 15));
    for (auto& c : expected) c = static_cast<wchar_t>(towupper(c));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(name, expected);
}

TEST(SysInfo, MemoryStatus) {
    int load = -1, total = -1, avail = -1, installed = -1;
    ASSERT_TRUE(api().memory(&load, &total, &avail, &installed));
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
    EXPECT_EQ(static_cast<uint32_t>(total), static_cast<uint32_t>(ms.ullTotalPhys >> 10));
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_GT(avail, 0);
    EXPECT_LE(static_cast<uint32_t>(avail), static_cast<uint32_t>(total));
    ULONGLONG own = 0;
    ASSERT_TRUE(GetPhysicallyInstalledSystemMemory(&own));
    EXPECT_EQ(static_cast<uint32_t>(installed), static_cast<uint32_t>(own));
    // Linux's own figure for the machine's memory (Wine counts whole pages
    // and may leave out a page or two).
    uint64_t linuxTotal = MemInfoKb("MemTotal");
    ASSERT_GT(linuxTotal, 64u);
    EXPECT_LE(static_cast<uint64_t>(static_cast<uint32_t>(total)), linuxTotal);
    EXPECT_GE(static_cast<uint64_t>(static_cast<uint32_t>(total)), linuxTotal - 64);
}

// Any NULL out-pointer: false, and nothing written through the others.
TEST(SysInfo, MemoryStatusNullOutPointers) {
    for (int missing = 0; missing < 4; ++missing) {
        int v[4] = {-7, -7, -7, -7};
        int* p[4] = {&v[0], &v[1], &v[2], &v[3]};
        p[missing] = nullptr;
        EXPECT_FALSE(api().memory(p[0], p[1], p[2], p[3])) << missing;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], -7) << "missing " << missing << ", wrote " << i;
    }
}
