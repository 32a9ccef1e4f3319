#!/usr/bin/env python3
"""Seed pictures for the BMP decoder's fuzz target: every header size, depth
and compression it reads, small enough for the fuzzer to mutate quickly."""
import struct
from seeds_common import args, saver

out, _ = args()
save = saver(out)
W, H = 5, 3


def bmp(name, bpp, compression=0, header=40, colours=None, masks=None, data=None, top_down=False, entry=4):
    ncol = colours if colours is not None else (1 << bpp if bpp <= 8 else 0)
    pal = b''.join(bytes([i * 7 % 256, i * 3 % 256, i % 256] + ([0] if entry == 4 else [])) for i in range(ncol))
    if data is None:
        stride = (W * bpp + 31) // 32 * 4
        data = bytes((x * 37 + y * 11) % (ncol or 256) if bpp == 8 else (x * 37 + y) % 256
                     for y in range(H) for x in range(stride))
    if header == 12:
        info = struct.pack('<IHHHH', 12, W, H, 1, bpp)
    else:
        info = struct.pack('<IiiHHIIiiII', header, W, -H if top_down else H, 1, bpp, compression, len(data),
                           2835, 2835, colours or 0, 0)
        extra = b''.join(struct.pack('<I', m) for m in (masks or []))
        if header == 40:
            info += extra
        else:
            info += (extra + bytes(header - 40))[:header - 40]
    off = 14 + len(info) + len(pal)
    head = b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off)
    save(name + '.bmp', head + info + pal + data)


for bpp in (1, 4, 8, 24):
    bmp('rgb%d' % bpp, bpp)
bmp('core24', 24, header=12, entry=3)
bmp('core8', 8, header=12, entry=3)
bmp('pal8_few', 8, colours=7)
bmp('topdown24', 24, top_down=True)
bmp('rgb16', 16)
bmp('bf565', 16, compression=3, masks=[0xF800, 0x07E0, 0x001F])
bmp('rgb32', 32)
bmp('v5_argb32', 32, compression=3, header=124, masks=[0xFF0000, 0xFF00, 0xFF, 0xFF000000])
bmp('v4_rgb32', 32, header=108, masks=[0xFF0000, 0xFF00, 0xFF, 0xFF000000])
bmp('rle8', 8, compression=1, data=bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1]))
bmp('rle4', 4, compression=2, data=bytes([5, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 2, 1, 0, 2, 0x77, 0, 1]))
