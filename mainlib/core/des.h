// DES decryption (the block cipher of FIPS 46-3) in ECB, CBC, OFB and CFB
// with 64-bit feedback, with the hold-back of the last block and the PKCS#5
// check. Portable: no platform header, no allocation, no state outside the
// caller's context, so any number of contexts may run at once on any
// threads. There is no encryption operation: nothing here encrypts data
// (the block encryption below only makes the OFB and CFB keystream).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kb {

// Status codes, the same in every operation. 0x1004 is not used.
constexpr int kDesOk = 0;
constexpr int kDesBadArgument = 0x1001;   // mode, padding, or in == out when output is due
constexpr int kDesBadKeyLength = 0x1002;
constexpr int kDesBadPadding = 0x1003;
constexpr int kDesIncompleteBlock = 0x1005;
constexpr int kDesWeakKey = 0x1006;

enum DesMode : int32_t { kDesEcb = 1, kDesCbc = 2, kDesOfb = 3, kDesCfb = 4 };
enum DesPadding : int32_t { kDesNoPadding = 1, kDesPkcs5 = 2 };

// One decryption run. Before the first update the caller sets mode, padding
// and iv, calls DesSetKey, sets fill to 0 and, for every mode but ECB,
// copies iv into chain.
struct DesContext {
    int32_t mode;
    int32_t padding;
    uint8_t iv[8];
    uint8_t chain[8];     // CBC/CFB: previous ciphertext block; OFB: last keystream block
    uint8_t pending[8];   // bytes held back for the next call or the final step
    uint32_t fill;        // valid bytes in pending, 0 to 8
    uint32_t schedule[32];   // sixteen 64-bit round subkeys in encryption order
};

// 0x1002 when keyLength is not 8 (the schedule untouched); 0x1006 for the
// four weak and twelve semi-weak keys, compared byte for byte with their
// parity bits; else the schedule is written and 0 returned. Parity is
// neither checked nor corrected. Touches no other field.
int DesSetKey(const uint8_t* key, int32_t keyLength, DesContext* context);

// One 8-byte block in place under the schedule.
void DesEncryptBlock(const uint32_t* schedule, uint8_t* block);
void DesDecryptBlock(const uint32_t* schedule, uint8_t* block);

// padding 1: 0. padding 2: the pad count n (1 to 8) when the block's last n
// bytes all equal n, else 0x1003. Other values: 0x1001.
int CheckPkcs5Padding(const uint8_t* block, int32_t padding);

// Decrypts all complete blocks of the combined stream (pending, then input)
// but its last 1 to 8 bytes, which are held back in pending. Writes a
// multiple of 8 bytes, never more than fill + inputLength - 1. Input and
// output may be the same buffer only for a call that writes nothing.
int DesDecryptUpdate(DesContext* context, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                     uint32_t* outputLength);

// The held-back bytes: ECB and CBC need a whole block (or none: an empty
// ciphertext gives nothing) and apply the padding check; OFB and CFB
// decrypt what is there. Writes at most 8 bytes.
int DesDecryptFinal(DesContext* context, uint8_t* output, uint32_t* outputLength);

}  // namespace kb
