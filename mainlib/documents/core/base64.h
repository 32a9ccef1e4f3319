// Base64 with the standard alphabet, "=" padding and no line breaks, and the
// per-unit UTF-8 that turns host text into bytes. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// Text of the bytes; its length is 4 * ceil(n / 3) (the callers that need a
// terminator add it). Empty for n == 0.
std::string Base64EncodeString(const uint8_t* bytes, size_t n);

// Decodes whole groups of four. Characters outside the alphabet count as 63
// (they are neither skipped nor reported); "=" in the third or fourth place
// of a group counts as a pad, and pads are counted over the whole text, so
// a misplaced one shortens the result from its end. A trailing partial
// group (a final line break, say) is dropped. Empty result for n < 4.
std::vector<uint8_t> Base64Decode(const uint8_t* text, size_t n);

// Each UTF-16 unit on its own into one to three bytes; surrogate halves are
// not combined (the host's other peers of this text expect exactly that).
std::string EncodeUtf8PerUnit(const char16_t* units, size_t n);

}  // namespace kb
