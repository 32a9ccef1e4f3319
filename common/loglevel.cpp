/*
 * Translates between level numbers and names by walking one table, whose UNKNOWN row stops both
 * loops and so must stay last.
 */
#include "loglevel.h"

#include <cwchar>

namespace kb {

const LogLevelEntry LogLevelTable[] = {
    {kLevelDebug, L"DEBUG"}, {kLevelInfo, L"INFO"},   {kLevelWarn, L"WARN"},
    {kLevelError, L"ERROR"}, {kLevelFatal, L"FATAL"}, {kLevelUnknown, L"UNKNOWN"},
};

int LevelFromName(const wchar_t* name) {
    if (!name) return kLevelUnknown;
    size_t len = wcslen(name);
    for (const LogLevelEntry* e = LogLevelTable; e->number != kLevelUnknown; ++e) {
        // A name longer than the entry fails: "WA" gives 3, "INFOS" gives 100.
        if (wcsncmp(e->name, name, len) == 0 && wcslen(e->name) >= len) return e->number;
    }
    return kLevelUnknown;
}

const wchar_t* LevelName(int level) {
    for (const LogLevelEntry* e = LogLevelTable; e->number != kLevelUnknown; ++e) {
        if (e->number == level) return e->name;
    }
    return L"UNKNOWN";
}

}  // namespace kb
