#!/usr/bin/env python3
"""Writes textfile_cases.txt: what tvr_fileread returns for a file's bytes and
what tvr_filewrite puts into a file, computed by Python's codecs (not by our
code). One case a line, fields separated by tabs, bytes in hex ('' empty):
  read   name  encoding-argument  acp  file-bytes  result-bytes or NULL
  write  name  encoding-argument  acp  mode  mark(0/1)  existing-bytes or -  text-utf8  file-bytes
acp is the ANSI code page the case needs ('*' for any).
"""
import os, sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

BOM = {'le': b'\xff\xfe', 'be': b'\xfe\xff', 'u8': b'\xef\xbb\xbf'}
CONVERTED_END = b'\0\0\0'   # the converted terminator and the block's two zero bytes
RAW_END = b'\0\0'

texts = ['Hello, world', '\uac00\ub098\ub2e4 \ud55c\uae00', 'caf\u00e9 \u20ac 5', 'A\U0001F600B',
         'line1\r\nline2\n', '']
ANSI_ARGS = ['ANSI', 'utf8', 'UTF-8', 'utf16/ucs-2']   # anything but the two exact names
rows = []


def hx(b):
    return b.hex()


def read(name, arg, acp, data, result):
    rows.append('\t'.join(['read', name, arg, acp, hx(data), 'NULL' if result is None else hx(result)]))


def converted(text):
    return text.encode('utf-8') + CONVERTED_END


def raw(data):
    return None if not data else data + RAW_END


# A byte-order mark decides, whatever the argument says.
for i, t in enumerate(texts):
    for arg in ['UTF16/UCS-2', 'UTF8', 'ANSI']:
        read(f'mark-le-{i}-{arg}', arg, '*', BOM['le'] + t.encode('utf-16-le'), converted(t))
        read(f'mark-be-{i}-{arg}', arg, '*', BOM['be'] + t.encode('utf-16-be'), converted(t))
        body = t.encode('utf-8')
        read(f'mark-u8-{i}-{arg}', arg, '*', BOM['u8'] + body, raw(body))
    # Without a mark the argument decides.
    read(f'bare-le-{i}', 'UTF16/UCS-2', '*', t.encode('utf-16-le'), converted(t))
    read(f'bare-u8-{i}', 'UTF8', '*', t.encode('utf-8'), raw(t.encode('utf-8')))
    for acp, codec in [('1252', 'cp1252'), ('949', 'cp949')]:
        try:
            data = t.encode(codec)
        except UnicodeEncodeError:
            continue
        for arg in ANSI_ARGS:
            read(f'ansi-{codec}-{i}-{arg}', arg, acp, data, converted(data.decode(codec)))

# Exact names only: the lower-case 'utf8' reads UTF-8 bytes as ANSI text.
u8 = '\u00e9t\u00e9'.encode('utf-8')
read('utf8-lowercase-is-ansi', 'utf8', '1252', u8, converted(u8.decode('cp1252')))
read('utf8-exact-is-raw', 'UTF8', '*', u8, raw(u8))

# Empty contents: the converted kinds give an empty text, UTF-8 gives NULL.
for arg in ['UTF16/UCS-2', 'ANSI']:
    read(f'empty-{arg}', arg, '*', b'', CONVERTED_END)
read('empty-UTF8', 'UTF8', '*', b'', None)
read('only-u8-mark', 'ANSI', '*', BOM['u8'], None)
read('only-le-mark', 'UTF8', '*', BOM['le'], CONVERTED_END)
read('only-be-mark', 'UTF8', '*', BOM['be'], CONVERTED_END)
# Odd byte counts: the last byte is dropped.
read('odd-le', 'UTF16/UCS-2', '*', BOM['le'] + b'A\0B\0C', converted('AB'))
read('odd-be', 'ANSI', '*', BOM['be'] + b'\0A\0B\0', converted('AB'))
read('odd-bare-le', 'UTF16/UCS-2', '*', b'\x00\xac\x98', converted('\uac00'))
read('one-byte-le', 'UTF16/UCS-2', '*', b'A', CONVERTED_END)
# The converted kinds stop at the first zero unit or byte; UTF-8 keeps it.
read('nul-le', 'UTF16/UCS-2', '*', 'AB\0CD'.encode('utf-16-le'), converted('AB'))
read('nul-be', 'UTF8', '*', BOM['be'] + 'AB\0CD'.encode('utf-16-be'), converted('AB'))
read('nul-ansi', 'ANSI', '*', b'ab\0cd', converted('ab'))
read('nul-u8', 'UTF8', '*', b'a\0\xff\xfeb', b'a\0\xff\xfeb' + RAW_END)
# FF or FE followed by another byte is no mark.
read('ff-not-mark', 'ANSI', '1252', b'\xffA', converted('\u00ffA'))
read('fe-not-mark', 'UTF8', '*', b'\xfe\x41', b'\xfe\x41' + RAW_END)
read('ef-bb-not-mark', 'ANSI', '1252', b'\xef\xbbA', converted(b'\xef\xbbA'.decode('cp1252')))
# A longer text across the 16-bit units.
long_text = ''.join(chr(0xAC00 + (i * 37) % 11172) if i % 3 else 'x' for i in range(20000))
read('long-le', 'UTF8', '*', BOM['le'] + long_text.encode('utf-16-le'), converted(long_text))
read('long-ansi-949', 'ANSI', '949', long_text.encode('cp949'), converted(long_text))
# Surrogates without their partner become U+FFFD, as Python's decoder with
# errors='replace' gives them; pairs stay one character.
for i, t in enumerate(['A\ud83dB', 'A\ude00B', 'A\ud83d', '\ude00\ud83d\ude00', '\ud83d\ud83d\ude00x',
                       '\udbff\udfff\ud800\udc00']):
    for order, bom in [('le', BOM['le']), ('be', BOM['be'])]:
        data = t.encode('utf-16-' + order, 'surrogatepass')
        read(f'lone-surrogate-{order}-{i}', 'ANSI', '*', bom + data, converted(data.decode('utf-16-' + order, 'replace')))


def write(name, arg, acp, mode, mark, existing, text, data):
    rows.append('\t'.join(['write', name, arg, acp, str(mode), str(int(mark)),
                           '-' if existing is None else hx(existing), hx(text.encode('utf-8')), hx(data)]))


ENC = {'UTF16/UCS-2': ('utf-16-le', BOM['le']), 'UTF8': ('utf-8', BOM['u8'])}
for i, t in enumerate(texts):
    for arg, (codec, bom) in ENC.items():
        for mode in [0, 1, 2, 5]:
            for mark in [False, True]:
                lead = bom if mark and mode != 1 else b''
                write(f'new-{arg}-{i}-m{mode}-b{int(mark)}', arg, '*', mode, mark, None, t, lead + t.encode(codec))
        # Append keeps what is there and never adds a mark; create replaces it.
        old = bom + 'old\n'.encode(codec)
        write(f'append-{arg}-{i}', arg, '*', 1, True, old, t, old + t.encode(codec))
        write(f'replace-{arg}-{i}', arg, '*', 0, True, old, t, bom + t.encode(codec))
    for acp, codec in [('1252', 'cp1252'), ('949', 'cp949')]:
        # Texts the code page holds whole: for a character it lacks the
        # system may pick a look-alike (best fit) that Python does not know;
        # the two cases below use characters without one.
        try:
            data = t.encode(codec)
        except UnicodeEncodeError:
            continue
        for arg in ANSI_ARGS:
            write(f'ansi-{codec}-{i}-{arg}', arg, acp, 0, True, None, t, data)   # never a mark
        write(f'ansi-append-{codec}-{i}', 'ANSI', acp, 1, True, b'old', t, b'old' + data)
# Characters the code page lacks become its default character.
write('ansi-missing-1252', 'ANSI', '1252', 0, False, None, 'a\uac00b', 'a\uac00b'.encode('cp1252', errors='replace'))
write('ansi-missing-949', 'ANSI', '949', 0, False, None, 'a\u00e6b\u0e01',
      'a\u00e6b\u0e01'.encode('cp949', errors='replace'))
write('u8-supplementary', 'UTF8', '*', 0, True, None, '\U0001F600', BOM['u8'] + '\U0001F600'.encode('utf-8'))
write('long-u8', 'UTF8', '*', 0, False, None, long_text, long_text.encode('utf-8'))
write('long-ansi-949', 'ANSI', '949', 0, False, None, long_text, long_text.encode('cp949'))

with open(os.path.join(out, 'textfile_cases.txt'), 'w', encoding='utf-8', newline='\n') as f:
    f.write('\n'.join(rows) + '\n')
print(f'{len(rows)} text-file cases written')
