// Pieces of HTTP response heads that the download reads: quoted-list
// splitting, the six-piece date form and decimal lengths. Platform-free:
// every text here comes from a server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// Appends the pieces of text to out. Outside quotes a character of
// separators ends a piece (empty pieces dropped) and a '"' opens a quoted
// piece; inside quotes a backslash takes the next character along (both
// stay) and a '"' closes the piece, appended even when empty. Quote
// characters never belong to a piece.
void SplitQuoted(std::vector<std::wstring>& out, const std::wstring& separators, const std::wstring& text);

// The calendar fields a date header names, as written (no zone applied).
struct HttpDateFields {
    int year = 0;
    int month = 0;    // 1..12; 0 when the month name was not one of the twelve
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The form "Sun, 06 Nov 1994 08:49:37 GMT": six or more blank-separated
// pieces, day from piece 1, month name from piece 2 (exact, case-sensitive),
// year from piece 3, hh:mm:ss from piece 4 by character position. Each number
// is its leading decimal digits (0 when none). False when there are fewer
// than six pieces (other forms go to a general date parser).
bool SplitHttpDate(const std::wstring& text, HttpDateFields& out);

// True when the fields name a real calendar time from 1970 to 3000 (the
// range of the class library's time type).
bool HttpDateFieldsValid(const HttpDateFields& f);

// A Content-Length value: one or more decimal digits with optional blanks
// and tabs around them, and nothing else. False for any other text (a sign,
// letters, hex, an empty or blank text) and for a value past 63 bits: such
// a header counts as no length at all.
bool ParseContentLength(const std::wstring& text, int64_t& value);

// "%04d%02d%02d%02d%02d%02d" of the fields.
std::wstring FormatStamp(const HttpDateFields& f);

// The fields of a 14-digit stamp; false for any other text.
bool ParseStamp(const std::wstring& stamp, HttpDateFields& f);

}  // namespace kb
