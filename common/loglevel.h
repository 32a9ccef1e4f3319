// The level table every log of the system uses, and its two lookups.
#pragma once

namespace kb {

struct LogLevelEntry {
    int number;
    const wchar_t* name;
};

constexpr int kLevelDebug = 1;
constexpr int kLevelInfo = 2;
constexpr int kLevelWarn = 3;
constexpr int kLevelError = 4;
constexpr int kLevelFatal = 5;
// As a minimum level: nothing is written. As a lookup result: no such name.
constexpr int kLevelUnknown = 100;

// DEBUG 1, INFO 2, WARN 3, ERROR 4, FATAL 5, ended by UNKNOWN 100.
extern const LogLevelEntry LogLevelTable[];

// First level whose name begins with the given text (case-sensitive, over
// the text's length): "" and "D" give DEBUG, "E" ERROR; 100 when none does.
int LevelFromName(const wchar_t* name);

// The constant name of a level number; "UNKNOWN" for any other number.
const wchar_t* LevelName(int level);

}  // namespace kb
