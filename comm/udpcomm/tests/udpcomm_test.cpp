// The UDP endpoint as the host uses it: KelmoBrowserUdpComm.dll loaded by
// name, exports resolved by ordinal and name, events received by a window
// whose messages are pumped, BSTRs freed with SysFreeString. The peer is a
// Python UDP socket (udp_peer.py) started by test_udpcomm.py. The core's
// seams (a reset, a failed post) are tested directly at the end.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "eventhead.h"
#include "hostwindow.h"
#include "kuc_host.h"
#include "testkit.h"
#include "udpcomm.h"

using kbtest::HostEvent;
using kbtest::HostWindow;
using kbtest::TakeBstr;

namespace {

using namespace kuc_host;
using OpenFn = OpenSocketFn;
using SendFn = SendDataFn;

struct Api {
    HMODULE lib = nullptr;
    InitFn init;
    DestroyFn destroy;
    OpenFn open;
    IntFn close, port;
    SendFn send;
    ShortArgFn setUtf8, setLogFlag;
    GetDataFn getData;
};

const Api& Lib() {
    static Api a = [] {
        Api x;
        x.lib = kbtest::LoadLibraryByName(L"KelmoBrowserUdpComm");
        x.init = KB_EXPORT(x.lib, kuc_InitKelmoUdpComm);
        x.destroy = KB_EXPORT(x.lib, kuc_Destroy);
        x.open = KB_EXPORT(x.lib, kuc_OpenSocket);
        x.close = KB_EXPORT(x.lib, kuc_CloseSocket);
        x.send = KB_EXPORT(x.lib, kuc_SendData);
        x.port = KB_EXPORT(x.lib, kuc_GetPortNo);
        x.setUtf8 = KB_EXPORT(x.lib, kuc_SetUtf8Flag);
        x.setLogFlag = KB_EXPORT(x.lib, kuc_SetLogFlag);
        x.getData = KB_EXPORT(x.lib, kuc_GetData);
        return x;
    }();
    return a;
}

int EnvPort(const char* name) { return kbtest::EnvPort(name); }

size_t CountOf(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct Endpoint {
    HostWindow host;
    kbtest::TempDir logs;
    void* h = nullptr;
    explicit Endpoint(short utf8 = 1, const wchar_t* level = L"DEBUG") {
        h = Lib().init(L"udpendpoint", host.hwnd(), utf8, 1, logs.path().c_str(), L"udp", level, 0);
    }
    ~Endpoint() {
        if (h) Lib().destroy(h);
    }
    std::wstring LogText() {
        if (h) {
            Lib().destroy(h);
            h = nullptr;
        }
        return kbtest::ReadLogText(kbtest::OnlyLogFile(logs.path()));
    }
    int ToPeer(const std::wstring& text) { return Lib().send(h, L"127.0.0.1", EnvPort("KB_UDP_PEER"), text.c_str()); }
    // The next datagram event: its record, and its text fetched with its key.
    bool Next(UdpCommRecvDataEvent* rec, std::wstring* text, DWORD ms = 5000) {
        if (!host.WaitFor(WM_KUC_RECVDATA, 1, ms)) return false;
        HostEvent e = host.Take(WM_KUC_RECVDATA);
        if (e.record.size() != sizeof(UdpCommRecvDataEvent)) return false;
        *rec = e.As<UdpCommRecvDataEvent>();
        *text = TakeBstr(Lib().getData(h, rec->szDataKey));
        return true;
    }
};

class UdpHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Lib().lib, nullptr);
        ASSERT_NE(EnvPort("KB_UDP_PEER"), 0) << "run through test_udpcomm.py: it starts the UDP peer";
    }
};

}  // namespace

TEST_F(UdpHost, NullHandleOpeningAndPorts) {
    const Api& a = Lib();
    EXPECT_EQ(a.destroy(nullptr), -9);
    EXPECT_EQ(a.getData(nullptr, L"x"), nullptr);
    EXPECT_EQ(a.open(nullptr, 0), 0);
    EXPECT_EQ(a.close(nullptr), 0);
    EXPECT_EQ(a.send(nullptr, L"127.0.0.1", 1, L"x"), 0);
    EXPECT_EQ(a.port(nullptr), 0);
    EXPECT_EQ(a.setUtf8(nullptr, 1), 0);
    EXPECT_EQ(a.setLogFlag(nullptr, 1), 0);

    Endpoint ep;
    ASSERT_NE(ep.h, nullptr);
    EXPECT_EQ(a.port(ep.h), 0);
    // The order of the send checks: socket, port, address, text.
    EXPECT_EQ(a.send(ep.h, L"", 0, L""), 1);
    ASSERT_EQ(a.open(ep.h, 0), 0);
    int chosen = a.port(ep.h);
    EXPECT_GT(chosen, 0);
    EXPECT_EQ(a.open(ep.h, 12345), 0);   // already open: nothing changes
    EXPECT_EQ(a.port(ep.h), chosen);
    struct Case {
        const wchar_t* addr;
        int port;
        const wchar_t* text;
        int rc;
    } cases[] = {
        {L"", 0, L"", 2},          {L"127.0.0.1", -1, L"x", 2}, {nullptr, 5, L"x", 3},
        {L"", 5, L"x", 3},         {L"127.0.0.1", 5, nullptr, 4}, {L"127.0.0.1", 5, L"", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(a.send(ep.h, c.addr, c.port, c.text), c.rc);
    // A port above what an address holds is refused, never cut to 16 bits.
    EXPECT_EQ(a.send(ep.h, L"127.0.0.1", 65536 + 5, L"x"), 2);
    EXPECT_EQ(a.send(ep.h, L"127.0.0.1", 70000, L"x"), 2);
    EXPECT_EQ(a.close(ep.h), 0);
    EXPECT_EQ(a.port(ep.h), 0);
    for (int wide : {65536, 70000, 0x7FFFFFFF}) {
        EXPECT_EQ(a.open(ep.h, wide), 1) << wide;
        EXPECT_EQ(a.port(ep.h), 0) << wide;                   // no socket made
        EXPECT_EQ(a.send(ep.h, L"127.0.0.1", 5, L"x"), 1) << wide;
    }
    // The port the 16 bits of 70000 name stays free: nothing was bound to it.
    {
        SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in pa{};
        pa.sin_family = AF_INET;
        pa.sin_port = htons(static_cast<u_short>(70000 & 0xFFFF));
        pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&pa), sizeof(pa)), 0) << ::WSAGetLastError();
        ::closesocket(probe);
    }

    // A given port is bound as given, and can be opened again after a close.
    ASSERT_EQ(a.open(ep.h, chosen), 0);
    EXPECT_EQ(a.port(ep.h), chosen);
    EXPECT_EQ(a.close(ep.h), 0);

    // A port another program holds cannot be bound: no socket afterwards.
    int held = EnvPort("KB_UDP_HELD");
    ASSERT_NE(held, 0);
    EXPECT_EQ(a.open(ep.h, held), 1);
    EXPECT_EQ(a.port(ep.h), 0);
    EXPECT_EQ(ep.ToPeer(L"echo:x"), 1);
    std::wstring log = ep.LogText();
    EXPECT_NE(log.find(L"[ERROR] OpenSocket> Bind(" + std::to_wstring(held) + L") Fail, ErrCode = "),
              std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] OpenSocket> socket() Success\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[ERROR] OpenSocket> nRealPortNo = " + std::to_wstring(chosen) + L"\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[ERROR] GetPortNo> m_pKUdpSock is NULL\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[ERROR] OpenSocket> Invalid Port, nBindPortNo = 70000\r\n"), std::wstring::npos);
    // Both open paths raise the receive buffer and log what the system granted.
    EXPECT_EQ(CountOf(log, L"[ERROR] OpenSocket> SetSockOpt = 1, nRcvBuffSize = 4194304\r\n"), 2u);
    EXPECT_EQ(CountOf(log, L"[ERROR] OpenSocket> After SetSockOpt, GetSockOpt = 1, nRcvBuffSize = "), 2u);
}

TEST_F(UdpHost, DatagramsBothWaysAndTheirSizes) {
    Endpoint ep;
    ASSERT_EQ(Lib().open(ep.h, 0), 0);
    const int peer = EnvPort("KB_UDP_PEER");
    // UTF-8 text, Korean included, there and back.
    const wchar_t* korean = L"echo:\xD55C\xAD6D\xC5B4 UDP";
    ASSERT_EQ(ep.ToPeer(korean), 0);
    UdpCommRecvDataEvent r{};
    std::wstring text;
    ASSERT_TRUE(ep.Next(&r, &text));
    EXPECT_EQ(text, L"\xD55C\xAD6D\xC5B4 UDP");
    EXPECT_EQ(r.nDataLength, 13);
    EXPECT_STREQ(r.szRemoteIpAddr, L"127.0.0.1");
    EXPECT_EQ(r.nRemotePortNo, peer);
    EXPECT_STREQ(r.szCtrlName, L"udpendpoint");
    EXPECT_EQ(r.pControl, ep.h);
    EXPECT_EQ(wcslen(r.szDataKey), 32u);
    EXPECT_EQ(TakeBstr(Lib().getData(ep.h, r.szDataKey)), L"");   // fetched once

    struct Case {
        int size;
        UINT msg;
        int code;   // error code of 601
    } cases[] = {
        {32000, WM_KUC_RECVDATA, 0},
        {1, WM_KUC_RECVDATA, 0},
        {32001, WM_KUC_ERROR, WSAEMSGSIZE},   // too long for the read: lost, reported
        {0, WM_KUC_ERROR, 0},                 // an empty datagram reads as nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ep.host.Clear();
        ASSERT_EQ(ep.ToPeer(L"size:" + std::to_wstring(c.size)), 0);
        ASSERT_TRUE(ep.host.WaitFor(c.msg, 1, 5000));
        ASSERT_TRUE(ep.host.SeenEverythingPosted());
        EXPECT_EQ(ep.host.events().size(), 1u);
        HostEvent e = ep.host.Take(c.msg);
        if (c.msg == WM_KUC_ERROR) {
            ASSERT_EQ(e.record.size(), 140u);
            EXPECT_EQ(e.As<UdpCommErrorEvent>().nErrorCode, c.code);
            continue;
        }
        const auto& rec = e.As<UdpCommRecvDataEvent>();
        EXPECT_EQ(rec.nDataLength, c.size);
        std::wstring got = TakeBstr(Lib().getData(ep.h, rec.szDataKey));
        ASSERT_EQ(got.size(), static_cast<size_t>(c.size));
        for (int i = 0; i < c.size; ++i)
            if (got[i] != static_cast<wchar_t>(L'A' + i % 26)) FAIL() << "byte " << i;
    }
}

TEST_F(UdpHost, CloseKeepsDatagramsDestroyDeletesAndLogsThem) {
    Endpoint ep(1, L"INFO");
    ASSERT_EQ(Lib().open(ep.h, 0), 0);
    ASSERT_EQ(ep.ToPeer(L"echo:first"), 0);
    ASSERT_EQ(ep.ToPeer(L"echo:second"), 0);
    ASSERT_EQ(ep.ToPeer(L"echo:third"), 0);
    ASSERT_TRUE(ep.host.WaitFor(WM_KUC_RECVDATA, 3, 5000));
    std::wstring keys[3];
    for (auto& k : keys) k = ep.host.Take(WM_KUC_RECVDATA).As<UdpCommRecvDataEvent>().szDataKey;
    EXPECT_EQ(Lib().close(ep.h), 0);
    // Still fetchable after the close, and after a reopen on a new port.
    EXPECT_EQ(TakeBstr(Lib().getData(ep.h, keys[0].c_str())), L"first");
    ASSERT_EQ(Lib().open(ep.h, 0), 0);
    EXPECT_EQ(TakeBstr(Lib().getData(ep.h, keys[1].c_str())), L"second");
    std::wstring log = ep.LogText();
    EXPECT_NE(log.find(L"[INFO ] ~CKelmoUdpComm> Remain TranMap Count = 1\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] ~CKelmoUdpComm> Detele Data Object For Key = " + keys[2] + L"\r\n"),
              std::wstring::npos);
    EXPECT_EQ(log.find(L"Detele Data Object For Key = " + keys[0]), std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] CloseSocket> Delete KUdpSocket Object\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] ~CKUdpSocket> m_hSocket is Not INVALID_SOCKET, So Close.\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] GetData> m_nUtf8Flag = 1, pDataKey = " + keys[0] + L"\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"[INFO ] RecvDataField> Recv Data Length = 5, IP = 127.0.0.1, PortNo = "), std::wstring::npos);
}

TEST_F(UdpHost, LogLinesAtTheirLevels) {
    Endpoint ep;
    ASSERT_EQ(Lib().open(ep.h, 0), 0);
    int local = Lib().port(ep.h);
    int peer = EnvPort("KB_UDP_PEER");
    ASSERT_EQ(ep.ToPeer(L"echo:abc"), 0);
    UdpCommRecvDataEvent r{};
    std::wstring text;
    ASSERT_TRUE(ep.Next(&r, &text));
    std::wstring key = r.szDataKey;
    std::wstring log = ep.LogText();
    const std::wstring lines[] = {
        L"[ERROR] SetUtf8Flag> nUtf8Flag = 1",
        L"[ERROR] OpenSocket> nBindPortNo = 0",
        L"[ERROR] OpenSocket> nRealPortNo = " + std::to_wstring(local),
        L"[ERROR] GetPortNo> m_pKUdpSock->m_nBindPortNo = " + std::to_wstring(local),
        L"[INFO ] SendData> 127.0.0.1:" + std::to_wstring(peer) + L", Start, m_nUtf8Flag = 1",
        L"[INFO ] SendData> Try To Send Data, Length = 8",
        L"[DEBUG] Data Length = 8",
        L"[INFO ] SendData> SendTo() Return Value = 8",
        L"[INFO ] RecvDataField> Recv Data Length = 3, IP = 127.0.0.1, PortNo = " + std::to_wstring(peer),
        L"[INFO ] RecvDataField> Call HandleTcpCommRecvData()",
        L"[DEBUG] HandleUdpCommRecvData> Data Key = " + key,
        L"[DEBUG] HandleUdpCommRecvData> Create CKUdpCommData Object",
        L"[DEBUG] HandleUdpCommRecvData> Set Data To CKUdpCommData Object",
        L"[DEBUG] HandleUdpCommRecvData> Add CKUdpCommData Object To TranMap",
        L"[INFO ] HandleUdpCommRecvData> Call FireRecvData()",
        L"[INFO ] HandleUdpCommRecvData> After FireRecvData()",
        L"[INFO ] GetData> m_nUtf8Flag = 1, pDataKey = " + key,
        L"[ERROR] GetData> Remove Data From TranMap For pDataKey = " + key,
        L"[ERROR] GetData> Delete Data Object For pDataKey = " + key,
        L"[INFO ] ~CKelmoUdpComm> Remain TranMap Count = 0",
        L"[INFO ] ~CKelmoUdpComm> Delete KUdpSocket Object",
        L"[INFO ] ~CKUdpSocket> m_hSocket is Not INVALID_SOCKET, So Close.",
        L"[INFO ] ~CKelmoUdpComm> KUdpComm Terminate...",
        L"[DEBUG] ~CKelmoUdpComm> Delete m_pMyLog.",
    };
    size_t from = 0;
    for (const auto& l : lines) {
        size_t at = log.find(l + L"\r\n", from);
        ASSERT_NE(at, std::wstring::npos) << "missing or out of order: " << kbtest::Narrow(l);
        from = at;
    }
}

namespace {
// Datagrams of the peer's burst (100 bytes each): fits the raised buffer.
constexpr int kBurstThatFits = 5000;

struct FloodCount {
    void* h;
    int received = 0, corrupt = 0, errors = 0;
    bool done = false;
    std::set<int> seqs;
};

bool FloodBodyOk(const std::string& s, int* seq) {
    if ((s.size() != 47 && s.size() != 100) || s[6] != ':') return false;
    *seq = atoi(s.substr(0, 6).c_str());
    char part[9];
    snprintf(part, sizeof(part), "%08x", static_cast<unsigned>((static_cast<unsigned long long>(*seq) * 2654435761ULL) %
                                                               (1ULL << 32)));
    for (int i = 0; i < 5; ++i)
        if (s.compare(7 + i * 8, 8, part) != 0) return false;
    return s.find_first_not_of('.', 47) == std::string::npos;   // the burst's padding
}

// The host fetches each datagram as its event comes, as a real host would.
void OnFloodEvent(HostWindow&, const HostEvent& e, void* ctx) {
    auto* f = static_cast<FloodCount*>(ctx);
    if (e.msg == WM_KUC_ERROR) {
        ++f->errors;
        return;
    }
    if (e.msg != WM_KUC_RECVDATA) return;
    std::string s = kbtest::Narrow(TakeBstr(Lib().getData(f->h, e.As<UdpCommRecvDataEvent>().szDataKey)));
    if (s.rfind("done:", 0) == 0) {
        if (!f->done) Lib().send(f->h, L"127.0.0.1", EnvPort("KB_UDP_PEER"), L"enough:");
        f->done = true;
        return;
    }
    int seq = -1;
    ++f->received;
    if (!FloodBodyOk(s, &seq) || !f->seqs.insert(seq).second) ++f->corrupt;
}
}  // namespace

TEST_F(UdpHost, FloodOfDatagramsArrivesUncorrupted) {
    Endpoint ep(1, L"ERROR");
    ASSERT_EQ(Lib().open(ep.h, 0), 0);
    FloodCount f;
    f.h = ep.h;
    ep.host.keepEvents = false;
    ep.host.onEventContext = &f;
    ep.host.onEvent = &OnFloodEvent;
    const int n = 100000;
    ASSERT_EQ(ep.ToPeer(L"flood:" + std::to_wstring(n)), 0);
    // The peer's closing datagram can itself be lost in a flood: the peer
    // repeats it until the host has seen it.
    ASSERT_TRUE(kbtest::PumpUntil([&] { return f.done; }, 120000)) << f.received << " arrived, no end seen";
    printf("flood: %d of %d datagrams arrived (%d corrupt or repeated), %d error events\n", f.received, n,
           f.corrupt, f.errors);
    // More arrive than the raised receive buffer holds at once (the default
    // one let a few hundred through); the system may drop the rest.
    EXPECT_GE(f.received, kBurstThatFits);
    EXPECT_LE(f.received, n);
    EXPECT_EQ(f.corrupt, 0);
    EXPECT_EQ(f.errors, 0);
    // Every event found its datagram (an unknown key would read as "" and count as corrupt).
    Lib().destroy(ep.h);
    ep.h = nullptr;
}

// A burst sent back to back, faster than the host takes one datagram per
// notification, waits in the receive buffer: when it fits, every datagram
// reaches the host, on either open path.
TEST_F(UdpHost, BurstThatFitsTheReceiveBufferArrivesWhole) {
    for (int given : {0, 1}) {
        Endpoint ep(1, L"ERROR");
        int port = 0;
        if (given) port = kbtest::ClosedPort(SOCK_DGRAM);
        ASSERT_EQ(Lib().open(ep.h, port), 0);
        FloodCount f;
        f.h = ep.h;
        ep.host.keepEvents = false;
        ep.host.onEventContext = &f;
        ep.host.onEvent = &OnFloodEvent;
        ASSERT_EQ(ep.ToPeer(L"burst:" + std::to_wstring(kBurstThatFits)), 0);
        ASSERT_TRUE(kbtest::PumpUntil([&] { return f.done; }, 120000)) << f.received << " arrived, no end seen";
        EXPECT_EQ(f.received, kBurstThatFits) << "open path " << given;
        EXPECT_EQ(f.corrupt, 0);
        EXPECT_EQ(f.errors, 0);
        // What the system granted, read back from the log line.
        std::wstring log = ep.LogText();
        const std::wstring after = L"OpenSocket> After SetSockOpt, GetSockOpt = 1, nRcvBuffSize = ";
        size_t at = log.find(after);
        ASSERT_NE(at, std::wstring::npos);
        long granted = wcstol(log.c_str() + at + after.size(), nullptr, 10);
        printf("burst: receive buffer granted %ld bytes (open path %d)\n", granted, given);
        // Linux caps the request at net.core.rmem_max (and reports double).
        const long cap = atol(kbtest::Env("KB_RMEM_MAX").c_str());
        ASSERT_GT(cap, 0) << "run through test_udpcomm.py: it passes net.core.rmem_max";
        EXPECT_GE(granted, cap < kRecvBufferBytes ? cap : kRecvBufferBytes);
    }
}

// Run with the ANSI code page 949 (a Korean locale): texts travel in it.
TEST_F(UdpHost, AnsiCodePageTexts) {
    if (kbtest::Env("KB_EXPECT_ACP").empty()) GTEST_SKIP() << "needs the Korean code page run";
    ASSERT_EQ(::GetACP(), 949u);
    Endpoint ep(0);
    ASSERT_EQ(Lib().open(ep.h, 0), 0);
    ASSERT_EQ(ep.ToPeer(L"echo:\xD55C\xAD6D\xC5B4"), 0);
    UdpCommRecvDataEvent r{};
    std::wstring text;
    ASSERT_TRUE(ep.Next(&r, &text));
    EXPECT_EQ(text, L"\xD55C\xAD6D\xC5B4");
    EXPECT_EQ(r.nDataLength, 6);   // two bytes a syllable in code page 949
}

// ---- The core's seams ------------------------------------------------------

TEST(UdpCore, ResetNamesTheLastDestination) {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
    HostWindow host;
    CKelmoUdpComm c(L"core", host.hwnd());
    c.InitKelmoUdpComm(1, 0, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(c.OpenSocket(0), 0);
    int closed = kbtest::ClosedPort(SOCK_DGRAM);
    ASSERT_EQ(c.Socket()->SendData(L"127.0.0.1", closed, L"anyone?"), 0);
    // The system here never reports the reset of a send to a closed port;
    // the read after it fails the way Windows reports it.
    CKUdpSocket::FailNextReadForTest(WSAECONNRESET);
    c.Socket()->OnReceive(0);
    // And as the notification's own error code.
    c.Socket()->OnReceive(WSAECONNRESET);
    // Any other error is a plain error event.
    c.Socket()->OnReceive(WSAENETDOWN);
    ASSERT_TRUE(host.WaitFor(WM_KUC_RESET, 2, 2000));
    ASSERT_TRUE(host.WaitFor(WM_KUC_ERROR, 1, 2000));
    for (int i = 0; i < 2; ++i) {
        HostEvent e = host.Take(WM_KUC_RESET);
        ASSERT_EQ(e.record.size(), 208u);
        const auto& r = e.As<UdpCommResetEvent>();
        EXPECT_STREQ(r.szRemoteIpAddr, L"127.0.0.1");
        EXPECT_EQ(r.nRemotePortNo, closed);
        EXPECT_EQ(r.nErrorCode, WSAECONNRESET);
        EXPECT_EQ(r.pControl, &c);
        EXPECT_STREQ(r.szCtrlName, L"core");
    }
    EXPECT_EQ(host.Take(WM_KUC_ERROR).As<UdpCommErrorEvent>().nErrorCode, WSAENETDOWN);
    // The socket stays open and goes on receiving.
    EXPECT_NE(c.Socket()->m_hSocket, INVALID_SOCKET);
    // A destination longer than the record's field keeps its first 31 characters.
    c.FireOnReset(L"a-host-name-much-longer-than-thirty-one.example", 7, WSAECONNRESET);
    ASSERT_TRUE(host.WaitFor(WM_KUC_RESET, 1, 2000));
    EXPECT_STREQ(host.Take(WM_KUC_RESET).As<UdpCommResetEvent>().szRemoteIpAddr, L"a-host-name-much-longer-than-th");
}

TEST(UdpCore, PayloadWhosePostFailedIsRemovedAndNegativePortOpensNothing) {
    HostWindow host;
    CKelmoUdpComm c(L"core", host.hwnd());
    c.InitKelmoUdpComm(1, 0, nullptr, nullptr, nullptr, 0);
    const unsigned char data[] = "dgram";
    EXPECT_EQ(c.HandleUdpCommRecvData(5, data, L"127.0.0.1", 9), 0);
    EXPECT_EQ(c.DataCount(), 1);
    kb::SetPostMessageForTest(&kbtest::FailingPost);
    EXPECT_EQ(c.HandleUdpCommRecvData(5, data, L"127.0.0.1", 9), 0);
    kb::SetPostMessageForTest(nullptr);
    EXPECT_EQ(c.DataCount(), 1);
    ASSERT_TRUE(host.WaitFor(WM_KUC_RECVDATA, 1, 2000));

    // A negative port is kept and reported, but nothing is opened.
    EXPECT_EQ(c.OpenSocket(-1), 0);
    EXPECT_EQ(c.GetPortNo(), -1);
    EXPECT_EQ(c.Socket()->m_hSocket, INVALID_SOCKET);
    EXPECT_EQ(c.Socket()->SendData(L"127.0.0.1", 9, L"x"), 5);
}
