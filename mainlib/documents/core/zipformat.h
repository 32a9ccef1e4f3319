// Byte sources and sinks the ZIP writer and reader work over, the result
// codes they share, and little-endian field helpers. Portable: the platform
// glue (files, clocks, code pages, random bytes) lives outside this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "littleendian.h"

namespace kb {

// Result codes of the writer and the reader (0 is success).
enum : uint32_t {
    kZipOk = 0,
    kZipCannotOpen = 0x200,      // archive, source or target file not opened
    kZipWriteFailed = 0x400,     // a piece not written whole; compressor failure
    kZipBadHeader = 0x700,       // local and central headers disagree, or unreadable
    kZipBadExtra = 0x800,        // the local extra field cannot be read
    kZipBadPassword = 0x1000,    // the encryption header's check byte differs
    kZipBadArgument = 0x10000,   // null handle, bad index, unsafe name, bad path
    kZipStickyError = 0x40000,   // an earlier failure left the writer unusable
    kZipWrongKind = 0x80000,     // a reader's handle given to the writer or back
    kZipSeekFailed = 0x2000000,  // the header fix-up could not seek
    kZipSizeChanged = 0x4000000, // a stored encrypted entry changed size while read
    kZipBadData = 0x5000000,     // data unreadable, not inflatable, short, or bad CRC
};

// Sequential output with optional positioning (the archive being written).
class ZipSink {
public:
    virtual ~ZipSink() = default;
    // Bytes the output accepted.
    virtual uint32_t Write(const uint8_t* data, uint32_t count) = 0;
    virtual bool CanSeek() const = 0;
    virtual bool Seek(uint64_t offset) = 0;
};

// Sequential input (a file being added): bytes delivered, 0 at its end, a
// negative value for a read error.
class ZipInput {
public:
    virtual ~ZipInput() = default;
    virtual int Read(uint8_t* buffer, uint32_t count) = 0;
};

// Random-access input (the archive being read).
class ZipByteSource {
public:
    virtual ~ZipByteSource() = default;
    virtual bool CanSeek() const = 0;
    virtual uint64_t Size() const = 0;
    // Exactly `count` bytes at `offset`, or false (short read or error).
    virtual bool ReadAt(uint64_t offset, uint8_t* buffer, size_t count) = 0;
};

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;

// General-purpose flag bit 11 (language encoding): the name is UTF-8.
constexpr uint32_t kUtf8NameFlag = 0x0800;

// Entry name rules, on the same text that becomes the path: no ".." part
// between '/' or '\', no leading separator, and no ':' anywhere (a drive
// when second, an alternate data stream of NTFS elsewhere).
template <typename Ch>
bool IsSafeEntryName(const std::basic_string<Ch>& name) {
    if (name.empty()) return false;
    if (name[0] == Ch('/') || name[0] == Ch('\\')) return false;
    for (Ch c : name)
        if (c == Ch(':')) return false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == Ch('/') || name[i] == Ch('\\')) {
            if (i - start == 2 && name[start] == Ch('.') && name[start + 1] == Ch('.')) return false;
            start = i + 1;
        }
    }
    return true;
}

}  // namespace kb
