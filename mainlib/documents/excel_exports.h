// Internal routines of the spreadsheet exports.
#pragma once

#include <cstddef>
#include <string>

namespace kb {

// The open dialog's filter of tvr_readexcel for its extension list: the
// Excel filter for none, all files for "*", else the custom-files filter
// of "*piece;" patterns (empty pieces between commas skipped).
std::wstring ReadExcelFilter(const wchar_t* extensions);

// Test seam: the memory a read of a workbook takes for its result (the
// cells kept, the document's text, the returned block), counted as it is
// taken; past the limit an allocation fails as on an exhausted heap.
struct ReadMemoryUse {
    size_t cells = 0, text = 0, block = 0;
};
// SIZE_MAX: no limit. With failureDocumentFails the failure document's own
// allocations fail too, as when the heap stays exhausted.
void SetReadMemoryLimit(size_t bytes, bool failureDocumentFails = false);
ReadMemoryUse LastReadMemoryUse();

}  // namespace kb
