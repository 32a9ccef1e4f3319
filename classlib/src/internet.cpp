#include "classlib/internet.h"

#include <vector>

CInternetSession::CInternetSession(LPCWSTR agent, DWORD_PTR context, DWORD accessType, LPCWSTR proxyName,
                                   LPCWSTR proxyBypass, DWORD flags)
    : m_dwContext(context) {
    m_hSession = ::InternetOpenW(agent, accessType, proxyName, proxyBypass, flags);
}

CInternetSession::~CInternetSession() { Close(); }

void CInternetSession::Close() {
    if (m_hSession) ::InternetCloseHandle(m_hSession);
    m_hSession = nullptr;
}

namespace {

bool SetNumberOption(HINTERNET handle, DWORD option, DWORD value) {
    return handle && ::InternetSetOptionW(handle, option, &value, sizeof value) != FALSE;
}

}  // namespace

bool CInternetSession::SetOption(DWORD option, DWORD value) { return SetNumberOption(m_hSession, option, value); }

bool CHttpConnection::SetOption(DWORD option, DWORD value) { return SetNumberOption(m_hConnection, option, value); }

bool CHttpFile::SetOption(DWORD option, DWORD value) { return SetNumberOption(m_hRequest, option, value); }

CHttpConnection* CInternetSession::GetHttpConnection(LPCWSTR server, INTERNET_PORT port, LPCWSTR user,
                                                     LPCWSTR password) {
    if (!m_hSession) return nullptr;
    HINTERNET c = ::InternetConnectW(m_hSession, server, port, user, password, INTERNET_SERVICE_HTTP, 0, m_dwContext);
    if (!c) return nullptr;
    return new CHttpConnection(c);
}

CHttpConnection::~CHttpConnection() { Close(); }

void CHttpConnection::Close() {
    if (m_hConnection) ::InternetCloseHandle(m_hConnection);
    m_hConnection = nullptr;
}

CHttpFile* CHttpConnection::OpenRequest(LPCWSTR verb, LPCWSTR object, LPCWSTR referer, DWORD_PTR context,
                                        LPCWSTR* acceptTypes, LPCWSTR version, DWORD flags) {
    if (!m_hConnection) return nullptr;
    HINTERNET r = ::HttpOpenRequestW(m_hConnection, verb, object, version, referer, acceptTypes, flags, context);
    if (!r) return nullptr;
    return new CHttpFile(r);
}

CHttpFile::~CHttpFile() { Close(); }

void CHttpFile::Close() {
    if (m_hRequest) ::InternetCloseHandle(m_hRequest);
    m_hRequest = nullptr;
}

bool CHttpFile::SendRequest() {
    if (!m_hRequest) return false;
    return ::HttpSendRequestW(m_hRequest, nullptr, 0, nullptr, 0) != FALSE;
}

bool CHttpFile::QueryInfoStatusCode(DWORD& status) {
    if (!m_hRequest) return false;
    DWORD value = 0, size = sizeof(value);
    // The number flag makes WinINet convert the status to a DWORD. The caller's status is written
    // only on success.
    if (!::HttpQueryInfoW(m_hRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &value, &size, nullptr))
        return false;
    status = value;
    return true;
}

bool CHttpFile::QueryInfo(DWORD infoLevel, CString& value) {
    if (!m_hRequest) return false;
    DWORD size = 256;
    for (int round = 0; round < 4; ++round) {
        std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
        // Sizes are in bytes: 256 gives a buffer of 129 wide characters, and 256 bytes are offered
        // so that the last character stays zero.
        DWORD got = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
        if (::HttpQueryInfoW(m_hRequest, infoLevel, buf.data(), &got, nullptr)) {
            // On success got is the byte length without the terminator, hence the division.
            value = CString(buf.data(), static_cast<int>(got / sizeof(wchar_t)));
            return true;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        // After ERROR_INSUFFICIENT_BUFFER got holds the size needed, so the next round fits unless
        // the value grew. Four rounds bound the loop.
        size = got + sizeof(wchar_t);
    }
    return false;
}

bool CHttpFile::Read(void* buffer, UINT count, UINT& read) {
    read = 0;
    if (!m_hRequest) return false;
    DWORD got = 0;
    if (!::InternetReadFile(m_hRequest, buffer, count, &got)) return false;
    // At the end of the body the call succeeds with zero bytes, so callers stop on read == 0 and
    // not only on false.
    read = got;
    return true;
}
