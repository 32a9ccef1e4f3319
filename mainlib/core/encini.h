// Encrypted ini files: the optional marker, the whole-buffer decryption
// (DES-CBC, PKCS#5) and the value lookup in the decrypted text. Portable;
// the platform side (files, UTF-8 to UTF-16, the configured key pair) lives
// in profile.cpp.
//
// These files are obfuscated, not protected: the key pair ships inside the
// library and single DES is weak. They must not hold secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kb {

// Longest names and value the lookup takes: each pattern ("[section]",
// "key=") and the value with its terminator fit 260 characters. A longer
// name finds nothing (a cut pattern could prefix-match another name); a
// longer value is cut.
constexpr size_t kMaxEncryptedSectionChars = 257;
constexpr size_t kMaxEncryptedKeyChars = 258;
constexpr size_t kMaxEncryptedValueChars = 259;

// Bytes of a recognised marker at the start of the file: 9 for "#ENCRYPT#"
// (files of at least 10 bytes), else 5 for FF 1A 1B 1C FF (at least 6),
// else 0.
size_t EncryptedMarkerSize(const uint8_t* data, size_t length);

// True when the bytes begin with either marker, whatever follows (a file
// that is only its marker included): such a file is never plain ini text,
// so nothing may be written into it as such.
bool StartsWithEncryptionMarker(const uint8_t* data, size_t length);

// The marker skipped, the rest decrypted in one update and the final step
// under the 8-byte key and IV, in place: the plaintext is left at the start
// of data and its length in *plainLength (at most length - 1). False (length
// 0, data left in no particular state) for no data, an unusable key, a length
// that is not a multiple of 8 or a bad padding.
bool DecryptMarkedBufferInPlace(uint8_t* data, size_t length, const uint8_t* key, const uint8_t* iv,
                                size_t* plainLength);

// The length of a value of n units once cut so that it does not end in the
// first half of a surrogate pair: a value cut at the longest length a
// profile reader gives (kMaxEncryptedValueChars) loses that half.
size_t CutBeforeSplitPair(const wchar_t* value, size_t n);

// The value of key in the first section named section of the decrypted
// text. The text needs at least 20 units and a line feed; carriage returns
// are dropped wherever they stand; lines are split at line feeds, empty
// ones skipped, and compared exactly (case, spaces, no comments): a line
// starting with "[section]" opens the section, another '[' line closes an
// open one, and the first line inside starting with "key=" gives the rest
// of the line. Returns the value's length (1 to 259, cut there) with the
// value, or -1 for nothing, an empty value or an over-long name.
int FindEncryptedProfileValue(const std::wstring& text, const std::wstring& section, const std::wstring& key,
                              std::wstring& value);

// The same walk over lines handed out one at a time, for a text too large
// to hold as UTF-16 at once: next(line) stores the next line (the text
// between two line feeds, without them) and returns false after the last.
// The caller checks the whole text's 20 units and line feed itself.
int FindProfileValueInLines(const std::function<bool(std::wstring& line)>& next, const std::wstring& section,
                            const std::wstring& key, std::wstring& value);

}  // namespace kb
