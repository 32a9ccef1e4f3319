// Decoding any length (ASan checks the bounds), encode-decode identity,
// and the per-unit UTF-8 over arbitrary units.
#include "core/base64.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> d = kb::Base64Decode(data, size);
    if (d.size() > size / 4 * 3) __builtin_trap();
    std::string e = kb::Base64EncodeString(data, size);
    if (e.size() != (size + 2) / 3 * 4) __builtin_trap();
    std::vector<uint8_t> back = kb::Base64Decode(reinterpret_cast<const uint8_t*>(e.data()), e.size());
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) __builtin_trap();
    std::string u = kb::EncodeUtf8PerUnit(reinterpret_cast<const char16_t*>(data), size / 2);
    if (u.size() < size / 2 || u.size() > size / 2 * 3) __builtin_trap();
    return 0;
}
