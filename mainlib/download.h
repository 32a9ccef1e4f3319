// HTTP download of one file into a local path: a HEAD probe for the server's
// time and size, an optional skip when the local file already matches, then
// GET with the old local file kept aside until the new one is complete.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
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

// The session's time-outs in milliseconds: connecting, sending a request,
// and each wait for response bytes (a transfer that keeps moving has no
// limit on the whole). Windows' documented defaults for its internet
// functions, set explicitly (Wine's set none).
struct DownloadTimeouts {
    DWORD connect = 60000;
    DWORD send = 30000;
    DWORD receive = 30000;
};
// Replaces the time-outs of the downloads that follow; returns the old ones.
DownloadTimeouts SetDownloadTimeouts(const DownloadTimeouts& timeouts);

// Redirects followed per request; one more fails the request.
const int kMaxRedirects = 10;

class CHttpDownload {
public:
    explicit CHttpDownload(const std::wstring& url);
    virtual ~CHttpDownload();
    CHttpDownload(const CHttpDownload&) = delete;
    CHttpDownload& operator=(const CHttpDownload&) = delete;

    // HEAD: the stamp of Last-Modified and the Content-Length. 0; -1 no
    // connection or no request object; -2 status unreadable; -3 no
    // Last-Modified; -4 no Content-Length that is a decimal number; -5
    // status not 200; -7 a redirect refused (past the limit, to another
    // scheme, or from https to http); -9 a transfer error on the second
    // attempt.
    int QueryRemoteFileInfo(std::wstring& stamp, int64_t& size);

    // GET into localPath; complete only when the body was read to its end
    // and its length matches GET's own Content-Length, or the HEAD size
    // when GET gives no length that is a number. 0; -1 no connection or no
    // request object; -2 status unreadable or not 200; -3 the local file
    // could not be set aside, opened or written; -4 the body's length is
    // wrong; -5 the file time could not be set; -6 a transfer error on the
    // second attempt; -7 a redirect refused. On failure the old file is back
    // at its place with its attributes.
    int Download(const std::wstring& localPath, const std::wstring& stamp, int64_t headSize, bool setFileTime);

private:
    enum class Sent { Answered, TransferError, Refused, NoRequest };

    void Connect();
    void Disconnect();
    void ApplyTimeouts(CHttpConnection* connection, CHttpFile* request) const;
    // Sends the request and follows redirects (each on a connection of its
    // own in hop). Answered: status holds the final status, 0 when it could
    // not be read.
    Sent Send(const wchar_t* verb, std::unique_ptr<CHttpConnection>& hop, std::unique_ptr<CHttpFile>& request,
              DWORD& status);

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
