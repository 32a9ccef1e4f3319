#include "classlib/cstring.h"

#include <cstdio>
#include <cwchar>

namespace {
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }
}  // namespace

int AsciiCompareNoCase(const wchar_t* a, const wchar_t* b) {
    if (!a) a = L"";
    if (!b) b = L"";
    for (;; ++a, ++b) {
        wchar_t x = AsciiLower(*a), y = AsciiLower(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

CString JoinStrings(const std::vector<CString>& items, const wchar_t* sep) {
    std::wstring out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i].str();
    }
    return CString(std::move(out));
}

CString CString::Left(int count) const {
    if (count <= 0) return CString();
    return CString(m_str.substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
    if (count <= 0) return CString();
    size_t n = static_cast<size_t>(count);
    if (n >= m_str.size()) return *this;
    return CString(m_str.substr(m_str.size() - n));
}

CString CString::Mid(int first) const {
    if (first < 0) first = 0;
    if (static_cast<size_t>(first) >= m_str.size()) return CString();
    return CString(m_str.substr(static_cast<size_t>(first)));
}

CString CString::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count <= 0 || static_cast<size_t>(first) >= m_str.size()) return CString();
    return CString(m_str.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

int CString::Find(wchar_t ch, int start) const {
    if (start < 0) start = 0;
    size_t p = m_str.find(ch, static_cast<size_t>(start));
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const wchar_t* sub, int start) const {
    if (!sub) return -1;
    if (start < 0) start = 0;
    if (static_cast<size_t>(start) > m_str.size()) return -1;
    size_t p = m_str.find(sub, static_cast<size_t>(start));
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(wchar_t ch) const {
    size_t p = m_str.rfind(ch);
    return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CString::Replace(const wchar_t* from, const wchar_t* to) {
    if (!from || !*from) return 0;
    std::wstring f(from), t(to ? to : L"");
    int n = 0;
    for (size_t p = m_str.find(f); p != std::wstring::npos; p = m_str.find(f, p + t.size())) {
        m_str.replace(p, f.size(), t);
        ++n;
    }
    return n;
}

CString& CString::MakeUpper() { for (auto& c : m_str) c = AsciiUpper(c); return *this; }
CString& CString::MakeLower() { for (auto& c : m_str) c = AsciiLower(c); return *this; }
CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < m_str.size() && IsSpace(m_str[i])) ++i;
    m_str.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    size_t n = m_str.size();
    while (n > 0 && IsSpace(m_str[n - 1])) --n;
    m_str.resize(n);
    return *this;
}

int CString::Compare(const wchar_t* other) const {
    int r = m_str.compare(other ? other : L"");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const wchar_t* other) const { return AsciiCompareNoCase(m_str.c_str(), other); }

CString CString::Tokenize(const wchar_t* delims, int& pos) const {
    if (pos < 0) return CString();
    std::wstring d(delims ? delims : L"");
    size_t start = m_str.find_first_not_of(d, static_cast<size_t>(pos));
    if (start == std::wstring::npos || start >= m_str.size()) {
        pos = -1;
        return CString();
    }
    size_t end = m_str.find_first_of(d, start);
    if (end == std::wstring::npos) end = m_str.size();
    pos = static_cast<int>(end < m_str.size() ? end + 1 : end);
    return CString(m_str.substr(start, end - start));
}

void CString::FormatV(const wchar_t* fmt, va_list args) {
    m_str.clear();
    if (!fmt) return;
    // The Windows run time's own formatter (wide %s), growing until it fits.
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        int n = _vsnwprintf(buf.data(), buf.size() - 1, fmt, copy);
        va_end(copy);
        if (n >= 0 && static_cast<size_t>(n) < buf.size() - 1) {
            m_str.assign(buf.data(), static_cast<size_t>(n));
            return;
        }
        if (buf.size() > (64u << 20)) return;   // a format this large is a fault of its own
        buf.resize(buf.size() * 2);
    }
}

void CString::Format(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CString::AppendFormat(const wchar_t* fmt, ...) {
    CString tail;
    va_list args;
    va_start(args, fmt);
    tail.FormatV(fmt, args);
    va_end(args);
    m_str += tail.m_str;
}
