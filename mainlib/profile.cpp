// Ini profiles: the encrypted reader and the five profile exports. Every
// call decrypts the whole file afresh; nothing is cached, and no key
// material leaves this file.
#include "profile.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

#include "core/encini.h"
#include "documents/docfiles.h"
#include "fileio.h"
#include "kelmobrowser.h"
#include "returned.h"
#include "textconv.h"

// The system names its file decryption DecryptFile through a macro that
// would rename the reader's member.
#undef DecryptFile

namespace kb {

bool CQuelmEncryptorDes::GetKeyAndIv(uint8_t key[8], int* keyLength, uint8_t iv[8], int* ivLength) {
    *keyLength = 0;
    *ivLength = 0;
    const wchar_t* keyText = nullptr;
    const wchar_t* ivText = nullptr;
    if (!ConfiguredIniPairTexts(&keyText, &ivText)) return false;
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<uint8_t>(keyText[i] & 0xFF);
        iv[i] = static_cast<uint8_t>(ivText[i] & 0xFF);
    }
    *keyLength = 8;
    *ivLength = 8;
    return true;
}

bool CQuelmEncryptorDes::DecryptFile(const std::wstring& path, std::vector<uint8_t>& plain) {
    plain.clear();
    // The test build fails the block of the file's bytes from here.
    WIN32_FILE_ATTRIBUTE_DATA about{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &about)) {
        const uint64_t size = (uint64_t(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
        if (!IniDecryptionMayAllocate(size > SIZE_MAX ? SIZE_MAX : size_t(size))) throw std::bad_alloc();
    }
    if (!ReadWholeFile(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, plain)) return false;
    if (plain.empty()) return false;
    return DecryptBuffer(plain);
}

bool CQuelmEncryptorDes::DecryptBuffer(std::vector<uint8_t>& data) {
    uint8_t key[8], iv[8];
    int keyLength = 0, ivLength = 0;
    size_t plainLength = 0;
    bool ok = !data.empty() && GetKeyAndIv(key, &keyLength, iv, &ivLength) &&
              DecryptMarkedBufferInPlace(data.data(), data.size(), key, iv, &plainLength);
    SecureZeroMemory(key, sizeof key);
    SecureZeroMemory(iv, sizeof iv);
    if (!ok) {
        std::vector<uint8_t>().swap(data);
        return false;
    }
    data.resize(plainLength);
    return true;
}

namespace {

bool Given(const wchar_t* text) { return text && *text; }

// True when the file must not be written as plain ini text, because that
// would leave an encrypted file that no longer decrypts: it begins with a
// marker of the encrypted format (with or without this build's pair), or
// this build's pair decrypts it whole to well-formed UTF-8. A file that
// cannot be read is left to the system's writer.
bool HoldsEncryptedIni(const wchar_t* file) {
    uint8_t head[9];
    size_t got = 0;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!ReadFileStart(file, share, head, sizeof head, &got)) return false;
    if (StartsWithEncryptionMarker(head, got)) return true;
    if (got < 8) return false;
    const wchar_t* keyText = nullptr;
    const wchar_t* ivText = nullptr;
    if (!ConfiguredIniPairTexts(&keyText, &ivText)) return false;
    try {
        CQuelmEncryptorDes reader;
        std::vector<uint8_t> plain;
        if (!reader.DecryptFile(file, plain)) return false;
        return IsWellFormedUtf8(reinterpret_cast<const char*>(plain.data()), plain.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

// The plaintext stays UTF-8 in the file's own buffer and is converted a
// line at a time as the lookup walks it: the UTF-16 text of a large file,
// twice its size, is never held whole. Lines end at 0x0A bytes, which in
// UTF-8 stand only for a line feed, so the lines are those of the whole
// text's conversion. Running out of memory is a failed decryption like any
// other, after which the plain reader has its turn.
int ReadEncryptedProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* file, wchar_t* value) {
    if (!Given(file) || !section || !key || !value) return -1;
    try {
        CQuelmEncryptorDes reader;
        std::vector<uint8_t> plain;
        if (!reader.DecryptFile(file, plain)) return -1;
        const char* bytes = reinterpret_cast<const char*>(plain.data());
        const size_t n = plain.size();
        // At least 20 units: 60 bytes always give them (no sequence, nor
        // an invalid piece of one, takes more than 3 bytes for a unit), so
        // only a shorter text is counted.
        if (!std::memchr(bytes, '\n', n) || (n < 60 && Utf8ToWideUnits(bytes, n) < 20)) return -1;
        size_t at = 0;
        std::wstring found;
        int got = FindProfileValueInLines(
            [&](std::wstring& line) {
                if (at > n) return false;
                const void* lf = std::memchr(bytes + at, '\n', n - at);
                const size_t end = lf ? size_t(static_cast<const char*>(lf) - bytes) : n;
                line.resize(end - at);   // never more units than bytes
                line.resize(end > at ? Utf8ToWideIn(bytes + at, end - at, &line[0], end - at) : 0);
                at = end + 1;
                return true;
            },
            section, key, found);
        if (got <= 0) return -1;
        wmemcpy(value, found.data(), found.size());
        value[found.size()] = L'\0';
        return got;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace kb

using namespace kb;

// A NULL or empty section, key or file never reaches the profile writer: a
// NULL key would delete the whole section and a NULL file would write to
// win.ini.
KB_API bool tvr_deleteprofilesection(const wchar_t* section, const wchar_t* file) {
    return Guarded(false, [&] {
        if (!Given(section) || !Given(file) || HoldsEncryptedIni(file)) return false;
        return ::WritePrivateProfileStringW(section, nullptr, nullptr, file) != FALSE;
    });
}

KB_API bool tvr_deleteprofilekey(const wchar_t* section, const wchar_t* key, const wchar_t* file) {
    return Guarded(false, [&] {
        if (!Given(section) || !Given(key) || !Given(file) || HoldsEncryptedIni(file)) return false;
        return ::WritePrivateProfileStringW(section, key, nullptr, file) != FALSE;
    });
}

KB_API wchar_t* tvr_readprofilestring(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                      const wchar_t* file) {
    return Guarded<wchar_t*>(nullptr, [&]() -> wchar_t* {
        // A NULL section or key would make the system answer with a list of
        // names as if it were the value; a NULL file would read win.ini.
        if (!Given(section) || !Given(key) || !Given(file)) return nullptr;
        wchar_t value[kProfileValueChars] = {};
        int n = ReadEncryptedProfileString(section, key, file, value);
        if (n < 0) {
            n = static_cast<int>(::GetPrivateProfileStringW(section, key, defaultValue ? defaultValue : L"", value,
                                                            kProfileValueChars, file));
        }
        if (n <= 0) return nullptr;
        // The system's reader cuts a long value at 259 units as well, also
        // between the halves of a pair.
        n = static_cast<int>(CutBeforeSplitPair(value, static_cast<size_t>(n)));
        return ReturnWideText(std::wstring(value, static_cast<size_t>(n)));
    });
}

// A NULL value is refused too: deleting a key is tvr_deleteprofilekey's work.
KB_API bool tvr_writeprofilestring(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                   const wchar_t* file) {
    return Guarded(false, [&] {
        if (!Given(section) || !Given(key) || !value || !Given(file) || HoldsEncryptedIni(file)) return false;
        return ::WritePrivateProfileStringW(section, key, value, file) != FALSE;
    });
}

KB_API int decrypttvrini(const wchar_t* path, wchar_t** text) {
    return Guarded(0, [&] {
        if (!text || !Given(path)) return 0;
        CQuelmEncryptorDes reader;
        std::vector<uint8_t> plain;
        try {
            if (!reader.DecryptFile(path, plain)) return 0;
        } catch (const std::bad_alloc&) {
            return 0;
        }
        // A unit of UTF-16 per byte of the plaintext and the terminator: the
        // conversion never gives more units than it was given bytes. The
        // text is converted straight into the block the host receives.
        const size_t chars = plain.size() + 1;
        void* block = IniDecryptionMayAllocate(chars * sizeof(wchar_t)) ? AllocReturnedBlock(chars * sizeof(wchar_t))
                                                                         : nullptr;
        if (!block) {
            *text = nullptr;
            return 0;
        }
        wchar_t* wide = static_cast<wchar_t*>(block);
        size_t n = Utf8ToWideIn(reinterpret_cast<const char*>(plain.data()), plain.size(), wide, chars - 1);
        *text = wide;
        return static_cast<int>(n);
    });
}
