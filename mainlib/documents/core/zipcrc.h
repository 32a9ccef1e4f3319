// CRC-32 of the ZIP format and the traditional ZIP encryption keys; both
// share one table. Portable: no platform headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kb {

// Standard CRC-32 (reflected 0xEDB88320, register complemented before and
// after), continued from crc; a null buffer gives 0.
uint32_t ZipCrc32(uint32_t crc, const uint8_t* bytes, size_t length);

// One step of the CRC register without the complements (the key updates
// use it).
uint32_t CrcStep(uint32_t crc, uint8_t byte);

// The three keys of the traditional encryption. It protects against casual
// reading only: a dozen known plain bytes are enough to recover the keys.
struct ZipCryptoKeys {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;

    void Reset(const char* password);   // initial values, then each password byte
    void Update(uint8_t plain);
    uint8_t StreamByte() const {
        uint16_t t = static_cast<uint16_t>(k2 | 2u);
        return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
    }
    uint8_t Encrypt(uint8_t plain) {
        uint8_t c = plain ^ StreamByte();
        Update(plain);
        return c;
    }
    uint8_t Decrypt(uint8_t cipher) {
        uint8_t p = cipher ^ StreamByte();
        Update(p);
        return p;
    }
};

}  // namespace kb
