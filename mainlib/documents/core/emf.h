// A check of metafile bytes before the system's metafile code plays them.
// That code (gdi32 and gdiplus, under Wine and on Windows alike) trusts what
// each record says: its size, the counts and offsets inside it, the handle
// slots it names, the bitmap headers it carries, the records of the EMF+
// stream hidden in its comments, and it plays on past the first end-of-file
// record up to the header's byte count. A lying record makes it read out of
// bounds, loop for ever or recurse until the stack is gone. So a metafile
// is accepted only when every record that will be played is of a known type
// and every one of its counts, offsets and slots lies within the record and
// the header's tables, following the published record layouts; the copy
// handed to the system ends at the first end-of-file record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kb {

// True when the bytes start with an EMF header record (type 1, at least 88
// bytes, the signature " EMF" at offset 40).
bool LooksLikeEmf(const uint8_t* data, size_t length);

// Checks an enhanced metafile record by record up to its first end-of-file
// record and, when every rule holds, puts into `out` the bytes to play:
// the records up to and with that end-of-file record, the header's byte
// size and record count saying so, and the unused offsets of absent
// bitmaps set to 0. False (out empty) for anything else.
bool EmfPlayableCopy(const uint8_t* data, size_t length, std::vector<uint8_t>& out);

// EmfPlayableCopy without keeping the copy.
bool EmfRecordsSound(const uint8_t* data, size_t length);

// A device-independent bitmap as enhanced metafile records carry it: the
// information header at `info` (`infoBytes` long, `tableBytes` to the end
// of its record) and the pixel bits (`bitsBytes` long), the colour table
// read as RGB quads (usage 0) or 16-bit palette indices (1), or none for a
// monochrome bitmap (2).
// True when the header is one the format defines (12, 40, 52, 56, 108 or
// 124 bytes within infoBytes; one plane; 1, 4, 8, 16, 24 or 32 bits;
// uncompressed, bit fields or run-length of its depth), its colour table
// and masks lie within the record (GDI records the table outside the
// header's size at times; playback reads it from the header on) and the
// bits its size needs lie within bitsBytes.
bool DibSound(const uint8_t* info, size_t infoBytes, size_t tableBytes, size_t bitsBytes, uint32_t usage);

// The same for a packed bitmap (header, colour table and bits in one run of
// `length` bytes), as Windows metafile records carry it; usage 0 or 1.
bool PackedDibSound(const uint8_t* data, size_t length, uint32_t usage);

}  // namespace kb
