// One accepted connection of the HTTP server: reads a request at a time (a
// header block ended by an empty line, then Content-Length bytes of body),
// hands it to the control, and sends the host's answers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "httpsvr.h"
#include "loglevel.h"
#include "textconv.h"

using kb::kLevelDebug;
using kb::kLevelError;
using kb::kLevelInfo;

#define PEER m_strRemoteIpAddr.GetString(), static_cast<int>(m_nRemotePortNo)

namespace {

bool SameNoCase(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::wstring AnsiText(const char* bytes) {
    wchar_t* w = kb::AnsiToWide(bytes);
    std::wstring s(w);
    delete[] w;
    return s;
}

// The body length as C's integer conversion reads it (spaces, sign, leading
// digits), but without wrapping: a value above the cap reads as the cap + 1.
long long ParseContentLength(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > kMaxBodyLength) {
            v = static_cast<long long>(kMaxBodyLength) + 1;
            break;
        }
    }
    return negative ? -v : v;
}

}  // namespace

CKTcpCltSocket::CKTcpCltSocket(CMyLog* log) : m_pMyLog(log) {}

CKTcpCltSocket::~CKTcpCltSocket() {
    CloseSession(0);
    FreeRecvBuffer();
}

long long CKTcpCltSocket::Key() const {
    // The object's address, widened with its sign.
    return static_cast<long long>(reinterpret_cast<intptr_t>(this));
}

void CKTcpCltSocket::OnReceive(int nErrorCode) {
    if (nErrorCode != 0) {
        m_pMyLog->Log(kLevelInfo, L"OnReceive> (%s:%d) OnReceive() Funcation is Called, nErrorCode = %d", PEER, nErrorCode);
        m_pMyLog->LogLastErrorText();
        CloseSession(1);
        return;
    }
    if (m_nBodyLength == 0) {
        int rc = RecvHeaderPart();
        if (rc < 0) {
            m_pMyLog->Log(kLevelInfo, L"OnReceive> (%s:%d) RecvHeaderPart() Fail, RetVal = %d", PEER, rc);
            CloseSession(1);
            return;
        }
    } else {
        int rc = RecvBodyPart();
        if (rc == -1 || rc == -2) {
            m_pMyLog->Log(kLevelInfo, L"OnReceive> (%s:%d) RecvDataPart() Fail, RetVal = %d", PEER, rc);
            CloseSession(1);
            return;
        }
    }
    CAsyncSocket::OnReceive(nErrorCode);
}

void CKTcpCltSocket::OnClose(int nErrorCode) {
    m_pMyLog->Log(kLevelInfo, L"OnClose> (%s:%d) OnClose() Funcation is Called, nErrorCode = %d", PEER, nErrorCode);
    CloseSession(1);
    CAsyncSocket::OnClose(nErrorCode);
}

void CKTcpCltSocket::Deliver(int bodyLength, const char* body) {
    if (m_pControl)
        m_pControl->HandleRecvDataEvent(m_strRemoteIpAddr, static_cast<int>(m_nRemotePortNo), Key(), m_szHeaderBuffer,
                                        bodyLength, body ? body : "");
}

int CKTcpCltSocket::RecvHeaderPart() {
    int n = Receive(m_szHeaderBuffer + m_nHeaderBufferPos, m_nHeaderBufferSize - m_nHeaderBufferPos);
    if (n == SOCKET_ERROR) {
        int err = GetLastError();
        if (err == WSAEWOULDBLOCK) return 0;
        m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Receive() Fail, ErrCode = %d", PEER, err);
        m_pMyLog->LogLastErrorText();
        return -1;
    }
    if (n == 0) {
        // Also the answer when the buffer is full: a header that does not
        // end within the buffer closes the connection.
        m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Receive() Return 0", PEER);
        return -2;
    }
    m_pMyLog->Log(kLevelDebug, L"RecvHeaderPart> (%s:%d) Recv Data Length = %d", PEER, n);
    m_pMyLog->DumpData(n, m_szHeaderBuffer + m_nHeaderBufferPos);
    m_nHeaderBufferPos += n;

    int p = -1;
    for (int i = 0; i + m_nDelimiterLength <= m_nHeaderBufferPos; ++i) {
        if (memcmp(m_szHeaderBuffer + i, m_szDelimiter, static_cast<size_t>(m_nDelimiterLength)) == 0) {
            p = i;
            break;
        }
    }
    if (p < 0) return n;
    m_nHeaderLength = p;
    m_szHeaderBuffer[p] = '\0';
    m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Find Header Delimiter Data, nPos = %d", PEER, p);

    memset(m_szOrigin, 0, sizeof(m_szOrigin));
    if (GetHttpHeaderValue(m_nOriginKeyLength, m_szOriginKey, m_szOrigin, sizeof(m_szOrigin)) < 1) {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Can't Find Origin Header, Set Default *", PEER);
        strcpy(m_szOrigin, "*");
    } else {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Find Origin Header", PEER);
    }

    memset(m_szContentLength, 0, sizeof(m_szContentLength));
    int span = GetHttpHeaderValue(m_nContentLengthKeyLength, m_szContentLengthKey, m_szContentLength,
                                  sizeof(m_szContentLength));
    if (m_bValueCut) {
        // Longer than its field: a cut value would frame the stream wrongly.
        m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Content Length Too Long, Length = %d", PEER, span);
        return -5;
    }
    if (span < 1) {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Can't Find Content Length Header", PEER);
        m_nBodyLength = 0;
        Deliver(0, "");
        FreeRecvBuffer();
        return 0;
    }
    long long length = ParseContentLength(m_szContentLength);
    if (length > kMaxBodyLength) {
        m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Content Length Over Limit, Value = %hs, Limit = %d", PEER,
                      m_szContentLength, kMaxBodyLength);
        return -5;
    }
    m_nBodyLength = static_cast<int>(length);
    m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Find Content Length Header, m_nBodyLength = %d", PEER,
                  m_nBodyLength);
    if (m_nBodyLength <= 0) {
        m_nBodyLength = 0;
        Deliver(0, "");
        FreeRecvBuffer();
        return 0;
    }
    if (AllocRecvBuffer() != 0) {
        m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) AllocRecvBuffer() Fail, RetVal = %d", PEER, -1);
        return -4;
    }
    int extra = m_nHeaderBufferPos - p - m_nDelimiterLength;
    int take = extra < m_nBodyLength ? extra : m_nBodyLength;
    if (take > 0) memcpy(m_pRecvBuffer, m_szHeaderBuffer + p + m_nDelimiterLength, static_cast<size_t>(take));
    m_nBodyBufferPos = take > 0 ? take : 0;
    if (m_nBodyBufferPos >= m_nBodyLength) {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Call FireRecvData()", PEER);
        Deliver(m_nBodyLength, m_pRecvBuffer);
        FreeRecvBuffer();
    }
    return 0;
}

int CKTcpCltSocket::RecvBodyPart() {
    int n = Receive(m_pRecvBuffer + m_nBodyBufferPos, m_nBodyLength - m_nBodyBufferPos);
    if (n == SOCKET_ERROR) {
        int err = GetLastError();
        if (err == WSAEWOULDBLOCK) return 0;
        m_pMyLog->Log(kLevelError, L"RecvBodyPart> (%s:%d) Receive() Fail, ErrCode = %d", PEER, err);
        m_pMyLog->LogLastErrorText();
        return -1;
    }
    if (n == 0) {
        m_pMyLog->Log(kLevelError, L"RecvBodyPart> (%s:%d) Receive() Return 0", PEER);
        return -2;
    }
    m_pMyLog->Log(kLevelDebug, L"RecvBodyPart> (%s:%d) Recv Data Length = %d", PEER, n);
    m_pMyLog->DumpData(n, m_pRecvBuffer + m_nBodyBufferPos);
    m_nBodyBufferPos += n;
    if (m_nBodyBufferPos >= m_nBodyLength) {
        m_pMyLog->Log(kLevelInfo, L"RecvBodyPart> (%s:%d) Call FireRecvData()", PEER);
        Deliver(m_nBodyLength, m_pRecvBuffer);
        FreeRecvBuffer();
    }
    return n;
}

int CKTcpCltSocket::GetHttpHeaderValue(int L, const char* name, char* value, int valueSize) {
    {
        std::wstring wname = AnsiText(name);
        m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Key = %s, KeyLength = %d", PEER, wname.c_str(), L);
    }
    const char* h = m_szHeaderBuffer;
    const int end = m_nHeaderLength;
    m_bValueCut = false;
    // A name counts only at the start of a header line, followed by optional
    // blanks and the colon; the request line and other headers' values (a
    // path such as "/content-length", a query "?x=origin") never match.
    int colon = -1;
    int found = -1;
    for (int i = 1; i + L <= end && colon < 0; ++i) {
        if (h[i - 1] != '\n' || !SameNoCase(h + i, name, L)) continue;
        int j = i + L;
        while (j < end && (h[j] == ' ' || h[j] == '\t')) ++j;
        if (j < end && h[j] == ':') {
            found = i;
            colon = j;
        }
    }
    if (found < 0) {
        m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Can't Find Http Header", PEER);
        return 0;
    }
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Find Header, nPos = %d", PEER, found);
    int s = colon + 1;
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Find Header Value Start Pos, nValueStartPos = %d", PEER, s);
    if (s >= end) return 0;
    int e = s;
    while (e < end && h[e] != '\r' && h[e] != '\n') ++e;   // a bare LF ends the value too
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Find Header Value End Pos, nValueEndPos = %d", PEER, e);
    int v = s;
    while (v < e && h[v] == ' ') ++v;
    int n = e - v;
    if (n > valueSize - 1) {
        n = valueSize - 1;   // cut to the field, never past it
        m_bValueCut = true;
    }
    if (n > 0) memcpy(value, h + v, static_cast<size_t>(n));
    value[n < 0 ? 0 : n] = '\0';
    std::wstring wvalue = AnsiText(value);
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Header Value = [%s]", PEER, wvalue.c_str());
    return e - s;
}

int CKTcpCltSocket::AllocRecvBuffer() {
    m_pRecvBuffer = static_cast<char*>(malloc(static_cast<size_t>(m_nBodyLength) + 1));
    if (!m_pRecvBuffer) {
        m_pMyLog->Log(kLevelError, L"AllocRecvBuffer> (%s:%d) malloc(%d) Fail, ErrCode = %d", PEER, m_nBodyLength + 1,
                      static_cast<int>(::GetLastError()));
        m_pMyLog->LogLastErrorText();
        return -1;
    }
    m_pMyLog->Log(kLevelInfo, L"AllocRecvBuffer> (%s:%d) Init Buffer, Set m_nBodyBufferPos = 0", PEER);
    memset(m_pRecvBuffer, 0, static_cast<size_t>(m_nBodyLength) + 1);
    m_nBodyBufferPos = 0;
    return 0;
}

void CKTcpCltSocket::FreeRecvBuffer() {
    if (m_pRecvBuffer) {
        m_pMyLog->Log(kLevelInfo, L"FreeRecvBuffer> (%s:%d) Free m_pRecvBuffer, Reset Variable", PEER);
        free(m_pRecvBuffer);
        m_pRecvBuffer = nullptr;
    }
    m_nBodyBufferPos = 0;
    m_nBodyLength = 0;
    m_nHeaderBufferPos = 0;
    m_nHeaderLength = 0;
}

int CKTcpCltSocket::SendData(const wchar_t* pHeader, const wchar_t* pData) {
    const bool utf8 = m_pControl && m_pControl->m_nUtf8Flag == 1;
    size_t headerLen = 0, dataLen = 0;
    char* header = utf8 ? kb::WideToUtf8(pHeader ? pHeader : L"", &headerLen) : kb::WideToAnsi(pHeader ? pHeader : L"", &headerLen);
    char* data = utf8 ? kb::WideToUtf8(pData ? pData : L"", &dataLen) : kb::WideToAnsi(pData ? pData : L"", &dataLen);
    struct Release {
        char* a;
        char* b;
        ~Release() { delete[] a; delete[] b; }
    } release{header, data};
    const int N = static_cast<int>(dataLen);
    if (N == 0) {
        m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) Invalid Parameter, nLength = %d", PEER, N);
        return 2;
    }
    if (m_hSocket == INVALID_SOCKET) {
        m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) Socket is Invalid", PEER);
        return 3;
    }
    m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) pHeader, Length = %d", PEER, static_cast<int>(headerLen));
    if (headerLen > 0 && m_pMyLog->DebugEnabled()) m_pMyLog->HexDump(L"DEBUG", static_cast<int>(headerLen), header);

    std::string wire;
    wire.reserve(256 + headerLen + dataLen);
    wire += "HTTP/1.1 200 OK\r\n";
    wire += "Access-Control-Allow-Credentials: true\r\n";
    wire += "Access-Control-Allow-Headers: X-Requested-With\r\n";
    wire += "Content-Type: text/plain\r\n";
    wire += "Access-Control-Allow-Origin: ";
    wire += m_szOrigin;
    wire += "\r\nContent-Length: ";
    wire += std::to_string(N);
    wire += "\r\n";
    wire.append(header, headerLen);
    wire += "\r\n";
    const int headLen = static_cast<int>(wire.size());
    if (headLen > kMaxResponseHead) {
        m_pMyLog->Log(kLevelError, L"SendData> (%s:%d) Header Too Long, Length = %d, Limit = %d", PEER, headLen,
                      kMaxResponseHead);
        return 4;
    }
    m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) Try To Send Header, Length = %d", PEER, headLen);
    if (m_pMyLog->DebugEnabled()) m_pMyLog->HexDump(L"DEBUG", headLen, wire.data());
    m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) Try To Send Data, Length = %d", PEER, N);
    m_pMyLog->DumpData(N, data);
    // Head and body leave in one send: a second small send would wait for
    // the peer's delayed acknowledgement on every keep-alive request.
    wire.append(data, dataLen);
    int sent = SendRawData(static_cast<int>(wire.size()), wire.data());
    if (sent < headLen) {
        m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) SendRawData() Fail, RetVal = %d", PEER, sent);
        return 4;
    }
    if (sent < static_cast<int>(wire.size())) {
        m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) SendRawData() Fail, RetVal = %d", PEER, sent - headLen);
        return 5;
    }
    m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) Send Data Complete, Length = %d", PEER, N);
    return 0;
}

int CKTcpCltSocket::SendRawData(int length, const char* data) {
    const DWORD start = ::GetTickCount();
    const DWORD limit = static_cast<DWORD>(m_pControl && m_pControl->m_nSendTimeout > 0 ? m_pControl->m_nSendTimeout : 5000);
    int sent = 0;
    while (sent < length) {
        int k = Send(data + sent, length - sent);
        if (k != SOCKET_ERROR) {
            sent += k;
            if (sent < length && ::GetTickCount() - start > limit) {
                m_pMyLog->Log(kLevelInfo, L"SendRawData> (%s:%d) Part of Data is Sent, Sent Data Len = %d", PEER, sent);
                m_pMyLog->Log(kLevelError, L"SendRawData> (%s:%d) Send Data Timeout, Timeout Limit = %d MS", PEER,
                              static_cast<int>(limit));
                break;
            }
            continue;
        }
        int err = GetLastError();
        m_pMyLog->Log(kLevelInfo, L"SendRawData> (%s:%d) Send() Fail, ErrCode = %d", PEER, err);
        m_pMyLog->LogLastErrorText();
        if (err != WSAEWOULDBLOCK) return -1;
        ::Sleep(10);
        if (::GetTickCount() - start > limit) {
            m_pMyLog->Log(kLevelInfo, L"SendRawData> (%s:%d) Part of Data is Sent, Sent Data Len = %d", PEER, sent);
            m_pMyLog->Log(kLevelError, L"SendRawData> (%s:%d) Send Data Timeout, Timeout Limit = %d MS", PEER,
                          static_cast<int>(limit));
            break;
        }
    }
    return sent;
}

int CKTcpCltSocket::CloseSession(short nFireEvent) {
    if (m_hSocket == INVALID_SOCKET) return 0;
    m_pMyLog->Log(kLevelInfo, L"CloseSession> (%s:%d) Close Socket.", PEER);
    Close();
    m_dwCloseTick = ::GetTickCount();
    m_nConnectedFlag = 0;
    if (nFireEvent == 1 && m_pControl)
        m_pControl->HandleSessionClosedEvent(m_strRemoteIpAddr, static_cast<int>(m_nRemotePortNo), Key());
    return 0;
}
