// Processes of the machine: the snapshot the host reads as records, and the
// liveness, termination and working-set queries behind the process exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kb {

// One entry of a process snapshot, read by the host at fixed offsets.
#pragma pack(push, 1)
struct ProcessEntryRecord {
    wchar_t exeName[261];   // executable file name only, NUL-terminated
    uint8_t padding[2];
    uint32_t processId;
};
#pragma pack(pop)
static_assert(sizeof(ProcessEntryRecord) == 528, "ProcessEntryRecord is 528 bytes");
static_assert(offsetof(ProcessEntryRecord, exeName) == 0, "name at 0");
static_assert(offsetof(ProcessEntryRecord, padding) == 522, "padding at 522");
static_assert(offsetof(ProcessEntryRecord, processId) == 524, "id at 524");

// Fills out with one zero-filled record per process of a fresh snapshot, in
// snapshot order (out is cleared first); false when no snapshot can be
// taken. Used by the process exports and by code that looks for the process
// a launch started (snapshot before and after).
bool TakeProcessSnapshot(std::vector<ProcessEntryRecord>& out);

// True when a fresh snapshot holds the id; false for id 0.
bool IsProcessInSnapshot(uint32_t processId);

// Ends the process (exit code 0) and waits a few seconds for the end; true
// when it has ended (already or now). False for id 0 or a process that
// cannot be opened with full access.
bool TerminateProcessById(uint32_t processId);

// Working-set size in kilobytes; id 0 is the calling process. 0 when the
// process cannot be opened or queried.
int ProcessWorkingSetKb(uint32_t processId);

}  // namespace kb
