// The request head as it comes from the peer: the search for the empty line
// that ends it, the lookup of a header by name, and the reading of
// Content-Length. No platform code: the session calls these and writes its
// log lines from the positions and values they hand back.
#pragma once

#include <cstddef>

namespace khs {

// A request body above this size closes the connection instead of making
// the host commit the memory (the length comes from the peer).
constexpr long long kMaxBodyLength = 64 * 1024 * 1024;

// Position of the first occurrence of delim (delimLength bytes) in the
// first length bytes of buf, or -1.
int FindDelimiter(const char* buf, int length, const char* delim, int delimLength);

// One header found in a head of `end` bytes.
struct HeaderValue {
    int namePos = -1;     // where its name starts; -1: not found
    int valueStart = -1;  // first byte after the colon
    int valueEnd = -1;    // the CR or LF (or end of head) that ends the value
    int textStart = -1;   // the value without its leading blanks: [textStart, valueEnd)
};

// Finds the header `name` (nameLength bytes, any case). A name counts only
// at the start of a header line, followed by optional blanks and the colon;
// the request line and other headers' values (a path such as
// "/content-length", a query "?x=origin", "X-Origin:") never match. The
// first such line wins.
HeaderValue FindHeader(const char* head, int end, const char* name, int nameLength);

// How a Content-Length value reads.
enum class LengthRead {
    kValue,      // digits only (blanks around them allowed): *value holds it
    kMalformed,  // empty, a sign, any other character, or several values
    kOverLimit,  // digits whose value exceeds kMaxBodyLength
};

// Reads a Content-Length value of n bytes. Leading zeros and 0 keep their
// value; anything but a digit string would frame the stream wrongly.
LengthRead ReadContentLength(const char* text, int n, long long* value);

}  // namespace khs
