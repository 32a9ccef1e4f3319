/*
 * Splits a one-text registry path into root, key and value name, then reads or writes that value
 * through the system's registry calls. Both directions start in ParseRegistryPath. Reads then go
 * through ReadRegistryRawValue, on which the text readers build, while the setter opens or creates
 * the key itself. No state is shared: each call opens its own key and closes it before returning.
 */
#include "registry.h"

#include <cstring>

#include "kelmobrowser.h"
#include "returned.h"

namespace kb {

namespace {

// Folds only a to z, so the result does not depend on the locale; b must not be NULL.
bool SameAsciiNoCase(const std::wstring& a, const wchar_t* b) {
    size_t n = std::wcslen(b);
    // Equal lengths keep b[i] in range and stop a mere prefix from matching.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - L'a' + L'A');
        if (x != y) return false;
    }
    return true;
}

HKEY RootFromName(const std::wstring& name) {
    static const struct {
        const wchar_t* name;
        HKEY key;
    } kRoots[] = {
        {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},     {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {L"HKEY_USERS", HKEY_USERS},
    };
    for (const auto& r : kRoots)
        if (SameAsciiNoCase(name, r.name)) return r.key;
    // Short forms such as HKLM are not in the table and end here too.
    return nullptr;
}

// Closes the key when the scope ends.
struct OpenKey {
    HKEY key = nullptr;
    // Runs on every way out of the scope. An OpenKey must not be copied, or the same handle would
    // be closed twice.
    ~OpenKey() {
        if (key) ::RegCloseKey(key);
    }
};

}  // namespace

bool IsBackslash(const std::wstring& text) { return text.size() == 1 && text[0] == L'\\'; }

bool ParseRegistryPath(const wchar_t* path, RegistryPath& out) {
    std::wstring text = path ? path : L"";
    size_t first = text.find(L'\\');
    if (first == std::wstring::npos) return false;
    HKEY root = RootFromName(text.substr(0, first));
    // Nothing has been stored in out up to here, so a refused path leaves it as it was.
    if (!root) return false;
    size_t last = text.rfind(L'\\');
    out.root = root;
    out.value = text.substr(last + 1);
    // For HKEY_CURRENT_USER\Software\Demo\Size, first is 17 and last is 31, so 13 characters from
    // 18 give Software\Demo. With a single backslash last equals first; the count would wrap
    // around and the value name would be taken as the key, hence the test.
    out.key = last > first ? text.substr(first + 1, last - first - 1) : std::wstring();
    return true;
}

bool ReadRegistryRawValue(const RegistryPath& path, std::vector<BYTE>& bytes, DWORD& type) {
    OpenKey k;
    if (::RegOpenKeyExW(path.root, path.key.c_str(), 0, KEY_QUERY_VALUE, &k.key) != ERROR_SUCCESS) {
        // Leaves the destructor nothing to close after a failed open.
        k.key = nullptr;
        return false;
    }
    // Sized by a first query; a value that grows in between is asked again.
    for (int round = 0; round < 8; ++round) {
        DWORD size = 0;
        LONG rc = ::RegQueryValueExW(k.key, path.value.c_str(), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return false;
        bytes.assign(static_cast<size_t>(size), 0);
        DWORD got = size;
        // An empty value has size 0 and passes NULL here; it still counts as a successful read
        // with no bytes.
        rc = ::RegQueryValueExW(k.key, path.value.c_str(), nullptr, &type, bytes.empty() ? nullptr : bytes.data(),
                                &got);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) return false;
        // The value may also have shrunk between the two queries; only the bytes really delivered
        // are kept.
        bytes.resize(got < size ? got : size);
        return true;
    }
    // A value that outgrows its buffer eight times running counts as a failed read, so the loop
    // cannot go on forever. After a failure bytes and type may hold leftovers.
    return false;
}

bool ReadRegistryText(const RegistryPath& path, std::wstring& text, DWORD* valueType) {
    text.clear();
    std::vector<BYTE> bytes;
    DWORD type = 0;
    if (!ReadRegistryRawValue(path, bytes, type)) return false;
    // Up to the first NUL unit, never past the bytes read.
    size_t units = bytes.size() / sizeof(wchar_t);
    text.assign(units, L'\0');
    if (units) std::memcpy(&text[0], bytes.data(), units * sizeof(wchar_t));
    // A list of several strings therefore yields just its first one.
    size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    if (valueType) *valueType = type;
    return true;
}

std::wstring ReadRegistryPathValue(const wchar_t* path) {
    RegistryPath p;
    std::wstring text;
    DWORD type = 0;
    if (!ParseRegistryPath(path, p) || !ReadRegistryText(p, text, &type)) return std::wstring();
    // A number or binary data is no text, whatever its bytes would read as
    // (a program path made of them would hide the next place looked at).
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::wstring();
    return text;
}

}  // namespace kb

using namespace kb;

// Returns neither type nor length, so the caller must know what the value holds. An empty value
// gives NULL, just like a missing one.
KB_API void* tvr_getregistryvalue(const wchar_t* path) {
    return Guarded<void*>(nullptr, [&]() -> void* {
        RegistryPath p;
        if (!ParseRegistryPath(path, p)) return nullptr;
        std::vector<BYTE> bytes;
        DWORD type = 0;
        if (!ReadRegistryRawValue(p, bytes, type) || bytes.empty()) return nullptr;
        // The raw bytes followed by at least size + 2 zero bytes, so that a
        // string without its terminator still ends in the block.
        void* block = AllocReturnedBlock((bytes.size() + 1) * 2);
        if (!block) return nullptr;
        std::memcpy(block, bytes.data(), bytes.size());
        return block;
    });
}

// For kind 1 the pointer itself is the number and is never followed; for kind 4 it points to
// NUL-terminated wide text.
KB_API bool tvr_setregistryvalue(const wchar_t* path, const void* data, int kind) {
    return Guarded(false, [&] {
        // Only the two kinds that are written; anything else never touches the key.
        if (kind != 1 && kind != 4) return false;
        // NULL is refused for text only: as a number it is simply 0.
        if (kind == 4 && !data) return false;
        RegistryPath p;
        if (!ParseRegistryPath(path, p)) return false;
        OpenKey k;
        if (::RegOpenKeyExW(p.root, p.key.c_str(), 0, KEY_ALL_ACCESS, &k.key) != ERROR_SUCCESS) {
            k.key = nullptr;
            // Reached only when opening failed; creating also makes the missing keys along the
            // path.
            if (::RegCreateKeyExW(p.root, p.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &k.key, nullptr) != ERROR_SUCCESS) {
                k.key = nullptr;
                return false;
            }
        }
        LONG rc;
        if (kind == 1) {
            DWORD number = static_cast<DWORD>(reinterpret_cast<uintptr_t>(data));
            rc = ::RegSetValueExW(k.key, p.value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                  sizeof(number));
        } else {
            const wchar_t* text = static_cast<const wchar_t*>(data);
            // The terminator is stored with the text: "abc" counts 4 units and is written as 8
            // bytes.
            size_t units = std::wcslen(text) + 1;
            // The byte count must fit the call's 32 bits.
            if (units > 0x7FFFFFFFu) return false;
            const size_t bytes = units * sizeof(wchar_t);
            rc = ::RegSetValueExW(k.key, p.value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                  static_cast<DWORD>(bytes));
        }
        return rc == ERROR_SUCCESS;
    });
}
