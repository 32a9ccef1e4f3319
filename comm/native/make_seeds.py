#!/usr/bin/env python3
"""Writes the seed corpus and dictionary of each comm fuzz target into
CORPUS_DIR/<target>/ (made at test time, never kept in the repository)."""
import os
import sys

out = sys.argv[1]


def write(target, seeds):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    for i, s in enumerate(seeds):
        with open(os.path.join(d, 'seed%03d' % i), 'wb') as f:
            f.write(s)


heads = [
    b'GET / HTTP/1.1\r\nHost: a\r\n\r\n',
    b'POST /x HTTP/1.1\r\nContent-Length: 5\r\nOrigin: http://o\r\n\r\nhello',
    b'POST / HTTP/1.1\r\ncontent-length :  007 \r\n\r\n1234567',
    b'POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n',
    b'POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n',
    b'POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n',
    b'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n',
    b'GET /content-length HTTP/1.1\r\nX-Origin: a\nOrigin:\r\n\r\n',
    b'POST / HTTP/1.1\r\nContent-Length:\r\n\r\n',
]
write('fuzz_requesthead', heads)
with open(os.path.join(out, 'fuzz_requesthead.dict'), 'w') as f:
    # libFuzzer's dictionary syntax: control bytes as \xNN.
    for tok in ('Content-Length', 'Transfer-Encoding', 'Origin', r'\x0D\x0A\x0D\x0A', r'\x0D\x0A', ':', ' ', r'\x09'):
        f.write('"%s"\n' % tok)
fields = [bytes([w]) + s for w, s in ((4, b'0007abc'), (10, b'0000000005'), (1, b'9'), (3, b'-05'),
                                      (11, b'99999999999'), (4, b' +12'), (2, b'\x00\x01'))]
write('fuzz_lengthfield', fields)
