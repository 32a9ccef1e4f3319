// The printers of the local spooler and its default printer.
#pragma once

#include <string>
#include <vector>

namespace kb {

// Names of the locally installed printers in the spooler's order; false when
// the spooler reports none or its listing fails.
bool LocalPrinterNames(std::vector<std::wstring>& names);

// The default printer's name; empty when there is none.
std::wstring DefaultPrinterName();

}  // namespace kb
