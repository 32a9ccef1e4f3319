#include "core/downloadurl.h"
#include "core/urlencode.h"

namespace kb {

namespace {

// The prefix must be lower case: only the text's A to Z are folded, so a capital in prefix would
// never match.
bool StartsNoCase(const std::wstring& text, const wchar_t* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool IsWebUrl(const std::wstring& text) { return StartsNoCase(text, L"http://") || StartsNoCase(text, L"https://"); }

bool SplitDownloadUrl(const std::wstring& url, DownloadUrl& out) {
    // Filled locally and copied to out at the very end, so a refused URL leaves the caller's
    // struct untouched.
    DownloadUrl u;
    size_t start;
    if (StartsNoCase(url, L"http://")) {
        start = 7;
        u.port = 80;
    } else if (StartsNoCase(url, L"https://")) {
        start = 8;
        u.secure = true;
        u.port = 443;
    } else {
        return false;
    }
    size_t end = url.find_first_of(L"/?#", start);
    if (end == std::wstring::npos) end = url.size();
    std::wstring authority = url.substr(start, end - start);
    size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) authority.erase(0, at + 1);
    // A port after the last ':' that is not inside an IPv6 literal's brackets.
    size_t colon = authority.rfind(L':');
    size_t bracket = authority.rfind(L']');
    if (colon != std::wstring::npos && (bracket == std::wstring::npos || colon > bracket)) {
        std::wstring digits = authority.substr(colon + 1);
        authority.erase(colon);
        // Five digits at most keep the sum below 100000, so it cannot overflow before the range
        // check. "host:" with no digits is refused.
        if (digits.empty() || digits.size() > 5) return false;
        unsigned long port = 0;
        for (wchar_t c : digits) {
            if (c < L'0' || c > L'9') return false;
            port = port * 10 + static_cast<unsigned long>(c - L'0');
        }
        if (port < 1 || port > 65535) return false;
        u.port = static_cast<uint16_t>(port);
    }
    // "[::1]:8080" ends up as server ::1 and port 8080.
    if (authority.size() >= 2 && authority.front() == L'[' && authority.back() == L']')
        authority = authority.substr(1, authority.size() - 2);
    if (authority.empty()) return false;
    u.server = authority;
    std::wstring object = url.substr(end);
    size_t hash = object.find(L'#');
    if (hash != std::wstring::npos) object.erase(hash);
    if (object.empty() || object[0] != L'/') object.insert(object.begin(), L'/');
    u.object = object;
    out = u;
    return true;
}

std::string EncodeDownloadObject(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() * 3);
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        bool encode;
        if (c == '%') {
            // The bound keeps both look-ahead reads inside the text. "%41" stays as it is, while
            // "100%" becomes "100%25".
            encode = !(i + 2 < utf8.size() && IsHex(static_cast<unsigned char>(utf8[i + 1])) &&
                       IsHex(static_cast<unsigned char>(utf8[i + 2])));
        } else {
            switch (c) {
                case '"': case '<': case '>': case '^': case '`': case '{': case '|': case '}':
                    encode = true;
                    break;
                default:
                    encode = c <= 0x20 || c >= 0x7F;
            }
        }
        if (encode) AppendPercentEscape(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::wstring ResolveLocation(const std::wstring& base, const std::wstring& location) {
    // Its own scheme: a ':' before any '/', '?' or '#'.
    size_t colon = location.find(L':');
    if (colon != std::wstring::npos && colon > 0 && colon < location.find_first_of(L"/?#")) return location;
    size_t schemeEnd = base.find(L"://");
    if (schemeEnd == std::wstring::npos) return location;
    if (location.compare(0, 2, L"//") == 0) return base.substr(0, schemeEnd + 1) + location;
    size_t pathStart = base.find_first_of(L"/?#", schemeEnd + 3);
    std::wstring origin = base.substr(0, pathStart);
    if (!location.empty() && location[0] == L'/') return origin + location;
    std::wstring path = pathStart == std::wstring::npos ? std::wstring() : base.substr(pathStart);
    size_t cut = path.find_first_of(L"?#");
    if (cut != std::wstring::npos) path.erase(cut);
    size_t slash = path.rfind(L'/');
    path = slash == std::wstring::npos ? std::wstring(L"/") : path.substr(0, slash + 1);
    return origin + path + location;
}

std::wstring GetFileExtension(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot + 1);
}

std::wstring GetFileNameFromPath(const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    // '/' counts only when there is no backslash at all: "C:\a/b" gives "a/b".
    if (cut == std::wstring::npos) cut = path.rfind(L'/');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

}  // namespace kb
