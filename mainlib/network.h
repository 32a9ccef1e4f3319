// The machine's network addresses and adapters, as the address exports
// report them.
#pragma once

#include <winsock2.h>
#include <iphlpapi.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kb {

// One adapter with a physical address, read by the host at fixed offsets;
// six NUL-terminated, zero-filled texts.
#pragma pack(push, 1)
struct NetworkAdapterRecord {
    wchar_t ipv4[261];          // the last IPv4 unicast address; empty for none
    wchar_t friendlyName[261];
    wchar_t description[261];
    wchar_t macAddress[261];    // "%02X-%02X-%02X-%02X-%02X-%02X"
    wchar_t adapterName[261];   // the identifier text, from the ANSI code page
    wchar_t status[261];        // "1" when operationally up, else "0"
};
#pragma pack(pop)
static_assert(sizeof(NetworkAdapterRecord) == 3132, "NetworkAdapterRecord is 3132 bytes");
static_assert(offsetof(NetworkAdapterRecord, friendlyName) == 522, "friendly name at 522");
static_assert(offsetof(NetworkAdapterRecord, description) == 1044, "description at 1044");
static_assert(offsetof(NetworkAdapterRecord, macAddress) == 1566, "MAC address at 1566");
static_assert(offsetof(NetworkAdapterRecord, adapterName) == 2088, "adapter name at 2088");
static_assert(offsetof(NetworkAdapterRecord, status) == 2610, "status at 2610");

// The adapter addresses of all families (with prefixes) in a buffer that
// holds the system's linked list from its start; false when the query fails.
bool QueryAdapterAddresses(std::vector<unsigned char>& buffer);

// One record per adapter of the list whose physical address is not empty,
// in the list's order; texts too long for a field are cut.
std::vector<NetworkAdapterRecord> AdapterRecords(const IP_ADAPTER_ADDRESSES* first);

// The MAC address text of the adapter that names the machine (see
// PickMacAdapter); empty when the list has none.
std::wstring MachineMacAddress(const IP_ADAPTER_ADDRESSES* first);

// The first IPv4 address of the computer's host name, dotted; empty when
// the name cannot be taken or resolved.
std::wstring HostIpv4Address();

}  // namespace kb
