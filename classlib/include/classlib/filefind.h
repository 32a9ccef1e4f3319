// CFileFind: walks the entries that match a listing pattern.
// Loop shape of the class library: FindFile() opens the listing, and each
// FindNextFile() moves to the next entry and tells whether one more follows:
//   bool more = ff.FindFile(pattern);
//   while (more) { more = ff.FindNextFile(); ... use the current entry ... }
#pragma once

#include <windows.h>

#include "classlib/cstring.h"

class CFileFind {
public:
    CFileFind() = default;
    ~CFileFind() { Close(); }
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    bool FindFile(const wchar_t* pattern = L"*.*");
    bool FindNextFile();
    void Close();

    CString GetFileName() const { return CString(m_cur.cFileName); }
    CString GetFilePath() const { return m_root + m_cur.cFileName; }
    CString GetRoot() const { return m_root; }
    DWORD GetAttributes() const { return m_cur.dwFileAttributes; }
    bool MatchesMask(DWORD mask) const { return (m_cur.dwFileAttributes & mask) != 0; }
    bool IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
    bool IsHidden() const { return MatchesMask(FILE_ATTRIBUTE_HIDDEN); }
    bool IsSystem() const { return MatchesMask(FILE_ATTRIBUTE_SYSTEM); }
    bool IsReadOnly() const { return MatchesMask(FILE_ATTRIBUTE_READONLY); }
    bool IsReparsePoint() const { return MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT); }
    // "." or ".." exactly.
    bool IsDots() const;
    ULONGLONG GetLength() const { return (static_cast<ULONGLONG>(m_cur.nFileSizeHigh) << 32) | m_cur.nFileSizeLow; }
    const WIN32_FIND_DATAW& Data() const { return m_cur; }

private:
    HANDLE m_find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_next{};   // entry that the next FindNextFile() makes current
    WIN32_FIND_DATAW m_cur{};
    bool m_hasNext = false;
    CString m_root;              // pattern up to and including its last separator
};
