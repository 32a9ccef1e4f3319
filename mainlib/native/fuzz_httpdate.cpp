// Server-supplied head texts and host-supplied URLs and arguments: the date
// split, the length parser, the URL split and object encoding, and argument
// quoting, with the properties each must keep for any input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/downloadurl.h"
#include "core/httpdate.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// How the C run time splits one quoted argument back (the reader side).
std::wstring UnquoteOne(const std::wstring& s) {
    // Quotes are toggled and removed, as the reader does, so the result is the text the started
    // program would see. It takes one argument only: a blank outside quotes traps instead of
    // ending the argument.
    std::wstring out;
    size_t i = 0;
    bool inq = false;
    while (i < s.size()) {
        size_t bs = 0;
        while (i < s.size() && s[i] == L'\\') ++bs, ++i;
        if (i < s.size() && s[i] == L'"') {
            // Before a quote each pair of backslashes stands for one, and an odd one left over
            // makes the quote literal. For a\"b the quoted form has three backslashes before the
            // inner quote: 3 / 2 gives one backslash, and 3 % 2 gives a literal quote without
            // touching inq.
            out.append(bs / 2, L'\\');
            if (bs % 2) {
                out += L'"';
            } else {
                inq = !inq;
            }
            ++i;
        } else {
            // Backslashes not followed by a quote stand for themselves, so x\y keeps its single
            // one.
            out.append(bs, L'\\');
            if (i < s.size()) {
                if (!inq && (s[i] == L' ' || s[i] == L'\t')) __builtin_trap();   // would split
                out += s[i++];
            }
        }
    }
    if (inq) __builtin_trap();
    return out;
}

// Prints the label before trapping, so a failed table row can be told from a failed property on
// fuzzed input.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "table case failed: %s\n", what);
        __builtin_trap();
    }
}

// Fixed cases, checked natively before fuzzing starts.
void Tables() {
    // Refused rows hold only fillers after ok, because the parts are compared for accepted URLs
    // alone.
    struct Url {
        const wchar_t* url;
        bool ok;
        bool secure;
        const wchar_t* server;
        int port;
        const wchar_t* object;
    } urls[] = {
        {L"http://h/a/b?c=d#frag", true, false, L"h", 80, L"/a/b?c=d"},
        {L"HTTPS://user:pw@Host:8443", true, true, L"Host", 8443, L"/"},
        {L"http://h?q", true, false, L"h", 80, L"/?q"},
        {L"http://[::1]:81/x", true, false, L"::1", 81, L"/x"},
        {L"ftp://h/x", false, false, L"", 0, L""},
        {L"http://h:0/", false, false, L"", 0, L""},
        {L"http://h:65536/", false, false, L"", 0, L""},
        {L"http://:80/", false, false, L"", 0, L""},
        {L"h/x", false, false, L"", 0, L""},
    };
    for (const auto& r : urls) {
        kb::DownloadUrl u;
        bool ok = kb::SplitDownloadUrl(r.url, u);
        Check(ok == r.ok, "url accepted or refused");
        if (ok)
            Check(u.secure == r.secure && u.server == r.server && u.port == r.port && u.object == r.object, "url parts");
    }
    // An escape that is already complete stays as it is, while a percent sign without two hex
    // digits after it is escaped itself: /%4 becomes /%254.
    struct Enc {
        const char* in;
        const char* out;
    } encs[] = {
        {"/a%20b", "/a%20b"}, {"/a b", "/a%20b"},       {"/100%", "/100%25"},     {"/%4", "/%254"},
        {"/%zz", "/%25zz"},   {"/q?a=b|c", "/q?a=b%7Cc"}, {"/\x7F\x01", "/%7F%01"}, {"/\xED\x95\x9C", "/%ED%95%9C"},
        {"/\"<>^`{}", "/%22%3C%3E%5E%60%7B%7D"}, {"/~!$&'()*+,;=:@[]", "/~!$&'()*+,;=:@[]"},
    };
    for (const auto& e : encs) Check(kb::EncodeDownloadObject(e.in) == e.out, e.in);
    // A backslash that ends the argument is doubled, as in C:\dir\, or it would escape the closing
    // quote.
    struct Quote {
        const wchar_t* in;
        const wchar_t* out;
    } quotes[] = {
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"C:\\dir\\", L"\"C:\\dir\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"x\\y", L"\"x\\y\""},
    };
    for (const auto& q : quotes) Check(kb::QuoteArgument(q.in) == q.out, "quoting");
    Check(kb::StripSurroundingQuotes(L"\"C:\\a b\\c.exe\"") == L"C:\\a b\\c.exe", "strip quotes");
    Check(kb::StripSurroundingQuotes(L"\"") == L"\"", "lone quote");
    // Leading white space must not hide a switch, and a dash further inside the text does not make
    // one.
    Check(kb::LooksLikeSwitch(L"-x") && kb::LooksLikeSwitch(L" /c") && kb::LooksLikeSwitch(L"\n--x") &&
              kb::LooksLikeSwitch(L"\v-x") && !kb::LooksLikeSwitch(L"http://h/-x"),
          "switch-like texts");
    kb::HttpDateFields f;
    Check(kb::SplitHttpDate(L"Sun, 06 Nov 1994 08:49:37 GMT", f) && f.year == 1994 && f.month == 11 && f.day == 6 &&
              f.hour == 8 && f.minute == 49 && f.second == 37,
          "six-piece date");
    Check(kb::FormatStamp(f) == L"19941106084937", "stamp");
    Check(!kb::SplitHttpDate(L"Sunday, 06-Nov-94 08:49:37 GMT", f), "RFC 850 is not the six-piece form");
    // All six fields are set afresh, then only the year changes, so the two checks differ by the
    // leap year alone.
    f = kb::HttpDateFields{2019, 2, 29, 0, 0, 0};
    Check(!kb::HttpDateFieldsValid(f), "no 29 February 2019");
    f.year = 2020;
    Check(kb::HttpDateFieldsValid(f), "29 February 2020");
    std::vector<std::wstring> pieces;
    // A blank inside quotes does not split, and an empty quoted piece is kept as an empty string.
    kb::SplitQuoted(pieces, L" ", L"a \"b c\" \"\"");
    Check(pieces == std::vector<std::wstring>{L"a", L"b c", L""}, "quoted split");
    int64_t v = 0;
    // INT64_MAX itself must parse; one more must be refused rather than wrap to a negative length.
    Check(kb::ParseContentLength(L"9223372036854775807", v) && v == INT64_MAX, "largest length");
    Check(!kb::ParseContentLength(L"9223372036854775808", v), "length overflow");
}

}  // namespace

// libFuzzer calls this once before the first input, so a broken table case stops the run at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Tables();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bytes as text units: ASCII-heavy inputs reach the parsers' branches.
    std::wstring text;
    // A 0xFF byte with a byte after it makes one unit from 0xAC00 up: FF 05 gives 0xAC05. A final
    // 0xFF stays as it is. Text can therefore be shorter than size, and it may contain NUL units.
    for (size_t i = 0; i < size; ++i) text += static_cast<wchar_t>(data[i] == 0xFF && i + 1 < size ? 0xAC00 + data[++i] : data[i]);

    kb::HttpDateFields f;
    // The round trip through the stamp is asked only of dates that both split and pass the range
    // check.
    if (kb::SplitHttpDate(text, f) && kb::HttpDateFieldsValid(f)) {
        kb::HttpDateFields back;
        if (!kb::ParseStamp(kb::FormatStamp(f), back)) __builtin_trap();
        if (back.year != f.year || back.month != f.month || back.day != f.day || back.hour != f.hour ||
            back.minute != f.minute || back.second != f.second)
            __builtin_trap();
    }
    std::vector<std::wstring> pieces;
    kb::SplitQuoted(pieces, L" ,", text);
    size_t total = 0;
    for (const auto& p : pieces) total += p.size();
    // Splitting may drop separators and quotes but never add characters, so the pieces together
    // cannot outgrow the text.
    if (total > text.size()) __builtin_trap();

    // Starting at -1 means a parser that reports success without storing a value is caught by the
    // v < 0 test below.
    int64_t v = -1;
    if (kb::ParseContentLength(text, v)) {
        // Only digits between blanks are a length.
        size_t digits = 0;
        for (wchar_t c : text) {
            if (c >= L'0' && c <= L'9') ++digits;
            else if (c != L' ' && c != L'\t') __builtin_trap();
        }
        if (v < 0 || digits == 0) __builtin_trap();
    }

    kb::DownloadUrl u;
    if (kb::SplitDownloadUrl(text, u)) {
        if (u.server.empty() || u.port == 0 || u.object.empty() || u.object[0] != L'/') __builtin_trap();
        // The fragment must not reach the object, which is what would be requested from the
        // server.
        if (u.object.find(L'#') != std::wstring::npos) __builtin_trap();
    }
    // A redirect's Location (server data) read against a base URL of the
    // first half: a result the download accepts is an http or https URL,
    // and a relative location (no scheme, not "//") never changes the
    // base's scheme or server.
    size_t half = text.size() / 2;
    std::wstring base = L"https://h:81/" + text.substr(0, half), location = text.substr(half);
    std::wstring next = kb::ResolveLocation(base, location);
    if (kb::SplitDownloadUrl(next, u) && !kb::IsWebUrl(next)) __builtin_trap();
    if (location.find(L':') == std::wstring::npos && location.compare(0, 2, L"//") != 0 &&
        next.compare(0, 12, L"https://h:81") != 0)
        __builtin_trap();
    std::wstring noQuotes = kb::EncodeUrlQuotes(text);
    if (noQuotes.find(L'"') != std::wstring::npos) __builtin_trap();

    // The encoder gets the raw bytes here, not the widened text, so invalid UTF-8 and NUL bytes
    // reach it too.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string enc = kb::EncodeDownloadObject(bytes);
    for (size_t i = 0; i < enc.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(enc[i]);
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>^`{|}", c)) __builtin_trap();
        // The length test comes first and keeps both reads inside enc; a percent sign in the last
        // two positions traps.
        if (c == '%' && !(i + 2 < enc.size() && IsHex(enc[i + 1]) && IsHex(enc[i + 2]))) __builtin_trap();
    }
    // Never encoded twice.
    if (kb::EncodeDownloadObject(enc) != enc) __builtin_trap();

    // NUL units are left out because a command line ends at its first NUL, so no argument can
    // carry one.
    std::wstring noNul;
    for (wchar_t c : text)
        if (c) noNul += c;
    // UnquoteOne also traps by itself when the quoted form would split in two or leave a quote
    // open.
    if (UnquoteOne(kb::QuoteArgument(noNul)) != noNul) __builtin_trap();
    return 0;
}
