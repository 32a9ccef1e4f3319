// Facts of the machine: special folders, the computer's name and memory.
#pragma once

#include <string>

namespace kb {

// The shell folder identifier of a special-folder kind (1 to 9); -1 for any
// other kind.
int SpecialFolderId(int kind);

// The folder's path, created when missing; empty for an unknown kind or when
// the shell fails.
std::wstring SpecialFolderPath(int kind);

// Memory figures: load in percent, physical memory in kilobytes (low 32 bits).
struct MemoryFigures {
    unsigned load;
    unsigned totalKb;
    unsigned availableKb;
    unsigned installedKb;
};

// Fills the first three figures from the extended memory status and then the
// installed memory; returns how many steps succeeded: 0 (nothing filled),
// 1 (the first three) or 2 (all four).
int ReadMemoryFigures(MemoryFigures& out);

}  // namespace kb
