/*
 * Decrypts the bytes of an encrypted ini file and looks up single values in the resulting text.
 * DecryptMarkedBuffer skips the marker that EncryptedMarkerSize reports, then takes one DES
 * context through key setup, a single update and the final step. FindEncryptedProfileValue wants
 * wide text, so the caller converts the decrypted bytes in between. Each lookup scans the text
 * from its start.
 */
#include "core/encini.h"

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

}  // namespace

size_t EncryptedMarkerSize(const uint8_t* data, size_t length) {
    static const uint8_t kTextMarker[9] = {'#', 'E', 'N', 'C', 'R', 'Y', 'P', 'T', '#'};
    static const uint8_t kByteMarker[5] = {0xFF, 0x1A, 0x1B, 0x1C, 0xFF};
    if (!data) return 0;
    // At least one byte must follow the marker; a file holding the marker alone reports 0.
    if (length >= 10 && std::memcmp(data, kTextMarker, 9) == 0) return 9;
    if (length >= 6 && std::memcmp(data, kByteMarker, 5) == 0) return 5;
    return 0;
}

bool DecryptMarkedBuffer(const uint8_t* data, size_t length, const uint8_t* key, const uint8_t* iv,
                         std::vector<uint8_t>& plain) {
    plain.clear();
    // The upper limit keeps the cast to uint32_t lossless and stops length + 8 from wrapping where
    // size_t has 32 bits.
    if (!data || length == 0 || !key || !iv || length > UINT32_MAX - 8) return false;
    DesContext context{};
    context.mode = kDesCbc;
    context.padding = kDesPkcs5;
    std::memcpy(context.iv, iv, 8);
    if (DesSetKey(key, 8, &context) != kDesOk) {
        Wipe(&context, sizeof context);
        return false;
    }
    context.fill = 0;
    // The first block has no ciphertext before it, so the IV takes that place in the chain.
    std::memcpy(context.chain, context.iv, 8);

    size_t skip = EncryptedMarkerSize(data, length);
    data += skip;
    length -= skip;
    // One update over everything, then the held-back block: the work buffer
    // takes the update's output (at most length - 1 bytes) and the final
    // step's (at most 8).
    std::vector<uint8_t> work(length + 8, 0);
    uint32_t got = 0, last = 0;
    bool ok = DesDecryptUpdate(&context, data, uint32_t(length), work.data(), &got) == kDesOk &&
              DesDecryptFinal(&context, work.data() + got, &last) == kDesOk;
    // Done before ok is looked at, so the round keys are cleared on success and failure alike.
    Wipe(&context, sizeof context);
    if (!ok) return false;
    // Sixteen ciphertext bytes with a pad of 3 give 8 from the update and 5 from the final step,
    // 13 in all.
    work.resize(size_t(got) + last);
    plain.swap(work);
    return true;
}

namespace {

bool StartsWith(const std::wstring& line, const std::wstring& prefix) {
    return line.size() >= prefix.size() && line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

int FindEncryptedProfileValue(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                              std::wstring& value) {
    value.clear();
    if (section.size() > kMaxEncryptedSectionChars || key.size() > kMaxEncryptedKeyChars) return -1;
    if (text.size() < 20 || text.find(L'\n') == std::wstring::npos) return -1;

    const std::wstring header = L"[" + section + L"]";
    const std::wstring lead = key + L"=";
    bool inSection = false;
    std::wstring line;
    size_t at = 0;
    // A last line without a line feed still counts: end becomes the text size and at moves one
    // past it, which ends the loop.
    while (at <= text.size()) {
        size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos) end = text.size();
        line.clear();
        for (size_t i = at; i < end; ++i)
            if (text[i] != L'\r') line += text[i];
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] == L'[') {
            if (StartsWith(line, header)) {
                inSection = true;
            } else if (inSection) {
                return -1;
            }
        } else if (inSection && StartsWith(line, lead)) {
            value = line.substr(lead.size(), kMaxEncryptedValueChars);
            // The first matching key decides: when its value is empty, a later duplicate is not
            // tried.
            return value.empty() ? -1 : int(value.size());
        }
    }
    return -1;
}

}  // namespace kb
