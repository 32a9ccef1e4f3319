// The socket layer over real loopback sockets: notifications through the
// hidden window, the blocking variant, and dropping stale notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "classlib/socket.h"
#include "testkit.h"

namespace {

struct Events {
    std::vector<std::string> seen;
    std::string received;
};

class Peer : public CAsyncSocket {
public:
    explicit Peer(Events* ev) : m_ev(ev) {}
    void OnReceive(int err) override {
        m_ev->seen.push_back("read" + std::to_string(err));
        char buf[256];
        int n = Receive(buf, readSize);
        if (n > 0) m_ev->received.append(buf, static_cast<size_t>(n));
        lastReadError = n == SOCKET_ERROR ? GetLastError() : 0;
    }
    int lastReadError = 0;
    int readSize = 256;   // bytes taken per notification
    void OnClose(int err) override {
        m_ev->seen.push_back("close");
        (void)err;
        Close();
    }
    Events* m_ev;
};

// Of the blocking class: a read would wait for data, so it counts them.
class BlockingPeer : public CSocket {
public:
    explicit BlockingPeer(Events* ev) : m_ev(ev) {}
    void OnReceive(int err) override {
        ++reads;
        m_ev->seen.push_back("blocking-read" + std::to_string(err));
    }
    Events* m_ev;
    int reads = 0;
};

class Listener : public CSocket {
public:
    explicit Listener(Events* ev) : m_ev(ev) {}
    void OnAccept(int err) override {
        m_ev->seen.push_back("accept" + std::to_string(err));
        auto* p = new Peer(m_ev);
        p->readSize = readSize;
        if (Accept(*p)) m_peers.push_back(p);
        else delete p;
    }
    ~Listener() override {
        for (auto* p : m_peers) delete p;
    }
    Events* m_ev;
    std::vector<Peer*> m_peers;
    int readSize = 256;
};

UINT ListenPort(CAsyncSocket& s) {
    CString a;
    UINT port = 0;
    s.GetSockName(a, port);
    return port;
}

TEST(SocketLayer, AcceptReceiveCloseThroughWindow) {
    WSADATA d;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &d), 0);
    Events ev;
    {
        Listener lst(&ev);
        ASSERT_TRUE(lst.Create(0, SOCK_STREAM, kAllSocketEvents, L"127.0.0.1"));
        ASSERT_TRUE(lst.Listen());
        UINT port = ListenPort(lst);
        ASSERT_GT(port, 0u);
        EXPECT_TRUE(classlib::ThreadSocketWindow() != nullptr);

        // The client blocks in Connect and Send while this thread's other
        // sockets keep being served afterwards.
        CSocket client;
        ASSERT_TRUE(client.Create());
        ASSERT_TRUE(client.Connect(L"127.0.0.1", port)) << ::WSAGetLastError();
        ASSERT_EQ(client.Send("hello", 5), 5);
        ASSERT_TRUE(kbtest::PumpUntil([&] { return ev.received == "hello"; }, 5000));
        CString peer;
        UINT peerPort = 0;
        ASSERT_EQ(lst.m_peers.size(), 1u);
        ASSERT_TRUE(lst.m_peers[0]->GetPeerName(peer, peerPort));
        EXPECT_EQ(peer, L"127.0.0.1");
        CString mine;
        UINT myPort = 0;
        client.GetSockName(mine, myPort);
        EXPECT_EQ(peerPort, myPort);

        // The peer's reply is read by a blocking Receive.
        ASSERT_EQ(lst.m_peers[0]->Send("pong", 4), 4);
        char buf[8] = {};
        EXPECT_EQ(client.Receive(buf, sizeof(buf)), 4);
        EXPECT_EQ(std::string(buf, 4), "pong");

        client.Close();
        ASSERT_TRUE(kbtest::PumpUntil([&] { return !ev.seen.empty() && ev.seen.back() == "close"; }, 5000));
        EXPECT_EQ(ev.seen.front(), "accept0");
        EXPECT_EQ(lst.m_peers[0]->m_hSocket, INVALID_SOCKET);

        // Connecting to a port nobody listens on fails instead of hanging.
        CSocket refused;
        ASSERT_TRUE(refused.Create());
        EXPECT_FALSE(refused.Connect(L"127.0.0.1", port == 65535 ? 65534 : port + 1));
        EXPECT_FALSE(refused.Connect(L"", port));
    }
    // Closing the last socket takes the hidden window down with it.
    EXPECT_EQ(classlib::ThreadSocketCount(), 0u);
    EXPECT_TRUE(classlib::ThreadSocketWindow() == nullptr);
    ::WSACleanup();
}

// A handler that takes a few bytes per notification still gets the whole
// stream, and the peer's close only after the last byte, though the layer
// reads ahead of it.
TEST(SocketLayer, SmallReadsGetEveryByteBeforeTheClose) {
    WSADATA d;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &d), 0);
    Events ev;
    {
        Listener lst(&ev);
        lst.readSize = 3;
        ASSERT_TRUE(lst.Create(0, SOCK_STREAM, kAllSocketEvents, L"127.0.0.1"));
        ASSERT_TRUE(lst.Listen());
        std::string data;
        for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i % 26 + (i / 26) % 3);
        CSocket client;
        ASSERT_TRUE(client.Create());
        ASSERT_TRUE(client.Connect(L"127.0.0.1", ListenPort(lst))) << ::WSAGetLastError();
        ASSERT_EQ(client.Send(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
        client.Close();
        ASSERT_TRUE(kbtest::PumpUntil([&] { return !ev.seen.empty() && ev.seen.back() == "close"; }, 30000))
            << ev.received.size() << " bytes before the wait ended";
        EXPECT_EQ(ev.received, data);
        // Beside the reads, all of them without error, only the accept and the close.
        std::vector<std::string> others;
        for (const auto& e : ev.seen)
            if (e != "read0") others.push_back(e);
        EXPECT_EQ(others, (std::vector<std::string>{"accept0", "close"}));
        EXPECT_EQ(std::count(ev.seen.begin(), ev.seen.end(), std::string("close")), 1);
    }
    ::WSACleanup();
}

// Datagrams stay datagrams: a handler reading fewer bytes than a datagram
// holds gets the system's answer for it, never its tail as the next one.
TEST(SocketLayer, SmallReadsOfDatagramsKeepTheirBounds) {
    WSADATA d;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &d), 0);
    {
        Events ev;
        Peer receiver(&ev);
        receiver.readSize = 2;
        ASSERT_TRUE(receiver.Create(0, SOCK_DGRAM, FD_READ, L"127.0.0.1"));
        CSocket sender;
        ASSERT_TRUE(sender.Create(0, SOCK_DGRAM));
        for (const char* dgram : {"abc", "xy", "pqrs"})
            ASSERT_EQ(sender.SendTo(dgram, static_cast<int>(strlen(dgram)), ListenPort(receiver), L"127.0.0.1"),
                      static_cast<int>(strlen(dgram)));
        auto readsDone = [&] {
            return std::count(ev.seen.begin(), ev.seen.end(), std::string("read0")) >= 3 &&
                   ev.received.find("xy") != std::string::npos;
        };
        ASSERT_TRUE(kbtest::PumpUntil(readsDone, 30000)) << ev.received;
        // "abc" and "pqrs" do not fit in two bytes: the system refuses each
        // whole; "xy" comes as it was sent.
        EXPECT_EQ(ev.received, "xy");
    }
    ::WSACleanup();
}

TEST(SocketLayer, StaleNotificationsDropped) {
    WSADATA d;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &d), 0);
    Events ev;
    Listener keep(&ev);   // keeps the thread's window alive
    ASSERT_TRUE(keep.Create(0, SOCK_STREAM, kAllSocketEvents, L"127.0.0.1"));
    HWND wnd = classlib::ThreadSocketWindow();
    ASSERT_TRUE(wnd);

    Peer old(&ev);
    ASSERT_TRUE(old.Create());
    SOCKET oldHandle = old.m_hSocket;
    UINT oldMsg = old.NotifyMessage();
    old.Close();
    // A late notification for the closed handle, and one for a handle nobody has.
    ::PostMessageW(wnd, oldMsg, oldHandle, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    ::PostMessageW(wnd, oldMsg, 0x7FF0, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    // A newer socket may get the same handle value; the old message number
    // still does not reach it.
    Peer fresh(&ev);
    ASSERT_TRUE(fresh.Create());
    EXPECT_NE(fresh.NotifyMessage(), oldMsg);
    ::PostMessageW(wnd, oldMsg, fresh.m_hSocket, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    // Its own number does.
    ::PostMessageW(wnd, fresh.NotifyMessage(), fresh.m_hSocket, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    // A read notification with no data behind it is skipped for the
    // blocking class (its read would wait); the other class gets it and its
    // read answers would-block.
    BlockingPeer idleBlocking(&ev);
    ASSERT_TRUE(idleBlocking.Create());
    ::PostMessageW(wnd, idleBlocking.NotifyMessage(), idleBlocking.m_hSocket, WSAMAKESELECTREPLY(FD_READ, 0));
    Peer idle(&ev);
    ASSERT_TRUE(idle.Create());
    ::PostMessageW(wnd, idle.NotifyMessage(), idle.m_hSocket, WSAMAKESELECTREPLY(FD_READ, 0));
    // Posted notifications arrive in order: once the marker's close is seen,
    // everything posted before it has been handled or dropped.
    Peer marker(&ev);
    ASSERT_TRUE(marker.Create());
    ::PostMessageW(wnd, marker.NotifyMessage(), marker.m_hSocket, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    ASSERT_TRUE(kbtest::PumpUntil([&] { return marker.m_hSocket == INVALID_SOCKET; }, 10000));
    ASSERT_EQ(ev.seen.size(), 3u);
    EXPECT_EQ(ev.seen[0], "close");
    EXPECT_EQ(ev.seen[1], "read0");
    EXPECT_EQ(ev.seen[2], "close");
    EXPECT_EQ(idle.lastReadError, WSAENOTCONN);   // answered at once (never connected here)
    EXPECT_EQ(idleBlocking.reads, 0);
    EXPECT_EQ(fresh.m_hSocket, INVALID_SOCKET);
    ::WSACleanup();
}

}  // namespace
