#include "core/encini.h"

#include <algorithm>
#include <cstring>

#include "core/des.h"

namespace kb {
namespace {

// Clears key material on the stack in a way the optimiser keeps.
void Wipe(void* p, size_t n) {
    // Writes through a volatile pointer must be carried out, whereas a plain memset of an object
    // about to die may be dropped.
    volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
    while (n--) *v++ = 0;
}

const uint8_t kTextMarker[9] = {'#', 'E', 'N', 'C', 'R', 'Y', 'P', 'T', '#'};
const uint8_t kByteMarker[5] = {0xFF, 0x1A, 0x1B, 0x1C, 0xFF};

}  // namespace

size_t EncryptedMarkerSize(const uint8_t* data, size_t length) {
    if (!data) return 0;
    if (length >= 10 && std::memcmp(data, kTextMarker, 9) == 0) return 9;
    if (length >= 6 && std::memcmp(data, kByteMarker, 5) == 0) return 5;
    return 0;
}

bool StartsWithEncryptionMarker(const uint8_t* data, size_t length) {
    if (!data) return false;
    return (length >= 9 && std::memcmp(data, kTextMarker, 9) == 0) ||
           (length >= 5 && std::memcmp(data, kByteMarker, 5) == 0);
}

bool DecryptMarkedBufferInPlace(uint8_t* data, size_t length, const uint8_t* key, const uint8_t* iv,
                                size_t* plainLength) {
    if (plainLength) *plainLength = 0;
    if (!data || length == 0 || !key || !iv || !plainLength || length > UINT32_MAX - 8) return false;
    DesContext context{};
    context.mode = kDesCbc;
    context.padding = kDesPkcs5;
    std::memcpy(context.iv, iv, 8);
    if (DesSetKey(key, 8, &context) != kDesOk) {
        Wipe(&context, sizeof context);
        return false;
    }
    context.fill = 0;
    std::memcpy(context.chain, context.iv, 8);

    // The ciphertext goes through the engine a piece at a time from a copy,
    // and the plaintext is written from the start of the buffer: what the
    // engine has written never reaches past what it has taken, so no
    // ciphertext is overwritten before it is read, and the file needs no
    // second buffer of its size.
    const size_t skip = EncryptedMarkerSize(data, length);
    const size_t cipherLength = length - skip;
    // CBC takes whole blocks only; the final step would also refuse.
    if (cipherLength % 8 != 0) {
        Wipe(&context, sizeof context);
        return false;
    }
    uint8_t piece[4096];
    size_t taken = 0, written = 0;
    bool ok = true;
    while (ok && taken < cipherLength) {
        const size_t n = cipherLength - taken < sizeof piece ? cipherLength - taken : sizeof piece;
        std::memcpy(piece, data + skip + taken, n);
        uint32_t got = 0;
        ok = DesDecryptUpdate(&context, piece, uint32_t(n), data + written, &got) == kDesOk;
        taken += n;
        written += got;
    }
    uint32_t last = 0;
    ok = ok && DesDecryptFinal(&context, data + written, &last) == kDesOk;
    Wipe(&context, sizeof context);
    Wipe(piece, sizeof piece);
    if (!ok) return false;
    *plainLength = written + last;
    return true;
}

size_t CutBeforeSplitPair(const wchar_t* value, size_t n) {
    if (value && n == kMaxEncryptedValueChars && value[n - 1] >= 0xD800 && value[n - 1] <= 0xDBFF) return n - 1;
    return n;
}

namespace {

bool StartsWith(const std::wstring& line, const std::wstring& prefix) {
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int FindEncryptedProfileValue(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                              std::wstring& value) {
    value.clear();
    if (text.size() < 20 || text.find(L'\n') == std::wstring::npos) return -1;
    size_t at = 0;
    return FindProfileValueInLines(
        [&](std::wstring& line) {
            if (at > text.size()) return false;
            size_t end = text.find(L'\n', at);
            if (end == std::wstring::npos) end = text.size();
            line.assign(text, at, end - at);
            at = end + 1;
            return true;
        },
        section, key, value);
}

int FindProfileValueInLines(const std::function<bool(std::wstring& line)>& next, const std::wstring& section,
                            const std::wstring& key, std::wstring& value) {
    value.clear();
    if (section.size() > kMaxEncryptedSectionChars || key.size() > kMaxEncryptedKeyChars) return -1;
    const std::wstring header = L"[" + section + L"]";
    const std::wstring lead = key + L"=";
    bool inSection = false;
    std::wstring line;
    while (next(line)) {
        line.erase(std::remove(line.begin(), line.end(), L'\r'), line.end());
        if (line.empty()) continue;
        if (line[0] == L'[') {
            if (StartsWith(line, header)) {
                inSection = true;
            } else if (inSection) {
                return -1;
            }
        } else if (inSection && StartsWith(line, lead)) {
            value = line.substr(lead.size(), kMaxEncryptedValueChars);
            value.resize(CutBeforeSplitPair(value.data(), value.size()));
            return value.empty() ? -1 : int(value.size());
        }
    }
    return -1;
}

}  // namespace kb
