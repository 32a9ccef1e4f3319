// The adapter choice over arbitrary adapter lists and the address text over
// arbitrary lengths: always in range, always 17 characters of the format.
#include "core/macaddress.h"

#include <cctype>
#include <vector>

// Builds one adapter from each three input bytes, with a physical length of 0 to 8, and traps
// unless the pick is the first adapter that is up, has an address and is no loopback, or -1 when
// none is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<kb::AdapterFacts> list;
    for (size_t i = 0; i + 2 < size; i += 3)
        list.push_back({(data[i] & 1) != 0, static_cast<uint32_t>(data[i + 1] % 9), (data[i + 2] & 1) != 0});
    int pick = kb::PickMacAdapter(list.data(), list.size());
    if (pick < -1 || pick >= static_cast<int>(list.size())) __builtin_trap();
    // With pick 2, entries 0 and 1 must be unusable; with -1, the whole list must be.
    for (int i = 0; i < (pick < 0 ? static_cast<int>(list.size()) : pick); ++i)
        if (list[i].up && list[i].physicalLength && !list[i].loopback) __builtin_trap();
    if (pick >= 0 && (!list[pick].up || !list[pick].physicalLength || list[pick].loopback)) __builtin_trap();
    std::string mac = kb::FormatMacAddress(data, size);
    if (mac.size() != 17) __builtin_trap();
    for (size_t i = 0; i < mac.size(); ++i) {
        bool dash = i % 3 == 2;
        if (dash ? mac[i] != '-' : !(std::isdigit(static_cast<unsigned char>(mac[i])) || (mac[i] >= 'A' && mac[i] <= 'F')))
            __builtin_trap();
    }
    return 0;
}
