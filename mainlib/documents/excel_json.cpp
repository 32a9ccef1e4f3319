// The styled JSON writer of the spreadsheet read result.
#include "excel_json.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kb {

namespace {

// Renders a jsoncpp value tree as indented text by recursion. WriteValue handles each kind of
// value, and arrays first go through IsMultiline, which decides whether they fit on one line below
// the right margin. That test renders the children with the same WriteValue while m_collect is
// set, so Push gathers them in m_children instead of the document, and WriteArray reuses them
// afterwards.
constexpr size_t kRightMargin = 74;
constexpr size_t kIndent = 3;

class StyledText {
public:
    std::string Write(const Json::Value& root) {
        m_doc.clear();
        m_indent.clear();
        m_collect = false;
        WriteValue(root);
        m_doc += "\n";
        return m_doc;
    }

private:
    // Takes scalars and empty containers. Filled containers write to m_doc directly, so they must
    // not be reached while m_collect is set; IsMultiline checks for them first.
    void Push(const std::string& text) {
        if (m_collect) m_children.push_back(text);
        else m_doc += text;
    }

    void WriteIndent() {
        if (!m_doc.empty()) {
            // Strings end in a quote, so a trailing space here comes from the layout and never
            // from a value's text.
            char last = m_doc.back();
            if (last == ' ') return;   // already indented (after " : " or an array's indent)
            if (last != '\n') m_doc += '\n';
        }
        m_doc += m_indent;
    }

    void WriteWithIndent(const std::string& text) {
        WriteIndent();
        m_doc += text;
    }

    void WriteValue(const Json::Value& v) {
        switch (v.type()) {
        case Json::nullValue: Push("null"); break;
        case Json::intValue: Push(std::to_string(v.asLargestInt())); break;
        case Json::uintValue: Push(std::to_string(v.asLargestUInt())); break;
        case Json::realValue: {
            char buf[40];
            // 17 significant digits are enough to restore any double exactly; 0.1 comes out as
            // 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", v.asDouble());
            Push(buf);
            break;
        }
        case Json::stringValue: Push(QuoteJsonString(v.asString())); break;
        case Json::booleanValue: Push(v.asBool() ? "true" : "false"); break;
        case Json::arrayValue: WriteArray(v); break;
        case Json::objectValue: {
            std::vector<std::string> names = v.getMemberNames();
            std::sort(names.begin(), names.end());   // byte order of the keys
            if (names.empty()) {
                Push("{}");
                break;
            }
            WriteWithIndent("{");
            m_indent.append(kIndent, ' ');
            for (size_t i = 0; i < names.size(); ++i) {
                WriteWithIndent(QuoteJsonString(names[i]));
                m_doc += " : ";
                WriteValue(v[names[i]]);
                if (i + 1 < names.size()) m_doc += ',';
            }
            m_indent.resize(m_indent.size() - kIndent);
            WriteWithIndent("}");
            break;
        }
        }
    }

    // Also leaves its result in m_children: the rendered children, or nothing when the array was
    // judged multi-line without rendering.
    bool IsMultiline(const Json::Value& v) {
        size_t size = v.size();
        // A child needs at least one character plus its separator. 25 children give 75 and are
        // split at once, while 24 give 72 and are measured.
        bool multi = size * 3 >= kRightMargin;
        // Leftovers of an earlier array would be taken for this one's children, since WriteArray
        // tests for emptiness.
        m_children.clear();
        for (Json::ArrayIndex i = 0; i < size && !multi; ++i) {
            const Json::Value& c = v[i];
            multi = (c.isArray() || c.isObject()) && !c.empty();
        }
        if (!multi) {
            m_children.reserve(size);
            m_collect = true;
            // Four characters for the brackets with their spaces and two for each separator. Three
            // children of 20 make 68 and stay on one line; three of 22 make 74 and are split. The
            // caller has ruled out size 0, so size - 1 cannot wrap.
            size_t length = 4 + (size - 1) * 2;
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                WriteValue(v[i]);
                length += m_children[i].size();
            }
            m_collect = false;
            multi = length >= kRightMargin;
        }
        return multi;
    }

    void WriteArray(const Json::Value& v) {
        size_t size = v.size();
        if (size == 0) {
            Push("[]");
            return;
        }
        if (IsMultiline(v)) {
            WriteWithIndent("[");
            m_indent.append(kIndent, ' ');
            // Children rendered for the length test are reused; otherwise each is written in
            // place, as it may be nested.
            bool scalars = !m_children.empty();
            std::vector<std::string> children = m_children;
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                if (scalars) {
                    WriteWithIndent(children[i]);
                } else {
                    WriteIndent();
                    WriteValue(v[i]);
                }
                if (i + 1 < size) m_doc += ',';
            }
            m_indent.resize(m_indent.size() - kIndent);
            WriteWithIndent("]");
        } else {
            std::string line = "[ ";
            for (size_t i = 0; i < size; ++i) {
                if (i) line += ", ";
                line += m_children[i];
            }
            line += " ]";
            m_doc += line;
        }
    }

    std::string m_doc;
    std::string m_indent;
    std::vector<std::string> m_children;
    bool m_collect = false;
};

}  // namespace

std::string QuoteJsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values and escaped as
    // control characters.
    for (unsigned char ch : text) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(ch));
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out + "\"";
}

std::string WriteStyledJson(const Json::Value& root) { return StyledText().Write(root); }

void FieldTexts::Append(const std::string& utf8) {
    m_literals += QuoteJsonString(utf8);
    m_ends.push_back(static_cast<uint32_t>(m_literals.size()));
}

const char* FieldTexts::Literal(size_t i, size_t& length) const {
    size_t begin = i == 0 ? 0 : m_ends[i - 1];
    length = m_ends[i] - begin;
    return m_literals.data() + begin;
}

namespace {

// Counts the bytes of the document, or appends them.
struct CountingSink {
    size_t size = 0;
    void Put(const char*, size_t n) { size += n; }
    void Put(const std::string& s) { size += s.size(); }
    void Spaces(size_t n) { size += n; }
};
struct StringSink {
    std::string& out;
    void Put(const char* p, size_t n) { out.append(p, n); }
    void Put(const std::string& s) { out += s; }
    void Spaces(size_t n) { out.append(n, ' '); }
};

// An array of scalars with its opening bracket on the current line: on one
// line when it has fewer than 25 elements and its one-line form is shorter
// than the margin, else one element a line at indent + 3 and the closing
// bracket at indent.
template <typename Sink, typename Element>
void PutScalarArray(Sink& sink, size_t count, size_t indent, Element element) {
    if (count == 0) {
        sink.Put("[]", 2);
        return;
    }
    bool multi = count * 3 >= kRightMargin;
    if (!multi) {
        size_t length = 4 + (count - 1) * 2;
        for (size_t i = 0; i < count; ++i) length += element(i).second;
        multi = length >= kRightMargin;
    }
    if (!multi) {
        sink.Put("[ ", 2);
        for (size_t i = 0; i < count; ++i) {
            if (i) sink.Put(", ", 2);
            auto e = element(i);
            sink.Put(e.first, e.second);
        }
        sink.Put(" ]", 2);
        return;
    }
    sink.Put("[", 1);
    for (size_t i = 0; i < count; ++i) {
        sink.Put("\n", 1);
        sink.Spaces(indent + kIndent);
        auto e = element(i);
        sink.Put(e.first, e.second);
        if (i + 1 < count) sink.Put(",", 1);
    }
    sink.Put("\n", 1);
    sink.Spaces(indent);
    sink.Put("]", 1);
}

template <typename Sink>
void PutReadResult(Sink& sink, int columnCount, const std::vector<FieldTexts>& fields, const Json::Value& header) {
    using Piece = std::pair<const char*, size_t>;
    const size_t n = fields.size();
    sink.Put("{\n   \"datasets\" : [\n      {\n         \"column_count\" : ");
    sink.Put(std::to_string(columnCount));
    sink.Put(",\n         \"column_data_arr\" : ");
    bool anyTexts = false;
    for (const FieldTexts& f : fields) anyTexts = anyTexts || !f.Empty();
    if (!anyTexts) {
        // Nulls alone: an array of scalars.
        PutScalarArray(sink, n, 9, [](size_t) { return Piece("null", 4); });
    } else {
        // An element that is a non-empty array puts every element on its own line.
        sink.Put("[", 1);
        for (size_t i = 0; i < n; ++i) {
            sink.Put("\n", 1);
            sink.Spaces(12);
            const FieldTexts& f = fields[i];
            if (f.Empty()) {
                sink.Put("null", 4);
            } else {
                PutScalarArray(sink, f.Count(), 12, [&f](size_t k) {
                    size_t length;
                    const char* p = f.Literal(k, length);
                    return Piece(p, length);
                });
            }
            if (i + 1 < n) sink.Put(",", 1);
        }
        sink.Put("\n", 1);
        sink.Spaces(9);
        sink.Put("]", 1);
    }
    sink.Put(",\n         \"column_name_arr\" : ");
    std::vector<std::string> names;
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) names.push_back(QuoteJsonString("COL" + std::to_string(i)));
    PutScalarArray(sink, n, 9, [&names](size_t i) { return Piece(names[i].data(), names[i].size()); });
    sink.Put(",\n         \"id\" : \"DS_EXCEL\",\n         \"row_count\" : ");
    sink.Put(std::to_string(n > 0 ? fields[0].Count() : 0));
    sink.Put(",\n         \"row_info_arr\" : []\n      }\n   ],\n   \"header\" : {");
    std::vector<std::string> keys = header.getMemberNames();
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i) {
        sink.Put("\n", 1);
        sink.Spaces(6);
        sink.Put(QuoteJsonString(keys[i]));
        sink.Put(" : ", 3);
        sink.Put(QuoteJsonString(header[keys[i]].asString()));
        if (i + 1 < keys.size()) sink.Put(",", 1);
    }
    sink.Put("\n   }\n}\n");
}

}  // namespace

std::string WriteReadResultJson(int columnCount, const std::vector<FieldTexts>& fields, const Json::Value& header) {
    CountingSink count;
    PutReadResult(count, columnCount, fields, header);
    std::string out;
    out.reserve(count.size);
    StringSink sink{out};
    PutReadResult(sink, columnCount, fields, header);
    return out;
}

}  // namespace kb
