// Our deflate, checked by zlib's raw inflate: the stream must restore the
// input exactly. The input is also stretched into long runs and periodic
// patterns, where the match logic and the window slide matter.
#include "core/deflate.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

static void Check(const uint8_t* data, size_t size) {
    uint8_t* out = nullptr;
    size_t outLen = 0;
    if (!kb::RawDeflateBuffer(data, size, &out, &outLen)) __builtin_trap();
    std::vector<uint8_t> back(size + 1);
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = out;
    zs.avail_in = uInt(outLen);
    zs.next_out = back.data();
    zs.avail_out = uInt(back.size());
    int r = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if (r != Z_STREAM_END || zs.total_out != size || (size && std::memcmp(back.data(), data, size) != 0))
        __builtin_trap();
    if (zs.avail_in != 0) __builtin_trap();            // nothing after the final block
    if (outLen > size + 5 * (size / 16383 + 1) + 16) __builtin_trap();  // stored blocks bound the growth
    std::free(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(data, size);
    if (size >= 2) {
        // The first byte picks a period, the rest is repeated past the window.
        size_t period = 1 + data[0] % (size - 1);
        size_t total = 70000 + (data[1] % 4) * 33000;
        std::vector<uint8_t> big(total);
        for (size_t i = 0; i < total; ++i) big[i] = data[1 + (i % period)];
        Check(big.data(), big.size());
    }
    return 0;
}
