// A first look at the bytes of an enhanced metafile before the system's
// metafile code plays them: that code trusts each record's size, and a
// record of size 0, an unaligned size or a size running past the end makes
// it read out of bounds or loop for ever; so does a handle-table index past
// the table, or a bitmap offset past the record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kb {

// True when the bytes start with an EMF header record (type 1, at least 88
// bytes, the signature " EMF" at offset 40).
bool LooksLikeEmf(const uint8_t* data, size_t length);

// True when the bytes look like an EMF and its records chain soundly: the
// header's total size is within the bytes, every record up to the
// end-of-file record (type 14) is at least 8 bytes, a multiple of 4, and
// ends within that total, and the end-of-file record is there; the records
// that create, select or delete objects name a slot below the header's
// handle count (selections may name a stock object), and every bitmap a
// record carries (offset and size) lies inside that record.
bool EmfRecordsSound(const uint8_t* data, size_t length);

}  // namespace kb
