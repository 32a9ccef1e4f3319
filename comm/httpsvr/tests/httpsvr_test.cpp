// KelmoBrowserHttpSvr as the host uses it: loaded by name, exports by
// ordinal and name, a window that receives the events, records freed by the
// host. Clients are plain blocking sockets on other threads.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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
    a.init = kbtest::Export<InitFn>(a.lib, "khs_InitKelmoHttpSvr", 100);
    a.destroy = kbtest::Export<DestroyFn>(a.lib, "khs_Destroy", 101);
    a.start = kbtest::Export<StartFn>(a.lib, "khs_StartKelmoHttpSvr", 102);
    a.stop = kbtest::Export<StopFn>(a.lib, "khs_StopKelmoHttpSvr", 103);
    a.sendData = kbtest::Export<SendDataFn>(a.lib, "khs_SendData", 104);
    a.sendByKey = kbtest::Export<SendByKeyFn>(a.lib, "khs_SendDataByKey", 105);
    a.getData = kbtest::Export<GetDataFn>(a.lib, "khs_GetData", 106);
    a.close = kbtest::Export<CloseFn>(a.lib, "khs_CloseSession", 107);
    a.closeByKey = kbtest::Export<CloseByKeyFn>(a.lib, "khs_CloseSessionByKey", 108);
    a.isConn = kbtest::Export<IsConnFn>(a.lib, "khs_IsConnected", 109);
    a.isConnByKey = kbtest::Export<IsConnByKeyFn>(a.lib, "khs_IsConnectedByKey", 110);
    a.setSendTimeout = kbtest::Export<SetIntFn>(a.lib, "khs_SetSendTimeout", 111);
    a.setUtf8 = kbtest::Export<SetShortFn>(a.lib, "khs_SetUtf8Flag", 112);
    a.setLogFlag = kbtest::Export<SetShortFn>(a.lib, "khs_SetLogFlag", 113);
    a.count = kbtest::Export<CountFn>(a.lib, "khs_GetSessionCount", 114);
    a.setBindPort = kbtest::Export<SetIntFn>(a.lib, "khs_SetBindPortNo", 115);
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

LRESULT CALLBACK HostProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg < WM_APP + 700 || msg > WM_APP + 702) return ::DefWindowProcW(wnd, msg, wParam, lParam);
    Seen s;
    s.msg = msg;
    s.size = wParam;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(lParam);
    s.rec.assign(p, p + wParam);
    if (msg == WM_APP + 702) {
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
    ::operator delete(reinterpret_cast<void*>(lParam));
    g_host.seen.push_back(std::move(s));
    return 0;
}

HWND HostWindow() {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HttpSvrTestHost";
        ::RegisterClassW(&wc);
        registered = true;
    }
    return ::CreateWindowExW(0, L"HttpSvrTestHost", L"host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

// A client on its own thread: connects, sends each request, reads each answer.
class Client {
public:
    Client(int port, std::vector<std::string> requests, bool readAnswers = true)
        : m_thread([=] { Run(port, requests, readAnswers); }) {}
    ~Client() { Join(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool Done() const { return m_done; }
    std::vector<std::string> answers;
    bool closedByServer = false;

private:
    void Run(int port, const std::vector<std::string>& requests, bool readAnswers) {
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<u_short>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        DWORD tmo = 8000;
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
                // Whatever the host sends, until the server closes.
                std::string all;
                char tmp[4096];
                int n;
                while ((n = ::recv(s, tmp, sizeof(tmp), 0)) > 0) all.append(tmp, static_cast<size_t>(n));
                closedByServer = n == 0;
                answers.push_back(all);
            }
        }
        ::closesocket(s);
        m_done = true;
    }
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
        wnd = HostWindow();
        port = kbtest::ClosedPort(SOCK_STREAM);
    }
    void TearDown() override {
        if (g_host.h) api->destroy(g_host.h);
        g_host.h = nullptr;
        ::DestroyWindow(wnd);
    }
    void* Start(const wchar_t* name = L"ctl") {
        g_host.h = api->init(name, wnd, port, 3000, 0, nullptr, nullptr, nullptr, 0);
        EXPECT_TRUE(g_host.h);
        EXPECT_EQ(api->start(g_host.h, 0), 0);
        return g_host.h;
    }
    static Api* api;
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
    kbtest::PumpUntil([] { return false; }, 200);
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
    Client c(port, {"GET /slow HTTP/1.1\r\n\r\n"}, false);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return CountOf(WM_APP + 702) == 1; }, 10000));
    long long key = g_host.seen.back().At<long long>(208);
    std::wstring big(16 * 1024 * 1024, L'x');   // more than the socket buffers take
    EXPECT_EQ(api->sendByKey(g_host.h, key, L"", big.c_str()), 0);   // timed out: only logged
    EXPECT_EQ(api->isConnByKey(g_host.h, key), 1);                     // the session stays
    api->closeByKey(g_host.h, key, 0);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return c.Done(); }, 10000));
}

TEST_F(HttpSvrTest, NoWindowNoEventsAndDestroyWithLiveSessions) {
    ::DestroyWindow(wnd);
    Start();
    Client c(port, {"POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"}, false);
    ASSERT_TRUE(kbtest::PumpUntil([&] { return api->count(g_host.h) == 1; }, 10000));
    kbtest::PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(g_host.seen.empty());
    // Destroy closes the live session without events and frees the stored body.
    EXPECT_EQ(api->destroy(g_host.h), 0);
    g_host.h = nullptr;
    ASSERT_TRUE(kbtest::PumpUntil([&] { return c.Done(); }, 10000));
    EXPECT_TRUE(c.closedByServer);
    wnd = HostWindow();
}

// The control's own routines, linked in: a failed post must not leave the
// body behind under a key nobody learns.
BOOL WINAPI FailPost(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(HttpSvrCore, FailedPostRemovesThePayload) {
    HWND wnd = HostWindow();
    auto* ctl = new CKelmoHttpSvr(nullptr, wnd);
    ASSERT_EQ(ctl->InitKelmoHttpSvr(18000, 0, 0, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(ctl->m_strCtrlName, L"(null)");
    kb::SetPostMessageForTest(FailPost);
    EXPECT_EQ(ctl->HandleRecvDataEvent(L"127.0.0.1", 1, 1, "GET / HTTP/1.1", 2, "hi"), 0);
    kb::SetPostMessageForTest(nullptr);
    EXPECT_EQ(ctl->DataCount(), 0);
    // Without a window nothing is posted and the body waits for Destroy.
    ctl->m_hHostWnd = nullptr;
    EXPECT_EQ(ctl->HandleRecvDataEvent(L"127.0.0.1", 1, 1, "GET / HTTP/1.1", 2, "hi"), 0);
    EXPECT_EQ(ctl->DataCount(), 1);
    delete ctl;
    ::DestroyWindow(wnd);
}

TEST(HttpSvrUnload, NothingLeftAfterFreeLibrary) {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowserHttpSvr");
    auto init = kbtest::Export<InitFn>(lib, "khs_InitKelmoHttpSvr", 100);
    auto start = kbtest::Export<StartFn>(lib, "khs_StartKelmoHttpSvr", 102);
    auto destroy = kbtest::Export<DestroyFn>(lib, "khs_Destroy", 101);
    void* h = init(L"u", nullptr, kbtest::ClosedPort(SOCK_STREAM), 0, 0, nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(start(h, 0), 0);
    EXPECT_EQ(destroy(h), 0);
    // The suite's handle keeps the library loaded; this handle's reference goes.
    ::FreeLibrary(lib);
    // Messages keep flowing with no window of the library left to reach.
    kbtest::PumpUntil([] { return false; }, 100);
    SUCCEED();
}

}  // namespace
