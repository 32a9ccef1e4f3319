#pragma once

#include <string>
#include <vector>

namespace kbtest {

struct ExportEntry {
    unsigned ordinal;
    const char* name;
};

struct LibraryExports {
    const wchar_t* dll;   // base name, without ".dll"
    std::vector<ExportEntry> exports;
};

// The fixed ordinal table of all five libraries.
const std::vector<LibraryExports>& FixedExportTable();

}  // namespace kbtest
