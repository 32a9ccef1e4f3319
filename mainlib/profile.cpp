// Ini profiles: the encrypted reader and the five profile exports. Every
// call decrypts the whole file afresh; nothing is cached, and no key
// material leaves this file.
#include "profile.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/encini.h"
#include "documents/docfiles.h"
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

bool CQuelmEncryptorDes::DecryptFile(const std::wstring& path, std::string& plain) {
    plain.clear();
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, bytes)) return false;
    if (bytes.empty()) return false;
    return DecryptBuffer(bytes.data(), bytes.size(), plain);
}

bool CQuelmEncryptorDes::DecryptBuffer(const uint8_t* data, size_t length, std::string& plain) {
    plain.clear();
    if (!data || length == 0) return false;
    uint8_t key[8], iv[8];
    int keyLength = 0, ivLength = 0;
    if (!GetKeyAndIv(key, &keyLength, iv, &ivLength)) return false;
    std::vector<uint8_t> out;
    bool ok = DecryptMarkedBuffer(data, length, key, iv, out);
    SecureZeroMemory(key, sizeof key);
    SecureZeroMemory(iv, sizeof iv);
    if (!ok) return false;
    plain.assign(out.begin(), out.end());
    return true;
}

namespace {

// The decrypted file as UTF-16 (invalid UTF-8 becomes U+FFFD, a byte-order
// mark stays as U+FEFF), and its length in bytes before the conversion;
// false when it does not decrypt.
bool DecryptedText(const wchar_t* path, std::wstring& text, size_t* plainBytes = nullptr) {
    CQuelmEncryptorDes reader;
    std::string plain;
    if (!reader.DecryptFile(path, plain)) return false;
    text = Utf8ToWideString(plain);
    if (plainBytes) *plainBytes = plain.size();
    return true;
}

bool Given(const wchar_t* text) { return text && *text; }

}  // namespace

int ReadEncryptedProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* file, wchar_t* value) {
    if (!Given(file) || !section || !key || !value) return -1;
    std::wstring text, found;
    if (!DecryptedText(file, text)) return -1;
    int n = FindEncryptedProfileValue(text, section, key, found);
    if (n <= 0) return -1;
    wmemcpy(value, found.data(), found.size());
    value[found.size()] = L'\0';
    return n;
}

}  // namespace kb

using namespace kb;

// A NULL or empty section, key or file never reaches the profile writer: a
// NULL key would delete the whole section and a NULL file would write to
// win.ini.
KB_API bool tvr_deleteprofilesection(const wchar_t* section, const wchar_t* file) {
    return Guarded(false, [&] {
        if (!Given(section) || !Given(file)) return false;
        return ::WritePrivateProfileStringW(section, nullptr, nullptr, file) != FALSE;
    });
}

KB_API bool tvr_deleteprofilekey(const wchar_t* section, const wchar_t* key, const wchar_t* file) {
    return Guarded(false, [&] {
        if (!Given(section) || !Given(key) || !Given(file)) return false;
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
        return ReturnWideText(std::wstring(value, static_cast<size_t>(n)));
    });
}

// A NULL value is refused too: deleting a key is tvr_deleteprofilekey's work.
KB_API bool tvr_writeprofilestring(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                   const wchar_t* file) {
    return Guarded(false, [&] {
        if (!Given(section) || !Given(key) || !value || !Given(file)) return false;
        return ::WritePrivateProfileStringW(section, key, value, file) != FALSE;
    });
}

KB_API int decrypttvrini(const wchar_t* path, wchar_t** text) {
    return Guarded(0, [&] {
        if (!text || !Given(path)) return 0;
        std::wstring wide;
        size_t bytes = 0;
        if (!DecryptedText(path, wide, &bytes)) return 0;
        // A unit of UTF-16 per byte of the file and the terminator: the
        // conversion never gives more units than it was given bytes.
        *text = ReturnWideTextIn(wide, bytes + 1);
        if (!*text) return 0;
        return static_cast<int>(wide.size());
    });
}
