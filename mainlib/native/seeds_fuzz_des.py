#!/usr/bin/env python3
"""Seeds for the DES target: real ciphertexts made by openssl in each chaining
mode, with and without padding, cut into pieces of several shapes, and
encrypted ini texts in the three marker forms. Layout of a seed: key (8), IV
(8), mode byte, padding byte, chunk-count byte, chunk sizes, body."""
import subprocess
from seeds_common import args, saver, write_dict

out, dictionary = args()
save = saver(out)
KEY = bytes.fromhex('133457799bbcdff1')
IV = bytes.fromhex('0123456789abcdef')
CIPHERS = {1: 'des-ecb', 2: 'des-cbc', 3: 'des-ofb', 4: 'des-cfb'}


def encrypt(mode, plain, pad=True):
    cmd = ['openssl', 'enc', '-' + CIPHERS[mode], '-K', KEY.hex(), '-provider', 'legacy', '-provider', 'default']
    if mode != 1:
        cmd += ['-iv', IV.hex()]
    if not pad:
        cmd.append('-nopad')
    return subprocess.run(cmd, input=plain, capture_output=True, check=True).stdout


def seed(mode, padding, chunks, body):
    return KEY + IV + bytes([mode - 1, padding - 1, len(chunks) - 1]) + bytes(chunks) + body


ini = '[Main]\r\nk=\ud55c\uae00 value\r\n[Other]\r\nkey = x\r\n'.encode('utf-8')
for mode in CIPHERS:
    for padding in (1, 2):
        plain = ini if padding == 2 or mode > 2 else ini + b' ' * (-len(ini) % 8)
        body = encrypt(mode, plain, pad=(padding == 2 and mode <= 2))
        for shape, chunks in (('whole', [255]), ('ones', [1] * 8), ('odd', [3, 7, 9, 13, 1, 8, 17, 5])):
            save('m%d-p%d-%s' % (mode, padding, shape), seed(mode, padding, chunks, body))
cbc = encrypt(2, ini)
save('marker-text', seed(2, 2, [255], b'#ENCRYPT#' + cbc))
save('marker-bytes', seed(2, 2, [255], b'\xff\x1a\x1b\x1c\xff' + cbc))
save('marker-none', seed(2, 2, [255], cbc))
save('marker-bom', seed(2, 2, [255], b'#ENCRYPT#' + encrypt(2, b'\xef\xbb\xbf' + ini)))
save('bad-padding', seed(2, 2, [255], encrypt(2, b'12345678', pad=False)))
write_dict(dictionary, [b'#ENCRYPT#', b'\xff\x1a\x1b\x1c\xff', b'[Main]', b'k=', b'\r\n'])
