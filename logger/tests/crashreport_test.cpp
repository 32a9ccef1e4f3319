// The crash reporter's fault location over addresses of every kind: code of
// this program and of a system DLL, the ends of a section, and memory of no
// module, which must be answered without reading it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>

#include "crashreport.h"

namespace {

struct Location {
    bool found;
    std::wstring module;
    DWORD section;
    DWORD offset;
};

Location Locate(const void* address) {
    Location loc{};
    wchar_t path[260];
    loc.found = klog::GetFaultLocation(address, path, 260, &loc.section, &loc.offset);
    loc.module = path;
    return loc;
}

std::wstring BaseName(const std::wstring& path) {
    size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

const IMAGE_SECTION_HEADER* Sections(HMODULE mod, WORD* count) {
    auto* base = reinterpret_cast<const unsigned char*>(mod);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    *count = nt->FileHeader.NumberOfSections;
    return IMAGE_FIRST_SECTION(nt);
}

TEST(FaultLocation, CodeOfModules) {
    HMODULE exe = ::GetModuleHandleW(nullptr);
    WORD count = 0;
    const IMAGE_SECTION_HEADER* sec = Sections(exe, &count);
    auto* fn = reinterpret_cast<const unsigned char*>(&Locate);
    DWORD rva = static_cast<DWORD>(fn - reinterpret_cast<const unsigned char*>(exe));
    Location loc = Locate(fn);
    ASSERT_TRUE(loc.found);
    EXPECT_EQ(BaseName(loc.module), L"logger_crashreport_tests.exe");
    ASSERT_GE(loc.section, 1u);
    EXPECT_EQ(loc.offset, rva - sec[loc.section - 1].VirtualAddress);
    EXPECT_EQ(0, strncmp(reinterpret_cast<const char*>(sec[loc.section - 1].Name), ".text", 5));

    HMODULE k32 = ::GetModuleHandleW(L"kernel32.dll");
    Location sys = Locate(reinterpret_cast<const void*>(::GetProcAddress(k32, "GetTickCount")));
    ASSERT_TRUE(sys.found);
    EXPECT_EQ(_wcsicmp(BaseName(sys.module).c_str(), L"kernel32.dll"), 0) << sys.module;
    EXPECT_GE(sys.section, 1u);
}

TEST(FaultLocation, SectionEndsAreInclusive) {
    HMODULE exe = ::GetModuleHandleW(nullptr);
    auto* base = reinterpret_cast<const unsigned char*>(exe);
    WORD count = 0;
    const IMAGE_SECTION_HEADER* sec = Sections(exe, &count);
    for (WORD i = 0; i < count; ++i) {
        DWORD size = sec[i].SizeOfRawData > sec[i].Misc.VirtualSize ? sec[i].SizeOfRawData : sec[i].Misc.VirtualSize;
        Location first = Locate(base + sec[i].VirtualAddress);
        Location last = Locate(base + sec[i].VirtualAddress + size);
        // A section reaches up to and including its start plus its size, and
        // the first section that covers an address wins: a section's first
        // byte belongs to the one before when that one's size reaches it.
        bool previousReaches = false;
        if (i > 0) {
            DWORD prevSize = sec[i - 1].SizeOfRawData > sec[i - 1].Misc.VirtualSize ? sec[i - 1].SizeOfRawData
                                                                                     : sec[i - 1].Misc.VirtualSize;
            previousReaches = sec[i - 1].VirtualAddress + prevSize == sec[i].VirtualAddress;
        }
        if (previousReaches) {
            EXPECT_TRUE(first.found && first.section == i && first.offset == sec[i].VirtualAddress -
                                                                                  sec[i - 1].VirtualAddress)
                << "section " << i;
        } else {
            EXPECT_TRUE(first.found && first.section == i + 1u && first.offset == 0u) << "section " << i;
        }
        // One past the end: the next section, or none when a gap follows;
        // never this one. (The last section's end may lie past the mapping.)
        if (i + 1 < count) {
            EXPECT_TRUE(last.found && last.section == i + 1u && last.offset == size) << "section " << i;
            Location beyond = Locate(base + sec[i].VirtualAddress + size + 1);
            EXPECT_NE(beyond.section, i + 1u) << "section " << i;
            if (!beyond.found) {
                EXPECT_TRUE(beyond.module.empty());
                EXPECT_EQ(beyond.offset, 0u);
            }
        }
    }
}

TEST(FaultLocation, MemoryOfNoModule) {
    auto heap = std::make_unique<int[]>(64);
    void* region = ::VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    void* reserved = ::VirtualAlloc(nullptr, 65536, MEM_RESERVE, PAGE_NOACCESS);
    int onStack = 0;
    const struct {
        const char* what;
        const void* address;
    } cases[] = {
        {"NULL", nullptr},
        {"the first page", reinterpret_cast<const void*>(0x10)},
        {"heap", heap.get()},
        {"generated code", region},
        {"reserved, not committed", reserved},
        {"stack", &onStack},
        {"top of the user space", reinterpret_cast<const void*>(0x7FFEFFF0)},
        {"kernel space", reinterpret_cast<const void*>(0xC0000000)},
    };
    for (const auto& c : cases) {
        Location loc = Locate(c.address);
        EXPECT_FALSE(loc.found) << c.what;
        EXPECT_TRUE(loc.module.empty()) << c.what << ": " << std::string(loc.module.begin(), loc.module.end());
        EXPECT_EQ(loc.section, 0u) << c.what;
        EXPECT_EQ(loc.offset, 0u) << c.what;
    }
    ::VirtualFree(region, 0, MEM_RELEASE);
    ::VirtualFree(reserved, 0, MEM_RELEASE);
}

TEST(CrashFilter, InstalledByLinkingTheReporter) {
    // The reporter's static installer ran at start-up: ours is the filter now.
    LPTOP_LEVEL_EXCEPTION_FILTER current = ::SetUnhandledExceptionFilter(nullptr);
    ::SetUnhandledExceptionFilter(current);
    EXPECT_EQ(current, &klog::CrashFilter);
}

}  // namespace
