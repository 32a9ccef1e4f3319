// The DES decrypt-update path over random bytes in random chunks: every
// chunking gives the same status and plaintext as one whole update, the
// counts keep their bounds (ASan checks the buffers), and the encrypted-file
// core takes the result.
#include <cstring>
#include <string>
#include <vector>

#include "core/des.h"
#include "core/encini.h"

namespace {

struct Run {
    int status = 0;
    std::vector<uint8_t> plain;
};

Run Decrypt(int mode, int padding, const uint8_t* key, const uint8_t* iv, const uint8_t* data, size_t size,
            const uint8_t* chunks, size_t nchunks) {
    Run r;
    kb::DesContext c;
    std::memset(&c, 0xA5, sizeof c);
    c.mode = mode;
    c.padding = padding;
    std::memcpy(c.iv, iv, 8);
    r.status = kb::DesSetKey(key, 8, &c);
    if (r.status) return r;
    c.fill = 0;
    std::memcpy(c.chain, iv, 8);
    size_t at = 0, k = 0;
    while (at < size) {
        size_t n = nchunks ? 1 + chunks[k++ % nchunks] % 24 : size;
        if (n > size - at) n = size - at;
        std::vector<uint8_t> out(n + 8);   // exact room: ASan sees any overrun
        uint32_t got = 0, before = c.fill;
        r.status = kb::DesDecryptUpdate(&c, data + at, uint32_t(n), out.data(), &got);
        if (r.status) return r;
        if (got % 8 || got + c.fill != before + n || c.fill > 8 || (got && got > before + n - 1)) __builtin_trap();
        r.plain.insert(r.plain.end(), out.begin(), out.begin() + got);
        at += n;
    }
    uint8_t last[8];
    uint32_t got = 0;
    r.status = kb::DesDecryptFinal(&c, last, &got);
    if (!r.status) {
        if (got > 8) __builtin_trap();
        r.plain.insert(r.plain.end(), last, last + got);
    }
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

    // The file path: marker, CBC and PKCS#5 over the same bytes, and the
    // lookup over the plaintext taken as text.
    std::vector<uint8_t> plain;
    if (kb::DecryptMarkedBuffer(body, n, key, iv, plain)) {
        if (plain.size() > n) __builtin_trap();
        std::wstring text(plain.begin(), plain.end());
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
