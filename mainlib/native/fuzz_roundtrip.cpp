// The writer into memory, then the reader: entries of fuzzed content and
// names, with and without a password, come back byte for byte; the third
// entry is deflated by the compressor state the first one left.
#include "core/zipreader.h"
#include "core/zipwriter.h"
#include "memio.h"

#include <cstring>
#include <string>

// Cuts the input into two parts, writes them as three entries through the writer into a MemSink,
// then opens the same bytes with the reader and compares names and content. Bit 0 of the first
// byte turns the password on. FakeRandom gives the writer the same bytes on every run, so an input
// that traps does so again.
static bool FakeRandom(uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 37 + 11);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool withPassword = data[0] & 1;
    // The split lies in 1 to size - 1: size 10 and data[1] = 20 give 1 + 20 % 9 = 3, so parts of 2
    // and 7 bytes. With size 2 the first entry is empty.
    const size_t split = size > 2 ? 1 + data[1] % (size - 1) : 1;
    MemSink sink;
    kb::ZipWriter w(&sink, withPassword ? "secret" : nullptr, FakeRandom);
    const uint8_t* parts[3] = {data + 1, data + split, data + split};
    size_t lens[3] = {split - 1, size - split, size - split};
    const char* names[3] = {"first.txt", "dir/second.zip", "third.txt"};
    for (int i = 0; i < 3; ++i) {
        MemInput in(parts[i], lens[i]);
        kb::ZipSourceInfo info;
        info.size = int64_t(lens[i]);
        if (w.Add(names[i], &in, info) != kb::kZipOk) __builtin_trap();
    }
    if (w.Finish() != kb::kZipOk) __builtin_trap();
    MemSource src(sink.bytes.data(), sink.bytes.size());
    kb::ZipArchiveReader r;
    if (r.Open(&src) != kb::kInnerOk || r.EntryCount() != 3) __builtin_trap();
    for (int i = 0; i < 3; ++i) {
        kb::ZipEntryInfo info;
        if (r.GetItem(i, info) != kb::kZipOk) __builtin_trap();
        if (info.name != names[i]) __builtin_trap();
        if (r.OpenItem(i, withPassword ? "secret" : nullptr) != kb::kInnerOk) __builtin_trap();
        std::string got;
        uint8_t buf[1000];
        for (;;) {
            bool end = false;
            int n = r.ReadItem(buf, sizeof buf, end);
            if (n < 0) __builtin_trap();
            got.append(reinterpret_cast<char*>(buf), size_t(n));
            if (end) break;
            // The end may come together with the last bytes, but a call that brings neither would
            // keep this loop running forever.
            if (n == 0) __builtin_trap();
        }
        if (r.CloseItem() != kb::kInnerOk) __builtin_trap();
        if (got.size() != lens[i] || std::memcmp(got.data(), parts[i], lens[i]) != 0) __builtin_trap();
    }
    return 0;
}
