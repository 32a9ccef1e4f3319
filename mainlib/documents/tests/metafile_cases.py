"""Metafiles built from the published record layouts: the hostile cases of
the metafile tests (each a record inserted into a metafile the system drew,
or a whole file), the edges the rules accept, and the inputs the fuzzer
found (as patches of a drawn metafile). Shared by metafile_test.py and the
fuzzer (metafile_fuzz.py)."""
import struct

EOF = 14


def rec(kind, body=b''):
    body += bytes(-len(body) % 4)
    return struct.pack('<II', kind, 8 + len(body)) + body


def records(emf):
    """(offset, type, size) of each record up to the end-of-file record."""
    at, out = 0, []
    while at + 8 <= len(emf):
        kind, size = struct.unpack_from('<II', emf, at)
        out.append((at, kind, size))
        if kind == EOF or size < 8:
            break
        at += size
    return out


def handles(emf):
    return struct.unpack_from('<H', emf, 56)[0]


def insert(emf, *new):
    """The metafile with records put before its end-of-file record, the
    header's byte size and record count updated."""
    at = [r for r in records(emf) if r[1] == EOF][0][0]
    body = b''.join(new)
    m = bytearray(emf[:at] + body + emf[at:])
    struct.pack_into('<I', m, 48, struct.unpack_from('<I', emf, 48)[0] + len(body))
    struct.pack_into('<I', m, 52, struct.unpack_from('<I', emf, 52)[0] + len(new))
    return bytes(m)


def patch(data, offset, fmt, value):
    m = bytearray(data)
    struct.pack_into(fmt, m, offset, value)
    return bytes(m)


def bounds():
    return struct.pack('<4i', 0, 0, 100, 100)


def dib(width, height, bpp=32, colours=0, bits=None, size_image=0):
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bpp, 0, size_image, 0, 0, colours, 0)
    info += bytes(4 * (colours or (1 << bpp if bpp <= 8 else 0)))
    stride = (width * bpp + 31) // 32 * 4
    return info, bits if bits is not None else bytes(stride * abs(height))


def blit(info, bits, kind=76, cb_bmi=None, cb_bits=None):
    """A bit block transfer (76) or stretched one (77, 114, 116) carrying a bitmap."""
    fixed = 100 if kind == 76 else 108
    head = bounds() + struct.pack('<4iI2i', 0, 0, 10, 10, 0xCC0020, 0, 0)
    head += struct.pack('<6f', 1, 0, 0, 1, 0, 0) + struct.pack('<II', 0, 0)
    off_bmi, off_bits = fixed, fixed + len(info)
    head += struct.pack('<4I', off_bmi, len(info) if cb_bmi is None else cb_bmi, off_bits,
                        len(bits) if cb_bits is None else cb_bits)
    if kind != 76:
        head += struct.pack('<2i', 10, 10)
    return rec(kind, head + info + bits)


def stretch_dib(info, bits, usage=0):
    head = bounds() + struct.pack('<6i', 0, 0, 0, 0, 10, 10)
    head += struct.pack('<4I', 80, len(info), 80 + len(info), len(bits)) + struct.pack('<IIii', usage, 0xCC0020, 10, 10)
    return rec(81, head + info + bits)


def text_w(chars, off_string=76, off_dx=None, options=0, string=None, dx=None):
    n_string = chars if string is None else string
    body = bounds() + struct.pack('<Iff', 1, 1.0, 1.0)
    s = ('A' * n_string).encode('utf-16-le')
    s += bytes(-len(s) % 4)
    d = struct.pack('<%di' % (chars if dx is None else dx), *([8] * (chars if dx is None else dx)))
    if off_dx is None:
        off_dx = 76 + len(s)
    body += struct.pack('<2iIII4iI', 0, 0, chars, off_string, options, 0, 0, 0, 0, off_dx)
    return rec(84, body + s + d)


def poly16(kind, count, points):
    return rec(kind, bounds() + struct.pack('<I', count) + struct.pack('<%dh' % (2 * points), *([5] * (2 * points))))


def polypoly16(kind, counts, total, points):
    return rec(kind, bounds() + struct.pack('<II', len(counts), total) + struct.pack('<%dI' % len(counts), *counts) +
               struct.pack('<%dh' % (2 * points), *([5] * (2 * points))))


def polypoly32(kind, counts, value):
    """A poly-polyline (7) or poly-polygon (8) of 32-bit points, the last
    point at (`value`, `value`) and the others at (5, 5)."""
    total = sum(counts)
    return rec(kind, bounds() + struct.pack('<II', len(counts), total) + struct.pack('<%dI' % len(counts), *counts) +
               struct.pack('<%di' % (2 * total), *([5] * (2 * total - 2) + [value] * 2)))


def brush(slot):
    return rec(39, struct.pack('<IIII', slot, 0, 0xFF, 0))


def clip_region(count, rects):
    """A select-clip-region record whose region says `count` rectangles."""
    data = struct.pack('<IIII4i', 32, 1, count, 16 * rects, 0, 0, 10, 10) + bytes(16 * rects)
    return rec(75, struct.pack('<II', len(data), 5) + data)


def plus(*records):
    """A comment carrying EMF+ records."""
    data = b'EMF+' + b''.join(records)
    return rec(70, struct.pack('<I', len(data)) + data)


def plus_rec(kind, data=b'', flags=0, size=None, data_size=None):
    data += bytes(-len(data) % 4)
    return struct.pack('<HHII', kind, flags, 12 + len(data) if size is None else size,
                       len(data) if data_size is None else data_size) + data


def gradient(vertices, mode, shapes):
    body = bounds() + struct.pack('<III', vertices, len(shapes), mode)
    body += struct.pack('<iiHHHH', 0, 0, 0, 0, 0, 0) * vertices
    for s in shapes:
        body += struct.pack('<%dI' % len(s), *s)
    return rec(118, body)


# ---- Windows metafiles ------------------------------------------------------

def placeable(wmf, box=(0, 0, 200, 120), inch=96):
    head = struct.pack('<IH4hHI', 0x9AC6CDD7, 0, *box, inch, 0)
    words = struct.unpack('<10H', head[:20])
    check = 0
    for w in words:
        check ^= w
    return head + struct.pack('<H', check) + wmf


def wmf_rec(function, params=b''):
    params += bytes(len(params) % 2)
    return struct.pack('<IH', 3 + len(params) // 2, function) + params


def wmf_insert(wmf, *new):
    start = 22 if wmf[:4] == b'\xd7\xcd\xc6\x9a' else 0
    body = b''.join(new)
    m = bytearray(wmf[:-6] + body + wmf[-6:])
    struct.pack_into('<I', m, start + 6, struct.unpack_from('<I', wmf, start + 6)[0] + len(body) // 2)
    largest = max([struct.unpack_from('<I', r, 0)[0] for r in new] + [struct.unpack_from('<I', wmf, start + 12)[0]])
    struct.pack_into('<I', m, start + 12, largest)
    return bytes(m)


def wmf_objects(wmf):
    start = 22 if wmf[:4] == b'\xd7\xcd\xc6\x9a' else 0
    return struct.unpack_from('<H', wmf, start + 10)[0]


# ---- the tables ---------------------------------------------------------------

def after_eof(base):
    """Records after the first end-of-file record, the header's byte size
    covering them: playback used to go on into them."""
    eof_end = [r for r in records(base) if r[1] == EOF][0]
    end = eof_end[0] + eof_end[2]

    def tail(extra):
        m = bytearray(base[:end] + extra)
        struct.pack_into('<I', m, 48, len(m))
        return bytes(m)
    return {
        'size0': tail(struct.pack('<II', 43, 0) + bytes(16)),  # recursed until the stack ran out
        'polyline_lie': tail(poly16(87, 0x100000, 2)),
        'second_eof': tail(rec(EOF, struct.pack('<III', 0, 16, 20)) + struct.pack('<II', 1, 0)),
    }


def plgblt_bounds(emf, *box):
    at = [r for r in records(emf) if r[1] == 79][0][0]
    m = bytearray(emf)
    struct.pack_into('<4i', m, at + 8, *box)
    return bytes(m)


def accepted(drawn):
    base = drawn['brushes.emf']  # a table of several slots
    n = handles(base)
    return {
        'slot_last': insert(base, brush(n - 1), rec(40, struct.pack('<I', n - 1))),
        'select_stock': insert(base, rec(37, struct.pack('<I', 0x80000004))),
        'text_dx_absent': insert(base, text_w(4, off_dx=0, dx=0)),
        'bitmap_exact': insert(base, blit(*dib(3, 2))),
        'poly16_exact': insert(base, poly16(87, 3, 3)),
        'polypoly_exact': insert(base, polypoly16(91, [3, 4], 7, 7)),
        'polypoly32_coordinate_limit': insert(base, polypoly32(8, [3, 4], 1 << 20)),
        'text_vertical_dx': insert(base, text_w(4, options=0x2000, dx=8)),
        # the parallelogram transfer (at 1348 in the drawn bitmaps) with
        # the bounds GDI writes for nothing drawn, and slightly inverted ones
        'plgblt_empty_bounds': plgblt_bounds(drawn['bitmaps4.emf'], 0, 0, -1, -1),
        'plgblt_bounds_edge': plgblt_bounds(drawn['bitmaps4.emf'], 151, 26, 150, 25),
    }


def hostile(drawn):
    """Every hostile case by name: bytes that must be refused by both exports."""
    base = drawn['shapes.emf']
    n = handles(base)
    info, bits = dib(3, 2)
    cases = {
        # counts inside records
        'polyline16_count': insert(base, poly16(87, 1000, 3)),
        'polygon16_count': insert(base, poly16(86, 0x40000000, 3)),
        'polyline32_count': insert(base, rec(4, bounds() + struct.pack('<I', 500) + bytes(24))),
        'polydraw_kinds': insert(base, rec(56, bounds() + struct.pack('<I', 3) + bytes(24))),
        'polypolygon_polygons': insert(base, polypoly16(91, [3], 3, 3)[:28] + struct.pack('<I', 5000) +
                                       polypoly16(91, [3], 3, 3)[32:]),
        'polypolygon_counts': insert(base, polypoly16(91, [3, 1000], 1003, 7)),
        'polypolygon_sum': insert(base, polypoly16(91, [3, 400], 7, 7)),
        'polypolygon32_far': insert(base, polypoly32(8, [3, 4], (1 << 20) + 1)),
        'polypolyline32_far': insert(base, polypoly32(7, [2, 2], -(1 << 20) - 1)),
        'plgblt_bounds_inverted': plgblt_bounds(drawn['bitmaps4.emf'], 152, 5, 150, 25),
        'text_chars': insert(base, text_w(1000, string=4, dx=4)),
        'text_string_offset': insert(base, text_w(4, off_string=0x7FFFFFF0)),
        'text_dx_offset': insert(base, text_w(4, off_dx=0x7FFFFFF0)),
        'text_dx_short': insert(base, text_w(4, options=0x2000, dx=3)),
        'palette_entries': insert(base, rec(49, struct.pack('<IHH', 1, 0x300, 200) + bytes(16))),
        'gradient_index': insert(base, gradient(3, 2, [(0, 1, 5)])),
        'gradient_mode': insert(base, gradient(2, 7, [(0, 1)])),
        'region_rectangles': insert(base, clip_region(100, 1)),
        'region_size': insert(base, rec(75, struct.pack('<II', 0x7FFFFFF0, 5) + bytes(32))),
        # bitmaps
        'blit_bits_size': insert(base, blit(info, bits, cb_bits=0x7FFFFFF0)),  # the field at offset 96
        'blit_bits_short': insert(base, blit(*dib(3, 2, bits=bytes(8)))),
        'blit_header_size': insert(base, blit(info, bits, cb_bmi=0x7FFFFFF0)),
        'blit_header_short': insert(base, blit(info[:20], bits)),
        'stretch_blit_width': insert(base, blit(*dib(0x20000, 1, bits=bytes(32)), kind=77)),
        'alpha_blend_height': insert(base, blit(dib(3, 0x1000000, bits=bytes(24))[0], bytes(24), kind=114)),
        'stretch_dib_colours': insert(base, stretch_dib(dib(3, 2, bpp=8, colours=256)[0][:60], bytes(8))),
        'stretch_dib_depth': insert(base, stretch_dib(patch(info, 14, '<H', 7), bits)),
        'stretch_dib_usage': insert(base, stretch_dib(info, bits, usage=9)),
        'stretch_dib_no_table': insert(base, stretch_dib(info, bits, usage=2)),
        'stretch_dib_rle': insert(base, stretch_dib(patch(patch(dib(3, 2, bpp=8)[0], 16, '<I', 1), 20, '<I', 9000),
                                                    bytes(8))),
        'pattern_brush_none': insert(base, rec(94, struct.pack('<IIIIII', 1, 0, 32, 0, 32, 0))),
        # handle slots
        'slot_zero': insert(base, brush(0)),
        'slot_count': insert(base, brush(n)),
        'slot_far': insert(base, brush(0xFFFF)),
        'slot_stock_create': insert(base, brush(0x80000001)),
        'slot_select_past': insert(base, rec(37, struct.pack('<I', n))),
        'slot_delete_past': insert(base, rec(40, struct.pack('<I', 0x7FFF))),
        'slot_fill_region_brush': insert(base, rec(71, bounds() + struct.pack('<II', 48, 0x100) +
                                                   struct.pack('<IIII4i', 32, 1, 1, 16, 0, 0, 10, 10) + bytes(16))),
        # record sizes and kinds
        'size_4': insert(base, struct.pack('<II', 43, 4)),
        # 26 bytes, the chain going on soundly from there: only the alignment is wrong
        'size_unaligned': insert(base, struct.pack('<II4i', 43, 26, 1, 1, 5, 5) + bytes(2)),
        'size_short_fixed': insert(base, rec(43, b'')),
        'size_past_total': patch(base, records(base)[1][0] + 4, '<I', 0x7FFFFFF0),
        'size_zero': patch(base, records(base)[1][0] + 4, '<I', 0),
        'unknown_type': insert(base, rec(69, bytes(8))),
        'unknown_type_high': insert(base, rec(0x1234, bytes(8))),
        'second_header': insert(base, base[:records(base)[0][2]]),
        'no_eof': patch(base, 48, '<I', records(base)[-1][0]),
        'header_total_past': patch(base, 48, '<I', len(base) + 64),
        'header_description': patch(base, 60, '<I', 0x100000),
        # EMF+ records in comments
        'plus_size_zero': insert(base, plus(plus_rec(0x4001, bytes(16)), plus_rec(0x400A, bytes(8), size=0))),
        'plus_rect_count': insert(base, plus(plus_rec(0x400A, struct.pack('<II', 0, 0x10000000) + bytes(16)))),
        'plus_draw_rects': insert(base, plus(plus_rec(0x400B, struct.pack('<I', 50) + bytes(16)))),
        'plus_polygon': insert(base, plus(plus_rec(0x400C, struct.pack('<II', 0, 1000) + bytes(16), flags=0x8000))),
        'plus_unknown': insert(base, plus(plus_rec(0x4050, bytes(4)))),
        'plus_data_size': insert(base, plus(plus_rec(0x4009, bytes(4), data_size=400))),
        'plus_size_past': insert(base, plus(plus_rec(0x4009, bytes(4), size=4000))),
        'plus_string': insert(base, plus(plus_rec(0x401C, struct.pack('<III', 0, 0, 5000) + bytes(16), flags=0x8000))),
        'plus_curve_offset': insert(base, plus(plus_rec(0x4018, struct.pack('<fIII', 0.5, 7, 3, 4) + bytes(32)))),
        'plus_path_points': insert(base, plus(plus_rec(0x4008, struct.pack('<III', 0xDBC01002, 900, 0) + bytes(16),
                                                       flags=0x0300))),
        'plus_font_name': insert(base, plus(plus_rec(0x4008, struct.pack('<IfIIII', 0xDBC01002, 12, 2, 0, 0, 300),
                                                     flags=0x0600))),
        'plus_region_nodes': insert(base, plus(plus_rec(0x4008, struct.pack('<III', 0xDBC01002, 40, 1), flags=0x0400))),
        'plus_image_stride': insert(base, plus(plus_rec(0x4008, struct.pack('<IIiiiII', 0xDBC01002, 1, 100, 100, 400,
                                                                            0x26200A, 0) + bytes(400), flags=0x0500))),
        'plus_object_slot': insert(base, plus(plus_rec(0x400D, struct.pack('<I', 0), flags=0x0090))),
        'plus_brush_slot': insert(base, plus(plus_rec(0x400E, struct.pack('<I', 90) + bytes(16)))),
        'plus_object_unfinished': insert(base, plus(plus_rec(0x4008, struct.pack('<I', 400) + bytes(40), flags=0x8100))),
        'plus_nested_metafile': insert(base, plus(plus_rec(0x4008, struct.pack('<IIII', 0xDBC01002, 2, 1, 8) + bytes(8),
                                                           flags=0x0500))),
    }
    # Not metafiles at all: export 171 hands nothing else to GDI+.
    bmp = struct.pack('<2sIHHI', b'BM', 70, 0, 0, 54) + struct.pack('<IiiHHIIiiII', 40, 1, 1 << 30, 1, 24, 0, 0, 0, 0, 0, 0)
    cases['bmp_tall'] = bmp + bytes(16)
    cases['png'] = b'\x89PNG\r\n\x1a\n' + bytes(40)
    cases['text'] = b'hello world, no metafile here' * 4
    cases['empty'] = b''
    # Windows metafiles: record sizes and counts, the object table.
    wmf = drawn['pw_shapes.wmf']
    objects = wmf_objects(wmf)
    cases.update({
        'wmf_record_past_end': patch(wmf, 22 + 18, '<I', 0x7FFFFFF0),
        'wmf_record_size_0': patch(wmf, 22 + 18, '<I', 0),
        'wmf_no_eof': wmf[:-6],
        'wmf_polygon_count': wmf_insert(wmf, wmf_rec(0x0324, struct.pack('<H', 3000) + bytes(12))),
        'wmf_polypolygon_counts': wmf_insert(wmf, wmf_rec(0x0538, struct.pack('<HHH', 2, 3, 900) + bytes(20))),
        'wmf_text_count': wmf_insert(wmf, wmf_rec(0x0521, struct.pack('<H', 5000) + b'abcd' + bytes(4))),
        'wmf_ext_text_count': wmf_insert(wmf, wmf_rec(0x0A32, struct.pack('<hhHH', 0, 0, 3000, 0) + b'abcd')),
        'wmf_select_past': wmf_insert(wmf, wmf_rec(0x012D, struct.pack('<H', objects))),
        'wmf_delete_past': wmf_insert(wmf, wmf_rec(0x01F0, struct.pack('<H', 0xFFFF))),
        'wmf_table_full': wmf_insert(wmf, *[wmf_rec(0x02FC, struct.pack('<HIH', 0, 0xFF, 0))] * (objects + 1)),
        'wmf_unknown': wmf_insert(wmf, wmf_rec(0x0999, bytes(4))),
        'wmf_palette_count': wmf_insert(wmf, wmf_rec(0x00F7, struct.pack('<HH', 0x300, 900) + bytes(8))),
        'wmf_dib_height': wmf_insert(wmf, wmf_rec(0x0F43, struct.pack('<IH8h', 0xCC0020, 0, 2, 3, 0, 0, 2, 3, 0, 0) +
                                                  dib(3, 9000)[0] + bytes(12))),
        'wmf_region_scans': wmf_insert(wmf, wmf_rec(0x06FF, struct.pack('<hhihhh4h', 0, 6, 0, 0, 500, 0, 0, 0, 10, 10) +
                                                    struct.pack('<hhhhhh', 2, 0, 5, 0, 5, 2))),
        'wmf_header_type': patch(wmf, 22, '<H', 7),
    })
    for name, patches in FOUND:
        data = bytearray(drawn[name.split(':')[0]])
        for offset, value in patches:
            data[offset:offset + len(value)] = value
        cases['found_' + name.replace(':', '_').replace('.', '_')] = bytes(data)
    return cases


# Inputs the metafile fuzzer found that crashed or hung a host before the
# checks caught them: the drawn metafile and the case's label ("name:label")
# and its patches (offset, bytes). What each bent: a header's handle count
# to 0 (2211, 6290, 6734, 7154, 7776, 8326, 8332, 12929, 13081) or its
# palette count (4749); EMF+ path points to NaN (2873, 4513, 11223); the
# radius and angles of an arc, a pie's box (4440, 6284); an ellipse's box
# under a scaled window (7827, 42280); pen widths of millions (10958,
# 14185); a restore of a state never saved (15805); WMF colour counts past
# the depth (3288), source rectangles outside the bitmap (8565, 54231), a
# region frame of -1 (40439); a 32-bit bitmap's colours as palette indices
# (8558); an EMF+ header's resolution of 2^30 (23617); bits made run-length
# (45133); EMF+ path point types of 0xFF (55788); a parallelogram
# transfer's bounds of millions (81552) or turned inside out by 458 752
# (99257); an empty bit-field mask (104983);
# spacing values of -2^31 (52934, 99789); an alpha blend's bitmap with no
# colour table (83264).
FOUND = [
    ('bitmaps1.emf:crash83264', [(752, bytes.fromhex('00000100')), (1552, bytes.fromhex('ffffff7f')),
                                 (1592, bytes.fromhex('02000000'))]),
    ('bitmaps32.emf:crash104983', [(4712, bytes.fromhex('00000000'))]),
    ('bitmaps4.emf:crash45133', [(2168, bytes.fromhex('02000000'))]),
    ('text_nopdy.emf:hang52934', [(288, bytes.fromhex('02000000')), (608, bytes.fromhex('03000000')), (148, bytes.fromhex('00000080'))]),
    ('plus_dual.emf:crash55788', [(1648, bytes.fromhex('ffffff7f'))]),
    ('bitmaps1.emf:crash81552', [(1010, bytes.fromhex('71'))]),
    ('text_nopdy.emf:hang99789', [(148, bytes.fromhex('00000080'))]),
    ('bitmaps32.emf:crash8558', [(4636, bytes.fromhex('01000000'))]),
    ('plus_only.emf:crash23617', [(164, bytes.fromhex('00000040'))]),
    ('plus_text_only.emf:crash2211', [(56, bytes.fromhex('00000100'))]),
    ('plus_dual.emf:crash2873', [(156, bytes.fromhex('00000020')), (1556, bytes.fromhex('feffffff'))]),
    ('pw_bitmaps4.wmf:crash3288', [(32, bytes.fromhex('ff00')), (524, bytes.fromhex('84'))]),
    ('curves.emf:crash4440', [(459, bytes.fromhex('3b')), (461, bytes.fromhex('12')), (203, bytes.fromhex('1d'))]),
    ('plus_dual.emf:crash4513', [(1536, bytes.fromhex('ffffffff'))]),
    ('bitmaps16.emf:crash4749', [(68, bytes.fromhex('ffff0000'))]),
    ('shapes.emf:crash6284', [(539, bytes.fromhex('a9'))]),
    ('bitmaps1.emf:crash6734', [(440, bytes.fromhex('21000000')), (56, bytes.fromhex('00000100'))]),
    ('paths.emf:crash6290', [(56, bytes.fromhex('00000000'))]),
    ('bitmaps4.emf:crash7154', [(1964, bytes.fromhex('d8134c00')), (56, bytes.fromhex('00000100'))]),
    ('bitmaps4.emf:crash7776', [(2004, bytes.fromhex('00000040')), (56, bytes.fromhex('00000100')), (2324, bytes.fromhex('00000000'))]),
    ('bitmaps32.emf:crash8326', [(56, bytes.fromhex('00000020'))]),
    ('bitmaps1.emf:crash8332', [(844, bytes.fromhex('0a000000')), (56, bytes.fromhex('00000040')), (764, bytes.fromhex('bb')), (1948, bytes.fromhex('feffffff')), (772, bytes.fromhex('00010000'))]),
    ('transforms.emf:hang7827', [(238, bytes.fromhex('ff')), (356, bytes.fromhex('0b000000'))]),
    ('plus_only.emf:crash11223', [(2520, bytes.fromhex('ffffff7f')), (1598, bytes.fromhex('63'))]),
    ('transforms.emf:crash13081', [(56, bytes.fromhex('00000000'))]),
    ('bitmaps4.emf:crash12929', [(2044, bytes.fromhex('73000000')), (56, bytes.fromhex('00000080'))]),
    ('pw_bitmaps4.wmf:crash8565', [(296, bytes.fromhex('0100'))]),
    ('clipping.emf:crash15805', [(220, bytes.fromhex('00000080'))]),
    ('pens.emf:hang10958', [(238, bytes.fromhex('f8'))]),
    ('pens.emf:hang14185', [(838, bytes.fromhex('6e'))]),
    ('pw_brushes.wmf:crash40439', [(3188, bytes.fromhex('ffff'))]),
    ('pw_bitmaps4.wmf:crash54231', [(300, bytes.fromhex('0200'))]),
    ('transforms.emf:hang42280', [(396, bytes.fromhex('ff000000')), (242, bytes.fromhex('56'))]),
    ('bitmaps4.emf:crash99257', [(1358, bytes.fromhex('07'))]),
]
