// Memory sources and sinks for the fuzz targets and the archive tests.
#pragma once

#include "core/zipformat.h"

#include <cstring>
#include <vector>

// Lets the archive code work on plain memory: MemSource reads at random offsets, MemSink grows as
// it is written, and MemInput is read once from front to back. MemSource and MemInput only borrow
// their bytes, which must outlive them.
struct MemSource : kb::ZipByteSource {
    const uint8_t* p;
    size_t n;
    MemSource(const uint8_t* p_, size_t n_) : p(p_), n(n_) {}
    bool CanSeek() const override { return true; }
    uint64_t Size() const override { return n; }
    bool ReadAt(uint64_t off, uint8_t* buf, size_t count) override {
        // Written without off + count, which could overflow: with n 10, off 8 and count 3, 3 > 2
        // fails the whole read.
        if (off > n || count > n - off) return false;
        if (count) std::memcpy(buf, p + off, count);
        return true;
    }
};

struct MemSink : kb::ZipSink {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    uint32_t Write(const uint8_t* d, uint32_t c) override {
        // After a Seek back, bytes are overwritten in place.
        if (pos + c > bytes.size()) bytes.resize(pos + c);
        std::memcpy(bytes.data() + pos, d, c);
        pos += c;
        return c;
    }
    bool CanSeek() const override { return true; }
    bool Seek(uint64_t off) override {
        if (off > bytes.size()) return false;
        pos = size_t(off);
        return true;
    }
};

struct MemInput : kb::ZipInput {
    const uint8_t* p;
    size_t n;
    MemInput(const uint8_t* p_, size_t n_) : p(p_), n(n_) {}
    int Read(uint8_t* buf, uint32_t count) override {
        size_t k = count < n ? count : n;
        if (k) std::memcpy(buf, p, k);
        p += k;
        n -= k;
        return int(k);
    }
};
