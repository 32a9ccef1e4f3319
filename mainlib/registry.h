// Registry access by path: one text names a value as
// "ROOT\key\path\value" (a trailing backslash names the key's default value,
// an empty key path the root key itself). Everything runs in the registry
// view of the calling 32-bit process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kb {

struct RegistryPath {
    HKEY root = nullptr;
    std::wstring key;     // between the first and the last backslash
    std::wstring value;   // after the last backslash; empty for the default value
};

// True when the text is exactly one backslash.
bool IsBackslash(const std::wstring& text);

// Cuts a registry path into root, key and value name. The root is one of the
// five HKEY_ names, compared without regard to ASCII case; false for any
// other root, a path without a backslash, and NULL.
bool ParseRegistryPath(const wchar_t* path, RegistryPath& out);

// Reads a value whole, whatever its size: its raw bytes and type. False when
// the key cannot be opened for reading or the value is not there.
bool ReadRegistryRawValue(const RegistryPath& path, std::vector<BYTE>& bytes, DWORD& type);

// A value read as text: its bytes as wide text up to the first NUL unit,
// never past the bytes read (a value may lack its terminator), whatever its
// type (given in *valueType when asked). False when ReadRegistryRawValue fails.
bool ReadRegistryText(const RegistryPath& path, std::wstring& text, DWORD* valueType = nullptr);

// The value as text (its bytes read as a NUL-terminated wide text); empty
// when the root is unknown, the key cannot be opened or the value is missing,
// empty or not of a string type.
std::wstring ReadRegistryPathValue(const wchar_t* path);

}  // namespace kb
