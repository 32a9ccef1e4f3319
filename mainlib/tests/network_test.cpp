// Address and adapter exports against what the system reports itself:
// GetAdaptersAddresses and name resolution in the test, and Linux's own view
// of the interfaces (its /sys files, which Wine mirrors) where it has one.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "kelmobrowser.h"
#include "mainlib_exports.h"
#include "network.h"
#include "testkit.h"

namespace {

struct Api {
    HMODULE lib = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&tvr_getlocalipaddress) ip = KB_EXPORT(lib, tvr_getlocalipaddress);
    decltype(&tvr_getlocalmacaddress) mac = KB_EXPORT(lib, tvr_getlocalmacaddress);
    decltype(&tvr_getnetworkadaptorinfo) adapters = KB_EXPORT(lib, tvr_getnetworkadaptorinfo);
    decltype(&freememory) free = KB_EXPORT(lib, freememory);
};

Api& api() {
    static Api a;
    return a;
}

// The system's adapter list, queried by the test itself.
struct SystemAdapters {
    std::vector<unsigned char> buffer;
    std::vector<const IP_ADAPTER_ADDRESSES*> list;
    SystemAdapters() {
        ULONG size = 0;
        GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size);
        buffer.resize(size + 4096);
        size = static_cast<ULONG>(buffer.size());
        auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, first, &size) != NO_ERROR) return;
        for (auto* a = first; a; a = a->Next) list.push_back(a);
    }
};

std::wstring MacText(const IP_ADAPTER_ADDRESSES* a) {
    wchar_t t[18];
    const BYTE* b = a->PhysicalAddress;
    swprintf(t, 18, L"%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return t;
}

std::wstring LastIpv4(const IP_ADAPTER_ADDRESSES* a) {
    std::wstring last;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr, text, sizeof text);
        last = kbtest::Widen(text);
    }
    return last;
}

std::wstring Field(const unsigned char* record, size_t offset) {
    return kbtest::TerminatedField(reinterpret_cast<const wchar_t*>(record + offset), 261,
                                   "field at " + std::to_string(offset));
}

// Linux's line for an interface file ("" when Linux has no such interface).
std::string LinuxNetFile(const std::wstring& iface, const char* file) {
    std::string s = kbtest::ReadFileBytes(L"Z:\\sys\\class\\net\\" + iface + L"\\" + kbtest::Widen(file));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
}

}  // namespace

TEST(Network, AdapterRecordsMatchTheSystemList) {
    SystemAdapters sys;
    ASSERT_FALSE(sys.list.empty());
    std::vector<const IP_ADAPTER_ADDRESSES*> physical;
    for (auto* a : sys.list)
        if (a->PhysicalAddressLength != 0) physical.push_back(a);
    void* block = nullptr;
    int n = api().adapters(&block);
    ASSERT_EQ(n, static_cast<int>(physical.size()));
    ASSERT_EQ(block == nullptr, n == 0);
    const auto* bytes = static_cast<const unsigned char*>(block);
    int linuxChecked = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char* rec = bytes + 3132 * i;
        const IP_ADAPTER_ADDRESSES* a = physical[static_cast<size_t>(i)];
        EXPECT_EQ(Field(rec, 0), LastIpv4(a));
        EXPECT_EQ(Field(rec, 522), a->FriendlyName);
        EXPECT_EQ(Field(rec, 1044), a->Description);
        std::wstring mac = Field(rec, 1566);
        EXPECT_EQ(mac, MacText(a));
        EXPECT_EQ(Field(rec, 2088), kbtest::Widen(a->AdapterName));
        EXPECT_EQ(Field(rec, 2610), a->OperStatus == IfOperStatusUp ? L"1" : L"0");
        // Linux's own address of the same interface, colons for dashes.
        std::string linuxMac = LinuxNetFile(a->FriendlyName, "address");
        if (!linuxMac.empty()) {
            std::wstring expected = Upper(kbtest::Widen(linuxMac));
            for (auto& c : expected)
                if (c == L':') c = L'-';
            EXPECT_EQ(mac, expected.substr(0, 17)) << kbtest::Narrow(a->FriendlyName);
            // Linux's operational state, where it says one of the two.
            std::string state = LinuxNetFile(a->FriendlyName, "operstate");
            if (state == "up" || state == "down") {
                EXPECT_EQ(Field(rec, 2610), state == "up" ? L"1" : L"0") << kbtest::Narrow(a->FriendlyName);
            }
            ++linuxChecked;
        }
    }
    api().free(block);
    // Wine mirrors Linux's interfaces under their Linux names.
    EXPECT_EQ(linuxChecked, n);
    // A loopback interface has no physical address and is left out.
    for (auto* a : sys.list) {
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
            EXPECT_EQ(a->PhysicalAddressLength, 0u);
        }
    }
}

TEST(Network, NullOutPointerGivesZero) { EXPECT_EQ(api().adapters(nullptr), 0); }

// The MAC address of the machine is the first up adapter that has a physical
// address and is not a loopback; the loopback (listed first and up under
// Wine) would answer zeros.
TEST(Network, MacAddressIsTheFirstUpPhysicalAdapter) {
    SystemAdapters sys;
    const IP_ADAPTER_ADDRESSES* expected = nullptr;
    for (auto* a : sys.list)
        if (a->OperStatus == IfOperStatusUp && a->PhysicalAddressLength && a->IfType != IF_TYPE_SOFTWARE_LOOPBACK) {
            expected = a;
            break;
        }
    wchar_t* mac = api().mac();
    if (!expected) {
        EXPECT_EQ(mac, nullptr);
        return;
    }
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(std::wstring(mac), MacText(expected));
    EXPECT_NE(std::wstring(mac), L"00-00-00-00-00-00");
    EXPECT_EQ(std::string(LinuxNetFile(expected->FriendlyName, "operstate")), "up");
    api().free(mac);
}

TEST(Network, LocalAddressIsTheFirstOfTheHostName) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    char host[261] = {};
    ASSERT_EQ(gethostname(host, 260), 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    std::wstring expected;
    if (getaddrinfo(host, nullptr, &hints, &answer) == 0) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(answer->ai_addr)->sin_addr, text, sizeof text);
        expected = kbtest::Widen(text);
        freeaddrinfo(answer);
    }
    WSACleanup();
    wchar_t* ip = api().ip();
    ASSERT_EQ(ip == nullptr, expected.empty());
    if (ip) {
        EXPECT_EQ(std::wstring(ip), expected);
        api().free(ip);
    }
    // The export balances its own start-up with its clean-up: the library's
    // start-up made at load still holds, so sockets still work afterwards.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    if (s != INVALID_SOCKET) closesocket(s);
}

// Records from a list made by hand: the last of several IPv4 addresses, an
// adapter without IPv4, texts longer than their fields, short addresses.
TEST(Network, RecordsFromAHandMadeList) {
    auto v4 = [](const char* dotted) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, dotted, &sa.sin_addr);
        return sa;
    };
    sockaddr_in a1 = v4("10.1.2.3"), a2 = v4("192.168.7.9");
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_addr.s6_addr[15] = 1;
    IP_ADAPTER_UNICAST_ADDRESS u6{}, u2{}, u1{};
    u1.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&a1);
    u1.Address.iSockaddrLength = sizeof a1;
    u1.Next = &u6;
    u6.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&six);
    u6.Address.iSockaddrLength = sizeof six;
    u6.Next = &u2;
    u2.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&a2);
    u2.Address.iSockaddrLength = sizeof a2;

    std::wstring longName(400, L'n');
    std::string longId(400, 'i');
    IP_ADAPTER_ADDRESSES loop{}, eth{}, bare{};
    loop.OperStatus = IfOperStatusUp;
    loop.IfType = IF_TYPE_SOFTWARE_LOOPBACK;
    loop.FriendlyName = const_cast<wchar_t*>(L"lo");
    loop.Description = const_cast<wchar_t*>(L"loop");
    loop.AdapterName = const_cast<char*>("{lo}");
    loop.FirstUnicastAddress = &u1;
    loop.Next = &eth;
    eth.OperStatus = IfOperStatusUp;
    eth.PhysicalAddressLength = 6;
    const BYTE ethMac[6] = {0x02, 0xAB, 0x00, 0x10, 0xFE, 0x7C};
    std::memcpy(eth.PhysicalAddress, ethMac, 6);
    eth.FriendlyName = &longName[0];
    eth.Description = const_cast<wchar_t*>(L"\uD55C\uAE00 adapter");
    eth.AdapterName = &longId[0];
    eth.FirstUnicastAddress = &u1;
    eth.Next = &bare;
    bare.OperStatus = IfOperStatusDown;
    bare.PhysicalAddressLength = 4;
    const BYTE bareMac[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::memcpy(bare.PhysicalAddress, bareMac, 4);
    bare.FriendlyName = const_cast<wchar_t*>(L"tun");
    bare.Description = nullptr;
    bare.AdapterName = nullptr;

    std::vector<kb::NetworkAdapterRecord> recs = kb::AdapterRecords(&loop);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(recs[0].ipv4, L"192.168.7.9");
    EXPECT_EQ(std::wstring(recs[0].friendlyName), std::wstring(260, L'n'));
    EXPECT_EQ(recs[0].friendlyName[260], L'\0');
    EXPECT_STREQ(recs[0].description, L"\uD55C\uAE00 adapter");
    EXPECT_STREQ(recs[0].macAddress, L"02-AB-00-10-FE-7C");
    EXPECT_EQ(std::wstring(recs[0].adapterName), std::wstring(260, L'i'));
    EXPECT_STREQ(recs[0].status, L"1");
    EXPECT_STREQ(recs[1].ipv4, L"");
    EXPECT_STREQ(recs[1].macAddress, L"DE-AD-BE-EF-00-00");
    EXPECT_STREQ(recs[1].description, L"");
    EXPECT_STREQ(recs[1].adapterName, L"");
    EXPECT_STREQ(recs[1].status, L"0");
    // Only an adapter that is up counts as up: every other state is "0".
    const struct {
        IF_OPER_STATUS state;
        const wchar_t* status;
    } states[] = {{IfOperStatusUp, L"1"},      {IfOperStatusDown, L"0"},     {IfOperStatusDormant, L"0"},
                  {IfOperStatusUnknown, L"0"}, {IfOperStatusTesting, L"0"},  {IfOperStatusNotPresent, L"0"},
                  {IfOperStatusLowerLayerDown, L"0"}};
    for (const auto& s : states) {
        bare.OperStatus = s.state;
        std::vector<kb::NetworkAdapterRecord> one = kb::AdapterRecords(&bare);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_STREQ(one[0].status, s.status) << "state " << s.state;
    }
    bare.OperStatus = IfOperStatusDown;

    EXPECT_EQ(kb::MachineMacAddress(&loop), L"02-AB-00-10-FE-7C");
    EXPECT_EQ(kb::MachineMacAddress(&bare), L"");  // down
    eth.OperStatus = IfOperStatusDown;
    EXPECT_EQ(kb::MachineMacAddress(&loop), L"");
    loop.PhysicalAddressLength = 6;  // a loopback with an address is still a loopback
    EXPECT_EQ(kb::MachineMacAddress(&loop), L"");
    EXPECT_TRUE(kb::AdapterRecords(nullptr).empty());
}

// Run under a host name that the resolver does not know (a UTS namespace of
// its own, set up by unresolvable_host_test.py): no address, NULL.
TEST(UnresolvableHost, LocalAddressIsNull) {
    const std::string expectedHost = kbtest::Env("KB_EXPECT_HOSTNAME");
    ASSERT_FALSE(expectedHost.empty());
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    char host[261] = {};
    ASSERT_EQ(gethostname(host, 260), 0);
    EXPECT_EQ(std::string(host), expectedHost);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &answer);
    if (rc == 0) freeaddrinfo(answer);
    WSACleanup();
    ASSERT_NE(rc, 0) << "the host name resolves after all";
    EXPECT_EQ(api().ip(), nullptr);
}
