// The archive writer's own raw deflate compressor (RFC 1951, no zlib header
// or checksum): lazy match evaluation with the parameters of compression
// level 8, each block stored, fixed or dynamic, whichever is smallest.
// Portable, and it knows nothing of files: bytes come from a read callback
// and go to a write callback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kb {

// Fills up to `count` bytes; returns the bytes delivered, 0 at the end of
// the input, a negative value for a read error.
using DeflateReadCallback = int (*)(void* context, uint8_t* buffer, unsigned count);
// Writes `count` bytes; returns the bytes accepted (anything short fails).
using DeflateWriteCallback = unsigned (*)(void* context, const uint8_t* buffer, unsigned count);

enum class DeflateResult { Ok = 0, ReadError, WriteError, NoMemory, Internal };

struct DeflateOutcome {
    DeflateResult result = DeflateResult::Ok;
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;       // the length of the stream
    const char* error = nullptr; // a failed consistency check
};

// The compressor's state (about 300 KB), kept by a caller that compresses
// many streams: allocating that much for every small file costs more than
// compressing it under Wine, whose heap returns the pages on each free and
// faults them in again on the next use. Every stream still starts from a
// zero-filled state.
class DeflateWorkspace {
public:
    DeflateWorkspace() = default;
    ~DeflateWorkspace();
    DeflateWorkspace(const DeflateWorkspace&) = delete;
    DeflateWorkspace& operator=(const DeflateWorkspace&) = delete;

private:
    friend DeflateOutcome RawDeflate(DeflateReadCallback, DeflateWriteCallback, void*, DeflateWorkspace*);
    void* m_state = nullptr;
};

// Without a workspace the state is allocated for this stream alone.
DeflateOutcome RawDeflate(DeflateReadCallback read, DeflateWriteCallback write, void* context,
                          DeflateWorkspace* workspace = nullptr);

// Convenience for tests and tools: the raw stream of a memory buffer.
bool RawDeflateBuffer(const uint8_t* data, size_t n, uint8_t** out, size_t* outLen);

}  // namespace kb
