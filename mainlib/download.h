// HTTP download of one file into a local path: a HEAD probe for the server's
// time and size, an optional skip when the local file already matches, then
// GET with the old local file kept aside until the new one is complete.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "classlib/internet.h"
#include "core/httpdate.h"

namespace kb {

// The calendar fields of a Last-Modified text as written (no zone applied,
// no trip through local time): the six-piece form by position, other forms
// through the system's date parser; the current UTC time when neither gives
// a time from 1970 on.
HttpDateFields ParseHttpDate(const std::wstring& text);

// Sets the file's last-write time to the 14-digit stamp read as UTC; its
// other times and attributes stay. 0; -1 when the file's times cannot be
// read or written; -2 for an empty path or a stamp not 14 characters long.
int SetFileTimeFromStamp(const std::wstring& path, const std::wstring& stamp);

// Moves source onto target, replacing it (read-only attributes cleared);
// a rename, else a copy and a delete. False when either path is empty, the
// source is not there, or the move fails.
bool MoveFileReplace(const std::wstring& source, const std::wstring& target);

class CHttpDownload {
public:
    explicit CHttpDownload(const std::wstring& url);
    virtual ~CHttpDownload();
    CHttpDownload(const CHttpDownload&) = delete;
    CHttpDownload& operator=(const CHttpDownload&) = delete;

    // HEAD: the stamp of Last-Modified and the Content-Length. 0; -1 no
    // connection or no request object; -2 status unreadable; -3 no
    // Last-Modified; -4 no usable Content-Length; -5 status not 200; -9 a
    // transfer error on the second attempt.
    int QueryRemoteFileInfo(std::wstring& stamp, int64_t& size);

    // GET into localPath; complete only when the body was read to its end
    // and matches the response's own length when it gives one. 0; -1 no
    // connection or no request object; -2 status unreadable or not 200;
    // -3 the local file could not be set aside, opened or written; -4 the
    // body's length is wrong; -5 the file time could not be set; -6 a
    // transfer error on the second attempt. On failure the old file is back.
    int Download(const std::wstring& localPath, const std::wstring& stamp, bool setFileTime);

private:
    void Connect();
    void Disconnect();
    CHttpFile* OpenRequest(const wchar_t* verb);

    CInternetSession* m_pSession = nullptr;
    CHttpConnection* m_pConnection = nullptr;
    std::wstring m_strUrl;
    std::wstring m_strServer;
    INTERNET_PORT m_nPort = 80;
    int m_nSecure = 0;
    std::wstring m_strObject;   // as the URL gives it
    std::wstring m_strWire;     // as it goes on the request line
};

}  // namespace kb
