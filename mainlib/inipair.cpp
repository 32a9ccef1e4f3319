// The key pair of this DLL build. It comes from a header generated at
// configure time (cmake/inipair.cmake), never from the source tree; this
// file is compiled into each DLL build on its own so that a test build can
// carry a test pair.
#include "kb_ini_pair.h"
#include "profile.h"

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

}  // namespace kb
