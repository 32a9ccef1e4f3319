// No exception may leave an export: each runs its body through Guarded,
// which answers the export's failure value instead.
#pragma once

namespace kb {

template <typename R, typename F>
R Guarded(R failure, F body) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

}  // namespace kb
