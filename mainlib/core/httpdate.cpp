#include "core/httpdate.h"

namespace kb {

// One pass with a quoted flag. With the separators comma and blank, a="x,y", b gives the three
// pieces a= then x,y then b.
void SplitQuoted(std::vector<std::wstring>& out, const std::wstring& separators, const std::wstring& text) {
    std::wstring piece;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (quoted) {
            // A backslash that is the last character has nothing to take along and is kept as an
            // ordinary one.
            if (c == L'\\' && i + 1 < text.size()) {
                piece += c;
                piece += text[++i];
            } else if (c == L'"') {
                out.push_back(piece);
                piece.clear();
                quoted = false;
            } else {
                piece += c;
            }
        } else if (c == L'"') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            quoted = true;
        } else if (separators.find(c) != std::wstring::npos) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // Text that ends inside an open quote still delivers what was gathered, unless that is empty.
    if (!piece.empty()) out.push_back(piece);
}

namespace {

// Leading decimal digits of text[from, from + maxChars), 0 when none; at
// most nine digits are taken, so the value always fits.
int LeadingDigits(const std::wstring& text, size_t from, size_t maxChars) {
    int v = 0;
    for (size_t i = from, n = 0; i < text.size() && n < maxChars && n < 9; ++i, ++n) {
        wchar_t c = text[i];
        if (c < L'0' || c > L'9') break;
        v = v * 10 + (c - L'0');
    }
    return v;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool SplitHttpDate(const std::wstring& text, HttpDateFields& out) {
    std::vector<std::wstring> pieces;
    SplitQuoted(pieces, L" ", text);
    if (pieces.size() < 6) return false;
    static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    HttpDateFields f;
    f.day = LeadingDigits(pieces[1], 0, 9);
    f.year = LeadingDigits(pieces[3], 0, 9);
    // An unknown name leaves month at 0, which HttpDateFieldsValid refuses.
    for (int m = 0; m < 12; ++m)
        if (pieces[2] == kMonths[m]) f.month = m + 1;
    const std::wstring& t = pieces[4];
    // Fixed offsets for hh:mm:ss; the characters between are not looked at. "08:49" gives second
    // 0.
    f.hour = LeadingDigits(t, 0, 2);
    f.minute = LeadingDigits(t, 3, 2);
    f.second = LeadingDigits(t, 6, 2);
    out = f;
    return true;
}

bool HttpDateFieldsValid(const HttpDateFields& f) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.year < 1970 || f.year > 3000 || f.month < 1 || f.month > 12) return false;
    int days = kDays[f.month - 1] + (f.month == 2 && IsLeap(f.year) ? 1 : 0);
    return f.day >= 1 && f.day <= days && f.hour >= 0 && f.hour < 24 && f.minute >= 0 && f.minute < 60 &&
           f.second >= 0 && f.second < 60;
}

bool ParseContentLength(const std::wstring& text, int64_t& value) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    size_t first = i;
    int64_t v = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        int d = text[i] - L'0';
        if (v > (INT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    if (i == first) return false;
    while (i < text.size() && blank(text[i])) ++i;
    if (i != text.size()) return false;
    value = v;
    return true;
}

std::wstring FormatStamp(const HttpDateFields& f) {
    int parts[6] = {f.year, f.month, f.day, f.hour, f.minute, f.second};
    int widths[6] = {4, 2, 2, 2, 2, 2};
    std::wstring s;
    for (int p = 0; p < 6; ++p) {
        std::wstring digits;
        int v = parts[p] < 0 ? 0 : parts[p];
        // Runs at least once, so 0 yields a digit. Digits come lowest first and go in at the
        // front: month 7 gives "7", then "07" after padding. A number wider than its field is not
        // cut.
        do {
            digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + v % 10));
            v /= 10;
        } while (v);
        while (digits.size() < static_cast<size_t>(widths[p])) digits.insert(digits.begin(), L'0');
        s += digits;
    }
    return s;
}

bool ParseStamp(const std::wstring& stamp, HttpDateFields& f) {
    // Length and digits are checked before the first write, so f is unchanged on false.
    // "19941106084937" gives 1994, 11, 6, 8, 49, 37.
    if (stamp.size() != 14) return false;
    for (wchar_t c : stamp)
        if (c < L'0' || c > L'9') return false;
    f.year = LeadingDigits(stamp, 0, 4);
    f.month = LeadingDigits(stamp, 4, 2);
    f.day = LeadingDigits(stamp, 6, 2);
    f.hour = LeadingDigits(stamp, 8, 2);
    f.minute = LeadingDigits(stamp, 10, 2);
    f.second = LeadingDigits(stamp, 12, 2);
    return true;
}

}  // namespace kb
