#!/usr/bin/env python3
"""Seeds for the frame length field (first byte the width, then the field):
padded values, one digit, a sign, values past what an int holds and at its
edges, leading white space and control bytes."""
from seeds_common import args, saver

out, dictionary = args()
save = saver(out)
for i, (width, field) in enumerate([(4, b'0007abc'), (10, b'0000000005'), (1, b'9'), (3, b'-05'),
                                    (11, b'99999999999'), (4, b' +12'), (2, b'\x00\x01'),
                                    (11, b'-2147483648'), (10, b'2147483648')]):
    save('seed%03d' % i, bytes([width]) + field)
