/*
 * Walks a directory listing one entry ahead: FindFile puts the first match in m_next, and each
 * FindNextFile moves it to m_cur before fetching another, so callers must call FindNextFile once
 * before looking at an entry.
 */
#include "classlib/filefind.h"

#include <cwchar>

bool CFileFind::FindFile(const wchar_t* pattern) {
    Close();
    if (!pattern || !*pattern) pattern = L"*.*";
    CString p(pattern);
    int cut = p.ReverseFind(L'\\');
    int slash = p.ReverseFind(L'/');
    if (slash > cut) cut = slash;
    m_root = cut >= 0 ? p.Left(cut + 1) : CString();
    m_find = ::FindFirstFileW(pattern, &m_next);
    m_hasNext = m_find != INVALID_HANDLE_VALUE;
    return m_hasNext;
}

bool CFileFind::FindNextFile() {
    if (!m_hasNext) return false;
    m_cur = m_next;
    // With two matches the first call returns true and the second false, yet both leave a valid
    // entry in m_cur.
    m_hasNext = ::FindNextFileW(m_find, &m_next) != FALSE;
    return m_hasNext;
}

void CFileFind::Close() {
    if (m_find != INVALID_HANDLE_VALUE) ::FindClose(m_find);
    m_find = INVALID_HANDLE_VALUE;
    m_hasNext = false;
}

bool CFileFind::IsDots() const {
    return wcscmp(m_cur.cFileName, L".") == 0 || wcscmp(m_cur.cFileName, L"..") == 0;
}
