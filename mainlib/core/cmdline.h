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

// True for a text that a browser would take as a switch rather than an
// address: it begins with '-' or '/' after any leading characters up to and
// including U+0020 (blanks, tabs, line breaks and other controls, which a
// command line or a browser's own parser skips).
bool LooksLikeSwitch(const std::wstring& text);

// The URL with every double quote written as %22. A URL never needs a raw
// quote, and one would end the quoted argument for a command interpreter,
// which does not take backslash escapes.
std::wstring EncodeUrlQuotes(const std::wstring& url);

}  // namespace kb
