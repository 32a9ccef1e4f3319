// One accepted connection of the HTTP server: reads a request at a time (a
// header block ended by an empty line, then Content-Length bytes of body),
// hands it to the control, and sends the host's answers.
#include <cstdlib>
#include <cstring>
#include <string>

#include "httpsvr.h"
#include "loglevel.h"
#include "requesthead.h"
#include "textconv.h"

using kb::kLevelDebug;
using kb::kLevelError;
using kb::kLevelInfo;

// Expands to two arguments, for the %s:%d pair in the log formats. GetString is called because a
// CString object should not be passed through a variable argument list as it is. Usable inside the
// session's members alone.
#define PEER m_strRemoteIpAddr.GetString(), static_cast<int>(m_nRemotePortNo)

namespace {

// Copies the converted text into a string and frees the array from AnsiToWide, so the log calls
// below need no cleanup of their own.
std::wstring AnsiText(const char* bytes) {
    wchar_t* w = kb::AnsiToWide(bytes);
    std::wstring s(w);
    delete[] w;
    return s;
}

}  // namespace

// The logger is shared with the control and not owned: the destructor uses it but does not delete
// it, so it must outlive the session.
CKTcpCltSocket::CKTcpCltSocket(CMyLog* log) : m_pMyLog(log) {}

// Closes the socket without an event, which does nothing if it was closed before, then releases a
// body that was still being received.
CKTcpCltSocket::~CKTcpCltSocket() {
    CloseSession(0);
    FreeRecvBuffer();
}

// Identifies the session for as long as the object exists. In a 32-bit process an address such as
// 0x80000000 becomes 0xFFFFFFFF80000000, so the host must hand back all 64 bits for the lookup to
// match.
long long CKTcpCltSocket::Key() const {
    // The object's address, widened with its sign.
    return static_cast<long long>(reinterpret_cast<intptr_t>(this));
}

// m_nBodyLength tells which part of a request is expected: 0 means a head, more than 0 means the
// rest of a body. One Receive per call is enough, because Winsock notifies again while unread
// bytes remain. A failed read closes the session and tells the host.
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
        // These are the two failures RecvBodyPart returns; its other results are 0, when nothing
        // was ready, and the number of bytes read.
        if (rc == -1 || rc == -2) {
            m_pMyLog->Log(kLevelInfo, L"OnReceive> (%s:%d) RecvDataPart() Fail, RetVal = %d", PEER, rc);
            CloseSession(1);
            return;
        }
    }
    CAsyncSocket::OnReceive(nErrorCode);
}

// The closed event goes out from here if the socket was still open. When the session was closed
// earlier, CloseSession returns at once and the host gets no second event.
void CKTcpCltSocket::OnClose(int nErrorCode) {
    m_pMyLog->Log(kLevelInfo, L"OnClose> (%s:%d) OnClose() Funcation is Called, nErrorCode = %d", PEER, nErrorCode);
    CloseSession(1);
    CAsyncSocket::OnClose(nErrorCode);
}

// Must run before FreeRecvBuffer, which releases the body and clears its length. The head is
// passed as a C string and relies on the null character that TakeRequest puts at its end.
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

    // Only the bytes that just came (and the delimiter's length before
    // them) can hold the end of the head: the earlier ones were searched.
    int from = m_nHeaderBufferPos - n - (m_nDelimiterLength - 1);
    if (from < 0) from = 0;
    for (;;) {
        int p = khs::FindDelimiter(m_szHeaderBuffer + from, m_nHeaderBufferPos - from, m_szDelimiter, m_nDelimiterLength);
        if (p < 0 && m_nHeaderBufferPos >= m_nHeaderBufferSize) {
            // A full buffer without the empty line can no longer hold the
            // head: close now. Waiting for the read that would answer 0
            // leaves the session open for good when the rest of the head
            // came in the same write, as no new read notification is sent
            // for bytes already queued.
            m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Header Buffer Full Without Delimiter, Size = %d", PEER,
                          m_nHeaderBufferSize);
            return -2;
        }
        if (p < 0) return n;
        p += from;
        const int held = m_nHeaderBufferPos;
        int used = 0;
        int rc = TakeRequest(p, &used);
        if (rc < 0) return rc;
        // Bytes after a whole request are the next one, sent before this one
        // was answered (in the same packet): they start the next head.
        const int rest = held - used;
        if (m_nBodyLength != 0 || rest <= 0) return 0;
        memmove(m_szHeaderBuffer, m_szHeaderBuffer + used, static_cast<size_t>(rest));
        m_nHeaderBufferPos = rest;
        from = 0;
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Next Request Already Received, Length = %d", PEER, rest);
    }
}

// Handles the head that ends at p: notes the origin, settles the body length, and delivers the
// request if it is complete. `used` receives the bytes that the head, the delimiter and the body
// took from the buffer. Returns 0, -4 when there is no memory for the body, or -5 when the length
// cannot be accepted.
int CKTcpCltSocket::TakeRequest(int p, int* used) {
    *used = p + m_nDelimiterLength;
    m_nHeaderLength = p;
    // Overwrites the first byte of the delimiter, which belongs to the used part, so a following
    // request in the buffer stays intact.
    m_szHeaderBuffer[p] = '\0';
    m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Find Header Delimiter Data, nPos = %d", PEER, p);

    // The origin is kept for SendData, which puts it into the answer. The field is cleared first
    // because a header that is not found leaves it untouched, and the last request's value would
    // remain.
    memset(m_szOrigin, 0, sizeof(m_szOrigin));
    if (GetHttpHeaderValue(m_nOriginKeyLength, m_szOriginKey, m_szOrigin, sizeof(m_szOrigin)) < 1) {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Can't Find Origin Header, Set Default *", PEER);
        strcpy(m_szOrigin, "*");
    } else {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Find Origin Header", PEER);
    }

    // This text copy serves the log lines; the number is read from the positions in lengthHeader.
    memset(m_szContentLength, 0, sizeof(m_szContentLength));
    khs::HeaderValue lengthHeader;
    GetHttpHeaderValue(m_nContentLengthKeyLength, m_szContentLengthKey, m_szContentLength, sizeof(m_szContentLength),
                       &lengthHeader);
    // The server does not decode a transfer coding: its chunks would be
    // read as the next request.
    if (khs::FindHeader(m_szHeaderBuffer, m_nHeaderLength, kTransferEncodingKey,
                        static_cast<int>(sizeof(kTransferEncodingKey) - 1)).namePos >= 0) {
        // Tested before the length is used, so a request that carries both headers is refused as
        // well.
        m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Transfer-Encoding Not Supported", PEER);
        return -5;
    }
    if (lengthHeader.namePos < 0) {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Can't Find Content Length Header", PEER);
        // Without a length the request has no body and is complete at once. It is delivered, and
        // the state is reset for the next head.
        m_nBodyLength = 0;
        Deliver(0, "");
        FreeRecvBuffer();
        return 0;
    }
    // Read from the head itself, not the field copy, so that a long run of
    // leading zeros keeps its value.
    long long length = 0;
    // The range begins behind the spaces that FindHeader skipped; ReadContentLength drops tabs and
    // trailing blanks. An empty value gives a range of 0 bytes and counts as malformed.
    switch (khs::ReadContentLength(m_szHeaderBuffer + lengthHeader.textStart,
                                   lengthHeader.valueEnd - lengthHeader.textStart, &length)) {
        case khs::LengthRead::kValue:
            break;
        case khs::LengthRead::kOverLimit:
            m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Content Length Over Limit, Value = %hs, Limit = %d",
                          PEER, m_szContentLength, static_cast<int>(khs::kMaxBodyLength));
            return -5;
        case khs::LengthRead::kMalformed:
            m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) Content Length Invalid, Value = %hs", PEER,
                          m_szContentLength);
            return -5;
    }
    // The cast loses nothing, because an accepted value is at most kMaxBodyLength, 67108864.
    m_nBodyLength = static_cast<int>(length);
    m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Find Content Length Header, m_nBodyLength = %d", PEER,
                  m_nBodyLength);
    if (m_nBodyLength <= 0) {
        m_nBodyLength = 0;
        Deliver(0, "");
        FreeRecvBuffer();
        return 0;
    }
    // Needs m_nBodyLength to be set, since the buffer is sized from it.
    if (AllocRecvBuffer() != 0) {
        m_pMyLog->Log(kLevelError, L"RecvHeaderPart> (%s:%d) AllocRecvBuffer() Fail, RetVal = %d", PEER, -1);
        return -4;
    }
    // Bytes behind the delimiter belong to this body up to its length. With 150 bytes held, p = 80
    // and a 4-byte delimiter, extra is 66: a body of 10 takes 10 and leaves 56 for the next
    // request, a body of 100 takes all 66 and waits for 34 more.
    int extra = m_nHeaderBufferPos - p - m_nDelimiterLength;
    int take = extra < m_nBodyLength ? extra : m_nBodyLength;
    if (take > 0) memcpy(m_pRecvBuffer, m_szHeaderBuffer + p + m_nDelimiterLength, static_cast<size_t>(take));
    m_nBodyBufferPos = take > 0 ? take : 0;
    *used += m_nBodyBufferPos;
    // The whole body came with the head, so no further notification is needed to deliver it.
    if (m_nBodyBufferPos >= m_nBodyLength) {
        m_pMyLog->Log(kLevelInfo, L"RecvHeaderPart> (%s:%d) Call FireRecvData()", PEER);
        Deliver(m_nBodyLength, m_pRecvBuffer);
        FreeRecvBuffer();
    }
    return 0;
}

// Asks for no more than the missing bytes, so the start of a following request stays in the socket
// for RecvHeaderPart. At least one byte is missing here, because a finished body is released at
// once.
int CKTcpCltSocket::RecvBodyPart() {
    int n = Receive(m_pRecvBuffer + m_nBodyBufferPos, m_nBodyLength - m_nBodyBufferPos);
    if (n == SOCKET_ERROR) {
        int err = GetLastError();
        if (err == WSAEWOULDBLOCK) return 0;
        m_pMyLog->Log(kLevelError, L"RecvBodyPart> (%s:%d) Receive() Fail, ErrCode = %d", PEER, err);
        m_pMyLog->LogLastErrorText();
        return -1;
    }
    // The requested size is above 0, so this means that the peer has ended the connection in the
    // middle of a body.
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

// Copies the value without its leading spaces, but returns the length from the colon to the end of
// the line, spaces included: "Origin: abc" gives 4 and the text "abc". Returns 0 when the header
// is missing or the head ends at the colon, and then leaves `value` as it was.
int CKTcpCltSocket::GetHttpHeaderValue(int L, const char* name, char* value, int valueSize, khs::HeaderValue* where) {
    {
        std::wstring wname = AnsiText(name);
        m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Key = %s, KeyLength = %d", PEER, wname.c_str(), L);
    }
    const khs::HeaderValue found = khs::FindHeader(m_szHeaderBuffer, m_nHeaderLength, name, L);
    // Filled in before the early returns, so the caller can tell a missing header from an empty
    // one even though both can give 0.
    if (where) *where = found;
    if (found.namePos < 0) {
        m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Can't Find Http Header", PEER);
        return 0;
    }
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Find Header, nPos = %d", PEER, found.namePos);
    const int s = found.valueStart;
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Find Header Value Start Pos, nValueStartPos = %d", PEER, s);
    if (s >= m_nHeaderLength) return 0;
    const int e = found.valueEnd;
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Find Header Value End Pos, nValueEndPos = %d", PEER, e);
    int n = e - found.textStart;
    if (n > valueSize - 1) n = valueSize - 1;   // cut to the field, never past it
    if (n > 0) memcpy(value, m_szHeaderBuffer + found.textStart, static_cast<size_t>(n));
    value[n < 0 ? 0 : n] = '\0';
    std::wstring wvalue = AnsiText(value);
    m_pMyLog->Log(kLevelInfo, L"GetHttpHeaderValue> (%s:%d) Header Value = [%s]", PEER, wvalue.c_str());
    return e - s;
}

// Expects that no earlier buffer is held, which is so because a new head is read only after
// FreeRecvBuffer. The extra byte, zeroed with the rest, leaves a null character behind a full
// body.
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

// Besides freeing the body it returns the session to waiting for a head, because OnReceive goes by
// m_nBodyLength. The bytes in the head buffer are left alone; RecvHeaderPart depends on that to
// move a following request to the front.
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

// Builds one HTTP answer and sends it. Returns 0 when it is all out, 2 for empty data, 3 when the
// socket is closed, 4 when the head is too long or did not get out whole, and 5 when part of the
// body is missing. Null texts count as empty.
int CKTcpCltSocket::SendData(const wchar_t* pHeader, const wchar_t* pData) {
    const bool utf8 = m_pControl && m_pControl->Utf8Flag() == 1;
    size_t headerLen = 0, dataLen = 0;
    char* header = utf8 ? kb::WideToUtf8(pHeader ? pHeader : L"", &headerLen) : kb::WideToAnsi(pHeader ? pHeader : L"", &headerLen);
    char* data = utf8 ? kb::WideToUtf8(pData ? pData : L"", &dataLen) : kb::WideToAnsi(pData ? pData : L"", &dataLen);
    // Frees both converted texts on each of the returns below.
    struct Release {
        char* a;
        char* b;
        ~Release() { delete[] a; delete[] b; }
    } release{header, data};
    // Content-Length counts bytes, so the length is taken after conversion: a single é is one
    // character but 2 bytes in UTF-8.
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
    // The host's header lines go in unchanged, and the next append adds just one line break. The
    // text must therefore end in CR LF, or the empty line that closes the head would be missing.
    wire.append(header, headerLen);
    wire += "\r\n";
    // Measured before the body is appended, so that the result of the send can be split into head
    // and body.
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
    int rc = 0;
    // With a head of 200 bytes and a body of 50, 120 bytes sent means a broken head and gives 4,
    // while 230 means that 30 bytes of the body went out and gives 5.
    if (sent < headLen) {
        m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) SendRawData() Fail, RetVal = %d", PEER, sent);
        rc = 4;
    } else if (sent < static_cast<int>(wire.size())) {
        m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) SendRawData() Fail, RetVal = %d", PEER, sent - headLen);
        rc = 5;
    }
    if (rc != 0) {
        if (sent > 0) {
            // Part of the answer is on the wire: the peer would read the next
            // answer as its rest. The session ends, and the host hears of it.
            m_pMyLog->Log(kLevelError, L"SendData> (%s:%d) Part of Answer is Sent, Close Session", PEER);
            CloseSession(1);
        }
        return rc;
    }
    m_pMyLog->Log(kLevelInfo, L"SendData> (%s:%d) Send Data Complete, Length = %d", PEER, N);
    return 0;
}

// Sends until all bytes are out or the time is up. Returns the bytes sent, fewer than length after
// a timeout, or -1 for a socket error other than a full send buffer. The calling thread is held
// for that time.
int CKTcpCltSocket::SendRawData(int length, const char* data) {
    const DWORD start = ::GetTickCount();
    const int timeout = m_pControl ? m_pControl->SendTimeout() : 0;
    // The limit covers the whole call, not a single Send. Without a control, or with a timeout
    // that is not positive, it is 5000 ms.
    const DWORD limit = static_cast<DWORD>(timeout > 0 ? timeout : 5000);
    int sent = 0;
    while (sent < length) {
        int k = Send(data + sent, length - sent);
        if (k != SOCKET_ERROR) {
            sent += k;
            // The time is tested only while bytes remain, so an answer that is complete does not
            // count as timed out.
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
        // A full send buffer clears as the peer reads, so that case waits a little and tries
        // again.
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

// Closes the socket once; a later call finds it invalid and returns without an event. The object
// is not deleted here, because the session's handlers and SendData still use it after the call.
int CKTcpCltSocket::CloseSession(short nFireEvent) {
    if (m_hSocket == INVALID_SOCKET) return 0;
    m_pMyLog->Log(kLevelInfo, L"CloseSession> (%s:%d) Close Socket.", PEER);
    Close();
    // Starts the 5 seconds that ClearClosedSocket waits before it deletes the session.
    m_dwCloseTick = ::GetTickCount();
    m_nConnectedFlag = 0;
    // Comes after Close, so the session count in the event no longer includes this session.
    if (nFireEvent == 1 && m_pControl)
        m_pControl->HandleSessionClosedEvent(m_strRemoteIpAddr, static_cast<int>(m_nRemotePortNo), Key());
    return 0;
}
