// The DES decrypt-update path over random bytes in random chunks: every
// chunking gives the same status and plaintext as one whole update, the
// counts keep their bounds (ASan checks the buffers), and the encrypted-file
// core takes the result.
#include <cstring>
#include <string>
#include <vector>

#include "core/des.h"
#include "core/encini.h"
#include "des_pieces.h"

namespace {

struct Run {
    int status = 0;
    std::vector<uint8_t> plain;
};

// The whole body in one update (no chunks) or in pieces of 1 to 24 bytes
// as the chunk bytes say, cycled.
Run Decrypt(int mode, int padding, const uint8_t* key, const uint8_t* iv, const uint8_t* data, size_t size,
            const uint8_t* chunks, size_t nchunks) {
    Run r;
    kb::DesContext c;
    r.status = desnative::StartDes(c, mode, padding, key, iv);
    if (r.status) return r;
    r.status = desnative::DecryptInPieces(
        c, data, size, [&](size_t k) { return nchunks ? 1 + chunks[k % nchunks] % 24 : 0; }, r.plain);
    if (r.status == desnative::kCountsBroken) __builtin_trap();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 20) return 0;
    const uint8_t* key = data;
    const uint8_t* iv = data + 8;
    int mode = 1 + data[16] % 4;
    int padding = 1 + data[17] % 2;
    size_t nchunks = 1 + data[18] % 8;
    const uint8_t* chunks = data + 19;
    if (size < 19 + nchunks) return 0;
    const uint8_t* body = data + 19 + nchunks;
    size_t n = size - 19 - nchunks;

    Run whole = Decrypt(mode, padding, key, iv, body, n, nullptr, 0);
    Run pieces = Decrypt(mode, padding, key, iv, body, n, chunks, nchunks);
    if (whole.status != pieces.status) __builtin_trap();
    if (whole.status == 0 && whole.plain != pieces.plain) __builtin_trap();
    if (whole.status == 0 && (mode == kb::kDesOfb || mode == kb::kDesCfb) && whole.plain.size() != n) __builtin_trap();

    // The file path: marker, CBC and PKCS#5 decrypted in place over a copy
    // of the same bytes, which must agree with the engine's own run from a
    // separate buffer over the bytes after the marker; then the lookup over
    // the plaintext taken as text.
    std::vector<uint8_t> inPlace(body, body + n);
    size_t plainLength = 0;
    bool took = kb::DecryptMarkedBufferInPlace(inPlace.data(), n, key, iv, &plainLength);
    const size_t skip = kb::EncryptedMarkerSize(body, n);
    Run apart = Decrypt(kb::kDesCbc, kb::kDesPkcs5, key, iv, body + skip, n - skip, nullptr, 0);
    // No bytes are no file: refused, where the engine gives an empty run.
    if (took != (n > 0 && apart.status == 0)) __builtin_trap();
    if (took) {
        if (plainLength > n || plainLength != apart.plain.size() ||
            std::memcmp(inPlace.data(), apart.plain.data(), plainLength) != 0)
            __builtin_trap();
        std::wstring text(inPlace.begin(), inPlace.begin() + plainLength);
        std::wstring value;
        int got = kb::FindEncryptedProfileValue(text, L"Main", L"k", value);
        if (got != -1 && (got < 1 || got > 259 || size_t(got) != value.size())) __builtin_trap();
    }
    std::wstring text(body, body + n);
    std::wstring section(text.substr(0, n % 7)), value;
    int got = kb::FindEncryptedProfileValue(text, section, text.substr(n % 5, n % 3), value);
    if (got != -1 && (got < 1 || got > 259 || size_t(got) != value.size())) __builtin_trap();
    return 0;
}
