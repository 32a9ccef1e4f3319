// Ini profiles: values read from files that may be DES-encrypted, and plain
// ini files changed through the system's private-profile functions.
// Encrypted files are only read; every write and deletion is plain ini text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// Reads encrypted ini and text files with the key pair configured for this
// build (inipair.cpp). Lives for one export call.
class CQuelmEncryptorDes {
public:
    virtual ~CQuelmEncryptorDes() = default;

    // The configured texts' low bytes, both lengths 8; false (lengths 0)
    // when the build has no pair.
    bool GetKeyAndIv(uint8_t key[8], int* keyLength, uint8_t iv[8], int* ivLength);

    // The whole file, read with every kind of sharing allowed, decrypted in
    // place: plain holds the plaintext. False (plain empty) for a file that
    // cannot be opened or read, an empty file, and whatever DecryptBuffer
    // refuses.
    bool DecryptFile(const std::wstring& path, std::vector<uint8_t>& plain);

    // The marker skipped, the rest decrypted in CBC with PKCS#5 padding, in
    // place: data becomes the plaintext. False (data emptied) for no data or
    // a failed decryption.
    bool DecryptBuffer(std::vector<uint8_t>& data);
};

// The key pair of this build as texts of 8 characters; false when there is
// none. Defined per DLL build (inipair.cpp), so a test build can carry a
// test pair of its own.
bool ConfiguredIniPairTexts(const wchar_t** key, const wchar_t** iv);

// Whether the decryption of this DLL build may take a block of that many
// bytes; always true but in the test build, whose allocation failures are
// made here (inipair.cpp).
bool IniDecryptionMayAllocate(size_t bytes);

// Characters of a value buffer of the profile readers, terminator included.
constexpr size_t kProfileValueChars = 260;

// The value of key in section of the encrypted file, written into value
// (kProfileValueChars); its length, or -1 when the file gives no non-empty
// value for the key (also for a file that is not encrypted under this
// build's pair, and for names longer than the lookup takes).
int ReadEncryptedProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* file, wchar_t* value);

}  // namespace kb
