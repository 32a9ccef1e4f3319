#!/usr/bin/env python3
"""Seeds for the framed buffers: zlib streams from Python's zlib with and
without the masked header (right, short and too long lengths), after a
byte-order mark, and as base64 text."""
import base64, zlib
from seeds_common import args, saver, texts, write_dict

out, dictionary = args()
save = saver(out)
MASK = 0xA5


def header(length):
    digits = ''.join('%02X' % ((length >> (8 * i)) & 255) for i in range(4))
    return bytes(c ^ MASK for c in b'tevran' + digits.encode())


for name, data in texts().items():
    z = zlib.compress(data)
    save(name + '.z', z)
    save(name + '.framed', header(len(data)) + z)
    save(name + '.short', header(max(0, len(data) // 2)) + z)
    save(name + '.long', header(len(data) * 4 + 1) + z)
    save(name + '.b64', base64.b64encode(header(len(data)) + z))
save('bom.framed', b'\xef\xbb\xbf' + header(3) + zlib.compress(b'abc'))
save('bad-digits.framed', bytes(c ^ MASK for c in b'tevranZZ00GG00') + zlib.compress(b'abc'))
save('trailing.z', zlib.compress(b'abc') + b'junk')
write_dict(dictionary, [header(0)[:6], b'\x78\x9c', b'\x78\xda', b'\x78\x01'])
