#!/usr/bin/env python3
"""Writes the expected values the main library's tests compare against,
computed by Python's own codecs and time functions (not by our code):
  conv_cases.txt  one case a line: UTF-16LE hex | UTF-8 hex | cp949 hex or '-'
                  | percent-encoded UTF-8 | percent-encoded cp949 or '-'
  stamps.txt      one line per zone and moment: zone | epoch | local stamp | UTC stamp
  acp_utf8.txt    one case a line: name | UTF-16LE hex | UTF-8 hex | percent-encoded UTF-8
"""
import os, random, sys, time, urllib.parse

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

# Percent-encoding as the library defines it: 0x1F and the unreserved
# characters below pass; every other byte becomes %XX.
PASS = set(b"!$&()*,-./:;=?@_`" + bytes(range(ord('0'), ord('9') + 1)) +
           bytes(range(ord('A'), ord('Z') + 1)) + bytes(range(ord('a'), ord('z') + 1))) | {0x1F}

def pct(b):
    s = ''.join(chr(c) if c in PASS else '%%%02X' % c for c in b)
    assert urllib.parse.unquote_to_bytes(s) == b or 0x1F in b or b'%' in b
    return s

rng = random.Random(20261226)
cases = ['', 'a b+c', 'name=x&y=/z?', '~', '\x1f', '\x1e', '\r\n', '\uac00', 'Hangul \ud55c\uae00 text',
         '\ub620\uc6b0', 'caf\u00e9', '\U0001F600 smile',
         ''.join(chr(c) for c in range(1, 128))]
# Random BMP and supplementary texts.
pools = [(0x20, 0x7E), (0xA0, 0x24F), (0xAC00, 0xD7A3), (0x4E00, 0x9FFF), (0x1F300, 0x1F64F)]
for _ in range(200):
    n = rng.randint(1, 40)
    s = ''
    for _ in range(n):
        lo, hi = rng.choice(pools)
        s += chr(rng.randint(lo, hi))
    cases.append(s)

# Texts of ASCII and Hangul syllables only, so the Korean code page can hold them.
for _ in range(100):
    cases.append(''.join(chr(rng.randint(0xAC00, 0xD7A3)) if rng.random() < 0.7 else chr(rng.randint(0x20, 0x7E))
                         for _ in range(rng.randint(1, 30))))

with open(os.path.join(out, 'conv_cases.txt'), 'w') as f:
    for s in cases:
        u16 = s.encode('utf-16-le').hex()
        u8 = s.encode('utf-8')
        try:
            k = s.encode('cp949')
            khex, kpct = k.hex(), pct(k)
        except UnicodeEncodeError:
            khex, kpct = '-', '-'
        f.write('|'.join([u16 or '.', u8.hex() or '.', khex or '.', pct(u8) or '.', kpct or '.']) + '\n')

def stamp(t):
    return '%04d%02d%02d%02d%02d%02d' % t[:6]

moments = [
    1705287845,   # 2024-01-15 03:04:05 UTC: winter
    1721012645,   # 2024-07-15 03:04:05 UTC: summer (daylight-saving time in New York)
    946684800,    # 2000-01-01 00:00:00 UTC
    1710054000,   # 2024-03-10 07:00:00 UTC: New York changes to daylight-saving time at this hour
]
with open(os.path.join(out, 'stamps.txt'), 'w') as f:
    for zone in ['Asia/Seoul', 'America/New_York', 'UTC']:
        os.environ['TZ'] = zone
        time.tzset()
        for e in moments:
            f.write('%s|%d|%s|%s\n' % (zone, e, stamp(time.localtime(e)), stamp(time.gmtime(e))))

# Long texts of three UTF-8 bytes a unit, for a host whose ANSI code page is UTF-8.
acp_cases = {
    'hangul-run': ''.join(chr(0xAC00 + i) for i in range(3000)),
    'one-syllable': '\uac00' * 5000,
    'mixed': '\ud55c\uae00 \u20ac\U0001F600' * 400,
}
with open(os.path.join(out, 'acp_utf8.txt'), 'w') as f:
    for name, s in acp_cases.items():
        u8 = s.encode('utf-8')
        f.write('|'.join([name, s.encode('utf-16-le').hex(), u8.hex(), pct(u8)]) + '\n')
