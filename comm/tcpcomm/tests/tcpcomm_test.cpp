// The TCP client as the host uses it: KelmoBrowserTcpComm.dll loaded by
// name, exports resolved by ordinal and name, events received by a window
// whose messages are pumped, BSTRs freed with SysFreeString. The peers are
// Python frame servers (frame_peer.py) started by test_tcpcomm.py, which
// passes their ports in the environment. The core's own routines and seams
// are tested directly at the end.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eventhead.h"
#include "hostwindow.h"
#include "ktc_host.h"
#include "lengthfield.h"
#include "tcpcomm.h"
#include "testkit.h"

using kbtest::HostEvent;
using kbtest::HostWindow;
using kbtest::TakeBstr;

namespace {

using namespace ktc_host;
using SendFn = SendDataFn;
using GetErrFn = GetErrorMsgFn;

// The exports the tests call. Only lib has a default, so the pointers hold no usable value until
// Lib() has filled them; a new member needs its own KB_EXPORT line there.
struct Api {
    HMODULE lib = nullptr;
    InitFn init;
    DestroyFn destroy;
    GetDataFn getData;
    SendFn send;
    HandleFn connect, close, isConnected;
    ShortArgFn setUtf8, setConnectTimeout, setLogFlag, setEncrypt;
    IntArgFn setSendTimeout, setLogDataLength;
    SetTargetFn setTarget;
    GetErrFn getError;
};

// The static local loads the library and resolves the exports on the first call only, and every
// test then shares the same table. A failed load leaves lib null, which SetUp checks before a test
// body uses a pointer.
const Api& Lib() {
    static Api a = [] {
        Api x;
        x.lib = kbtest::LoadLibraryByName(L"KelmoBrowserTcpComm");
        x.init = KB_EXPORT(x.lib, ktc_InitKelmoTcpComm);
        x.destroy = KB_EXPORT(x.lib, ktc_Destroy);
        x.getData = KB_EXPORT(x.lib, ktc_GetData);
        x.send = KB_EXPORT(x.lib, ktc_SendData);
        x.connect = KB_EXPORT(x.lib, ktc_ConnectSession);
        x.close = KB_EXPORT(x.lib, ktc_CloseSession);
        x.setUtf8 = KB_EXPORT(x.lib, ktc_SetUtf8Flag);
        x.setSendTimeout = KB_EXPORT(x.lib, ktc_SetSendTimeout);
        x.setConnectTimeout = KB_EXPORT(x.lib, ktc_SetConnectTimeout);
        x.setTarget = KB_EXPORT(x.lib, ktc_SetRemoteIpAddrAndPortNo);
        x.setLogFlag = KB_EXPORT(x.lib, ktc_SetLogFlag);
        x.getError = KB_EXPORT(x.lib, ktc_GetErrorMsg);
        x.isConnected = KB_EXPORT(x.lib, ktc_IsConnected);
        x.setEncrypt = KB_EXPORT(x.lib, ktc_SetEncryptFlag);
        x.setLogDataLength = KB_EXPORT(x.lib, ktc_SetLogDataLength);
        return x;
    }();
    return a;
}

using kbtest::EnvPort;
// Builds the variable name from the frame shape, so width 4 with include 1 reads KB_TCP_PEER_4_1.
// A shape used in a test needs a peer started under exactly that name; SetUp treats a port of 0 as
// peers not running.
int PeerPort(int width, int include) {
    return EnvPort("KB_TCP_PEER_" + std::to_string(width) + "_" + std::to_string(include));
}

std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    // The bytes are taken as unsigned because a signed char of 0x80 or more would give a negative
    // table index. 0xed splits into 14 and 13 and becomes "ed".
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// One client handle against a peer, with its host window and log folder.
struct Client {
    // The destructor body runs before the members go, so the handle is destroyed while its window
    // and log folder still exist.
    HostWindow host;
    kbtest::TempDir logs;
    void* h = nullptr;
    // Mind the order of the two limits: this constructor takes connectTimeout before sendTimeout,
    // while init takes the send limit first, then the UTF-8 flag, then the connect limit. Nothing
    // is connected here, and a refused init just leaves h null for the test to check.
    Client(int port, short width, short include, short utf8 = 1, const wchar_t* level = L"DEBUG",
           short connectTimeout = 5, int sendTimeout = 5) {
        h = Lib().init(L"tcpclient", host.hwnd(), L"127.0.0.1", port, sendTimeout, utf8, connectTimeout, width,
                       include, 0, 1, logs.path().c_str(), L"tcp", level, 0);
    }
    ~Client() {
        if (h) Lib().destroy(h);
    }
    // Destroys the handle first, so that the lines written during destruction are in the file when
    // it is read. The client is finished afterwards: take every event, key and error text that
    // needs the handle before calling this.
    std::wstring LogText() {
        if (h) {
            Lib().destroy(h);
            h = nullptr;
        }
        return kbtest::ReadLogText(kbtest::OnlyLogFile(logs.path()));
    }
    // The next frame event's text, fetched with its key.
    bool NextFrame(std::wstring* text, int* length = nullptr, std::wstring* key = nullptr, DWORD ms = 5000) {
        // Returns false on a timeout or on a record that does not fit this client, and leaves
        // *text untouched then. The event has been taken off the list by the time it is checked,
        // so a second call looks at the next frame and does not retry this one.
        if (!host.WaitFor(WM_KTC_RECVDATA, 1, ms)) return false;
        HostEvent e = host.Take(WM_KTC_RECVDATA);
        const auto& r = e.As<TcpCommRecvDataEvent>();
        if (e.record.size() != sizeof(TcpCommRecvDataEvent) || r.pControl != h) return false;
        if (wcscmp(r.szCtrlName, L"tcpclient") != 0) return false;
        // The key must be exactly 32 characters; the data is fetched only once the record has
        // passed all checks.
        if (wcslen(r.szDataKey) != 32) return false;
        if (length) *length = r.nDataLength;
        if (key) *key = r.szDataKey;
        *text = TakeBstr(Lib().getData(h, r.szDataKey));
        return true;
    }
    // The first frame of a connection tells the peer what to do.
    short Command(const std::string& cmd) { return Lib().send(h, kbtest::Widen(cmd).c_str()); }
};

class TcpHost : public ::testing::Test {
protected:
    // Runs once before the first TcpHost test, giving the test process its own Winsock start-up
    // for socket work done outside the client.
    static void SetUpTestSuite() {
        WSADATA d;
        ::WSAStartup(MAKEWORD(2, 2), &d);
    }
    void SetUp() override {
        ASSERT_NE(Lib().lib, nullptr);
        // A fatal failure in SetUp keeps the test body from running, so a missing peer shows up as
        // this message and not as a row of connection errors.
        ASSERT_NE(PeerPort(4, 1), 0) << "run through test_tcpcomm.py: it starts the frame peers";
    }
};

}  // namespace

// A null handle has two answers: -9 from the exports that return a number, and a null pointer from
// getData and getError, which return text. After that come the arguments init refuses and the
// widths it accepts.
TEST_F(TcpHost, NullHandleAndRefusedSetUp) {
    const Api& a = Lib();
    EXPECT_EQ(a.destroy(nullptr), -9);
    EXPECT_EQ(a.getData(nullptr, L"x"), nullptr);
    EXPECT_EQ(a.getError(nullptr), nullptr);
    EXPECT_EQ(a.send(nullptr, L"x"), -9);
    EXPECT_EQ(a.connect(nullptr), -9);
    EXPECT_EQ(a.close(nullptr), -9);
    EXPECT_EQ(a.isConnected(nullptr), -9);
    EXPECT_EQ(a.setUtf8(nullptr, 1), -9);
    EXPECT_EQ(a.setSendTimeout(nullptr, 1), -9);
    EXPECT_EQ(a.setConnectTimeout(nullptr, 1), -9);
    EXPECT_EQ(a.setTarget(nullptr, L"127.0.0.1", 1), -9);
    EXPECT_EQ(a.setLogFlag(nullptr, 1), -9);
    EXPECT_EQ(a.setEncrypt(nullptr, 1), -9);
    EXPECT_EQ(a.setLogDataLength(nullptr, 1), -9);

    // Each row spoils one argument and keeps the others valid, so the logged line can only come
    // from that argument. A refused init gives no handle, which makes the log the one place where
    // the reason can be read.
    struct Case {
        const wchar_t* addr;
        int port;
        short width;
        const wchar_t* line;
    } cases[] = {
        {nullptr, 80, 4, L"InitKelmoTcpComm> pRemoteIpAddr is NULL"},
        {L"127.0.0.1", 0, 4, L"InitKelmoTcpComm> Invalid nRemotePortNo, nRemotePortNo = 0"},
        {L"127.0.0.1", 80, 0, L"InitKelmoTcpComm> Invalid nLengthFieldLength, nLengthFieldLength = 0"},
        {L"127.0.0.1", 80, 40, L"InitKelmoTcpComm> Invalid nLengthFieldLength, nLengthFieldLength = 40"},
    };
    for (const auto& c : cases) {
        // A new folder for each row, because OnlyLogFile expects a single log file and the line of
        // an earlier row must not satisfy this one.
        kbtest::TempDir logs;
        EXPECT_EQ(a.init(L"n", nullptr, c.addr, c.port, 5, 1, 5, c.width, 1, 0, 1, logs.path().c_str(), L"tcp",
                         L"DEBUG", 0),
                  nullptr);
        std::wstring log = kbtest::ReadLogText(kbtest::OnlyLogFile(logs.path()));
        // The line end is part of the search, so the number has to match whole: without it an
        // expected "= 4" would also be found in "= 40".
        EXPECT_NE(log.find(std::wstring(L"[ERROR] ") + c.line + L"\r\n"), std::wstring::npos) << kbtest::Narrow(c.line);
    }
    // Widths 1 and 39 are the ends of what the sender can build.
    for (short w : {1, 39}) {
        // A null window, log folder, log name and level are all accepted. Nothing connects, so no
        // one has to listen on port 80.
        void* h = a.init(L"n", nullptr, L"127.0.0.1", 80, 5, 1, 5, w, 0, 0, 0, nullptr, nullptr, nullptr, 0);
        EXPECT_NE(h, nullptr) << w;
        EXPECT_EQ(a.destroy(h), 0);
    }
}

TEST_F(TcpHost, FramesBothWaysOverEveryFieldShape) {
    // Korean, ASCII and a text longer than one read.
    std::string longText(200000, 'x');
    // A running alphabet makes a lost or repeated piece change the text, unless its size is a
    // multiple of 26; a single repeated letter would show only a wrong length.
    for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
    // The field counts payload bytes, plus its own width when include is 1. "abc" at width 4 is 3
    // + 4 = 7, sent as "0007", or "0003" with include 0. The Korean text is two syllables of three
    // UTF-8 bytes plus " ok", so 9, although it has only five characters.
    struct Case {
        short width, include;
        std::string text;
        std::string wire;   // hex of the frame, "" to skip the wire check
    } cases[] = {
        {4, 1, "abc", "30303037616263"},
        {4, 0, "abc", "30303033616263"},
        {1, 0, "z", "317a"},
        {10, 0, "\xed\x95\x9c\xea\xb8\x80 ok", "30303030303030303039" + Hex("\xed\x95\x9c\xea\xb8\x80 ok")},
        {11, 0, longText, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width * 10 + c.include);
        Client cl(PeerPort(c.width, c.include), c.width, c.include);
        ASSERT_NE(cl.h, nullptr);
        // Creating the handle opens no connection; that takes a connect or the first send.
        EXPECT_EQ(Lib().isConnected(cl.h), 0);
        ASSERT_EQ(Lib().connect(cl.h), 0);
        EXPECT_EQ(Lib().isConnected(cl.h), 1);
        // The connected event carries the local port of the connection.
        ASSERT_TRUE(cl.host.WaitFor(WM_KTC_CONNECTED, 1, 5000));
        HostEvent ce = cl.host.Take(WM_KTC_CONNECTED);
        EXPECT_EQ(ce.record.size(), 140u);
        EXPECT_GT(ce.As<TcpCommConnectEvent>().nLocalPortNo, 0);

        std::wstring text = kbtest::Widen(c.text);
        if (!c.wire.empty()) {
            // After "wire" the peer answers the next frame with the hex of what it received, field
            // included, so the sender is checked apart from the receiver. The answer is itself a
            // frame and must fit the same field: at width 1, "317a" has four characters, which one
            // digit can announce.
            ASSERT_EQ(cl.Command("wire"), 0);
            ASSERT_EQ(Lib().send(cl.h, text.c_str()), 0);
            std::wstring got;
            ASSERT_TRUE(cl.NextFrame(&got));
            EXPECT_EQ(kbtest::Narrow(got), c.wire);
        } else {
            ASSERT_EQ(cl.Command("echo"), 0);
            ASSERT_EQ(Lib().send(cl.h, text.c_str()), 0);
            std::wstring got, key;
            int len = 0;
            ASSERT_TRUE(cl.NextFrame(&got, &len, &key, 20000));
            EXPECT_EQ(got, text);
            // The event reports the payload size in bytes without the field. It equals the text
            // length here only because the text is plain ASCII.
            EXPECT_EQ(len, static_cast<int>(c.text.size()));
            // A key is fetched once.
            EXPECT_EQ(TakeBstr(Lib().getData(cl.h, key.c_str())), L"");
        }
        EXPECT_EQ(TakeBstr(Lib().getError(cl.h)), L"");
    }
}

TEST_F(TcpHost, StreamCutIntoFramesWhateverTheReads) {
    // Three frames with W 4 / include 1, sent as one segment or a byte a time.
    std::string three = "0007one" "0007two" "0009three";
    std::string korean = "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4";   // three Hangul syllables
    // The nine Korean bytes plus the 4-byte field give 13, and "x" gives 5. Sent a byte at a time,
    // each syllable is cut across reads, so decoding has to wait for the whole payload.
    std::string two = "0013" + korean + "0005x";
    struct Case {
        std::string cmd;
        std::vector<std::wstring> frames;
    } cases[] = {
        {"raw:" + Hex(three), {L"one", L"two", L"three"}},
        {"split:" + Hex(three), {L"one", L"two", L"three"}},
        {"split:" + Hex(two), {kbtest::Widen(korean), L"x"}},
        // "12ab" reads as 12 (digits up to the first other character); include 1 leaves 8.
        {"raw:" + Hex("12ab12345678"), {L"12345678"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd.substr(0, 40));
        Client cl(PeerPort(4, 1), 4, 1);
        // No connect call is needed: the send opens the connection itself, and the command is then
        // its first frame.
        ASSERT_EQ(cl.Command(c.cmd), 0);
        std::vector<std::wstring> keys;
        for (const auto& want : c.frames) {
            std::wstring got, key;
            ASSERT_TRUE(cl.NextFrame(&got, nullptr, &key));
            EXPECT_EQ(got, want);
            keys.push_back(key);
        }
        // Compares neighbours only; with a single frame the loop does nothing.
        for (size_t i = 1; i < keys.size(); ++i) EXPECT_NE(keys[i], keys[i - 1]);
        // A count of zero proves something only after every posted message has been seen; before
        // that, an extra frame or a close could still be in the queue.
        ASSERT_TRUE(cl.host.SeenEverythingPosted());
        EXPECT_EQ(cl.host.Count(WM_KTC_RECVDATA), 0u);
        EXPECT_EQ(cl.host.Count(WM_KTC_CLOSED), 0u);
        EXPECT_EQ(Lib().isConnected(cl.h), 1);
    }
}

// A length that cannot be used ends the connection, since nothing in the stream tells where the
// next frame would start. The rows cover zero, negative, overflowing and over-large payloads:
// "0004" with include 1 leaves 4 - 4 = 0, and "-005" reads as -5. All of them give one close event
// with reason 2 and no frame.
TEST_F(TcpHost, InvalidLengthFieldsCloseTheConnection) {
    struct Case {
        short width, include;
        std::string bytes;
    } cases[] = {
        {4, 1, "0004"},                 // counts only itself: payload 0
        {4, 0, "0000"},
        {4, 0, "-005abcde"},
        {4, 0, "00x1abcd"},             // reads as 0
        {11, 0, "99999999999"},         // beyond an int: no wrap-around to a small length
        {11, 0, "04294967301"},         // wraps to 5 in a 32-bit atoi
        {10, 0, "0999999999"},          // a valid number, but no frame is that large
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Client cl(PeerPort(c.width, c.include), c.width, c.include);
        ASSERT_EQ(cl.Command("raw:" + Hex(c.bytes)), 0);
        ASSERT_TRUE(cl.host.WaitFor(WM_KTC_CLOSED, 1, 5000));
        ASSERT_TRUE(cl.host.SeenEverythingPosted());
        // The count is asserted before Take, so that exactly one event is known to be there when
        // it is removed and read.
        ASSERT_EQ(cl.host.Count(WM_KTC_CLOSED), 1u);
        HostEvent e = cl.host.Take(WM_KTC_CLOSED);
        ASSERT_EQ(e.record.size(), 656u);
        EXPECT_EQ(e.As<TcpCommCloseEvent>().nCloseReason, 2);
        EXPECT_STREQ(e.As<TcpCommCloseEvent>().szMessage, L"Session Closed by Remote (in Recv Length Field)");
        EXPECT_EQ(cl.host.Count(WM_KTC_RECVDATA), 0u);
        EXPECT_EQ(Lib().isConnected(cl.h), 0);
    }
}

TEST_F(TcpHost, PeerCloseGivesExactlyOneCloseEvent) {
    struct Case {
        std::string bytes;
        size_t frames;
    } cases[] = {
        {"", 0},                         // a clean close
        {"00", 0},                       // inside a length field
        {"0010ab", 0},                   // inside a payload
        {"0005hi" "0010abc", 1},         // one whole frame, then a cut one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Client cl(PeerPort(4, 1), 4, 1);
        ASSERT_EQ(cl.Command("rawclose:" + Hex(c.bytes)), 0);
        ASSERT_TRUE(cl.host.WaitFor(WM_KTC_CLOSED, 1, 5000));
        ASSERT_TRUE(cl.host.SeenEverythingPosted());
        EXPECT_EQ(cl.host.Count(WM_KTC_CLOSED), 1u);
        EXPECT_EQ(cl.host.Count(WM_KTC_RECVDATA), c.frames);
        int reason = cl.host.Take(WM_KTC_CLOSED).As<TcpCommCloseEvent>().nCloseReason;
        // The end of the stream can be noticed by the close notification, which reports 0, or
        // while a length field is being read, which reports 2. Which comes first depends on
        // timing, so the test fixes the number of close events and not the reason.
        EXPECT_TRUE(reason == 0 || reason == 2 || reason == 3) << reason;
        EXPECT_EQ(Lib().isConnected(cl.h), 0);
    }
    // Closed by the host: no close event.
    Client cl(PeerPort(4, 1), 4, 1);
    ASSERT_EQ(cl.Command("echo"), 0);
    EXPECT_EQ(Lib().close(cl.h), 0);
    EXPECT_EQ(Lib().isConnected(cl.h), 0);
    // Closing a connection that is already closed also returns 0.
    EXPECT_EQ(Lib().close(cl.h), 0);
    ASSERT_TRUE(cl.host.SeenEverythingPosted());
    EXPECT_EQ(cl.host.Count(WM_KTC_CLOSED), 0u);
}

TEST_F(TcpHost, RefusedConnectEndsAtOnceWhateverTheLimit) {
    int closed = kbtest::ClosedPort(SOCK_STREAM);
    // The limits are far above the suite's own time-out: a connect that
    // waited for its limit instead of the refusal could not pass.
    for (short limit : {3000, 0}) {
        SCOPED_TRACE(limit);
        Client cl(closed, 4, 1, 1, L"DEBUG", limit);
        // A refused connect returns 3. The send below has its own result, 2, and carries the
        // connect's 3 only inside the error text.
        EXPECT_EQ(Lib().connect(cl.h), 3);
        EXPECT_EQ(Lib().isConnected(cl.h), 0);
        // A send tries the connection again and reports it.
        EXPECT_EQ(Lib().send(cl.h, L"x"), 2);
        EXPECT_EQ(TakeBstr(Lib().getError(cl.h)), L"Can't Connection, RetVal = 3");
        std::wstring log = cl.LogText();
        // It ended on the refusal itself.
        EXPECT_NE(log.find(L"[DEBUG] ConnectSession> Connect Refused, ErrNo = 10061\r\n"), std::wstring::npos);
        EXPECT_NE(log.find(L"[DEBUG] ConnectSession> Close Socket\r\n"), std::wstring::npos);
    }
    // No target at all: the connect call itself fails.
    Client cl(PeerPort(4, 1), 4, 1);
    // The setter takes the null address and returns 0. The mistake comes out at connect, as 1,
    // which is different from the 3 of a refusal.
    EXPECT_EQ(Lib().setTarget(cl.h, nullptr, 5), 0);
    EXPECT_EQ(Lib().connect(cl.h), 1);
}

// Follows one client through refused and accepted sends. The last error text stays as it was after
// a successful send and after being read, so a caller has to go by the return value and not by
// whether the text is empty.
TEST_F(TcpHost, SendResultsAndErrorTexts) {
    Client cl(PeerPort(4, 1), 4, 1);
    EXPECT_EQ(TakeBstr(Lib().getError(cl.h)), L"");
    // Null is refused with 1 before any connection is tried; the empty text below gives 2 with the
    // same message, but only after connecting.
    EXPECT_EQ(Lib().send(cl.h, nullptr), 1);
    EXPECT_EQ(TakeBstr(Lib().getError(cl.h)), L"Invalid Parameter, pData is NULL");
    // Not connected yet: the send connects first, then refuses the empty text.
    EXPECT_EQ(Lib().send(cl.h, L""), 2);
    EXPECT_EQ(Lib().isConnected(cl.h), 1);
    EXPECT_EQ(TakeBstr(Lib().getError(cl.h)), L"Invalid Parameter, pData is NULL");
    // This works only because the empty text sent no frame: the peer takes the first frame of a
    // connection as its command, so an empty one would have taken the place of "echo".
    ASSERT_EQ(cl.Command("echo"), 0);
    ASSERT_EQ(Lib().send(cl.h, L"after"), 0);
    std::wstring got;
    ASSERT_TRUE(cl.NextFrame(&got));
    EXPECT_EQ(got, L"after");
    EXPECT_EQ(TakeBstr(Lib().getError(cl.h)), L"Invalid Parameter, pData is NULL");
    // After the host's close, a send makes a new connection by itself.
    EXPECT_EQ(Lib().close(cl.h), 0);
    ASSERT_EQ(Lib().send(cl.h, L"again"), 0);   // the new connection's command: echoed back
    ASSERT_TRUE(cl.NextFrame(&got));
    EXPECT_EQ(got, L"again");
    std::wstring log = cl.LogText();
    EXPECT_NE(log.find(L"[ERROR] SendData> CheckSendIsPossible() RetVal = 1\r\n"), std::wstring::npos);
    // "after" and "again" are five bytes each, and 5 + 4 for the field gives 9.
    EXPECT_NE(log.find(L"[INFO ] SendData> Try To Send Data, Length = 9\r\n"), std::wstring::npos);

    // A one-digit field cannot announce ten bytes: refused, nothing goes out.
    Client one(PeerPort(1, 0), 1, 0);
    // With include 0 the field counts only the payload, so the four bytes of "echo" fit in one
    // digit and 9 is the most it can announce.
    ASSERT_EQ(one.Command("echo"), 0);
    EXPECT_EQ(Lib().send(one.h, L"0123456789"), 2);
    EXPECT_EQ(TakeBstr(Lib().getError(one.h)), L"Data Too Long For Length Field, Length = 10");
    // The peer still reads this as a proper frame, which shows that the refused text left no stray
    // bytes on the connection.
    ASSERT_EQ(Lib().send(one.h, L"ok"), 0);
    ASSERT_TRUE(one.NextFrame(&got));
    EXPECT_EQ(got, L"ok");
}

TEST_F(TcpHost, FrameCutBySendTimeoutClosesTheConnection) {
    int stall = EnvPort("KB_TCP_STALL");
    ASSERT_NE(stall, 0);
    // The last two arguments are a connect limit of 5 and a send limit of 1, the one that has to
    // run out here.
    Client cl(stall, 10, 1, 1, L"ERROR", 5, 1);
    ASSERT_EQ(cl.Command("stall:2500"), 0);
    // Far more than the peer's and the system's buffers hold in a second.
    std::wstring big(16 * 1024 * 1024, L'q');
    EXPECT_EQ(Lib().send(cl.h, big.c_str()), 4);
    std::wstring err = TakeBstr(Lib().getError(cl.h));
    // rfind with position 0 tests whether the text starts with this prefix; the number after it is
    // left open.
    EXPECT_EQ(err.rfind(L"SendRawData() Fail, RetVal = ", 0), 0u) << kbtest::Narrow(err);
    // The connection cannot be kept after a cut frame: the peer still expects the rest of the
    // announced payload and would take the next frame's field for part of it.
    EXPECT_EQ(Lib().isConnected(cl.h), 0);
    // The next frame goes on a new connection, so the peer reads it whole.
    ASSERT_EQ(Lib().send(cl.h, L"after"), 0);
    std::wstring got;
    ASSERT_TRUE(cl.NextFrame(&got));
    EXPECT_EQ(got, L"after");
    // The stalled connection is read to its end once the peer's stall is
    // over: ask until its record says so.
    std::string stats;
    DWORD start = ::GetTickCount();
    // Each round uses a new client, because a command counts only as the first frame of a
    // connection. The unsigned tick difference stays right when the counter wraps, and the loop
    // gives up after 60 seconds.
    do {
        Client st(stall, 10, 1);
        ASSERT_EQ(st.Command("stats"), 0);
        ASSERT_TRUE(st.NextFrame(&got));
        stats = kbtest::Narrow(got);
        if (stats.find("first=stall:2500 frames=1 partial=1") != std::string::npos) break;
        st.host.Settle(200);
    } while (::GetTickCount() - start < 60000);
    // In the stalled record the command is the one whole frame and the big text the partial one.
    // The other record begins with "after", which shows that it went out first on a connection of
    // its own.
    EXPECT_NE(stats.find("first=stall:2500 frames=1 partial=1"), std::string::npos) << stats;
    EXPECT_NE(stats.find("first=after frames=1 partial=0"), std::string::npos) << stats;
}

TEST_F(TcpHost, DestroyDeletesUnfetchedFramesAndLogsEach) {
    Client cl(PeerPort(4, 1), 4, 1, 1, L"INFO");
    ASSERT_EQ(Lib().setLogDataLength(cl.h, 2), 0);
    ASSERT_EQ(cl.Command("raw:" + Hex("0007one0007two")), 0);
    ASSERT_TRUE(cl.host.WaitFor(WM_KTC_RECVDATA, 2, 5000));
    // The connected event may come before the frames in the list, so the two keys are read from
    // its end. They are copied into strings because LogText destroys the handle and the log is
    // searched for them afterwards.
    std::wstring k1 = cl.host.events()[cl.host.events().size() - 2].As<TcpCommRecvDataEvent>().szDataKey;
    std::wstring k2 = cl.host.events().back().As<TcpCommRecvDataEvent>().szDataKey;
    EXPECT_NE(k1, k2);
    std::wstring log = cl.LogText();
    EXPECT_NE(log.find(L"[INFO ] ~CKelmoTcpComm> Remain TranMap Count = 2\r\n"), std::wstring::npos);
    for (const auto& k : {k1, k2})
        EXPECT_NE(log.find(L"[INFO ] ~CKelmoTcpComm> Detele Data Object For Key = " + k + L"\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] ~CKelmoTcpComm> Remove All TranMap Information\r\n"), std::wstring::npos);
    // The send of the command was dumped at ERROR, its first two bytes only.
    EXPECT_NE(log.find(L"[ERROR] SendData> DataLength = 32, nLogDataLength = 2\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[ERROR] Data Length = 2\r\n"), std::wstring::npos);
    // Every line has the shared shape: date=time.ms [LEVEL] text.
    size_t pos = 0, lines = 0;
    while (pos < log.size()) {
        size_t end = log.find(L"\r\n", pos);
        if (end == std::wstring::npos) break;
        std::wstring line = log.substr(pos, end - pos);
        pos = end + 2;
        // Separator lines, dump lines starting with 0 and the error text lines carry no time stamp
        // and are left out of the shape check.
        if (line.empty() || line[0] == L'=' || line[0] == L'0' || line.rfind(L"LogLastErrorText", 0) == 0) continue;
        ++lines;
        // This must be a fatal check, since the lines below index up to 30. The date takes columns
        // 0 to 9, the time 11 to 18, the milliseconds 20 to 22, and the level is padded to five
        // letters between the brackets.
        ASSERT_GE(line.size(), 32u) << kbtest::Narrow(line);
        EXPECT_EQ(line[4], L'/');
        EXPECT_EQ(line[10], L'=');
        EXPECT_EQ(line[19], L'.');
        EXPECT_EQ(line[24], L'[');
        EXPECT_EQ(line[30], L']');
    }
    // Keeps the loop from passing when it has skipped or found nothing.
    EXPECT_GT(lines, 10u);
}

TEST_F(TcpHost, HostWindowGoneFramesWaitForDestroy) {
    Client cl(PeerPort(4, 1), 4, 1, 1, L"INFO");
    ASSERT_EQ(Lib().connect(cl.h), 0);
    ::DestroyWindow(cl.host.hwnd());
    ASSERT_EQ(cl.Command("raw:" + Hex("0006ab0006cd")), 0);
    // No event will come to wait for, so the test pumps for a fixed time to let both frames
    // arrive.
    cl.host.Settle(500);
    // Even the connected event is absent: the connect notification is served only when messages
    // are next pumped, and by then the window is gone.
    EXPECT_TRUE(cl.host.events().empty());
    // Nothing was posted, so the frames wait in the map until Destroy.
    std::wstring log = cl.LogText();
    EXPECT_NE(log.find(L"[INFO ] ~CKelmoTcpComm> Remain TranMap Count = 2\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] ~CKelmoTcpComm> Remove All TranMap Information\r\n"), std::wstring::npos);
}

// Run with the ANSI code page 949 (a Korean locale): texts travel in it.
TEST_F(TcpHost, AnsiCodePageTexts) {
    if (kbtest::Env("KB_EXPECT_ACP").empty()) GTEST_SKIP() << "needs the Korean code page run";
    ASSERT_EQ(::GetACP(), 949u);
    const wchar_t* korean = L"\xD55C\xAD6D\xC5B4 abc";   // "한국어 abc"
    // Three syllables of two bytes each plus " abc" make 10 bytes in this code page. UTF-8 would
    // need 13, so the "0010" expected below also shows which encoding was used.
    std::string cp949 = "\xc7\xd1\xb1\xb9\xbe\xee abc";
    Client cl(PeerPort(4, 0), 4, 0, 0);
    ASSERT_EQ(cl.Command("wire"), 0);
    ASSERT_EQ(Lib().send(cl.h, korean), 0);
    std::wstring got;
    ASSERT_TRUE(cl.NextFrame(&got));
    EXPECT_EQ(kbtest::Narrow(got), Hex("0010" + cp949));
    // A second client, because the first frame has already set the other connection to "wire".
    Client echo(PeerPort(4, 0), 4, 0, 0);
    ASSERT_EQ(echo.Command("echo"), 0);
    ASSERT_EQ(Lib().send(echo.h, korean), 0);
    int len = 0;
    ASSERT_TRUE(echo.NextFrame(&got, &len));
    EXPECT_EQ(got, korean);
    // The length is the 10 bytes that travelled, not the 7 characters of the text.
    EXPECT_EQ(len, 10);
}

// ---- The core's own routines -------------------------------------------

TEST(LengthField, FormatTable) {
    // A value is refused when it needs more digits than the width: 9 fits width 1 and 10 does not.
    // Negative values and widths outside 1 to 39 are refused as well, and shorter numbers are
    // filled with zeros on the left.
    struct Case {
        long long value;
        int width;
        bool ok;
        const char* text;
    } cases[] = {
        {7, 4, true, "0007"},       {3, 4, true, "0003"},     {0, 1, true, "0"},
        {9, 1, true, "9"},          {10, 1, false, ""},       {9999, 4, true, "9999"},
        {10000, 4, false, ""},      {-1, 4, false, ""},       {5, 0, false, ""},
        {5, 40, false, ""},         {123, 39, true, "000000000000000000000000000000000000123"},
    };
    for (const auto& c : cases) {
        // One char more than the widest field, for the terminating zero.
        char out[ktc::kMaxFieldWidth + 1] = {};
        EXPECT_EQ(ktc::FormatLengthField(c.value, c.width, out), c.ok) << c.value << " " << c.width;
        if (c.ok) {
            EXPECT_STREQ(out, c.text);
        }
    }
}

TEST(LengthField, ParseTable) {
    // ok is false only when the number does not fit an int. A negative number, or a field without
    // digits, parses fine as -5 or 0 and is turned away later by the payload check. The smallest
    // int is written as -2147483647 - 1 because 2147483648 by itself is not an int literal.
    struct Case {
        const char* field;
        bool ok;
        int value;
    } cases[] = {
        {"0007", true, 7},        {"12ab", true, 12},           {"-005", true, -5},        {"00x1", true, 0},
        {" 7  ", true, 7},        {"+042", true, 42},           {"abcd", true, 0},         {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"99999999999", false, 0},    {"04294967301", false, 0},
        {"-2147483648", true, -2147483647 - 1},                 {"-2147483649", false, 0},
        {"000000000000000000000000000000000000123", true, 123},
    };
    for (const auto& c : cases) {
        int v = 0;
        EXPECT_EQ(ktc::ParseLengthField(c.field, static_cast<int>(strlen(c.field)), &v), c.ok) << c.field;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.field;
        }
    }
    EXPECT_EQ(ktc::PayloadLength(7, 4, 1), 3);
    EXPECT_EQ(ktc::PayloadLength(7, 4, 0), 7);
    // Taking 4 off the smallest int would overflow, so it comes back unchanged and is still
    // negative.
    EXPECT_EQ(ktc::PayloadLength(-2147483647 - 1, 4, 1), -2147483647 - 1);
    // Both ends of the range: zero is refused, and the maximum itself is still allowed.
    EXPECT_FALSE(ktc::PayloadLengthAcceptable(0));
    EXPECT_TRUE(ktc::PayloadLengthAcceptable(ktc::kMaxFramePayload));
    EXPECT_FALSE(ktc::PayloadLengthAcceptable(ktc::kMaxFramePayload + 1));
}

// A payload is stored under its key and the key is posted to the window. The stored count shows
// what remains in three cases: posted, post failed, and no window. The handler returns 0 in all
// three, so the count is the only visible difference.
TEST(TcpCore, PayloadWhosePostFailedIsRemoved) {
    HostWindow host;
    CKelmoTcpComm c(L"core", host.hwnd());
    ASSERT_EQ(c.InitKelmoTcpComm(L"127.0.0.1", 80, 5, 1, 5, 4, 1, 0, 0, nullptr, nullptr, nullptr, 0), 0);
    const unsigned char data[] = "payload";
    // Posted: stored until fetched.
    EXPECT_EQ(c.HandleTcpCommRecvData(7, data), 0);
    EXPECT_EQ(c.DataCount(), 1);
    // The post fails: the host will never see the key, so nothing stays.
    kb::SetPostMessageForTest(&kbtest::FailingPost);
    // This is an EXPECT so that a failure still reaches the next line, which puts the real post
    // function back for the tests that follow.
    EXPECT_EQ(c.HandleTcpCommRecvData(7, data), 0);
    kb::SetPostMessageForTest(nullptr);
    EXPECT_EQ(c.DataCount(), 1);
    // No host window: kept until Destroy, as the host may still look.
    c.ForgetHostWindowForTest();
    EXPECT_EQ(c.HandleTcpCommRecvData(7, data), 0);
    EXPECT_EQ(c.DataCount(), 2);
    ASSERT_TRUE(host.WaitFor(WM_KTC_RECVDATA, 1, 2000));
    ASSERT_TRUE(host.SeenEverythingPosted());
    // Three payloads were handled, but only the first was really posted.
    EXPECT_EQ(host.Count(WM_KTC_RECVDATA), 1u);
}

TEST(TcpCore, NotificationsWithErrorsReportThemselves) {
    // Error codes on notifications cannot be produced on demand here; the
    // notifications are called as the socket layer would call them.
    struct Case {
        int which;   // 0 receive, 1 close, 2 connect
        int code;
        const wchar_t* errorText;
        int closeReason;   // -1: no close event
        const wchar_t* closeText;
    } cases[] = {
        {0, WSAECONNRESET, L"Failed OnReceive", 1, L"Session Closed by Remote (OnReceive Error)"},
        {1, WSAECONNABORTED, L"Failed OnClose", 0, L"Session Closed by Remote (OnClose Called)"},
        {1, 0, nullptr, 0, L"Session Closed by Remote (OnClose Called)"},
        {2, WSAECONNREFUSED, L"Failed OnConnect", -1, nullptr},
    };
    // Each row gets a new window and control, so counts and the connected flag start fresh. An
    // error on receive or close posts two events, the error and the close; a close with code 0
    // posts only the close.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which * 100000 + c.code);
        HostWindow host;
        CKelmoTcpComm ctl(L"core", host.hwnd());
        ASSERT_EQ(ctl.InitKelmoTcpComm(L"127.0.0.1", 80, 5, 1, 5, 4, 1, 0, 0, nullptr, nullptr, nullptr, 0), 0);
        // The flag is set by hand, as no real connection exists. Starting from 1 makes it visible
        // whether the notification clears it.
        ctl.Socket()->m_nConnectedFlag = 1;
        if (c.which == 0) ctl.Socket()->OnReceive(c.code);
        if (c.which == 1) ctl.Socket()->OnClose(c.code);
        if (c.which == 2) ctl.Socket()->OnConnect(c.code);
        ASSERT_TRUE(host.SeenEverythingPosted());
        EXPECT_EQ(host.Count(WM_KTC_ERROR), c.errorText ? 1u : 0u);
        if (c.errorText) {
            HostEvent e = host.Take(WM_KTC_ERROR);
            ASSERT_EQ(e.record.size(), 656u);
            EXPECT_EQ(e.As<TcpCommErrorEvent>().nErrorCode, c.code);
            EXPECT_STREQ(e.As<TcpCommErrorEvent>().szMessage, c.errorText);
        }
        EXPECT_EQ(host.Count(WM_KTC_CLOSED), c.closeReason >= 0 ? 1u : 0u);
        if (c.closeReason >= 0) {
            HostEvent e = host.Take(WM_KTC_CLOSED);
            EXPECT_EQ(e.As<TcpCommCloseEvent>().nCloseReason, c.closeReason);
            EXPECT_STREQ(e.As<TcpCommCloseEvent>().szMessage, c.closeText);
            EXPECT_EQ(ctl.Socket()->m_nConnectedFlag, 0);
        } else {
            EXPECT_EQ(ctl.Socket()->m_nConnectedFlag, 1);   // a failed connect notification closes nothing
        }
        EXPECT_EQ(host.Count(WM_KTC_CONNECTED), 0u);
    }
}

TEST_F(TcpHost, LogLinesAtTheirLevels) {
    Client cl(PeerPort(4, 1), 4, 1);
    ASSERT_EQ(Lib().setLogDataLength(cl.h, 100), 0);
    ASSERT_EQ(Lib().connect(cl.h), 0);
    ASSERT_EQ(cl.Command("echo"), 0);
    ASSERT_EQ(Lib().send(cl.h, L"abc"), 0);
    std::wstring text, key;
    ASSERT_TRUE(cl.NextFrame(&text, nullptr, &key));
    // The connected event has to be waited for before LogText: the OnConnect lines are written
    // while messages are pumped, and the handle is gone afterwards.
    ASSERT_TRUE(cl.host.WaitFor(WM_KTC_CONNECTED, 1, 2000));
    int port = PeerPort(4, 1);
    std::wstring log = cl.LogText();
    // The lines have to appear in this order, but others may stand between them. The numbers
    // belong to "abc": 3 payload bytes, 7 with the field, while the "echo" before it makes 8. The
    // dump limit of 100 is cut to the 3 bytes there are.
    const std::wstring lines[] = {
        L"[ERROR] SetUtf8Flag> nUtf8Flag = 1",
        L"[ERROR] SetEncryptFlag> nEncryptFlag = 0",
        L"[INFO ] ConnectSession> m_hSocket is INVALID_SOCKET, So Create New One.",
        L"[DEBUG] ConnectSession> Try To Connect, IP = 127.0.0.1, Port = " + std::to_wstring(port),
        L"[ERROR] ConnectSession> SetSockOpt return value = 1, nReUseAddress = 1",
        L"[DEBUG] ConnectSession> Connect Success, Set m_nConnectedFlag = 1",
        L"[INFO ] ConnectSession> ConnectSession() Success, Reset RetryCount = 0",
        L"[ERROR] SendData> m_pControl->m_nUtf8Flag = 1, m_pControl->m_nEncryptFlag = 0",
        L"[INFO ] CheckSendIsPossible> FD_ISSET return true",
        L"[ERROR] SendData> m_pControl->m_nLogDataLength = 100",
        L"[ERROR] SendData> DataLength = 3, nLogDataLength = 3",
        L"[INFO ] SendData> Try To Send Data, Length = 7",
        L"[INFO ] SendRawData> Send() Success, 7/7 Data is Sent",
        // The connect notification is served when the host next pumps.
        L"[ERROR] OnConnect> OnConnect() Funcation is Called, nErrorCode = 0",
        L"[ERROR] OnConnect> SetSockOpt = 1, nRcvBuffSize = 524288",
        L"[INFO ] OnReceive> Before Call RecvEventProcess",
        L"[INFO ] RecvEventProcess> nLoopCount = 0",
        L"[DEBUG] RecvLengthField> Recv Length Field, m_nLengthFieldBufferPos = 4",
        L"[DEBUG] RecvLengthField> Length Field Data = 7",
        L"[INFO ] AllocRecvBuffer> Init Buffer, Set m_nRecvBufferPos = 0, m_nLengthFieldBufferPos = 0",
        L"[DEBUG] RecvDataField> Recv Data Length = 3",
        L"[DEBUG] HandleTcpCommRecvData> Transaction Key = " + key,
        L"[DEBUG] HandleTcpCommRecvData> Add CKTcpCommData Object To TranMap",
        L"[ERROR] HandleTcpCommRecvData> Before Call FireRecvData(), nLen = 3",
        L"[ERROR] HandleTcpCommRecvData> After Call FireRecvData()",
        L"[INFO ] RecvEventProcess> After RecvDataField() 2, m_nDataLength =  0",
        L"[ERROR] RecvLengthField> WSAEWOULDBLOCK, Return 0",
        L"[INFO ] GetData> m_nUtf8Flag = 1, m_nEncryptFlag = 0",
        L"[INFO ] GetData> pDataKey = " + key,
        L"[ERROR] GetData> DataLength = 3, nLogDataLength = 3",
        L"[ERROR] GetData> Remove Data From TranMap For pDataKey = " + key,
        L"[ERROR] GetData> Delete Data Object For pDataKey = " + key,
        L"[ERROR] GetData> Call delete pKTcpCommData",
        L"[INFO ] ~CKelmoTcpComm> Remain TranMap Count = 0",
        L"[INFO ] ~CKelmoTcpComm> Delete KTcpSocket Object",
        L"[INFO ] CloseSession> Close Socket And Set m_nConnectedFlag = 0",
        L"[INFO ] ~CKelmoTcpComm> KelmoTcpComm Terminate...",
        L"[DEBUG] ~CKelmoTcpComm> Delete m_pMyLog.",
    };
    size_t from = 0;
    for (const auto& l : lines) {
        // Each search starts at the previous match, so a line that occurs only earlier in the log
        // counts as missing. The first gap stops the test, because the positions after it would
        // mean nothing.
        size_t at = log.find(l + L"\r\n", from);
        ASSERT_NE(at, std::wstring::npos) << "missing or out of order: " << kbtest::Narrow(l);
        from = at;
    }
}
