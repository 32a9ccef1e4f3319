#!/usr/bin/env python3
"""Seed metafiles for the record checks: sound ones (shapes, objects, a
bitmap transfer, text with spacing, poly-polygons, an EMF+ comment, a
Windows metafile), and the broken chains (a record of size 0, unaligned,
running past the end, no end record)."""
import struct
from seeds_common import args, saver, write_dict

out, dictionary = args()
save = saver(out)


def record(kind, body=b''):
    return struct.pack('<II', kind, 8 + len(body)) + body


def emf(records, total=None):
    body = b''.join(records)
    size = 88
    n = 88 + len(body)
    header = struct.pack('<II4i4iIIIIHHIII2i2i', 1, size, 0, 0, 10, 10, 0, 0, 254, 254, 0x464D4520, 0x10000,
                         total if total is not None else n, len(records) + 1, 2, 0, 0, 0, 0, 1024, 768, 320, 240)
    return header + body


rect = record(43, struct.pack('<4i', 1, 1, 8, 8))    # a rectangle
eof = record(14, struct.pack('<III', 0, 16, 20))
save('sound.emf', emf([rect, eof]))
save('header_eof.emf', emf([eof]))
save('zero_size.emf', emf([struct.pack('<II', 43, 0), eof]))
save('odd_size.emf', emf([struct.pack('<II', 43, 3) + bytes(4), eof]))
save('past_end.emf', emf([struct.pack('<II', 43, 0x7FFFFFF0), eof]))
save('no_eof.emf', emf([rect]))
brush = record(39, struct.pack('<IIII', 1, 0, 0xFF, 0))            # slot 1
select = record(37, struct.pack('<I', 1))
stock = record(37, struct.pack('<I', 0x80000004))
blit = record(76, bytes(76) + struct.pack('<IIII', 0, 0, 0, 0) + bytes(4))
save('objects.emf', emf([brush, select, stock, blit, record(40, struct.pack('<I', 1)), eof]))
save('slot_past.emf', emf([record(39, struct.pack('<IIII', 9, 0, 0xFF, 0)), eof]))
save('total_short.emf', emf([rect, eof], total=96))
save('total_long.emf', emf([rect, eof], total=4096))
info = struct.pack('<IiiHHIIiiII', 40, 3, 2, 1, 32, 0, 0, 0, 0, 0, 0)
head = struct.pack('<4i4iI2i', 0, 0, 9, 9, 0, 0, 3, 2, 0xCC0020, 0, 0) + struct.pack('<6f', 1, 0, 0, 1, 0, 0)
head += struct.pack('<II4I', 0, 0, 100, 40, 140, 24)
save('blit.emf', emf([record(76, head + info + bytes(24)), eof]))
text = struct.pack('<4iIff2iIII4iI', 0, 0, 9, 9, 1, 1.0, 1.0, 0, 0, 2, 76, 0, 0, 0, 0, 0, 80)
save('text.emf', emf([record(84, text + 'ab'.encode('utf-16-le') + struct.pack('<2i', 8, 8)), eof]))
save('polypoly.emf', emf([record(91, struct.pack('<4iIIII', 0, 0, 9, 9, 2, 5, 2, 3) + bytes(20)), eof]))
# 32-bit poly-polygons: a sound one, and one whose polygon count fits the
# record while its points do not, the record last before a short end
# record (its counts must be read as counts, not as points).
save('polypoly32.emf', emf([record(8, struct.pack('<4iIIII', 0, 0, 9, 9, 2, 5, 2, 3) + bytes(40)), eof]))
save('polypoly32_cut.emf', emf([record(7, struct.pack('<4iII', 0, 0, 9, 9, 20, 1000) + struct.pack('<20I', *[1] * 20)), eof]))
plus = b'EMF+' + struct.pack('<HHII', 0x4001, 1, 28, 16) + struct.pack('<IIII', 0xDBC01002, 1, 96, 96)
plus += struct.pack('<HHII', 0x400A, 0x8000, 12 + 24, 24) + struct.pack('<II4f', 0xFF0000FF, 1, 1, 1, 5, 5)
save('plus.emf', emf([record(70, struct.pack('<I', len(plus)) + plus), eof]))
wmf_records = struct.pack('<IH', 5, 0x0213) + struct.pack('<hh', 10, 10) + struct.pack('<IH', 3, 0)
wmf = struct.pack('<HHHIHIH', 1, 9, 0x300, 9 + len(wmf_records) // 2, 1, 5, 0) + wmf_records
save('lines.wmf', wmf)
write_dict(dictionary, [b' EMF', struct.pack('<I', 14), struct.pack('<I', 1), struct.pack('<I', 0)])
