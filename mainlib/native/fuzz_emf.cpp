// The metafile record walk over any bytes: ASan checks every read stays
// inside them, and a sound chain is always one that starts as an EMF.
#include "core/emf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bool sound = kb::EmfRecordsSound(data, size);
    if (sound && !kb::LooksLikeEmf(data, size)) __builtin_trap();
    return 0;
}
