// Native twin of the deflate figure: ours beside zlib level 8 on x86-64.
#include "core/deflate.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Reads the file named by the first argument into memory, compresses it once with RawDeflateBuffer
// and once with zlib, and prints both sizes and times. Zlib's setup and output buffer stay outside
// its timed span.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    std::vector<uint8_t> d;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    std::fclose(f);
    auto t0 = std::chrono::steady_clock::now();
    uint8_t* out = nullptr;
    size_t outLen = 0;
    if (!kb::RawDeflateBuffer(d.data(), d.size(), &out, &outLen)) return 1;
    auto t1 = std::chrono::steady_clock::now();
    z_stream zs{};
    // Negative window bits select raw deflate with a 32 KB window and no zlib header or checksum.
    deflateInit2(&zs, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // With the output sized by deflateBound, one Z_FINISH call can complete the stream.
    std::vector<uint8_t> zo(deflateBound(&zs, uLong(d.size())));
    zs.next_in = d.data();
    zs.avail_in = uInt(d.size());
    zs.next_out = zo.data();
    zs.avail_out = uInt(zo.size());
    auto t2 = std::chrono::steady_clock::now();
    deflate(&zs, Z_FINISH);
    auto t3 = std::chrono::steady_clock::now();
    std::printf("input %zu\nours_bytes %zu\nours_s %.4f\nzlib8_bytes %lu\nzlib8_s %.4f\n", d.size(), outLen,
                std::chrono::duration<double>(t1 - t0).count(), zs.total_out, std::chrono::duration<double>(t3 - t2).count());
    deflateEnd(&zs);
    std::free(out);
    return 0;
}
