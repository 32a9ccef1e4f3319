#include "processes.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <cwchar>

#include "kelmobrowser.h"
#include "returned.h"

namespace kb {

namespace {

// How long termination may take before it counts as failed: the system ends
// a process asynchronously, so its exit code read at once may still say
// "active".
constexpr DWORD kTerminateWaitMs = 5000;

// Calls visit for every entry of the snapshot; false when the walk cannot
// start.
template <typename F>
bool WalkSnapshot(HANDLE snap, F visit) {
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    if (!::Process32FirstW(snap, &pe)) return false;
    do {
        if (!visit(pe)) break;
        pe.dwSize = sizeof(pe);
    } while (::Process32NextW(snap, &pe));
    return true;
}

class Snapshot {
public:
    Snapshot() : m_handle(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)) {}
    ~Snapshot() {
        if (ok()) ::CloseHandle(m_handle);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    bool ok() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

}  // namespace

bool TakeProcessSnapshot(std::vector<ProcessEntryRecord>& out) {
    out.clear();
    Snapshot snap;
    if (!snap.ok()) return false;
    return WalkSnapshot(snap.get(), [&](const PROCESSENTRY32W& pe) {
        ProcessEntryRecord rec{};
        // szExeFile holds at most 259 characters and its terminator; the cut
        // keeps a malformed entry inside the field as well.
        size_t n = wcsnlen(pe.szExeFile, sizeof(pe.szExeFile) / sizeof(wchar_t));
        if (n > 260) n = 260;
        wmemcpy(rec.exeName, pe.szExeFile, n);
        rec.processId = pe.th32ProcessID;
        out.push_back(rec);
        return true;
    });
}

bool IsProcessInSnapshot(uint32_t processId) {
    if (processId == 0) return false;
    Snapshot snap;
    if (!snap.ok()) return false;
    bool found = false;
    WalkSnapshot(snap.get(), [&](const PROCESSENTRY32W& pe) {
        found = pe.th32ProcessID == processId;
        return !found;
    });
    return found;
}

bool TerminateProcessById(uint32_t processId) {
    if (processId == 0) return false;
    HANDLE h = ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId);
    if (!h) return false;
    // Judged by the handle's state, not the exit code: a process may well
    // end with the code 259 that also means "still active".
    bool ended = ::WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    if (!ended && ::TerminateProcess(h, 0))
        ended = ::WaitForSingleObject(h, kTerminateWaitMs) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return ended;
}

int ProcessWorkingSetKb(uint32_t processId) {
    // The pseudo handle for id 0: there is no process 0 to open.
    HANDLE h = processId == 0 ? ::GetCurrentProcess()
                              : ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (!h) return 0;
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof(pmc);
    BOOL ok = ::GetProcessMemoryInfo(h, &pmc, sizeof(pmc));
    if (processId != 0) ::CloseHandle(h);
    if (!ok) return 0;
    return static_cast<int>(pmc.WorkingSetSize / 1024);
}

}  // namespace kb

using namespace kb;

KB_API int tvr_getsysprocessentry(void** records) {
    return Guarded(0, [&] {
        if (!records) return 0;
        std::vector<ProcessEntryRecord> list;
        if (!TakeProcessSnapshot(list)) return 0;
        return ReturnRecordBlock(list, records);
    });
}

KB_API bool tvr_isaliveprocessor(int processId) {
    return Guarded(false, [&] { return IsProcessInSnapshot(static_cast<uint32_t>(processId)); });
}

KB_API bool tvr_killprocessor(int processId) {
    return Guarded(false, [&] { return TerminateProcessById(static_cast<uint32_t>(processId)); });
}

KB_API int tvr_getsysmemoryusage(int processId) {
    return Guarded(0, [&] { return ProcessWorkingSetKb(static_cast<uint32_t>(processId)); });
}
