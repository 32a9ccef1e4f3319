#!/usr/bin/env python3
"""Seed archives for the reader's fuzz target (SEED_DIR DICT_FILE): stored,
deflated, commented, prefixed, folder entries, data descriptors, overlapping
entries, a UTF-8 flagged name, a stored inner archive whole and cut, cut and
broken directories, many entries, and archives encrypted by Info-ZIP; plus a
dictionary of the format's signatures."""
import io, os, shutil, struct, subprocess, tempfile, zipfile
from seeds_common import args, saver, write_dict

out, dictionary = args()
save = saver(out)


for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', method) as z:
        z.writestr('a.txt', b'hello hello hello')
        z.writestr('dir/', b'')
        z.writestr('dir/b.bin', bytes(range(256)) * 3)
        z.comment = b'comment'
    save('py%d.zip' % method, b.getvalue())
    save('sfx%d.zip' % method, b'MZ' + bytes(40) + b.getvalue())


class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, d): return self.f.write(d)


b = io.BytesIO()
with zipfile.ZipFile(Unseekable(b), 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('stream.txt', 'w') as w:
        w.write(b'streamed ' * 50)
save('descriptor.zip', b.getvalue())
# Entries whose data overlap (two central entries on one local entry), a
# name flagged as UTF-8, and an archive stored inside another.
b = io.BytesIO()
with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('zeros.bin', bytes(5000))
    z.writestr('\ud55c\uad6d\uc5b4/na\u00efve.txt', b'utf-8 name')
one = b.getvalue()
cd = one.index(b'PK\x01\x02')
first = one[cd:cd + 46 + 9]
end = one.index(b'PK\x05\x06')
eocd = bytearray(one[end:end + 22])
eocd[8:12] = (3).to_bytes(2, 'little') * 2
eocd[12:16] = (end - cd + len(first)).to_bytes(4, 'little')
save('overlap.zip', one[:end] + first + bytes(eocd))
save('utf8name.zip', one)
# Two central entries on one stored entry: together longer than the archive.
b = io.BytesIO()
with zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('s.bin', bytes(range(256)) * 12)
one_stored = b.getvalue()
cd = one_stored.index(b'PK\x01\x02')
end = one_stored.index(b'PK\x05\x06')
eocd = bytearray(one_stored[end:end + 22])
eocd[8:12] = (2).to_bytes(2, 'little') * 2
eocd[12:16] = (2 * (end - cd)).to_bytes(4, 'little')
save('overlap-stored.zip', one_stored[:end] + one_stored[cd:end] + bytes(eocd))
b = io.BytesIO()
with zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.txt', b'outer')
    z.writestr('inner.zip', one)
save('nested.zip', b.getvalue())
save('nested_cut.zip', b.getvalue()[:-30])
# Info-ZIP is installed by set-up; without it the run fails here.
d = tempfile.mkdtemp()
try:
    open(os.path.join(d, 'x.txt'), 'wb').write(b'secret data ' * 20)
    open(os.path.join(d, 'big.bin'), 'wb').write(bytes((i * 7919 >> 3) & 255 for i in range(60000)))
    for name, opts in (('enc', ['-P', 'pw']), ('enc-stored', ['-0', '-P', 'pw']), ('enc-other', ['-P', 'zz'])):
        subprocess.run(['zip', '-q'] + opts + [name + '.zip', 'x.txt', 'big.bin'], cwd=d, check=True)
        save(name + '.zip', open(os.path.join(d, name + '.zip'), 'rb').read())
finally:
    shutil.rmtree(d)
# Entries longer than one read of the target, stored and deflated.
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    z.writestr(zipfile.ZipInfo('big-stored.bin'), bytes(range(256)) * 100, zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo('big-deflated.bin'), bytes((i * 31) & 255 for i in range(70000)), zipfile.ZIP_DEFLATED)
save('big.zip', b.getvalue())
# Truncated, with a wrong directory offset, and an archive of many entries.
good = open(os.path.join(out, 'py8.zip'), 'rb').read()
save('cut.zip', good[:len(good) // 2])
save('end-only.zip', good[good.rfind(b'PK\x05\x06'):])
bad = bytearray(good)
at = bad.rfind(b'PK\x05\x06') + 16
bad[at:at + 4] = b'\xff\xff\xff\x7f'
save('bad-offset.zip', bytes(bad))
b = io.BytesIO()
with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(70):
        z.writestr('f%02d/../x%d.txt' % (i, i) if i % 7 == 0 else 'f%d.txt' % i, b'%d' % i * 30)
save('many.zip', b.getvalue())


def archive(entries, method=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w', method) as z:
        for info, data in entries:
            z.writestr(info, data)
    return bytearray(b.getvalue())


def patch(data, at, fmt, value):
    data[at:at + struct.calcsize(fmt)] = struct.pack(fmt, value)
    return data


# Attributes of every kind (DOS and Unix makers), and names the safety rule refuses.
entries = []
for i, (system, attr) in enumerate([(0, 0x01), (0, 0x02), (0, 0x04), (0, 0x10), (0, 0x20), (3, 0o100644 << 16),
                                    (3, 0o040755 << 16), (3, 0o120777 << 16), (3, 0o100444 << 16)]):
    info = zipfile.ZipInfo('attr%d%s' % (i, '/' if attr & 0x10 or attr >> 16 & 0o040000 else ''))
    info.create_system, info.external_attr = system, attr
    entries.append((info, b'' if info.filename.endswith('/') else b'data %d' % i))
save('attributes.zip', bytes(archive(entries)))
for i, name in enumerate(['../up.txt', '/abs.txt', 'C:drive.txt', 'a\\..\\b.txt', 'a/./b.txt', 'a//b.txt', 'dir/..',
                          'con', 'x' * 300]):
    save('name%d.zip' % i, bytes(archive([(zipfile.ZipInfo(name), b'x')])))

# Broken fields of one stored and one deflated entry: signatures, the CRC,
# the method, sizes, name lengths, the directory's counts, corrupt data.
base = archive([(zipfile.ZipInfo('s.txt'), b'stored text ' * 20)], zipfile.ZIP_STORED)
deflated = archive([(zipfile.ZipInfo('d.txt'), b'deflated text ' * 40)])
for label, data in (('stored', base), ('deflated', deflated)):
    cen = data.rfind(b'PK\x01\x02')
    end = data.rfind(b'PK\x05\x06')
    cases = {
        'local-sig': (0, '<I', 0x04034b51),
        'crc': (cen + 16, '<I', 0x12345678),
        'method': (cen + 10, '<H', 99),
        'local-method': (8, '<H', 99),
        'csize-small': (cen + 20, '<I', 3),
        'csize-large': (cen + 20, '<I', 0x7fffffff),
        'usize-small': (cen + 24, '<I', 2),
        'usize-large': (cen + 24, '<I', 0xffffffff),
        'name-len': (cen + 28, '<H', 0xffff),
        'extra-len': (cen + 30, '<H', 0x7fff),
        'local-name-len': (26, '<H', 0xfff0),
        'local-offset': (cen + 42, '<I', 0x7fffff00),
        'count': (end + 10, '<H', 5),
        'disk-count': (end + 8, '<H', 0),
        'dir-size': (end + 12, '<I', 0xffffff),
        'flags-encrypted': (cen + 8, '<H', 1),
        'flags-descriptor': (cen + 8, '<H', 8),
    }
    for name, (at, fmt, value) in cases.items():
        save('%s-%s.zip' % (label, name), bytes(patch(bytearray(data), at, fmt, value)))
    corrupt = bytearray(data)
    corrupt[40:44] = b'\xff\xff\xff\xff'
    save('%s-corrupt-data.zip' % label, bytes(corrupt))

write_dict(dictionary, [b'PK\x03\x04', b'PK\x01\x02', b'PK\x05\x06', b'PK\x07\x08', b'UT', b'\xff\xff\xff\xff'])
