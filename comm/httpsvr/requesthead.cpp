/*
 * Locates the end of a request head, looks a header up in it and reads a Content-Length, working
 * on the caller's bytes and keeping nothing between calls. The position FindDelimiter returns
 * serves as `end` for FindHeader. The range from textStart to valueEnd that FindHeader reports is
 * then what ReadContentLength parses.
 */
#include "requesthead.h"

#include <cstring>

namespace khs {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int FindDelimiter(const char* buf, int length, const char* delim, int delimLength) {
    if (delimLength <= 0) return -1;
    for (int i = 0; i + delimLength <= length; ++i)
        if (buf[i] == delim[0] && std::memcmp(buf + i, delim, static_cast<size_t>(delimLength)) == 0) return i;
    return -1;
}

HeaderValue FindHeader(const char* head, int end, const char* name, int nameLength) {
    HeaderValue r;
    if (nameLength <= 0) return r;
    // The search starts at 1 because a match needs a line feed just before it, which rules out the
    // request line.
    for (int i = 1; i + nameLength <= end; ++i) {
        if (head[i - 1] != '\n' || !SameNoCase(head + i, name, nameLength)) continue;
        int j = i + nameLength;
        while (j < end && Blank(head[j])) ++j;
        if (j < end && head[j] == ':') {
            r.namePos = i;
            r.valueStart = j + 1;
            break;
        }
    }
    if (r.namePos < 0) return r;
    int e = r.valueStart;
    while (e < end && head[e] != '\r' && head[e] != '\n') ++e;   // a bare LF ends the value too
    r.valueEnd = e;
    int v = r.valueStart;
    while (v < e && head[v] == ' ') ++v;
    r.textStart = v;
    return r;
}

LengthRead ReadContentLength(const char* text, int n, long long* value) {
    int i = 0;
    while (i < n && Blank(text[i])) ++i;
    int last = n;
    while (last > i && Blank(text[last - 1])) --last;
    if (i == last) return LengthRead::kMalformed;
    long long v = 0;
    bool over = false;
    for (; i < last; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return LengthRead::kMalformed;
        // Past the limit v stops growing, so a long digit string cannot overflow it. The scan
        // still goes on: 99999999 is over the limit, but 99999999x is malformed.
        if (!over) {
            v = v * 10 + (c - '0');
            if (v > kMaxBodyLength) over = true;
        }
    }
    if (over) return LengthRead::kOverLimit;
    *value = v;
    return LengthRead::kValue;
}

}  // namespace khs
