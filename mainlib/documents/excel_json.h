// The JSON text of the spreadsheet read result: jsoncpp's value tree,
// written in the styled layout the host reads (three-space indentation,
// members in byte order of their keys, short scalar arrays on one line)
// with the workbook's UTF-8 text left as it is and control characters
// escaped with upper-case hexadecimal digits.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kb {

std::string WriteStyledJson(const Json::Value& root);

// A JSON string literal of UTF-8 text (quotes included).
std::string QuoteJsonString(const std::string& text);

// The texts read for one field, kept as their JSON string literals one
// after another: a few bytes a cell instead of a value tree's node each.
class FieldTexts {
public:
    void Append(const std::string& utf8);
    size_t Count() const { return m_ends.size(); }
    bool Empty() const { return m_ends.empty(); }
    // The literal of text i (quotes included).
    const char* Literal(size_t i, size_t& length) const;
    // The bytes held.
    size_t Bytes() const { return m_literals.capacity() + m_ends.capacity() * sizeof(uint32_t); }

private:
    std::string m_literals;
    std::vector<uint32_t> m_ends;
};

// The read result of a workbook in the same styled layout as WriteStyledJson
// gives for the equivalent value tree: the one dataset of the fields (a
// field without texts stands as null; row_count counts field 0) and the
// header, whose members are all texts. The text is measured first and
// written once into a string of exactly its size.
std::string WriteReadResultJson(int columnCount, const std::vector<FieldTexts>& fields, const Json::Value& header);

}  // namespace kb
