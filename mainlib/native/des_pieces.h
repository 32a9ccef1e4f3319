// DES decryption in pieces, for the native DES test and fuzz target: a
// context that starts from noise (nothing may rely on a zeroed one), and a
// run of updates and the final step that checks the counts of every step.
#pragma once

#include "core/des.h"

#include <cstring>
#include <vector>

namespace desnative {

// A step's counts left their bounds (output not whole blocks, bytes lost or
// made up, more than a block held, or nothing held back after output).
constexpr int kCountsBroken = -1;

// The context for the mode, padding, key and IV; DesSetKey's status.
inline int StartDes(kb::DesContext& c, int mode, int padding, const uint8_t* key, const uint8_t* iv) {
    std::memset(&c, 0xA5, sizeof c);
    c.mode = mode;
    c.padding = padding;
    std::memcpy(c.iv, iv, 8);
    const int s = kb::DesSetKey(key, 8, &c);
    c.fill = 0;
    std::memcpy(c.chain, iv, 8);
    return s;
}

// Decrypts the bytes in pieces, the k-th pieceSize(k) long (cut to what is
// left; 0 for all of it): the status of the first failing step or
// kCountsBroken, or 0 with the plaintext. The output buffers are exactly
// as large as a step may fill, so ASan sees any overrun.
template <typename PieceSize>
int DecryptInPieces(kb::DesContext& c, const uint8_t* data, size_t size, PieceSize pieceSize,
                    std::vector<uint8_t>& plain) {
    plain.clear();
    size_t at = 0, k = 0;
    while (at < size) {
        size_t n = pieceSize(k++);
        if (n == 0 || n > size - at) n = size - at;
        std::vector<uint8_t> out(n + 8);
        uint32_t got = 0xDEAD;
        const uint32_t before = c.fill;
        const int s = kb::DesDecryptUpdate(&c, data + at, uint32_t(n), out.data(), &got);
        if (s) return s;
        if (got % 8 || got + c.fill != before + n || c.fill > 8 || (got && c.fill == 0)) return kCountsBroken;
        plain.insert(plain.end(), out.begin(), out.begin() + got);
        at += n;
    }
    uint8_t last[8];
    uint32_t got = 0xDEAD;
    const int s = kb::DesDecryptFinal(&c, last, &got);
    if (s) return s;
    if (got > 8) return kCountsBroken;
    plain.insert(plain.end(), last, last + got);
    return 0;
}

}  // namespace desnative
