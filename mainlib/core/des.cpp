// The block cipher works on two 32-bit halves. The S-boxes are merged with
// the P permutation into eight 64-entry tables (built at compile time from
// the standard tables), and the round subkeys are stored pre-arranged for
// them, so a round is eight lookups. The halves are kept rotated left by one
// bit between the initial and the final permutation: then the E expansion
// needs no table, only a rotation (the classic arrangement of software
// DES).
#include "core/des.h"

#include <cstring>

namespace kb {
namespace {

// FIPS 46-3 S-boxes, each four rows of sixteen.
constexpr uint8_t kSBox[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,   0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,   15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,   3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,   13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,   13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,   1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,   13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,   3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,   14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,   11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,   10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,   4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,   13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,   6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,   1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,   2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Output bit i + 1 of P takes input bit kP[i] (bit 1 is the most significant).
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25};

// Key bit numbers, bit 1 being the top bit of the first byte; the first 28 entries fill c, the
// last 28 fill d. No multiple of 8 occurs, so the parity bits have no effect on the subkeys.
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43,
                              35, 27, 19, 11, 3, 60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7, 62, 54,
                              46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

// Positions in the 56 bits of c followed by d, counted from 1 at the top. The first 24 entries
// pick from c and the last 24 from d.
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
                              26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so c and d are back at their starting value after the last round.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// NIST SP 800-67: four weak and twelve semi-weak keys, parity bits as listed.
constexpr uint8_t kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

// P only moves bits, so entries of different boxes never have a set bit in common; that is why the
// round can join eight lookups with OR.
struct SpTables {
    uint32_t t[8][64];
};

// Entry [box][six input bits in expansion order] = the box's output through
// P, rotated left by one like the halves.
constexpr SpTables MakeSpTables() {
    SpTables s{};
    for (int box = 0; box < 8; ++box) {
        for (int idx = 0; idx < 64; ++idx) {
            // The outer two of the six bits choose the row and the inner four the column: idx 45
            // (101101) gives row 3, column 6.
            int row = ((idx >> 4) & 2) | (idx & 1);
            int col = (idx >> 1) & 15;
            // Puts the four-bit value where P expects this box's output: box 0 in the top four
            // bits, box 7 in the lowest four.
            uint32_t pre = static_cast<uint32_t>(kSBox[box][row * 16 + col]) << (28 - 4 * box);
            uint32_t out = 0;
            for (int i = 0; i < 32; ++i)
                if (pre & (0x80000000u >> (kP[i] - 1))) out |= 0x80000000u >> i;
            s.t[box][idx] = (out << 1) | (out >> 31);
        }
    }
    return s;
}

constexpr SpTables kSp = MakeSpTables();

// Guards the typed table at compile time: a value repeated within a row stops the build. Two
// values exchanged within one row would still pass.
constexpr bool SBoxRowsArePermutations() {
    for (const auto& box : kSBox)
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col) seen |= 1u << box[row * 16 + col];
            if (seen != 0xFFFF) return false;
        }
    return true;
}
static_assert(SBoxRowsArePermutations(), "every S-box row holds each value 0 to 15 once");

// Assembles the word byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p.
inline uint32_t Load32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// One Feistel round: L takes the XOR of the box outputs for R and the subkey pair K. Because R is
// kept rotated by one, R itself has the inputs of boxes 1, 3, 5 and 7 in the low six bits of its
// four bytes, and R rotated right by four has those of boxes 0, 2, 4 and 6. The mask 63 drops the
// two spare bits of each byte. R and K are evaluated more than once, so pass no side effects, and
// no variable named w or f.
#define KB_DES_ROUND(L, R, K)                                                                         \
    do {                                                                                              \
        uint32_t w = (((R) << 28) | ((R) >> 4)) ^ (K)[0];                                             \
        uint32_t f = kSp.t[6][w & 63] | kSp.t[4][(w >> 8) & 63] | kSp.t[2][(w >> 16) & 63] |          \
                     kSp.t[0][(w >> 24) & 63];                                                        \
        w = (R) ^ (K)[1];                                                                             \
        f |= kSp.t[7][w & 63] | kSp.t[5][(w >> 8) & 63] | kSp.t[3][(w >> 16) & 63] |                  \
             kSp.t[1][(w >> 24) & 63];                                                                \
        (L) ^= f;                                                                                     \
    } while (0)

// The initial permutation as five bit-group swaps, leaving both halves
// rotated left by one.
inline void InitialPermutation(uint32_t& l, uint32_t& r) {
    uint32_t w;
    // Each such line exchanges two bit groups: w collects where they differ, and XORing it into
    // both swaps them. With l = 0xA0000000 and r = 0x05000000, w is 0x0F000000, leaving r =
    // 0x0A000000 and l = 0x50000000.
    w = ((l >> 4) ^ r) & 0x0F0F0F0Fu; r ^= w; l ^= w << 4;
    w = ((l >> 16) ^ r) & 0x0000FFFFu; r ^= w; l ^= w << 16;
    w = ((r >> 2) ^ l) & 0x33333333u; l ^= w; r ^= w << 2;
    w = ((r >> 8) ^ l) & 0x00FF00FFu; l ^= w; r ^= w << 8;
    // Rotating r before the last swap brings the groups to the same bit positions, so that swap
    // needs no shift; r is then already in its rotated form, and l follows.
    r = (r << 1) | (r >> 31);
    w = (l ^ r) & 0xAAAAAAAAu; l ^= w; r ^= w;
    l = (l << 1) | (l >> 31);
}

// Its inverse; the halves come out swapped as the last round leaves them.
inline void FinalPermutation(uint32_t& l, uint32_t& r) {
    uint32_t w;
    // Here r has the part that l has in InitialPermutation, and the steps are undone from last to
    // first. A change to either function must be mirrored in the other.
    r = (r << 31) | (r >> 1);
    w = (l ^ r) & 0xAAAAAAAAu; l ^= w; r ^= w;
    l = (l << 31) | (l >> 1);
    w = ((l >> 8) ^ r) & 0x00FF00FFu; r ^= w; l ^= w << 8;
    w = ((l >> 2) ^ r) & 0x33333333u; r ^= w; l ^= w << 2;
    w = ((r >> 16) ^ l) & 0x0000FFFFu; l ^= w; r ^= w << 16;
    w = ((r >> 4) ^ l) & 0x0F0F0F0Fu; l ^= w; r ^= w << 4;
}

// hi, lo: the block's big-endian halves, replaced by the result's. The
// decryption runs the same rounds with the subkeys in reverse order.
template <bool kDecrypt>
inline void CryptWords(const uint32_t* k, uint32_t& hi, uint32_t& lo) {
    // Each round uses two schedule words, hence the step of 2. Decryption starts at words 30 and
    // 31 and ends at words 0 and 1.
    constexpr int first = kDecrypt ? 30 : 0;
    constexpr int step = kDecrypt ? -2 : 2;
    uint32_t l = hi, r = lo;
    InitialPermutation(l, r);
    // The halves trade roles from round to round instead of being exchanged, which saves a move
    // per round.
    KB_DES_ROUND(l, r, k + first + 0 * step);  KB_DES_ROUND(r, l, k + first + 1 * step);
    KB_DES_ROUND(l, r, k + first + 2 * step);  KB_DES_ROUND(r, l, k + first + 3 * step);
    KB_DES_ROUND(l, r, k + first + 4 * step);  KB_DES_ROUND(r, l, k + first + 5 * step);
    KB_DES_ROUND(l, r, k + first + 6 * step);  KB_DES_ROUND(r, l, k + first + 7 * step);
    KB_DES_ROUND(l, r, k + first + 8 * step);  KB_DES_ROUND(r, l, k + first + 9 * step);
    KB_DES_ROUND(l, r, k + first + 10 * step); KB_DES_ROUND(r, l, k + first + 11 * step);
    KB_DES_ROUND(l, r, k + first + 12 * step); KB_DES_ROUND(r, l, k + first + 13 * step);
    KB_DES_ROUND(l, r, k + first + 14 * step); KB_DES_ROUND(r, l, k + first + 15 * step);
    FinalPermutation(l, r);
    // The sixteenth round changed r, and r becomes the high word: DES ends without a final
    // exchange of halves, which lets the same rounds decrypt when the subkeys are reversed.
    hi = r;
    lo = l;
}

inline void EncryptWords(const uint32_t* k, uint32_t& hi, uint32_t& lo) { CryptWords<false>(k, hi, lo); }
inline void DecryptWords(const uint32_t* k, uint32_t& hi, uint32_t& lo) { CryptWords<true>(k, hi, lo); }

#undef KB_DES_ROUND

// Decrypts count whole blocks from src to dst (distinct buffers) in the
// context's mode, carrying the feedback register.
void DecryptBlocks(DesContext* c, const uint8_t* src, size_t count, uint8_t* dst) {
    const uint32_t* k = c->schedule;
    // The feedback register lives in two locals during the loop and goes back to the context
    // afterwards, so a later call continues where this one stopped. With count 0 it is stored back
    // unchanged.
    uint32_t ch = Load32(c->chain), cl = Load32(c->chain + 4);
    for (size_t i = 0; i < count; ++i, src += 8, dst += 8) {
        uint32_t h = Load32(src), l = Load32(src + 4);
        switch (c->mode) {
            case kDesEcb:
                DecryptWords(k, h, l);
                break;
            case kDesCbc: {
                // DecryptWords overwrites h and l, so the ciphertext is saved first: it is the
                // value the next block's plaintext is XORed with.
                uint32_t nh = h, nl = l;
                DecryptWords(k, h, l);
                h ^= ch;
                l ^= cl;
                ch = nh;
                cl = nl;
                break;
            }
            case kDesOfb:
                // The register is encrypted in place and is itself the keystream, so the data
                // never enter it. OFB and CFB use the forward cipher for decryption too.
                EncryptWords(k, ch, cl);
                h ^= ch;
                l ^= cl;
                break;
            default: {   // CFB
                uint32_t nh = h, nl = l;
                EncryptWords(k, ch, cl);
                h ^= ch;
                l ^= cl;
                // The next register value is this block's ciphertext, not the keystream, so it had
                // to be saved before the XOR.
                ch = nh;
                cl = nl;
                break;
            }
        }
        Store32(dst, h);
        Store32(dst + 4, l);
    }
    Store32(c->chain, ch);
    Store32(c->chain + 4, cl);
}

// A mode added between these bounds passes this test, but without cases of its own DecryptBlocks
// would treat it as CFB and DesDecryptFinal would refuse it.
bool KnownMode(int32_t mode) { return mode >= kDesEcb && mode <= kDesCfb; }

}  // namespace

// Fills only the schedule, and only after every check has passed, so a refused key leaves the old
// schedule in place. Mode, padding, chain and fill are the caller's to set. A wrong length is
// reported before a null key.
int DesSetKey(const uint8_t* key, int32_t keyLength, DesContext* context) {
    if (!context) return kDesBadArgument;
    if (keyLength != 8) return kDesBadKeyLength;
    if (!key) return kDesBadArgument;
    for (const auto& weak : kWeakKeys)
        if (std::memcmp(weak, key, 8) == 0) return kDesWeakKey;

    uint64_t bits = (uint64_t(Load32(key)) << 32) | Load32(key + 4);
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) {
        // Table entry n is found at shift 64 - n: the first entry, 57, gives shift 7, the top bit
        // of the last key byte.
        c = (c << 1) | uint32_t((bits >> (64 - kPc1[i])) & 1);
        d = (d << 1) | uint32_t((bits >> (64 - kPc1[i + 28])) & 1);
    }
    for (int round = 0; round < 16; ++round) {
        int s = kShifts[round];
        // A rotation within 28 bits; the mask removes what was shifted past the top. For s = 1,
        // 0x8000001 becomes 0x0000003.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        uint64_t cd = (uint64_t(c) << 28) | d;
        uint64_t sub = 0;
        for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((cd >> (56 - kPc2[i])) & 1);
        uint32_t g[8];
        // Cuts the 48 bits into eight groups of six, g[0] from the top, one for each S-box.
        for (int j = 0; j < 8; ++j) g[j] = uint32_t(sub >> (42 - 6 * j)) & 63;
        // The odd boxes meet the half rotated right by four, the even ones
        // the half as it is (see the round).
        context->schedule[2 * round] = (g[0] << 24) | (g[2] << 16) | (g[4] << 8) | g[6];
        // The note above counts boxes from one, while g counts from zero, so its even boxes are
        // g[1], g[3], g[5] and g[7]. The byte order must match the lookups in KB_DES_ROUND.
        context->schedule[2 * round + 1] = (g[1] << 24) | (g[3] << 16) | (g[5] << 8) | g[7];
    }
    return kDesOk;
}

// Transforms one block in place with no mode or chaining. The schedule must be the 32 words that
// DesSetKey fills.
void DesEncryptBlock(const uint32_t* schedule, uint8_t* block) {
    uint32_t h = Load32(block), l = Load32(block + 4);
    EncryptWords(schedule, h, l);
    Store32(block, h);
    Store32(block + 4, l);
}

void DesDecryptBlock(const uint32_t* schedule, uint8_t* block) {
    uint32_t h = Load32(block), l = Load32(block + 4);
    DecryptWords(schedule, h, l);
    Store32(block, h);
    Store32(block + 4, l);
}

// Returns the number of padding bytes, 0 when padding is off, or an error code. Count and code
// share the return value, so the codes must stay outside 0 to 8. A block ending in 03 03 03 gives
// 3; eight bytes of 08 give 8, a block with no text.
int CheckPkcs5Padding(const uint8_t* block, int32_t padding) {
    if (padding == kDesNoPadding) return 0;
    if (padding != kDesPkcs5) return kDesBadArgument;
    uint8_t n = block[7];
    if (n < 1 || n > 8) return kDesBadPadding;
    for (int i = 8 - n; i < 8; ++i)
        if (block[i] != n) return kDesBadPadding;
    return n;
}

// Decrypts whatever cannot be the end of the message and keeps the last 1 to 8 bytes in pending,
// since DesDecryptFinal must check the padding there. Starting empty, 8192 bytes yield 8184 and
// hold 8; the next 8192 yield 8192. Output can exceed the input length: with 8 bytes held, one
// more byte releases a whole block, so allow inputLength + 7 bytes.
int DesDecryptUpdate(DesContext* context, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                     uint32_t* outputLength) {
    if (!context || !outputLength || (inputLength && !input)) return kDesBadArgument;
    if (!KnownMode(context->mode) || context->fill > 8) return kDesBadArgument;
    // Summed in 64 bits, because a length near the 32-bit limit plus fill would wrap and be
    // mistaken for a short input.
    uint64_t total = uint64_t(context->fill) + inputLength;
    // Even a full block of 8 is held, as it may be the last one. Nothing is written here, so
    // output may be null.
    if (total <= 8) {
        if (inputLength) std::memcpy(context->pending + context->fill, input, inputLength);
        context->fill = uint32_t(total);
        *outputLength = 0;
        return kDesOk;
    }
    // Working in place is refused because the held block's plaintext is written first and would
    // overwrite input not yet read.
    if (!output || input == output) return kDesBadArgument;
    // When a full block is already held, take is 0 and the copy below adds nothing.
    uint32_t take = 8 - context->fill;
    std::memcpy(context->pending + context->fill, input, take);
    DecryptBlocks(context, context->pending, 1, output);
    input += take;
    uint32_t left = inputLength - take;   // at least 1
    uint32_t blocks = (left - 1) / 8;     // the last 1 to 8 bytes stay back
    DecryptBlocks(context, input, blocks, output + 8);
    input += size_t(blocks) * 8;
    left -= blocks * 8;
    std::memcpy(context->pending, input, left);
    context->fill = left;
    *outputLength = 8 + blocks * 8;
    return kDesOk;
}

// Handles the bytes DesDecryptUpdate held back. It leaves fill as it is, so the caller must reset
// fill and chain before another message.
int DesDecryptFinal(DesContext* context, uint8_t* output, uint32_t* outputLength) {
    if (!context || !outputLength || context->fill > 8) return kDesBadArgument;
    uint8_t block[8];   // the plaintext is written out only once it is checked
    uint32_t n = context->fill;
    switch (context->mode) {
        case kDesEcb:
        case kDesCbc: {
            // DesDecryptUpdate holds at least one byte once it has been given data, so zero here
            // means an empty message, which succeeds without a padding check.
            if (n == 0) {
                *outputLength = 0;
                return kDesOk;
            }
            // The ciphertext length was not a multiple of 8.
            if (n != 8) return kDesIncompleteBlock;
            DecryptBlocks(context, context->pending, 1, block);
            int pad = CheckPkcs5Padding(block, context->padding);
            if (pad == kDesBadPadding || pad == kDesBadArgument) {
                *outputLength = 0;
                return pad;
            }
            // A pad of 3 leaves 5 bytes, 8 leaves none, and 0, with padding off, leaves the whole
            // block.
            n = 8 - uint32_t(pad);
            break;
        }
        case kDesOfb:
        case kDesCfb: {
            // The stream modes need no whole block and ignore the padding setting: the encrypted
            // register is XORed with just the n held bytes, 0 to 8. A copy is encrypted so that
            // chain changes only where the mode calls for it.
            uint8_t stream[8];
            std::memcpy(stream, context->chain, 8);
            DesEncryptBlock(context->schedule, stream);
            if (context->mode == kDesOfb) std::memcpy(context->chain, stream, 8);
            for (uint32_t i = 0; i < n; ++i) block[i] = context->pending[i] ^ stream[i];
            break;
        }
        default:
            return kDesBadArgument;
    }
    // A null output is accepted when no bytes remain to be written, as with a block that is all
    // padding.
    if (n && !output) return kDesBadArgument;
    if (n) std::memcpy(output, block, n);
    *outputLength = n;
    return kDesOk;
}

}  // namespace kb
