// Framed buffers with and without header, as files (after a byte-order
// mark) and as base64 text; plain zlib streams. Our own output restores.
#include "core/base64.h"
#include "core/framed.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    kb::UncompressFramed(data, size, out, true);
    kb::UncompressFramed(data, size, out, false);
    kb::InflateBuffer(data, size, out);
    std::vector<uint8_t> bytes = kb::Base64Decode(data, size);
    if (!bytes.empty()) kb::UncompressFramed(bytes.data(), bytes.size(), out, true);
    if (size > 0 && size < 100000) {
        for (bool header : {true, false}) {
            std::vector<uint8_t> framed, back;
            if (!kb::CompressFramed(data, size, framed, header)) __builtin_trap();
            if (!kb::UncompressFramed(framed.data(), framed.size(), back, header)) __builtin_trap();
            if (back.size() != size || std::memcmp(back.data(), data, size) != 0) __builtin_trap();
        }
    }
    return 0;
}
