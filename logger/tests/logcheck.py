"""Reads the logging library's files the way any reader would: undoes the
byte inversion, checks the byte-order mark, decodes strictly and splits the
shared log line into its time stamp, level label and text."""
import re

LINE = re.compile(r'(\d{4})/(\d\d)/(\d\d)=(\d\d):(\d\d):(\d\d)\.(\d{3}) \[(.{5,}?)\] (.*)', re.S)
BOMS = {(0, 0): b'\xff\xfe', (1, 0): b'\xef\xbb\xbf', (0, 1): b'\x00\x01', (1, 1): b'\x10\x44\x40'}


def invert(data):
    return bytes(b ^ 0xFF for b in data)


def read_log(path, utf8, inverted, bom):
    """Lines of a log file as (label, text, stamp) tuples. bom: whether the
    file must start with the mark of its encoding (and no other mark)."""
    raw = open(path, 'rb').read()
    mark = BOMS[(1 if utf8 else 0, 1 if inverted else 0)]
    if bom:
        if not raw.startswith(mark):
            raise AssertionError(f'{path}: starts {raw[:4].hex()}, expected mark {mark.hex()}')
        raw = raw[len(mark):]
    # Without a mark the first line must start at the first byte: a stray
    # mark fails the line pattern below.
    data = invert(raw) if inverted else raw
    text = data.decode('utf-8' if utf8 else 'utf-16-le', errors='strict')
    if not text.endswith('\r\n') and text:
        raise AssertionError(f'{path}: last line not ended: {text[-40:]!r}')
    out = []
    for line in text.split('\r\n')[:-1]:
        m = LINE.fullmatch(line)
        if not m:
            raise AssertionError(f'{path}: malformed line {line[:80]!r}')
        out.append((m.group(8), m.group(9), tuple(int(g) for g in m.groups()[:7])))
    return out
