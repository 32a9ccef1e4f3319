// The log line every log file of the system holds:
//   "%04d/%02d/%02d=%02d:%02d:%02d.%03d [%-5s] %s\r\n"
// in local time with milliseconds, the level name padded to five columns.
#pragma once

#include <windows.h>

#include <string>

namespace kb {

std::wstring FormatLogLine(const SYSTEMTIME& localTime, const wchar_t* levelName, const wchar_t* text);

// The same line into a caller's buffer without allocating (for paths that
// must not touch the heap); returns the characters written, cut to fit.
size_t FormatLogLineTo(wchar_t* out, size_t capacity, const SYSTEMTIME& localTime, const wchar_t* levelName,
                       const wchar_t* text);

}  // namespace kb
