// The key pair of this DLL build. It comes from a header generated at
// configure time (cmake/inipair.cmake), never from the source tree; this
// file is compiled into each DLL build on its own so that a test build can
// carry a test pair.
#include "kb_ini_pair.h"
#include "profile.h"

#ifdef KB_TEST_INI_ALLOCATION_SEAM
#include <windows.h>

#include <cwchar>
#endif

namespace kb {

bool ConfiguredIniPairTexts(const wchar_t** key, const wchar_t** iv) {
#if KB_INI_PAIR_CONFIGURED
    static const wchar_t kKey[9] = {KB_INI_KEY_CODES 0};
    static const wchar_t kIv[9] = {KB_INI_IV_CODES 0};
    *key = kKey;
    *iv = kIv;
    return true;
#else
    *key = nullptr;
    *iv = nullptr;
    return false;
#endif
}

// The test build refuses blocks larger than KB_TEST_INI_ALLOC_LIMIT bytes
// when that variable is set in its process, so that the tests reach the
// out-of-memory paths of the decryption without exhausting memory.
bool IniDecryptionMayAllocate(size_t bytes) {
#ifdef KB_TEST_INI_ALLOCATION_SEAM
    wchar_t limit[32];
    DWORD n = ::GetEnvironmentVariableW(L"KB_TEST_INI_ALLOC_LIMIT", limit, 32);
    if (n > 0 && n < 32) return bytes <= std::wcstoull(limit, nullptr, 10);
#endif
    (void)bytes;
    return true;
}

}  // namespace kb
