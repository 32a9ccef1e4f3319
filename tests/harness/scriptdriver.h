// The host-like drivers that the peer scripts run (through scriptdriver.py):
// exports resolved as the host resolves them, where a missing or mismatched
// export stops the driver, and the script of tab-separated operations, one
// result line per operation (each Wine start is costly, so one process runs
// them all).
#pragma once

#include "testkit.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kbtest {

// The library loaded by name as the host loads it; when it does not load
// the driver prints a FATAL line and exits with 3.
inline HMODULE DriverLibrary(const wchar_t* name) {
    HMODULE lib = LoadLibraryByName(name);
    if (!lib) {
        std::printf("FATAL cannot load %s\n", Narrow(name).c_str());
        std::exit(3);
    }
    return lib;
}

// The export by the fixed table's ordinal and by name; when the two do not
// give the same function the driver prints a FATAL line and exits with 3.
inline FARPROC DriverExport(HMODULE lib, const char* name) {
    const unsigned ordinal = FixedOrdinal(name);
    FARPROC byName = ::GetProcAddress(lib, name);
    FARPROC byOrdinal = ordinal ? ::GetProcAddress(lib, MAKEINTRESOURCEA(ordinal)) : nullptr;
    if (!byName || byName != byOrdinal) {
        std::printf("FATAL export %s @%u does not resolve both ways\n", name, ordinal);
        std::exit(3);
    }
    return byName;
}

// DriverExport typed from the declaration in the library's header.
#define KB_DRIVER_EXPORT(lib, fn) (reinterpret_cast<decltype(&::fn)>(::kbtest::DriverExport((lib), #fn)))

// An operation's argument: "-" stands for NULL, an empty field for an empty
// text, a field past the end for NULL.
inline const wchar_t* DriverArg(const std::vector<std::wstring>& a, size_t i) {
    if (i >= a.size() || a[i] == L"-") return nullptr;
    return a[i].c_str();
}

// Runs the script file: each non-empty line (UTF-8) split at tabs, an empty
// last field kept, handed to run; what it returns is printed as one line.
inline void RunDriverScript(const std::wstring& path,
                            const std::function<std::string(const std::vector<std::wstring>&)>& run) {
    std::istringstream in(ReadFileBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::wstring> args;
        std::string field;
        std::istringstream fields(line);
        while (std::getline(fields, field, '\t')) args.push_back(Widen(field));
        if (line.back() == '\t') args.push_back(L"");
        std::printf("%s\n", run(args).c_str());
        std::fflush(stdout);
    }
}

}  // namespace kbtest
