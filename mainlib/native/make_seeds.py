#!/usr/bin/env python3
"""Seed archives for the reader's fuzz target: stored, deflated, commented,
prefixed, folder entries, data descriptors, overlapping entries, a UTF-8
flagged name, a stored inner archive whole and cut, and one encrypted by
Info-ZIP when it is installed; plus a dictionary of the format's
signatures."""
import io, os, shutil, subprocess, sys, tempfile, zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def save(name, data):
    open(os.path.join(out, name), 'wb').write(data)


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
# entries whose data overlap (two central entries on one local entry), a
# name flagged as UTF-8, and an archive stored inside another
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
b = io.BytesIO()
with zipfile.ZipFile(b, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.txt', b'outer')
    z.writestr('inner.zip', one)
save('nested.zip', b.getvalue())
save('nested_cut.zip', b.getvalue()[:-30])
if shutil.which('zip'):
    d = tempfile.mkdtemp()
    try:
        open(os.path.join(d, 'x.txt'), 'wb').write(b'secret data ' * 20)
        subprocess.run(['zip', '-q', '-P', 'pw', 'enc.zip', 'x.txt'], cwd=d, check=True)
        save('enc.zip', open(os.path.join(d, 'enc.zip'), 'rb').read())
    finally:
        shutil.rmtree(d)
with open(os.path.join(os.path.dirname(out.rstrip('/')), 'zip.dict'), 'w') as f:
    f.write('"PK\\x03\\x04"\n"PK\\x01\\x02"\n"PK\\x05\\x06"\n"PK\\x07\\x08"\n"UT"\n"\\xff\\xff\\xff\\xff"\n')
