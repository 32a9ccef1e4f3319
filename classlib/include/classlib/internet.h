// The internet classes of our class-library layer, over WinINet: a session,
// an HTTP connection and a request ("file") on it. They block the calling
// thread. Where the class library would throw its internet exception, these
// answer false, so a caller decides per attempt what a failed send or read
// means. Certificate
// checks are the system's: no flag here ever relaxes them.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "classlib/cstring.h"

class CHttpConnection;
class CHttpFile;

class CInternetSession {
public:
    CInternetSession(LPCWSTR agent, DWORD_PTR context = 1, DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG,
                     LPCWSTR proxyName = nullptr, LPCWSTR proxyBypass = nullptr, DWORD flags = 0);
    virtual ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // A connection to the server and port (the caller deletes it); NULL when
    // the session is not open or the system refuses.
    CHttpConnection* GetHttpConnection(LPCWSTR server, INTERNET_PORT port, LPCWSTR user = nullptr,
                                       LPCWSTR password = nullptr);
    // A number option (a time-out, say) on the session; false when refused.
    bool SetOption(DWORD option, DWORD value);
    void Close();

    DWORD_PTR m_dwContext;
    HINTERNET m_hSession = nullptr;
};

class CHttpConnection {
public:
    virtual ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // A request object (the caller deletes it); NULL when the system refuses.
    // acceptTypes is a NULL-terminated list.
    CHttpFile* OpenRequest(LPCWSTR verb, LPCWSTR object, LPCWSTR referer, DWORD_PTR context, LPCWSTR* acceptTypes,
                           LPCWSTR version, DWORD flags);
    bool SetOption(DWORD option, DWORD value);
    void Close();

private:
    friend class CInternetSession;
    explicit CHttpConnection(HINTERNET connection) : m_hConnection(connection) {}
    HINTERNET m_hConnection;
};

class CHttpFile {
public:
    virtual ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // Sends the request without extra headers or body; false on a transfer
    // error (a refused connection, a certificate the system rejects...).
    bool SendRequest();
    // The response's status code; false when it cannot be read.
    bool QueryInfoStatusCode(DWORD& status);
    // A response header as text; false when the response does not have it.
    bool QueryInfo(DWORD infoLevel, CString& value);
    // Reads up to count bytes: true with the number read (0 at the end of
    // the body), false on a transfer error.
    bool Read(void* buffer, UINT count, UINT& read);
    bool SetOption(DWORD option, DWORD value);
    void Close();

private:
    friend class CHttpConnection;
    explicit CHttpFile(HINTERNET request) : m_hRequest(request) {}
    HINTERNET m_hRequest;
};
