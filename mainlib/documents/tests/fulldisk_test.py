#!/usr/bin/env python3
"""Whole-file saves onto a disk that is really full: a 256 KB tmpfs mounted
under the build folder (the test runs as root; without the mount it fails),
holding an existing target of a few KB and a filler that takes every free
byte. Each export that writes a whole file is asked to replace that target
with more than the disk holds, through host-like drivers under Wine: the
result is the export's failure (168 keeps its text, its save does not count),
the old target is byte for byte what it was, and nothing else is left on the
disk. The same saves onto the ordinary disk succeed, the control that shows
the sources are sound."""
import base64, os, pathlib, shutil, struct, subprocess, sys, tempfile, zipfile, zlib

from scriptdriver import Tally, run_driver, win

build = os.environ['KB_BUILD_DIR']
wine_run = os.environ['KB_WINE_RUN']
bin_dir = os.path.join(build, 'bin')
root = tempfile.mkdtemp(prefix='kbfulldisk', dir=build)
src = os.path.join(root, 'src')
good = os.path.join(root, 'good')
disk = os.path.join(root, 'disk')
for d in (src, good, disk):
    os.makedirs(d)
tally = Tally()
check = tally.check


def read(p):
    return pathlib.Path(p).read_bytes()


def write(p, b):
    pathlib.Path(p).write_bytes(b)


def noisy_bmp(w, h):
    """A 24-bit BMP of random pixels: no encoder makes it much smaller."""
    stride = (w * 3 + 3) & ~3
    pixels = os.urandom(stride * h)
    head = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54) + head + pixels


def fill(folder):
    """Takes every byte the file system has left."""
    with open(os.path.join(folder, 'filler'), 'wb', buffering=0) as f:
        for size in (65536, 4096, 512, 1):
            try:
                while True:
                    f.write(b'\xa5' * size)
            except OSError:
                pass
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


mounted = False
try:
    r = subprocess.run(['mount', '-t', 'tmpfs', '-o', 'size=256k,mode=0777', 'tmpfs', disk],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise SystemExit('cannot mount the small tmpfs (the test needs root): ' + r.stderr.strip())
    mounted = True

    # Sources, all larger than the small disk.
    bmp = noisy_bmp(1500, 1400)                      # about 6 MB
    write(os.path.join(src, 'big.bmp'), bmp)
    blob = os.urandom(1 << 20)
    write(os.path.join(src, 'blob.bin'), blob)
    write(os.path.join(src, 'blob.b64'), base64.b64encode(blob))
    write(os.path.join(src, 'blob.zlib'), zlib.compress(blob))
    hangul = ''.join(chr(0xAC00 + b % 11172) for b in os.urandom(120000))   # Hangul: 360 KB in UTF-8
    write(os.path.join(src, 'text.u16'), hangul.encode('utf-16-le'))
    with zipfile.ZipFile(os.path.join(src, 'blob.zip'), 'w') as z:
        z.writestr('old.txt', blob)

    # (name, operation on a target, the result that means success)
    def cases(folder):
        t = lambda name: win(os.path.join(folder, name))
        return [
            ('167', ['file', win(os.path.join(src, 'big.bmp')), t('old.bmp')], '1'),
            ('168', ['buffer', win(os.path.join(src, 'big.bmp')), 'bmp', '90', '1', t('old168.bmp'),
                     win(os.path.join(root, 'text168_%s.b64' % os.path.basename(folder)))], None),
            # The drawing the driver makes with GDI comes first: a bitmap of
            # its size does not fit in no space at all.
            ('makeemf', ['makeemf', win(os.path.join(src, 'drawing.emf'))], None),
            ('171', ['emffile', win(os.path.join(src, 'drawing.emf')), t('old171.bmp')], '1'),
        ], [
            ('base64decode', ['base64decode', win(os.path.join(src, 'blob.b64')), t('old.bin')], '1'),
            ('base64encode', ['base64encode', win(os.path.join(src, 'blob.bin')), t('old.b64'),
                              win(os.path.join(root, 'enc_%s.txt' % os.path.basename(folder)))], '1'),
            ('uncompressfileex', ['uncompressfileex', win(os.path.join(src, 'blob.zlib')), t('old.raw')], '1'),
            ('compressfileex', ['compressfileex', win(os.path.join(src, 'blob.bin')), t('old.z')], '1'),
            ('compressfile framed', ['compressfile', win(os.path.join(src, 'blob.bin')), t('old.fz'), '1'], '1'),
            ('compressfile zip', ['compressfile', win(os.path.join(src, 'blob.bin')), t('old.zip'), '0'], '1'),
            ('uncompressfile framed', ['uncompressfile', win(os.path.join(src, 'blob.fz')), t('old.unf'), '1'], '1'),
            ('uncompressfile zip', ['uncompressfile', win(os.path.join(src, 'blob.zip')), t(''), '0'], '1'),
            ('filewrite', ['filewrite', t('old.txt8'), win(os.path.join(src, 'text.u16')), '0', 'UTF8'], '1'),
        ]
    targets = {'167': 'old.bmp', '168': 'old168.bmp', '171': 'old171.bmp', 'base64decode': 'old.bin', 'base64encode': 'old.b64',
               'uncompressfileex': 'old.raw', 'compressfileex': 'old.z', 'compressfile framed': 'old.fz',
               'compressfile zip': 'old.zip', 'uncompressfile framed': 'old.unf', 'uncompressfile zip': 'old.txt',
               'filewrite': 'old.txt8'}

    # A framed file made by the library itself, for its uncompression.
    made = run_driver(wine_run, os.path.join(bin_dir, 'kbdocs_tool.exe'), build, root,
                      [['compressfile', win(os.path.join(src, 'blob.bin')), win(os.path.join(src, 'blob.fz')), '1']], 'framed')
    check(made == ['1'], 'the framed source is made: %s' % made)

    # Old targets of 6.8 KB on both disks; then the small one is filled.
    old = {name: os.urandom(6800) for name in targets}
    for folder in (good, disk):
        for name, file in targets.items():
            write(os.path.join(folder, file), old[name])
    left = fill(disk)
    check(left == 0, 'the small disk is full (%d bytes left)' % left)
    before = sorted(os.listdir(disk))

    results = {}
    for folder in (disk, good):
        images, docs = cases(folder)
        res = run_driver(wine_run, os.path.join(bin_dir, 'kbimages_tool.exe'), build, root,
                         [op for _, op, _ in images], 'images_' + os.path.basename(folder))
        for (name, _, _), r in zip(images, res):
            results[(folder, name)] = r
        # The compression exports report a file error in a message box: the
        # driver answers it and counts it.
        res = run_driver(wine_run, os.path.join(bin_dir, 'kbdocs_tool.exe'), build, root,
                         [['dismissboxes']] + [op for _, op, _ in docs] + [['boxes']], 'docs_' + os.path.basename(folder))
        check(res[0] == '1', 'the box watcher runs')
        for (name, _, _), r in zip(docs, res[1:-1]):
            results[(folder, name)] = r
        results[(folder, 'boxes')] = res[-1]

    for name, file in targets.items():
        r = results[(disk, name)]
        if name == '168':
            # The save's outcome does not change the result: the text comes
            # back whole, the file stays as it was.
            text = read(os.path.join(root, 'text168_disk.b64'))
            check(int(r) > 0 and int(r) == len(text) and len(base64.b64decode(text)) == len(bmp),
                  '168 onto the full disk still answers its whole text (%s)' % r)
        else:
            check(r == '0', '%s onto the full disk fails: %s' % (name, r))
        check(read(os.path.join(disk, file)) == old[name], '%s leaves the old target as it was' % name)
        g = results[(good, name)]
        check((int(g) > 0) if name == '168' else g == '1', '%s onto the ordinary disk succeeds: %s' % (name, g))
        if g not in ('0', ''):
            check(read(os.path.join(good, file)) != old[name], '%s replaces the target on the ordinary disk' % name)
    check(sorted(os.listdir(disk)) == before, 'nothing is left on the full disk: %s' % sorted(set(os.listdir(disk)) - set(before)))
    check(sorted(os.listdir(good)) == sorted(targets.values()),
          'no temporary file on the ordinary disk: %s' % sorted(set(os.listdir(good)) - set(targets.values())))
    check(read(os.path.join(good, 'old.bmp')) == bmp, '167 wrote the whole BMP on the ordinary disk')
    check(read(os.path.join(good, 'old171.bmp'))[:2] == b'BM', '171 wrote a BMP on the ordinary disk')
    check(read(os.path.join(good, 'old.bin')) == blob and read(os.path.join(good, 'old.txt')) == blob and
          read(os.path.join(good, 'old.raw')) == blob and read(os.path.join(good, 'old.unf')) == blob,
          'the decoded and uncompressed files are whole on the ordinary disk')
    check(zipfile.ZipFile(os.path.join(good, 'old.zip')).read('blob.bin') == blob, 'the archive holds the source')
    check(read(os.path.join(good, 'old.txt8')) == b'\xef\xbb\xbf' + hangul.encode('utf-8'), 'the text file is whole with its mark')
    # The two exports that report a failed compressed save each showed it.
    check(results[(disk, 'boxes')] == '2' and results[(good, 'boxes')] == '0',
          'file error boxes: %s on the full disk, %s on the ordinary one' % (results[(disk, 'boxes')], results[(good, 'boxes')]))
finally:
    if mounted:
        subprocess.run(['umount', disk], capture_output=True, timeout=60)
    if not tally.failures:
        shutil.rmtree(root, ignore_errors=True)

print('%d checks, %d failures' % (tally.checks, len(tally.failures)))
sys.exit(1 if tally.failures else 0)
