// A check of Windows metafile bytes (placeable or standard header) before
// GDI+ reads them: the system's playback trusts each record's size, the
// counts and bitmaps inside it and the object-table indices it names, as
// it does for enhanced metafiles (core/emf.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kb {

// True when the bytes start with a placeable header (key 9AC6CDD7h) or a
// standard header (type 1 or 2, a header of 9 words, version 100h or 300h).
bool LooksLikeWmf(const uint8_t* data, size_t length);

// Checks a Windows metafile record by record up to its end-of-file record
// (function 0): every record of at least 3 words and within the bytes, of
// a function the table knows, its parameters, counts, strings, points,
// regions and bitmaps within it, every object created finding a free slot
// of the header's object table and every object named by an index inside
// it. When all hold, `out` gets the bytes to read: the records up to and
// with the end-of-file record, the header's size and largest record saying
// so. False (out empty) otherwise.
bool WmfPlayableCopy(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

}  // namespace kb
