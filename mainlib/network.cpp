/*
 * Reads the machine's adapters and IPv4 address from Windows and hands them to the host as texts
 * or fixed-size records. QueryAdapterAddresses fills a buffer with a linked list, which
 * AdapterRecords or MachineMacAddress then walks; the list's pointers lead into that buffer, so it
 * must outlive the walk. HostIpv4Address goes through Winsock and the host name instead. The
 * exports return null or 0 when nothing is found.
 */
#include "network.h"

#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "core/macaddress.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "textconv.h"

namespace kb {

namespace {

// Must equal the length of the texts in NetworkAdapterRecord; copies stop at 260 characters so
// that the last one stays zero.
constexpr size_t kFieldChars = 261;

// Writes no terminator: the field has to be zero-filled beforehand, as rec{} in AdapterRecords
// does.
void PutField(wchar_t* field, const wchar_t* text) {
    if (!text) return;
    size_t n = wcsnlen(text, kFieldChars - 1);
    wmemcpy(field, text, n);
}

void PutField(wchar_t* field, const std::string& ascii) {
    size_t n = ascii.size() < kFieldChars - 1 ? ascii.size() : kFieldChars - 1;
    // The cast keeps a byte above 0x7F from being sign-extended into a different wide character.
    for (size_t i = 0; i < n; ++i) field[i] = static_cast<unsigned char>(ascii[i]);
}

void PutAnsiField(wchar_t* field, const char* text) {
    if (!text || !*text) return;
    PutField(field, AnsiToWideString(text).c_str());   // what fits of it
}

std::string DottedIpv4(const sockaddr* sa) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    // The address is stored in network order, so its bytes already stand in the order they are
    // printed.
    const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
    char text[16];
    snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

}  // namespace

bool QueryAdapterAddresses(std::vector<unsigned char>& buffer) {
    ULONG size = 0;
    // Without a buffer the call is expected to fail with this code and set the size; another
    // result means there is no list to fetch.
    if (::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW)
        return false;
    buffer.assign(size, 0);
    return ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size) == NO_ERROR;
}

std::vector<NetworkAdapterRecord> AdapterRecords(const IP_ADAPTER_ADDRESSES* first) {
    std::vector<NetworkAdapterRecord> out;
    for (const IP_ADAPTER_ADDRESSES* a = first; a; a = a->Next) {
        if (a->PhysicalAddressLength == 0) continue;
        NetworkAdapterRecord rec{};
        std::string ipv4;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            // The length is checked before the cast, since DottedIpv4 reads the address as a full
            // sockaddr_in.
            if (sa && sa->sa_family == AF_INET && u->Address.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in)))
                ipv4 = DottedIpv4(sa);
        }
        PutField(rec.ipv4, ipv4);
        PutField(rec.friendlyName, a->FriendlyName);
        PutField(rec.description, a->Description);
        PutField(rec.macAddress, FormatMacAddress(a->PhysicalAddress, a->PhysicalAddressLength));
        PutAnsiField(rec.adapterName, a->AdapterName);
        // Only the first character is set; the zero fill ends the text.
        rec.status[0] = a->OperStatus == IfOperStatusUp ? L'1' : L'0';
        out.push_back(rec);
    }
    return out;
}

std::wstring MachineMacAddress(const IP_ADAPTER_ADDRESSES* first) {
    std::vector<AdapterFacts> facts;
    // Filled in step with facts, loopback and address-less adapters included, so that the picked
    // index leads back to its list node.
    std::vector<const IP_ADAPTER_ADDRESSES*> adapters;
    for (const IP_ADAPTER_ADDRESSES* a = first; a; a = a->Next) {
        facts.push_back({a->OperStatus == IfOperStatusUp, a->PhysicalAddressLength,
                         a->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
        adapters.push_back(a);
    }
    int pick = PickMacAdapter(facts.data(), facts.size());
    if (pick < 0) return std::wstring();
    const IP_ADAPTER_ADDRESSES* a = adapters[static_cast<size_t>(pick)];
    std::string mac = FormatMacAddress(a->PhysicalAddress, a->PhysicalAddressLength);
    return std::wstring(mac.begin(), mac.end());
}

std::wstring HostIpv4Address() {
    WSADATA wsa;
    // Winsock has to be started before the name calls, and a successful start is matched by one
    // WSACleanup below.
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return std::wstring();
    std::wstring result;
    // One character more than gethostname is told of, so the zeroed last one still ends the name.
    char host[261] = {};
    if (::gethostname(host, 260) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* answer = nullptr;
        if (::getaddrinfo(host, nullptr, &hints, &answer) == 0 && answer) {
            // Only the first answer is used, and its text is copied before the list is freed.
            if (answer->ai_addr && answer->ai_addr->sa_family == AF_INET) {
                std::string dotted = DottedIpv4(answer->ai_addr);
                result.assign(dotted.begin(), dotted.end());
            }
            ::freeaddrinfo(answer);
        }
    }
    ::WSACleanup();
    return result;
}

}  // namespace kb

using namespace kb;

KB_API wchar_t* tvr_getlocalipaddress() {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        std::wstring ip = HostIpv4Address();
        return ip.empty() ? nullptr : ReturnWideTextIn(ip, 16);
    });
}

KB_API wchar_t* tvr_getlocalmacaddress() {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        std::vector<unsigned char> buffer;
        if (!QueryAdapterAddresses(buffer)) return nullptr;
        std::wstring mac = MachineMacAddress(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()));
        // Six pairs of hex digits and five dashes make 17 characters, plus the terminator.
        return mac.empty() ? nullptr : ReturnWideTextIn(mac, 18);
    });
}

KB_API int tvr_getnetworkadaptorinfo(void** records) {
    return Guarded(0, [&] {
        if (!records) return 0;
        std::vector<unsigned char> buffer;
        if (!QueryAdapterAddresses(buffer)) return 0;
        std::vector<NetworkAdapterRecord> list =
            AdapterRecords(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()));
        return ReturnRecordBlock(list, records);
    });
}
