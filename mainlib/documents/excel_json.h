// The JSON text of the spreadsheet read result: jsoncpp's value tree,
// written in the styled layout the host reads (three-space indentation,
// members in byte order of their keys, short scalar arrays on one line)
// with the workbook's UTF-8 text left as it is and control characters
// escaped with upper-case hexadecimal digits.
#pragma once

#include <json/value.h>

#include <string>

namespace kb {

std::string WriteStyledJson(const Json::Value& root);

// A JSON string literal of UTF-8 text (quotes included).
std::string QuoteJsonString(const std::string& text);

}  // namespace kb
