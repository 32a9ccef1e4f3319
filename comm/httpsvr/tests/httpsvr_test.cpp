// KelmoBrowserHttpSvr as the host uses it: loaded by name, exports by
// ordinal and name, a window that receives the events, records freed by the
// host. Clients are plain blocking sockets on other threads.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "httpsvr.h"
#include "hostwindow.h"
#include "khs_host.h"
#include "testkit.h"

namespace {

using namespace khs_host;

struct Api {
    HMODULE lib;
    InitFn init;
    DestroyFn destroy;
    StartFn start;
    StopFn stop;
    SendDataFn sendData;
    SendByKeyFn sendByKey;
    GetDataFn getData;
    CloseFn close;
    CloseByKeyFn closeByKey;
    IsConnFn isConn;
    IsConnByKeyFn isConnByKey;
    SetIntFn setSendTimeout;
    SetShortFn setUtf8;
    SetShortFn setLogFlag;
    CountFn count;
    SetIntFn setBindPort;
};

Api Load() {
    Api a{};
    a.lib = kbtest::LoadLibraryByName(L"KelmoBrowserHttpSvr");
    a.init = KB_EXPORT(a.lib, khs_InitKelmoHttpSvr);
    a.destroy = KB_EXPORT(a.lib, khs_Destroy);
    a.start = KB_EXPORT(a.lib, khs_StartKelmoHttpSvr);
    a.stop = KB_EXPORT(a.lib, khs_StopKelmoHttpSvr);
    a.sendData = KB_EXPORT(a.lib, khs_SendData);
    a.sendByKey = KB_EXPORT(a.lib, khs_SendDataByKey);
    a.getData = KB_EXPORT(a.lib, khs_GetData);
    a.close = KB_EXPORT(a.lib, khs_CloseSession);
    a.closeByKey = KB_EXPORT(a.lib, khs_CloseSessionByKey);
    a.isConn = KB_EXPORT(a.lib, khs_IsConnected);
    a.isConnByKey = KB_EXPORT(a.lib, khs_IsConnectedByKey);
    a.setSendTimeout = KB_EXPORT(a.lib, khs_SetSendTimeout);
    a.setUtf8 = KB_EXPORT(a.lib, khs_SetUtf8Flag);
    a.setLogFlag = KB_EXPORT(a.lib, khs_SetLogFlag);
    a.count = KB_EXPORT(a.lib, khs_GetSessionCount);
    a.setBindPort = KB_EXPORT(a.lib, khs_SetBindPortNo);
    return a;
}

// The events as the host saw them (records copied, then freed the host's way).
struct Seen {
    UINT msg;
    WPARAM size;
    std::vector<unsigned char> rec;
    std::wstring header;
    std::wstring body;
    std::wstring again;
    template <typename T>
    T At(size_t off) const {
        T v;
        memcpy(&v, rec.data() + off, sizeof(T));
        return v;
    }
    std::wstring Text(size_t off) const { return reinterpret_cast<const wchar_t*>(rec.data() + off); }
};

struct HostState {
    Api* api = nullptr;
    void* h = nullptr;
    std::vector<Seen> seen;
    bool answer = true;
    std::wstring extraLines;
} g_host;

// Each record as it arrives: copied with what the host fetches for it (the
// head it frees, the body twice), and answered while it is in hand.
void OnHostEvent(kbtest::HostWindow&, const kbtest::HostEvent& e, void*) {
    if (e.msg < WM_APP + 700 || e.msg > WM_APP + 702) return;
    Seen s;
    s.msg = e.msg;
    s.size = e.record.size();
    s.rec = e.record;
    if (s.msg == WM_APP + 702) {
        wchar_t* header = s.At<wchar_t*>(356);
        if (header) s.header = header;
        delete[] header;
        BSTR body = g_host.api->getData(g_host.h, s.Text(220).c_str());
        BSTR again = g_host.api->getData(g_host.h, s.Text(220).c_str());
        s.body.assign(body, ::SysStringLen(body));
        s.again.assign(again, ::SysStringLen(again));
        ::SysFreeString(body);
        ::SysFreeString(again);
        if (g_host.answer) {
            std::wstring answer = s.body.empty() ? L"no body" : s.body;
            g_host.api->sendByKey(g_host.h, s.At<long long>(208), g_host.extraLines.c_str(), answer.c_str());
        }
    }
    g_host.seen.push_back(std::move(s));
}

// The host's window, its records kept in g_host.seen.
std::unique_ptr<kbtest::HostWindow> NewHostWindow() {
    auto host = std::make_unique<kbtest::HostWindow>();
    host->keepEvents = false;
    host->onEvent = &OnHostEvent;
    return host;
}

// How a client's socket is set up.
struct ClientOptions {
    int receiveBuffer = 0;          // SO_RCVBUF when not 0
    DWORD receiveTimeoutMs = 8000;
    // Without reading answers: after sending, reads nothing until StartReading().
    bool gated = false;
};

// A client on its own thread: connects, sends each request, reads each
// answer (or, without readAnswers, everything until the server closes).
class Client {
public:
    Client(int port, std::vector<std::string> requests, bool readAnswers = true, ClientOptions options = {})
        : m_go(options.gated ? ::CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr),
          m_thread([=] { Run(port, requests, readAnswers, options); }) {}
    ~Client() {
        StartReading();
        Join();
        if (m_go) ::CloseHandle(m_go);
    }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    void StartReading() {
        if (m_go) ::SetEvent(m_go);
    }
    bool Done() const { return m_done; }
    std::vector<std::string> answers;
    bool closedByServer = false;
    bool resetByServer = false;   // closed with bytes of ours still unread there

private:
    void Run(int port, const std::vector<std::string>& requests, bool readAnswers, const ClientOptions& options) {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (options.receiveBuffer) {
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&options.receiveBuffer),
                         sizeof(options.receiveBuffer));
        }
        DWORD tmo = options.receiveTimeoutMs;
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tmo), sizeof(tmo));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            for (const auto& r : requests) {
                ::send(s, r.data(), static_cast<int>(r.size()), 0);
                if (!readAnswers) continue;
                std::string buf;
                char tmp[4096];
                size_t need = std::string::npos;
                while (need == std::string::npos || buf.size() < need) {
                    int n = ::recv(s, tmp, sizeof(tmp), 0);
                    if (n <= 0) {
                        closedByServer = true;
                        break;
                    }
                    buf.append(tmp, static_cast<size_t>(n));
                    size_t end = buf.find("\r\n\r\n");
                    if (end != std::string::npos && need == std::string::npos) {
                        size_t cl = buf.find("Content-Length: ");
                        need = end + 4 + static_cast<size_t>(atoi(buf.c_str() + cl + 16));
                    }
                }
                answers.push_back(buf);
                if (closedByServer) break;
            }
            if (!readAnswers) {
                if (m_go) ::WaitForSingleObject(m_go, 60000);
                // Whatever the host sends, until the server closes.
                std::string all;
                char tmp[4096];
                int n;
                while ((n = ::recv(s, tmp, sizeof(tmp), 0)) > 0) all.append(tmp, static_cast<size_t>(n));
                closedByServer = n == 0;
                resetByServer = n < 0 && ::WSAGetLastError() == WSAECONNRESET;
                answers.push_back(all);
            }
        }
        ::closesocket(s);
        m_done = true;
    }
    HANDLE m_go;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

size_t CountOf(UINT msg) {
    size_t n = 0;
    for (const auto& s : g_host.seen) n += s.msg == msg;
    return n;
}

class HttpSvrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA d;
        ::WSAStartup(MAKEWORD(2, 2), &d);
        api = new Api(Load());
    }
    void SetUp() override {
        g_host = HostState{};
        g_host.api = api;
        host = NewHostWindow();
        wnd = host->hwnd();
        port = kbtest::ClosedPort(SOCK_STREAM);
    }
    void TearDown() override {
        if (g_host.h) api->destroy(g_host.h);
        g_host.h = nullptr;
        host.reset();
    }
    void* Start(const wchar_t* name = L"ctl") {
        g_host.h = api->init(name, wnd, port, 3000, 0, nullptr, nullptr, nullptr, 0);
        EXPECT_TRUE(g_host.h);
        EXPECT_EQ(api->start(g_host.h, 0), 0);
        return g_host.h;
    }
    static Api* api;
    std::unique_ptr<kbtest::HostWindow> host;
    HWND wnd = nullptr;
    int port = 0;
};
Api* HttpSvrTest::api = nullptr;

TEST_F(HttpSvrTest, NullHandleAndArgumentTable) {
    EXPECT_EQ(api->destroy(nullptr), -9);
    EXPECT_EQ(api->getData(nullptr, L"x"), nullptr);
    EXPECT_EQ(api->start(nullptr, 1), 0);
    EXPECT_EQ(api->stop(nullptr, 1, 1), 0);
    EXPECT_EQ(api->sendData(nullptr, L"127.0.0.1", 1, L"", L"x"), 0);
    EXPECT_EQ(api->sendByKey(nullptr, 1, L"", L"x"), 0);
    EXPECT_EQ(api->close(nullptr, L"127.0.0.1", 1, 1), 0);
    EXPECT_EQ(api->closeByKey(nullptr, 1, 1), 0);
    EXPECT_EQ(api->isConn(nullptr, L"127.0.0.1", 1), 0);
    EXPECT_EQ(api->isConnByKey(nullptr, 1), 0);
    EXPECT_EQ(api->setSendTimeout(nullptr, 1), 0);
    EXPECT_EQ(api->setUtf8(nullptr, 1), 0);
    EXPECT_EQ(api->setLogFlag(nullptr, 1), 0);
    EXPECT_EQ(api->count(nullptr), 0);
    EXPECT_EQ(api->setBindPort(nullptr, 1), 0);

    for (int bad : {0, -1, 65536, 70000})
        EXPECT_EQ(api->init(L"x", wnd, bad, 0, 0, nullptr, nullptr, nullptr, 0), nullptr) << bad;

    void* h = api->init(L"x", wnd, port, 0, 0, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(h);
    g_host.h = h;
    struct { const char* what; int got; int want; } rows[] = {
        {"SetSendTimeout 0", api->setSendTimeout(h, 0), 1},
        {"SetSendTimeout 10", api->setSendTimeout(h, 10), 0},
        {"SetUtf8Flag 2", api->setUtf8(h, 2), 1},
        {"SetUtf8Flag 0", api->setUtf8(h, 0), 0},
        {"SetUtf8Flag 1", api->setUtf8(h, 1), 0},
        {"SetLogFlag", api->setLogFlag(h, 1), 0},
        {"SetBindPortNo 0", api->setBindPort(h, 0), 2},
        {"SetBindPortNo 70000", api->setBindPort(h, 70000), 2},
        {"SendData NULL address", api->sendData(h, nullptr, 1, L"", L"x"), 1},
        {"SendData empty address", api->sendData(h, L"", 1, L"", L"x"), 1},
        {"SendData port 0", api->sendData(h, L"127.0.0.1", 0, L"", L"x"), 1},
        {"SendData unknown", api->sendData(h, L"127.0.0.1", 9, L"", L"x"), 1},
        {"SendDataByKey unknown", api->sendByKey(h, 12345, L"", L"x"), 1},
        {"CloseSession bad", api->close(h, nullptr, 5, 1), 1},
        {"CloseSession unknown", api->close(h, L"127.0.0.1", 5, 1), 2},
        {"CloseSessionByKey unknown", api->closeByKey(h, 12345, 1), 2},
        {"IsConnected NULL", api->isConn(h, nullptr, 5), 0},
        {"IsConnectedByKey unknown", api->isConnByKey(h, 5), 0},
        {"GetSessionCount", api->count(h), 0},
        {"Start", api->start(h, 0), 0},
        {"Start again", api->start(h, 0), 0},
        {"Stop", api->stop(h, 0, 0), 0},
        {"Start after stop", api->start(h, 0), 0},
    };
    for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
    BSTR none = api->getData(h, L"00000000000000000000000000000000");
    ASSERT_TRUE(none);
    EXPECT_EQ(::SysStringLen(none), 0u);
    ::SysFreeString(none);

    // The port is held by a socket without address sharing: creation fails.
    void* h2 = api->init(L"y", wnd, port, 0, 0, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(h2);
    EXPECT_EQ(api->start(h2, 0), 2);
    EXPECT_EQ(api->destroy(h2), 0);
}

TEST_F(HttpSvrTest, RoundTripRecordsAsTheHostReadsThem) {
    std::wstring longName(70, L'N');
    Start(longName.c_str());
    g_host.extraLines = L"X-One: 1\r\n";
    std::string body = "\xED\x95\x9C\xEA\xB8\x80 body";   // Korean in UTF-8
    Client c(port, {"GET /a HTTP/1.1\r\nHost: t\r\n\r\n",
                    "POST /b HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
    ASSERT_TRUE(kbtest::PumpUntil([&] { return c.Done(); }, 15000));
    c.Join();
    ASSERT_EQ(c.answers.size(), 2u);
    EXPECT_EQ(c.answers[0],
              "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Headers: X-Requested-With\r\n"
              "Content-Type: text/plain\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 7\r\nX-One: 1\r\n\r\nno body");
    EXPECT_EQ(c.answers[1].substr(c.answers[1].size() - body.size()), body);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return CountOf(WM_APP + 701) == 1; }, 5000));

    ASSERT_EQ(g_host.seen.size(), 4u);
    const Seen& con = g_host.seen[0];
    const Seen& r1 = g_host.seen[1];
    const Seen& r2 = g_host.seen[2];
    const Seen& cl = g_host.seen[3];
    EXPECT_EQ(con.msg, static_cast<UINT>(WM_APP + 700));
    EXPECT_EQ(cl.msg, static_cast<UINT>(WM_APP + 701));
    EXPECT_EQ(con.size, 224u);
    EXPECT_EQ(r1.size, 360u);
    EXPECT_EQ(con.At<void*>(0), g_host.h);
    EXPECT_EQ(con.Text(4), longName.substr(0, 63));
    EXPECT_EQ(con.Text(134), L"127.0.0.1");
    EXPECT_EQ(con.At<int>(204), 0);   // padding
    EXPECT_EQ(con.At<int>(216), 1);
    EXPECT_EQ(cl.At<int>(216), 0);
    const long long key = con.At<long long>(208);
    EXPECT_EQ(r1.At<long long>(208), key);
    EXPECT_EQ(cl.At<long long>(208), key);
    EXPECT_EQ(con.At<int>(200), cl.At<int>(200));
    EXPECT_EQ(r1.At<int>(216), 0);
    EXPECT_EQ(r1.header, L"GET /a HTTP/1.1\r\nHost: t");
    EXPECT_EQ(r1.At<int>(352), static_cast<int>(r1.header.size()));
    EXPECT_EQ(r1.Text(220).size(), 32u);
    EXPECT_EQ(r2.At<int>(216), static_cast<int>(body.size()));
    EXPECT_EQ(r2.body, L"\xD55C\xAE00 body");
    EXPECT_EQ(r2.again, L"");
    EXPECT_NE(r1.Text(220), r2.Text(220));
    EXPECT_EQ(r1.At<short>(350), 0);
    // After the close the key still names the closed session until it is cleared.
    EXPECT_EQ(api->isConnByKey(g_host.h, key), 0);
    EXPECT_EQ(api->sendByKey(g_host.h, key, L"", L"late"), 0);
    EXPECT_EQ(api->count(g_host.h), 0);
}

TEST_F(HttpSvrTest, StopKeepsOrClosesSessionsAndHostCloses) {
    Start();
    g_host.answer = false;
    // Two connections that stay open: the host answers them by address and closes them.
    Client a(port, {"GET /a HTTP/1.1\r\n\r\n"}, false);
    Client b(port, {"GET /b HTTP/1.1\r\n\r\n"}, false);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return CountOf(WM_APP + 702) == 2; }, 10000));
    EXPECT_EQ(api->count(g_host.h), 2);
    // Stop without closing: the sessions keep working, new connections are refused.
    EXPECT_EQ(api->stop(g_host.h, 0, 0), 0);
    // The two requests arrive in either order: tell them apart by their path.
    const Seen* reqA = nullptr;
    const Seen* reqB = nullptr;
    for (const auto& s : g_host.seen) {
        if (s.msg != WM_APP + 702) continue;
        if (s.header.find(L"GET /a ") == 0) reqA = &s;
        if (s.header.find(L"GET /b ") == 0) reqB = &s;
    }
    ASSERT_TRUE(reqA && reqB);
    long long keyA = reqA->At<long long>(208);
    long long keyB = reqB->At<long long>(208);
    std::wstring ipB = reqB->Text(134);
    int portB = reqB->At<int>(200);
    EXPECT_EQ(api->isConn(g_host.h, ipB.c_str(), portB), 1);
    // A head beyond its limit is refused (only logged): nothing of it goes out.
    std::wstring longLines = L"X-Long: " + std::wstring(1000, L'l') + L"\r\n";
    EXPECT_EQ(api->sendData(g_host.h, ipB.c_str(), portB, longLines.c_str(), L"too long"), 0);
    EXPECT_EQ(api->sendData(g_host.h, ipB.c_str(), portB, L"", L"by address"), 0);
    EXPECT_EQ(api->sendByKey(g_host.h, keyA, L"", L""), 0);   // empty body refused (logged), answer 0
    // The host closes A without the event and B with it.
    EXPECT_EQ(api->closeByKey(g_host.h, keyA, 0), 0);
    EXPECT_EQ(api->close(g_host.h, ipB.c_str(), portB, 1), 0);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return a.Done() && b.Done(); }, 10000));
    EXPECT_TRUE(a.closedByServer);
    EXPECT_TRUE(b.closedByServer);
    EXPECT_EQ(a.answers.at(0), "");
    EXPECT_EQ(b.answers.at(0).find("HTTP/1.1 200 OK"), 0u);
    EXPECT_NE(b.answers.at(0).find("Content-Length: 10\r\n\r\nby address"), std::string::npos);
    EXPECT_EQ(b.answers.at(0).find("X-Long"), std::string::npos);
    ASSERT_TRUE(host->SeenEverythingPosted());
    EXPECT_EQ(CountOf(WM_APP + 701), 1u);
    EXPECT_EQ(api->isConnByKey(g_host.h, keyB), 0);
    EXPECT_EQ(api->count(g_host.h), 0);

    // Stop with closing and events: one close each, counting down; keys gone.
    EXPECT_EQ(api->start(g_host.h, 0), 0);
    Client c1(port, {"GET /c HTTP/1.1\r\n\r\n"}, false);
    Client c2(port, {"GET /d HTTP/1.1\r\n\r\n"}, false);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return CountOf(WM_APP + 702) == 4; }, 10000));
    g_host.seen.clear();
    EXPECT_EQ(api->stop(g_host.h, 1, 1), 0);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return CountOf(WM_APP + 701) == 2; }, 5000));
    EXPECT_EQ(g_host.seen[0].At<int>(216), 1);
    EXPECT_EQ(g_host.seen[1].At<int>(216), 0);
    EXPECT_EQ(api->isConnByKey(g_host.h, g_host.seen[0].At<long long>(208)), 0);
    EXPECT_EQ(api->closeByKey(g_host.h, g_host.seen[0].At<long long>(208), 1), 2);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return c1.Done() && c2.Done(); }, 10000));
}

TEST_F(HttpSvrTest, SendTimeoutAgainstAPeerThatDoesNotRead) {
    Start();
    g_host.answer = false;
    api->setSendTimeout(g_host.h, 300);
    // A peer that sends one request and then reads nothing until told to,
    // with a small receive buffer, so that a large answer cannot go out.
    ClientOptions silent;
    silent.receiveBuffer = 4096;
    silent.receiveTimeoutMs = 30000;
    silent.gated = true;
    Client peer(port, {"GET /slow HTTP/1.1\r\n\r\n"}, false, silent);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return CountOf(WM_APP + 702) == 1; }, 10000));
    long long key = g_host.seen.back().At<long long>(208);
    std::wstring big(16 * 1024 * 1024, L'x');   // far more than the socket buffers take
    EXPECT_EQ(api->sendByKey(g_host.h, key, L"", big.c_str()), 0);   // timed out: only logged
    // Part of the answer went out: the session is closed, and the host told.
    EXPECT_EQ(api->isConnByKey(g_host.h, key), 0);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return CountOf(WM_APP + 701) == 1; }, 10000));
    EXPECT_EQ(g_host.seen.back().At<long long>(208), key);
    EXPECT_EQ(g_host.seen.back().At<int>(216), 0);
    peer.StartReading();
    ASSERT_TRUE(kbtest::PumpUntil([&] { return peer.Done(); }, 30000));
    EXPECT_TRUE(peer.closedByServer);
    const std::string& got = peer.answers.at(0);
    size_t head = got.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_NE(got.find("Content-Length: 16777216\r\n"), std::string::npos);
    const size_t bodyBytes = got.size() - head - 4;
    EXPECT_GT(bodyBytes, 0u);
    EXPECT_LT(bodyBytes, big.size());
}

TEST_F(HttpSvrTest, NoWindowNoEventsAndDestroyWithLiveSessions) {
    host.reset();
    Start();
    Client c(port, {"POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"}, false);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return api->count(g_host.h) == 1; }, 10000));
    // (That a body waits unposted without a window is HttpSvrCore's case.)
    // Destroy closes the live session without events and frees the stored body.
    EXPECT_EQ(api->destroy(g_host.h), 0);
    g_host.h = nullptr;
    ASSERT_TRUE(kbtest::PumpUntil([&] { return c.Done(); }, 10000));
    // The request may not have been read yet when the session went: then
    // the system ends it with a reset instead of a plain close.
    EXPECT_TRUE(c.closedByServer || c.resetByServer);
}

// The head scan's rules, as a table (the peers' cases go through a socket).
TEST(RequestHead, ContentLengthDigitsOnly) {
    struct Case {
        const char* text;
        khs::LengthRead read;
        long long value;
    } cases[] = {
        {"5", khs::LengthRead::kValue, 5},          {" 12 ", khs::LengthRead::kValue, 12},
        {"\t007\t", khs::LengthRead::kValue, 7},    {"0", khs::LengthRead::kValue, 0},
        {"67108864", khs::LengthRead::kValue, 67108864},
        {"0000000000000000000000000000000000000001", khs::LengthRead::kValue, 1},
        {"67108865", khs::LengthRead::kOverLimit, 0}, {"99999999999999999999999", khs::LengthRead::kOverLimit, 0},
        {"", khs::LengthRead::kMalformed, 0},         {"   ", khs::LengthRead::kMalformed, 0},
        {"5x", khs::LengthRead::kMalformed, 0},       {"+5", khs::LengthRead::kMalformed, 0},
        {"-1", khs::LengthRead::kMalformed, 0},       {"5, 5", khs::LengthRead::kMalformed, 0},
        {"5 5", khs::LengthRead::kMalformed, 0},      {"0x10", khs::LengthRead::kMalformed, 0},
        {"abc", khs::LengthRead::kMalformed, 0},
    };
    for (const auto& c : cases) {
        long long v = -1;
        EXPECT_EQ(khs::ReadContentLength(c.text, static_cast<int>(strlen(c.text)), &v), c.read) << c.text;
        if (c.read == khs::LengthRead::kValue) EXPECT_EQ(v, c.value) << c.text;
        else EXPECT_EQ(v, -1) << c.text;   // untouched
    }
}

TEST(RequestHead, HeaderNamesAtLineStartsAndTheDelimiter) {
    const std::string head =
        "GET /content-length?origin HTTP/1.1\r\nX-Content-Length: 9\r\nHost: a\r\ncontent-LENGTH \t: 42 \r\n"
        "Origin:\r\nTransfer-Encoding:chunked\nContent-Length: 7";
    const int end = static_cast<int>(head.size());
    khs::HeaderValue cl = khs::FindHeader(head.c_str(), end, "Content-Length", 14);
    ASSERT_GE(cl.namePos, 0);
    EXPECT_EQ(head.substr(static_cast<size_t>(cl.textStart), static_cast<size_t>(cl.valueEnd - cl.textStart)), "42 ");
    khs::HeaderValue origin = khs::FindHeader(head.c_str(), end, "Origin", 6);
    ASSERT_GE(origin.namePos, 0);
    EXPECT_EQ(origin.textStart, origin.valueEnd);   // empty value
    khs::HeaderValue te = khs::FindHeader(head.c_str(), end, "Transfer-Encoding", 17);
    ASSERT_GE(te.namePos, 0);
    EXPECT_EQ(head.substr(static_cast<size_t>(te.textStart), static_cast<size_t>(te.valueEnd - te.textStart)), "chunked");
    EXPECT_LT(khs::FindHeader(head.c_str(), end, "Encoding", 8).namePos, 0);
    EXPECT_LT(khs::FindHeader(head.c_str(), end, "GET", 3).namePos, 0);   // the request line is no header
    const char buf[] = "ab\r\n\r\ncd\r\n\r\n";
    EXPECT_EQ(khs::FindDelimiter(buf, 12, "\r\n\r\n", 4), 2);
    EXPECT_EQ(khs::FindDelimiter(buf, 5, "\r\n\r\n", 4), -1);   // cut before its end
}

// The control's own routines, linked in: a failed post must not leave the
// body behind under a key nobody learns.
BOOL WINAPI FailPost(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(HttpSvrCore, FailedPostRemovesThePayload) {
    kbtest::HostWindow host;
    auto* ctl = new CKelmoHttpSvr(nullptr, host.hwnd());
    ASSERT_EQ(ctl->InitKelmoHttpSvr(18000, 0, 0, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ctl->CtrlName(), L"(null)");
    kb::SetPostMessageForTest(FailPost);
    EXPECT_EQ(ctl->HandleRecvDataEvent(L"127.0.0.1", 1, 1, "GET / HTTP/1.1", 2, "hi"), 0);
    kb::SetPostMessageForTest(nullptr);
    EXPECT_EQ(ctl->DataCount(), 0);
    // Without a window nothing is posted and the body waits for Destroy.
    ctl->ForgetHostWindowForTest();
    EXPECT_EQ(ctl->HandleRecvDataEvent(L"127.0.0.1", 1, 1, "GET / HTTP/1.1", 2, "hi"), 0);
    EXPECT_EQ(ctl->DataCount(), 1);
    delete ctl;
}

// A message-only window of this process with that class (other test
// programs may have the library loaded at the same address at the same time).
bool OwnMessageWindow(const wchar_t* cls) {
    for (HWND w = ::FindWindowExW(HWND_MESSAGE, nullptr, cls, nullptr); w;
         w = ::FindWindowExW(HWND_MESSAGE, w, cls, nullptr)) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == ::GetCurrentProcessId()) return true;
    }
    return false;
}

// Run on its own (the suite's other cases hold the library loaded): after
// the last FreeLibrary the module, its socket window and its window class
// are gone.
TEST(HttpSvrUnload, NothingLeftAfterFreeLibrary) {
    ASSERT_TRUE(::GetModuleHandleW(L"KelmoBrowserHttpSvr.dll") == nullptr) << "run this case on its own";
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowserHttpSvr");
    ASSERT_TRUE(lib);
    auto init = KB_EXPORT(lib, khs_InitKelmoHttpSvr);
    auto start = KB_EXPORT(lib, khs_StartKelmoHttpSvr);
    auto destroy = KB_EXPORT(lib, khs_Destroy);
    void* h = init(L"u", nullptr, kbtest::ClosedPort(SOCK_STREAM), 0, 0, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(start(h, 0), 0);
    wchar_t cls[64];
    _snwprintf(cls, 63, L"KbSocketWindow_%p", static_cast<void*>(lib));
    cls[63] = L'\0';
    WNDCLASSW info{};
    EXPECT_TRUE(::GetClassInfoW(lib, cls, &info));   // the name the check below looks for
    EXPECT_TRUE(OwnMessageWindow(cls));
    EXPECT_EQ(destroy(h), 0);
    ASSERT_TRUE(::FreeLibrary(lib));
    EXPECT_TRUE(::GetModuleHandleW(L"KelmoBrowserHttpSvr.dll") == nullptr);
    EXPECT_FALSE(OwnMessageWindow(cls));
    EXPECT_FALSE(::GetClassInfoW(lib, cls, &info));
    // Messages keep flowing with no window of the library left to reach.
    kbtest::HostWindow host;
    EXPECT_TRUE(host.SeenEverythingPosted());
}

}  // namespace
