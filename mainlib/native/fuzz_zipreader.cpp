// The reader over arbitrary bytes: open, check the entries' spans,
// describe and read every entry without and with a password; the name rule
// on every name. When the spans pass as apart, the entries described (each
// header and data inside the archive) fit into the bytes side by side.
#include "core/zipreader.h"
#include "memio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* pw : {static_cast<const char*>(nullptr), "pw"}) {
        MemSource src(data, size);
        kb::ZipArchiveReader r;
        if (r.Open(&src) != kb::kInnerOk) return 0;
        const bool apart = r.CheckEntrySpans() == kb::kInnerOk;
        uint32_t count = r.EntryCount();
        if (count > 64) count = 64;
        uint8_t buf[4096];
        uint64_t spans = 0;  // local headers (30 bytes at least) and data
        for (uint32_t i = 0; i < count; ++i) {
            kb::ZipEntryInfo info;
            if (r.GetItem(int(i), info) != kb::kZipOk) continue;
            spans += 30u + info.compressedSize;
            if (apart && spans > size) __builtin_trap();
            (void)kb::IsSafeEntryName(info.name);
            if (r.OpenItem(int(i), pw) != kb::kInnerOk) continue;
            uint64_t total = 0;
            for (int guard = 0; guard < 100000; ++guard) {
                bool end = false;
                int got = r.ReadItem(buf, sizeof buf, end);
                if (got < 0 || end) break;
                if (got == 0) break;
                total += unsigned(got);
                if (total > info.uncompressedSize) __builtin_trap();  // never more than declared
            }
            r.CloseItem();
        }
    }
    return 0;
}
