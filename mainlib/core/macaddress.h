// Which network adapter names the machine's MAC address, and how a physical
// address is written. Portable: the adapter list is reduced to the facts
// the choice needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kb {

// What the choice looks at in one adapter, in the system's order.
struct AdapterFacts {
    bool up;                  // operational status is up
    uint32_t physicalLength;  // bytes of its physical address
    bool loopback;            // a software loopback interface
};

// Index of the first adapter that is up, has a physical address and is not
// a loopback; -1 when there is none. A loopback is often listed first and up
// with an empty address, which would answer all zeros.
int PickMacAdapter(const AdapterFacts* adapters, size_t count);

// "%02X-%02X-%02X-%02X-%02X-%02X" of the first six bytes; bytes beyond
// length (a shorter address) count as zero. 17 characters.
std::string FormatMacAddress(const uint8_t* bytes, size_t length);

}  // namespace kb
