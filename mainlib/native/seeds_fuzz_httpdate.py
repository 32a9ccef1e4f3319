#!/usr/bin/env python3
"""Seeds for the date, list, length, URL and quoting rules: the three date
forms a server may send (RFC 1123, RFC 850, asctime) with edge values, header
lists with quotes, lengths at the 32- and 64-bit edges, and URLs with
escapes, fragments, ports and user info."""
from seeds_common import args, saver, write_dict

out, dictionary = args()
save = saver(out)
for i, t in enumerate([
        'Sun, 06 Nov 1994 08:49:37 GMT', 'Sunday, 06-Nov-94 08:49:37 GMT', 'Sun Nov  6 08:49:37 1994',
        'Sat, 29 Feb 2020 23:59:59 GMT', 'Thu, 31 Dec 1969 00:00:00 GMT', 'Mon, 31 Mar 2025 02:30:00 GMT',
        'Tue, 32 Jan 2000 25:61:61 GMT', '"a, b", c  d,,"e', '2147483647', '2147483648', '4294967296',
        '18446744073709551615', '99999999999999999999', ' 00012 ', 'http://127.0.0.1:8080/a%20b/c d?q=1#frag',
        'https://user:pw@host/x%zz%2', 'HTTP://HOST:65536/', 'ftp://h/x', 'http:///x', 'http://h:0/',
        'C:\\Program Files\\x y\\prog.exe', '"quoted path" arg', 'back\\\\slash"quote',
        ]):
    save('s%02d' % i, t.encode('utf-8'))
save('hangul', b'http://h/\xff\x00\xff\x01 ' + 'ÿ'.encode('latin-1'))
write_dict(dictionary, [b'GMT', b'Nov', b'Sunday, ', b'http://', b'https://', b'%', b'#', b'"', b'\\', b':'])
