// Shared pieces of the documents test program: the library as the host
// loads it (by name, exports by their fixed ordinal and name, typed from
// kelmobrowser.h, returned blocks freed with freememory), and small readers
// of the archives the tests make.
#pragma once

#include <windows.h>

#include "core/zipcrc.h"
#include "kelmobrowser.h"
#include "testkit.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace docstest {

using kbtest::ReadFileBytes;
using kbtest::TempDir;
using kbtest::WriteFileBytes;

struct Lib {
    HMODULE h = kbtest::LoadLibraryByName(L"KelmoBrowser.dll");
    decltype(&::freememory) freememory = KB_EXPORT(h, freememory);
    decltype(&::tvr_base64decode) b64decode = KB_EXPORT(h, tvr_base64decode);
    decltype(&::tvr_base64decodeex) b64decodeex = KB_EXPORT(h, tvr_base64decodeex);
    decltype(&::tvr_base64encode) b64encode = KB_EXPORT(h, tvr_base64encode);
    decltype(&::tvr_base64encodeex) b64encodeex = KB_EXPORT(h, tvr_base64encodeex);
    decltype(&::tvr_compress) compress = KB_EXPORT(h, tvr_compress);
    decltype(&::tvr_uncompress) uncompress = KB_EXPORT(h, tvr_uncompress);
    decltype(&::tvr_compressfile) compressfile = KB_EXPORT(h, tvr_compressfile);
    decltype(&::tvr_uncompressfile) uncompressfile = KB_EXPORT(h, tvr_uncompressfile);
    decltype(&::tvr_compressfileex) compressfileex = KB_EXPORT(h, tvr_compressfileex);
    decltype(&::tvr_uncompressfileex) uncompressfileex = KB_EXPORT(h, tvr_uncompressfileex);
    decltype(&::tvr_compressfilepw) compressfilepw = KB_EXPORT(h, tvr_compressfilepw);
    decltype(&::tvr_uncompressfilepw) uncompressfilepw = KB_EXPORT(h, tvr_uncompressfilepw);
};

inline Lib& L() {
    static Lib lib;
    return lib;
}

inline std::string Take(char* p) {
    std::string s = p ? std::string(p) : std::string("<null>");
    L().freememory(p);
    return s;
}
inline std::wstring TakeW(wchar_t* p) {
    std::wstring s = p ? std::wstring(p) : std::wstring(L"<null>");
    L().freememory(p);
    return s;
}

inline uint16_t U16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
inline uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | uint32_t(U16(b, at + 2)) << 16; }

inline void SetTimes(const std::wstring& path, uint64_t unixSeconds) {
    HANDLE f = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    uint64_t v = 116444736000000000ull + unixSeconds * 10000000ull;
    FILETIME ft{DWORD(v), DWORD(v >> 32)};
    SetFileTime(f, &ft, &ft, &ft);
    CloseHandle(f);
}

inline int64_t UnixOf(const FILETIME& ft) {
    return int64_t(((uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - 116444736000000000ull) / 10000000ull);
}

// Central headers of an archive, in order.
struct Archive {
    std::string bytes;
    // Central headers in order: offset of each.
    std::vector<size_t> central;
    explicit Archive(const std::string& b) : bytes(b) {
        size_t end = b.size() - 22;
        size_t cd = U32(b, end + 16);
        for (size_t i = 0, at = cd; i < U16(b, end + 10); ++i) {
            central.push_back(at);
            at += 46 + U16(b, at + 28) + U16(b, at + 30) + U16(b, at + 32);
        }
    }
    std::string Name(size_t i) const { return bytes.substr(central[i] + 46, U16(bytes, central[i] + 28)); }
    uint32_t External(size_t i) const { return U32(bytes, central[i] + 38); }
    uint16_t Flags(size_t i) const { return U16(bytes, central[i] + 8); }
    uint16_t Method(size_t i) const { return U16(bytes, central[i] + 10); }
    uint32_t Dos(size_t i) const { return U16(bytes, central[i] + 12) | uint32_t(U16(bytes, central[i] + 14)) << 16; }
    uint32_t UtModify(size_t i) const {
        size_t local = U32(bytes, central[i] + 42);
        return U32(bytes, local + 30 + U16(bytes, local + 26) + 5);
    }
};

// A small archive built byte by byte, for names, flags, attributes and
// streams that our writer never makes. Entries are stored unless a method
// is given with the entry's bytes as that method packed them.
struct RawEntry {
    std::string name;  // the stored bytes
    std::string data;  // the entry's content
    uint16_t flags = 0;
    uint32_t external = 0;
    uint16_t method = 0;
    std::string packed;  // the content as the method left it (method != 0)
};

inline std::string RawArchive(const std::vector<RawEntry>& entries) {
    auto put16 = [](std::string& s, uint32_t v) {
        s += char(v & 0xFF);
        s += char(v >> 8 & 0xFF);
    };
    auto put32 = [&](std::string& s, uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    std::string out, cd;
    for (const RawEntry& e : entries) {
        const uint32_t crc = kb::ZipCrc32(0, reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
        const std::string& body = e.method ? e.packed : e.data;
        const uint32_t offset = uint32_t(out.size());
        // From the version needed to the name length, both headers agree.
        auto shared = [&](std::string& s) {
            put16(s, 20);
            put16(s, e.flags);
            put16(s, e.method);
            put32(s, 0x00210000);
            put32(s, crc);
            put32(s, uint32_t(body.size()));
            put32(s, uint32_t(e.data.size()));
            put16(s, uint32_t(e.name.size()));
        };
        put32(out, 0x04034B50);
        shared(out);
        put16(out, 0);
        out += e.name + body;
        put32(cd, 0x02014B50);
        put16(cd, 0x0314);
        shared(cd);
        put32(cd, 0);  // extra and comment lengths
        put32(cd, 0);  // disk and internal attributes
        put32(cd, e.external);
        put32(cd, offset);
        cd += e.name;
    }
    const uint32_t cdOffset = uint32_t(out.size());
    out += cd;
    put32(out, 0x06054B50);
    put32(out, 0);
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(entries.size()));
    put32(out, uint32_t(cd.size()));
    put32(out, cdOffset);
    put16(out, 0);
    return out;
}

}  // namespace docstest
