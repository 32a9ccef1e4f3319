// Command-line quoting for the programs the library starts. Platform-free:
// the texts come from the host and from the registry.
#pragma once

#include <string>

namespace kb {

// One argument enclosed in double quotes by the rules the C run time and
// CommandLineToArgvW use to split a command line: a '"' becomes \" and the
// backslashes before a '"' (or before the closing quote) are doubled, so the
// program receives exactly the text as one argument.
std::wstring QuoteArgument(const std::wstring& text);

// The text without one pair of surrounding double quotes, when it has them.
std::wstring StripSurroundingQuotes(const std::wstring& text);

// True when the text holds a blank or a tab and does not begin with '"':
// a program path that the system would cut at its first blank.
bool NeedsProgramQuotes(const std::wstring& path);

// True for a text that a browser would take as a switch rather than an
// address: it begins with '-' or '/' (after leading blanks).
bool LooksLikeSwitch(const std::wstring& text);

}  // namespace kb
