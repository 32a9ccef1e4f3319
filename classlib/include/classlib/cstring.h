// CString: the wide string of our class-library layer.
// A thin value type over std::wstring with the operations the libraries use.
// Format() follows the Windows run time's conventions for wide formats: "%s"
// takes a wide string, "%hs" a narrow one (MinGW's C99 printf would read "%s"
// as narrow, which silently cuts wide text to its first character).
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

class CString {
public:
    CString() = default;
    CString(const wchar_t* s) : m_str(s ? s : L"") {}
    CString(const wchar_t* s, int len) : m_str(s ? std::wstring(s, len < 0 ? 0 : len) : std::wstring()) {}
    CString(const std::wstring& s) : m_str(s) {}
    CString(std::wstring&& s) : m_str(std::move(s)) {}
    CString(wchar_t ch, int count) : m_str(count > 0 ? count : 0, ch) {}

    operator const wchar_t*() const { return m_str.c_str(); }
    const wchar_t* GetString() const { return m_str.c_str(); }
    const std::wstring& str() const { return m_str; }
    std::wstring& str() { return m_str; }

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    wchar_t GetAt(int i) const { return m_str.at(static_cast<size_t>(i)); }
    wchar_t operator[](int i) const { return GetAt(i); }

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;

    int Find(wchar_t ch, int start = 0) const;
    int Find(const wchar_t* sub, int start = 0) const;
    int ReverseFind(wchar_t ch) const;
    int Replace(const wchar_t* from, const wchar_t* to);

    CString& MakeUpper();   // ASCII letters only: file systems and protocols care about those
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();

    int Compare(const wchar_t* other) const;
    int CompareNoCase(const wchar_t* other) const;   // ASCII letter case ignored

    // Next token delimited by any character of delims, starting at pos; pos is
    // advanced past it, and set to -1 (with an empty result) when none is left.
    // Empty tokens are skipped, as the class library's Tokenize does.
    CString Tokenize(const wchar_t* delims, int& pos) const;

    void Format(const wchar_t* fmt, ...);
    void AppendFormat(const wchar_t* fmt, ...);
    void FormatV(const wchar_t* fmt, va_list args);

    CString& operator=(const wchar_t* s) { m_str = s ? s : L""; return *this; }
    CString& operator+=(const CString& s) { m_str += s.m_str; return *this; }
    CString& operator+=(const wchar_t* s) { if (s) m_str += s; return *this; }
    CString& operator+=(wchar_t ch) { m_str += ch; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
    friend CString operator+(const CString& a, const wchar_t* b) { CString r(a); r += b; return r; }
    friend CString operator+(const wchar_t* a, const CString& b) { CString r(a); r += b; return r; }
    friend CString operator+(const CString& a, wchar_t b) { CString r(a); r += b; return r; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
    friend bool operator==(const CString& a, const wchar_t* b) { return a.m_str == (b ? b : L""); }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_str != b.m_str; }
    friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

private:
    std::wstring m_str;
};

// A growable list of strings (the class library's string array).
class CStringArray {
public:
    int GetSize() const { return static_cast<int>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    int Add(const CString& s) { m_items.push_back(s); return GetSize() - 1; }
    const CString& GetAt(int i) const { return m_items.at(static_cast<size_t>(i)); }
    const CString& operator[](int i) const { return GetAt(i); }
    void RemoveAll() { m_items.clear(); }
    std::vector<CString>::const_iterator begin() const { return m_items.begin(); }
    std::vector<CString>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<CString> m_items;
};

// ASCII-only case-insensitive comparison of two wide texts.
int AsciiCompareNoCase(const wchar_t* a, const wchar_t* b);

// Joins the items with a separator.
CString JoinStrings(const std::vector<CString>& items, const wchar_t* sep);
