#!/usr/bin/env python3
"""Seed archives for the reader's fuzz target (SEED_DIR DICT_FILE): stored,
deflated, commented, prefixed, folder entries, data descriptors, cut and
broken directories, many entries, and one encrypted by Info-ZIP; plus a
dictionary of the format's signatures."""
import io, os, shutil, subprocess, sys, tempfile, zipfile

out, dictionary = sys.argv[1], sys.argv[2]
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
# Info-ZIP is installed by set-up; without it the run fails here.
d = tempfile.mkdtemp()
try:
    open(os.path.join(d, 'x.txt'), 'wb').write(b'secret data ' * 20)
    subprocess.run(['zip', '-q', '-P', 'pw', 'enc.zip', 'x.txt'], cwd=d, check=True)
    save('enc.zip', open(os.path.join(d, 'enc.zip'), 'rb').read())
finally:
    shutil.rmtree(d)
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
with open(dictionary, 'w') as f:
    f.write('"PK\\x03\\x04"\n"PK\\x01\\x02"\n"PK\\x05\\x06"\n"PK\\x07\\x08"\n"UT"\n"\\xff\\xff\\xff\\xff"\n')
