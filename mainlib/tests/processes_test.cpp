// Process exports against real child processes started by the test and the
// system's own snapshot and memory counters.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "kelmobrowser.h"
#include "mainlib_exports.h"
#include "processes.h"
#include "testkit.h"

namespace {

struct Api {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_getsysprocessentry) entries = KB_EXPORT(lib, tvr_getsysprocessentry);
    decltype(&tvr_isaliveprocessor) alive = KB_EXPORT(lib, tvr_isaliveprocessor);
    decltype(&tvr_killprocessor) kill = KB_EXPORT(lib, tvr_killprocessor);
    decltype(&tvr_getsysmemoryusage) usage = KB_EXPORT(lib, tvr_getsysmemoryusage);
    decltype(&freememory) free = KB_EXPORT(lib, freememory);
};

Api& api() {
    static Api a;
    return a;
}

// A child process of kb_proc_child.exe, ready (its memory touched) once
// constructed; its handle is held until the object goes.
class Child {
public:
    Child(int kb, const wchar_t* exitCode) {
        wchar_t name[64];
        swprintf(name, 64, L"kb_proc_child_%lu_%d", ::GetCurrentProcessId(), ++s_count);
        HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, name);
        std::wstring cmd = L"kb_proc_child.exe " + std::wstring(name) + L" " + std::to_wstring(kb) + L" " + exitCode;
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        if (::CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_pi)) {
            HANDLE both[2] = {ready, m_pi.hProcess};
            m_ready = ::WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0;
            ::CloseHandle(m_pi.hThread);
            m_pi.hThread = nullptr;
        }
        ::CloseHandle(ready);
    }
    ~Child() {
        if (!m_pi.hProcess) return;
        ::TerminateProcess(m_pi.hProcess, 1);
        ::WaitForSingleObject(m_pi.hProcess, 10000);
        Release();
    }
    bool ready() const { return m_ready; }
    DWORD id() const { return m_pi.dwProcessId; }
    HANDLE handle() const { return m_pi.hProcess; }
    bool WaitEnded() const { return ::WaitForSingleObject(m_pi.hProcess, 30000) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = 0xFFFFFFFF;
        ::GetExitCodeProcess(m_pi.hProcess, &code);
        return code;
    }
    void Release() {
        if (m_pi.hProcess) ::CloseHandle(m_pi.hProcess);
        m_pi.hProcess = nullptr;
    }

private:
    static int s_count;
    PROCESS_INFORMATION m_pi{};
    bool m_ready = false;
};
int Child::s_count = 0;

// The system's own view: id -> executable name.
std::map<DWORD, std::wstring> SystemSnapshot() {
    std::map<DWORD, std::wstring> out;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe)) out[pe.th32ProcessID] = pe.szExeFile;
    ::CloseHandle(snap);
    return out;
}

PROCESS_MEMORY_COUNTERS MemoryCounters(HANDLE process) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    if (!::GetProcessMemoryInfo(process, &pmc, sizeof(pmc))) pmc = PROCESS_MEMORY_COUNTERS{};
    return pmc;
}

// The export's answer for an id beside the system's working set of the same
// process, read just before and just after it; tried again until the two
// reads agree, so the answer was taken while the working set held still.
struct WorkingSetRead {
    int kb = -1;
    PROCESS_MEMORY_COUNTERS system{};
};
WorkingSetRead StillWorkingSet(HANDLE process, int id) {
    WorkingSetRead r;
    for (int attempt = 0; attempt < 200; ++attempt) {
        PROCESS_MEMORY_COUNTERS before = MemoryCounters(process);
        r.kb = api().usage(id);
        r.system = MemoryCounters(process);
        if (before.WorkingSetSize != 0 && before.WorkingSetSize == r.system.WorkingSetSize) return r;
        ::Sleep(5);
    }
    r.system = PROCESS_MEMORY_COUNTERS{};
    return r;
}

}  // namespace

// The host reads the array in 528-byte steps: name at 0, id at 524.
TEST(Processes, SnapshotRecordsAsTheHostReadsThem) {
    Child child(64, L"wait");
    ASSERT_TRUE(child.ready());
    std::map<DWORD, std::wstring> before = SystemSnapshot();
    void* block = nullptr;
    int n = api().entries(&block);
    std::map<DWORD, std::wstring> after = SystemSnapshot();
    ASSERT_GT(n, 0);
    ASSERT_NE(block, nullptr);
    std::map<DWORD, std::wstring> listed;
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (int i = 0; i < n; ++i) {
        const unsigned char* rec = bytes + 528 * i;
        uint32_t id;
        std::memcpy(&id, rec + 524, 4);
        std::wstring name = kbtest::TerminatedField(reinterpret_cast<const wchar_t*>(rec), 261,
                                                    "name field of record " + std::to_string(i));
        ASSERT_LT(name.size(), 261u);
        EXPECT_EQ(rec[522], 0);
        EXPECT_EQ(rec[523], 0);
        EXPECT_TRUE(listed.emplace(id, name).second) << "id " << id << " listed twice";
    }
    api().free(block);
    // Every process that the system lists both before and after is there,
    // under the system's name for it.
    int stable = 0;
    for (const auto& p : before) {
        auto later = after.find(p.first);
        if (later == after.end() || later->second != p.second) continue;
        ++stable;
        auto it = listed.find(p.first);
        ASSERT_NE(it, listed.end()) << "id " << p.first << " missing";
        EXPECT_EQ(it->second, p.second);
    }
    EXPECT_GE(stable, 2);
    ASSERT_TRUE(listed.count(::GetCurrentProcessId()));
    ASSERT_TRUE(listed.count(child.id()));
    EXPECT_EQ(listed[child.id()], L"kb_proc_child.exe");
    EXPECT_EQ(listed[::GetCurrentProcessId()], L"mainlib_sysinfo_tests.exe");
}

// The internal routine the launching code compares before and after a start.
TEST(Processes, InternalSnapshotFindsANewChild) {
    std::vector<kb::ProcessEntryRecord> before, after;
    ASSERT_TRUE(kb::TakeProcessSnapshot(before));
    Child child(16, L"wait");
    ASSERT_TRUE(child.ready());
    ASSERT_TRUE(kb::TakeProcessSnapshot(after));
    std::set<uint32_t> old;
    for (const auto& r : before) old.insert(r.processId);
    int fresh = 0;
    for (const auto& r : after)
        if (!old.count(r.processId) && r.processId == child.id()) {
            ++fresh;
            EXPECT_STREQ(r.exeName, L"kb_proc_child.exe");
        }
    EXPECT_EQ(fresh, 1);
}

TEST(Processes, NullOutPointerAndIdZero) {
    EXPECT_EQ(api().entries(nullptr), 0);
    EXPECT_FALSE(api().alive(0));
    EXPECT_FALSE(api().kill(0));
}

TEST(Processes, ChildIsAliveThenKilledThenGone) {
    Child child(16, L"wait");
    ASSERT_TRUE(child.ready());
    // A second child started after it: the older one is still found.
    Child newer(16, L"wait");
    ASSERT_TRUE(newer.ready());
    EXPECT_TRUE(api().alive(static_cast<int>(child.id())));
    EXPECT_TRUE(api().alive(static_cast<int>(newer.id())));
    EXPECT_TRUE(api().kill(static_cast<int>(child.id())));
    // Ended by the export, not by anyone else: exit code 0, at once.
    ASSERT_EQ(::WaitForSingleObject(child.handle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(child.ExitCode(), 0u);
    EXPECT_FALSE(api().alive(static_cast<int>(child.id())));
    // Ended already; the test's handle keeps the process object openable.
    EXPECT_TRUE(api().kill(static_cast<int>(child.id())));
    EXPECT_EQ(child.ExitCode(), 0u);
}

// A process whose exit code is 259, the value that also means "active", has
// ended all the same: no termination is attempted and the answer is true.
TEST(Processes, EndedWithTheActiveCodeCountsAsEnded) {
    Child child(0, L"259");
    ASSERT_TRUE(child.ready());
    ASSERT_TRUE(child.WaitEnded());
    ASSERT_EQ(child.ExitCode(), 259u);
    EXPECT_FALSE(api().alive(static_cast<int>(child.id())));
    EXPECT_TRUE(api().kill(static_cast<int>(child.id())));
    EXPECT_EQ(child.ExitCode(), 259u) << "the ended process was terminated again";
}

TEST(Processes, UnknownIdIsNeitherAliveNorKilled) {
    // Ids are multiples of four; an odd one never names a process.
    std::map<DWORD, std::wstring> now = SystemSnapshot();
    DWORD unused = 0x7FFFFFF1;
    ASSERT_FALSE(now.count(unused));
    EXPECT_FALSE(api().alive(static_cast<int>(unused)));
    EXPECT_FALSE(api().kill(static_cast<int>(unused)));
    EXPECT_EQ(api().usage(static_cast<int>(unused)), 0);
    EXPECT_FALSE(api().alive(-4));
}

TEST(Processes, WorkingSetOfAChildAndOfTheCaller) {
    // The child touches 8 MiB and gives back 8 MiB more: its working set
    // holds the first, its peak the second too.
    Child child(8192, L"wait");
    ASSERT_TRUE(child.ready());
    WorkingSetRead read = StillWorkingSet(child.handle(), static_cast<int>(child.id()));
    ASSERT_GT(read.system.WorkingSetSize, 0u) << "the child's working set never held still";
    EXPECT_GE(read.kb, 8192);
    EXPECT_GE(read.system.PeakWorkingSetSize, read.system.WorkingSetSize + 4096 * 1024);
    EXPECT_EQ(static_cast<size_t>(read.kb), read.system.WorkingSetSize / 1024);

    // Id 0 is the calling process (which the system cannot open by id 0).
    EXPECT_EQ(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0), nullptr);
    WorkingSetRead self = StillWorkingSet(::GetCurrentProcess(), 0);
    ASSERT_GT(self.system.WorkingSetSize, 0u) << "the caller's working set never held still";
    EXPECT_GT(self.kb, 0);
    EXPECT_EQ(static_cast<size_t>(self.kb), self.system.WorkingSetSize / 1024);
}
