// Internal routines of the spreadsheet exports.
#pragma once

#include <string>

namespace kb {

// The open dialog's filter of tvr_readexcel for its extension list: the
// Excel filter for none, all files for "*", else the custom-files filter
// of "*piece;" patterns (empty pieces between commas skipped).
std::wstring ReadExcelFilter(const wchar_t* extensions);

}  // namespace kb
