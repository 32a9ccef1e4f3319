// DES-CBC decryption throughput of the engine: one context fed 8192-byte
// updates (the block size of `openssl speed -bytes 8192`) for about the
// given seconds. Prints "des-cbc-decrypt <bytes per second>". Built natively
// (mainlib/native, KB_NATIVE_BENCH) and for Windows (des_bench.exe) from the
// same source; bench_des.py runs both beside openssl.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/des.h"

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const uint8_t key[8] = {0x3b, 0x38, 0x98, 0x37, 0x15, 0x20, 0xf7, 0x5e};
    const uint8_t iv[8] = {0x92, 0x2f, 0xb5, 0x10, 0xc7, 0x1f, 0x43, 0x6e};
    kb::DesContext c{};
    c.mode = kb::kDesCbc;
    c.padding = kb::kDesPkcs5;
    std::memcpy(c.iv, iv, 8);
    if (kb::DesSetKey(key, 8, &c) != 0) return 1;
    std::memcpy(c.chain, iv, 8);
    std::vector<uint8_t> in(8192), out(8192 + 8);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 131 + 7);
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    uint64_t bytes = 0;
    unsigned sink = 0;
    double elapsed = 0;
    do {
        for (int i = 0; i < 64; ++i) {
            uint32_t got = 0;
            if (kb::DesDecryptUpdate(&c, in.data(), uint32_t(in.size()), out.data(), &got) != 0) return 1;
            sink += out[got / 2];
            bytes += in.size();
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    std::printf("des-cbc-decrypt %.0f\n", double(bytes) / elapsed);
    return sink == 0x7FFFFFFF ? 2 : 0;   // keeps the work observable
}
