#!/usr/bin/env python3
"""Seeds for the request head: plain and chunked requests, the body length
in odd spellings (case, spaces, leading zeros), cut or signed or too large
values, an empty one, and names that only look like the ones that count."""
from seeds_common import args, saver, write_dict

out, dictionary = args()
save = saver(out)
for i, head in enumerate([
        b'GET / HTTP/1.1\r\nHost: a\r\n\r\n',
        b'POST /x HTTP/1.1\r\nContent-Length: 5\r\nOrigin: http://o\r\n\r\nhello',
        b'POST / HTTP/1.1\r\ncontent-length :  007 \r\n\r\n1234567',
        b'POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n',
        b'POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n',
        b'POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n',
        b'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n',
        b'GET /content-length HTTP/1.1\r\nX-Origin: a\nOrigin:\r\n\r\n',
        b'POST / HTTP/1.1\r\nContent-Length:\r\n\r\n',
        ]):
    save('seed%03d' % i, head)
write_dict(dictionary, [b'Content-Length', b'Transfer-Encoding', b'Origin', b'\r\n\r\n', b'\r\n', b':', b' ', b'\t'])
