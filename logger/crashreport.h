// The process-wide crash reporter: from load to unload of the library, an
// exception that nothing in the process handles leaves a minidump and a text
// report (exception, registers, call stack with source lines, parameters and
// locals) beside the host executable. The host calls nothing.
#pragma once

#include <windows.h>

namespace klog {

// The unhandled-exception filter the library installs at load.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

// Section (from 1), offset and module path of a code address; false when the
// address lies in no section of a loaded module. Reads only through checked
// reads, so any address (0 included) is safe to ask about.
bool GetFaultLocation(const void* address, wchar_t* modulePath, DWORD pathCapacity, DWORD* section, DWORD* offset);

}  // namespace klog
