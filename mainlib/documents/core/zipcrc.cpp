/*
 * Computes CRC-32 from eight lookup tables built on first use, and advances the ZIP encryption
 * keys with the same byte step. Long input goes through eight bytes at a time and the tail singly,
 * with the same result either way.
 */
#include "zipcrc.h"

namespace kb {

namespace {

struct CrcTables {
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        // Slicing tables: eight bytes per step keeps the CRC off the
        // critical path of writing and extracting.
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
};

const CrcTables& Tables() {
    static const CrcTables tables;
    return tables;
}

}  // namespace

uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    return Tables().t[0][(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

uint32_t ZipCrc32(uint32_t crc, const uint8_t* p, size_t n) {
    if (!p) return 0;
    const auto& t = Tables().t;
    uint32_t c = ~crc;
    while (n >= 8) {
        // The register only affects the first four bytes. They are assembled low byte first, so
        // the result does not depend on the machine's byte order.
        uint32_t a = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

void ZipCryptoKeys::Reset(const char* password) {
    k0 = 0x12345678u;
    k1 = 0x23456789u;
    k2 = 0x34567890u;
    if (password)
        for (const char* p = password; *p; ++p) Update(static_cast<uint8_t>(*p));
}

void ZipCryptoKeys::Update(uint8_t plain) {
    k0 = CrcStep(k0, plain);
    // Takes the new k0, and k2 below takes the new k1, so the three updates cannot be reordered.
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcStep(k2, static_cast<uint8_t>(k1 >> 24));
}

}  // namespace kb
