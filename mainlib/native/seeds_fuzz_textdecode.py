#!/usr/bin/env python3
"""Seeds for the text-file decoder: the first byte picks the encoding
argument, the rest is the file. Files from Python's codecs in every kind,
with and without byte-order marks, with surrogate pairs, lone surrogates,
zero units, odd lengths and empty bodies."""
from seeds_common import args, saver, write_dict

out, dictionary = args()
save = saver(out)
text = 'Plain, caf\u00e9, \ud55c\uae00, \U0001F600 and \U00010348.'
bodies = {
    'le': text.encode('utf-16-le'),
    'be': text.encode('utf-16-be'),
    'le-bom': b'\xff\xfe' + text.encode('utf-16-le'),
    'be-bom': b'\xfe\xff' + text.encode('utf-16-be'),
    'utf8-bom': b'\xef\xbb\xbf' + text.encode('utf-8'),
    'utf8': text.encode('utf-8') + b'\x00after zero',
    'ansi': 'caf\u00e9'.encode('latin-1') + b'\x00tail',
    'lone-high': b'\xff\xfe' + b'A\x00\x3d\xd8B\x00',
    'lone-low': b'\xfe\xff' + b'\x00A\xde\x00\x00B',
    'high-at-end': b'\xff\xfe' + b'A\x00\x3d\xd8',
    'zero-unit': b'\xff\xfe' + b'A\x00\x00\x00B\x00',
    'odd': b'\xff\xfe' + b'A\x00B',
    'bom-only-le': b'\xff\xfe',
    'bom-only-utf8': b'\xef\xbb\xbf',
    'short-bom': b'\xef\xbb',
    'empty': b'',
}
for name, body in bodies.items():
    for choice in range(4):
        save('%s-%d' % (name, choice), bytes([choice]) + body)
write_dict(dictionary, [b'\xff\xfe', b'\xfe\xff', b'\xef\xbb\xbf', b'\x3d\xd8', b'\x00\xdc', b'\x00\x00'])
