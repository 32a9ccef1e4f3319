#!/usr/bin/env python3
"""The image exports against real peers: BMP fixtures in every depth and
compression made by PIL and ImageMagick, each converted to JPEG, PNG, GIF
and BMP by both BMP exports and decoded by PIL (pixels compared; JPEG
within a tolerance, its quality read back by ImageMagick's identify; GIF
structure read by giflib's giftext); every cut of a BMP refused with
nothing written; EMF drawings made with GDI by the driver, converted by
both EMF exports and checked at known points. The library runs under Wine
through a host-like driver that loads it by name and resolves every export
by ordinal and name."""
import os, sys

try:
    from PIL import Image
except ImportError:
    # Debian's PIL belongs to the system's Python.
    if os.path.exists('/usr/bin/python3') and os.path.realpath(sys.executable) != os.path.realpath('/usr/bin/python3'):
        os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
    raise

import base64, io, math, re, shutil, struct, subprocess, tempfile, zlib

from scriptdriver import Tally, run_driver, win

build = os.environ['KB_BUILD_DIR']
wine_run = os.environ['KB_WINE_RUN']
tool = os.path.join(build, 'bin', 'kbimages_tool.exe')
root = tempfile.mkdtemp(prefix='kbimages', dir=build)
fix = os.path.join(root, 'fix')
out = os.path.join(root, 'out')
os.makedirs(fix)
os.makedirs(out)
CONVERT = '/usr/bin/convert'
IDENTIFY = '/usr/bin/identify'
GIFTEXT = shutil.which('giftext')
if not GIFTEXT:
    raise SystemExit('giftext is missing (Debian package giflib-tools)')
tally = Tally()
check = tally.check


def run_script(lines, name):
    return run_driver(wine_run, tool, build, root, lines, name, timeout=500)


def magick(*args):
    subprocess.run([CONVERT] + list(args), check=True, capture_output=True, timeout=60)


def read(p):
    with open(p, 'rb') as f:
        return f.read()


def write(p, b):
    with open(p, 'wb') as f:
        f.write(b)


# ---- fixtures ----------------------------------------------------------
W, H = 61, 37   # odd width: every row is padded
base = Image.new('RGB', (W, H))
base.putdata([(x * 4, y * 6, (x + y) * 2) for y in range(H) for x in range(W)])
alpha = Image.new('L', (W, H))
alpha.putdata([(x * 4 + y) % 256 for y in range(H) for x in range(W)])
rgba = base.copy()
rgba.putalpha(alpha)
few = base.quantize(40).convert('RGB')

fixtures = {}   # name: (path, peer that made it)


def pil_fixture(name, image):
    p = os.path.join(fix, name + '.bmp')
    image.save(p, 'BMP')
    fixtures[name] = p


def im_fixture(name, *args, source=None):
    src = source or os.path.join(fix, 'pil_rgb24.bmp')
    p = os.path.join(fix, name + '.bmp')
    dst = list(args[:-1]) + [args[-1] + p] if args and args[-1].endswith(':') else list(args) + [p]
    magick(src, *dst)
    fixtures[name] = p


pil_fixture('pil_rgb24', base)
pil_fixture('pil_rgb24_few', few)
pil_fixture('pil_bgrx32', rgba)             # 32-bit BI_RGB: the fourth byte is padding
pil_fixture('pil_gray8', base.convert('L'))  # the identity ramp palette
pil_fixture('pil_mono1', base.convert('1'))
pil_fixture('pil_pal8', base.quantize(200))
im_fixture('im_pal4', '-colors', '12', 'bmp3:')
im_fixture('im_pal4_v5', '-colors', '12', '-type', 'Palette')
im_fixture('im_mono1', '-monochrome', 'bmp3:')
im_fixture('im_rle8', '-colors', '200', '-compress', 'RLE', 'bmp3:')
im_fixture('im_rgb565', '-define', 'bmp:subtype=RGB565')
im_fixture('im_rgb555_v5', '-define', 'bmp:subtype=RGB555')
im_fixture('im_argb32', '-alpha', 'set', '-channel', 'A', '-fx', '(i+j)/(w+h)', '+channel')
im_fixture('im_core24', 'bmp2:')


def rows_top_down(name, to):
    """PIL's 24-bit file with its rows turned top-down (negative height)."""
    b = bytearray(read(fixtures[name]))
    off, w, h = struct.unpack_from('<IiI', b, 10)[0], struct.unpack_from('<i', b, 18)[0], struct.unpack_from('<i', b, 22)[0]
    stride = (w * 24 + 31) // 32 * 4
    rows = [bytes(b[off + i * stride: off + (i + 1) * stride]) for i in range(h)]
    b[off:off + stride * h] = b''.join(reversed(rows))
    struct.pack_into('<i', b, 22, -h)
    p = os.path.join(fix, to + '.bmp')
    write(p, bytes(b))
    fixtures[to] = p


def rle4(name, to):
    """The 4-bit file re-coded as RLE4 (neither peer writes RLE4): runs of
    equal pixels and absolute groups, an end-of-line per row and the end
    code. PIL's decoding of it is checked against the source below."""
    b = read(fixtures[name])
    off = struct.unpack_from('<I', b, 10)[0]
    w, h = struct.unpack_from('<ii', b, 18)
    stride = (w * 4 + 31) // 32 * 4
    data = bytearray()
    for row in range(h):   # bottom-up, as stored
        r = b[off + row * stride: off + (row + 1) * stride]
        px = [(r[x // 2] >> (4 if x % 2 == 0 else 0)) & 15 for x in range(w)]
        x = 0
        while x < w:
            n = 1
            while x + n < w and px[x + n] == px[x] and n < 255:
                n += 1
            # Absolute groups of an even count only: PIL misreads odd ones.
            if n >= 3 or w - x < 4:
                data += bytes([n, px[x] << 4 | px[x]])
                x += n
            else:
                n = min(8, w - x) & ~1
                grp = px[x:x + n]
                packed = bytes((grp[i] << 4) | (grp[i + 1] if i + 1 < n else 0) for i in range(0, n, 2))
                data += bytes([0, n]) + packed + (b'\0' if len(packed) % 2 else b'')
                x += n
        data += b'\0\0'
    data += b'\0\1'
    head = bytearray(b[:off])
    struct.pack_into('<I', head, 30, 2)
    struct.pack_into('<I', head, 34, len(data))
    struct.pack_into('<I', head, 2, off + len(data))
    p = os.path.join(fix, to + '.bmp')
    write(p, bytes(head) + bytes(data))
    fixtures[to] = p


rows_top_down('pil_rgb24', 'topdown24')
rle4('im_pal4', 'rle4')
check(Image.open(fixtures['topdown24']).convert('RGB').tobytes() == base.tobytes(), 'top-down fixture as PIL reads it')
check(Image.open(fixtures['rle4']).convert('RGB').tobytes() == Image.open(fixtures['im_pal4']).convert('RGB').tobytes(),
      'RLE4 fixture as PIL reads it')


def header(p):
    b = read(p)
    hs = struct.unpack_from('<I', b, 14)[0]
    bpp = struct.unpack_from('<H', b, 24 if hs == 12 else 28)[0]
    return hs, bpp


# Expected form after conversion: 'gray' stays 8-bit, 'rgb' is raised to 24
# bits, 'keep32' keeps 32 bits (with alpha only for the V5 alpha mask).
kind = {}
for name, p in fixtures.items():
    hs, bpp = header(p)
    if name == 'pil_gray8':
        kind[name] = 'gray'
    elif bpp == 32:
        kind[name] = 'keep32'
    else:
        kind[name] = 'rgb'
check(header(fixtures['im_core24'])[0] == 12 and header(fixtures['im_rgb565'])[1] == 16 and
      header(fixtures['im_pal4'])[1] == 4 and header(fixtures['im_rle8']) == (40, 8) and
      header(fixtures['im_argb32']) == (124, 32), 'the peers made the depths and headers asked for')


def expected(name):
    im = Image.open(fixtures[name])
    if name == 'im_argb32':
        return im.convert('RGBA')
    if kind[name] == 'gray':
        return im.convert('L')
    return im.convert('RGB')


def colours(im):
    return len(set(im.getdata()))


def diff(a, b):
    """(max, mean) absolute difference of two pictures of one mode."""
    da, db = a.tobytes(), b.tobytes()
    if len(da) != len(db):
        return 999, 999
    d = [abs(x - y) for x, y in zip(da, db)]
    return max(d), sum(d) / len(d)


def psnr(a, b):
    da, db = a.tobytes(), b.tobytes()
    mse = sum((x - y) ** 2 for x, y in zip(da, db)) / len(da)
    return 99 if mse == 0 else 10 * math.log10(255 * 255 / mse)


PIL_FORMAT = {'jpg': 'JPEG', 'png': 'PNG', 'gif': 'GIF', 'bmp': 'BMP'}
FORMATS = ['jpg', 'png', 'gif', 'bmp']


def giftext_table_size(p):
    """The global colour table size that giftext reports after decoding
    every pixel (-p), None when it fails."""
    r = subprocess.run([GIFTEXT, '-p', p], capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or 'GIF file terminated normally' not in r.stdout:
        return None
    m = re.search(r'BitsPerPixel = (\d+)', r.stdout)
    return 1 << int(m.group(1)) if m else None


def decoded(p, what):
    """The file as PIL decodes it; None (and a failure) when it cannot."""
    try:
        im = Image.open(p)
        im.load()
        return im
    except Exception as e:
        check(False, '%s: PIL cannot read it (%s)' % (what, e))
        return None


def check_output(name, fmt, p, what, tolerance_for_16=2):
    im = decoded(p, what)
    if im is None:
        return
    check(im.format == PIL_FORMAT[fmt], '%s: format %s' % (what, im.format))
    check(im.size == (W, H), '%s: size %s' % (what, im.size))
    exp = expected(name)
    k = kind[name]
    tol = tolerance_for_16 if header(fixtures[name])[1] == 16 else 0
    if fmt == 'png':
        want = {'gray': 'L', 'rgb': 'RGB', 'keep32': 'RGBA' if name == 'im_argb32' else 'RGB'}[k]
        check(im.mode == want, '%s: mode %s, not %s' % (what, im.mode, want))
        m, _ = diff(im.convert(exp.mode), exp)
        check(m <= tol, '%s: pixels differ by up to %d' % (what, m))
    elif fmt == 'bmp':
        bpp = header(p)[1]
        want = {'gray': 8, 'rgb': 24, 'keep32': 32}[k]
        check(bpp == want, '%s: %d bits per pixel, not %d' % (what, bpp, want))
        m, _ = diff(im.convert(exp.mode), exp)
        check(m <= tol, '%s: pixels differ by up to %d' % (what, m))
    elif fmt == 'gif':
        size = giftext_table_size(p)
        check(size is not None and size & (size - 1) == 0 and 2 <= size <= 256,
              '%s: giftext reads a colour table of %s entries' % (what, size))
        got = im.convert('RGB')
        ref = exp.convert('RGB')
        if colours(ref) <= 256:
            m, _ = diff(got, ref)
            check(m <= tol, '%s: pixels of a picture of %d colours differ by up to %d' % (what, colours(ref), m))
        else:
            m, mean = diff(got, ref)
            check(mean < 6, '%s: quantised pixels differ by %.2f on average' % (what, mean))
            check(colours(got) > 128, '%s: the quantised palette uses %d colours' % (what, colours(got)))
    elif fmt == 'jpg':
        check(im.mode == ('L' if k == 'gray' else 'RGB'), '%s: JPEG mode %s' % (what, im.mode))
        v = psnr(im.convert(exp.mode if exp.mode != 'RGBA' else 'RGB'), exp.convert('L' if k == 'gray' else 'RGB'))
        # Chroma subsampling blurs the hard edges of a picture of few colours.
        floor = 30 if colours(exp) > 16 else 22
        check(v > floor, '%s: JPEG PSNR %.1f dB' % (what, v))


def jpeg_quality(p):
    r = subprocess.run([IDENTIFY, '-format', '%Q', p], capture_output=True, text=True, timeout=60)
    return r.stdout.strip()



def bmp_file(bpp, w, h, rows, palette=(), colours=None, compression=0, top_down=False, data=None):
    """A BMP with a 40-byte header written from the published layout: rows
    top-down as given (each a bytes of packed pixels, padded here), or the
    raw pixel data for RLE."""
    pal = b''.join(bytes([b_, g_, r_, 0]) for r_, g_, b_ in palette)
    if data is None:
        stride = (w * bpp + 31) // 32 * 4
        data = b''.join(r.ljust(stride, b'\0') for r in (rows if top_down else reversed(rows)))
    used = len(palette) if colours is None else colours
    head = struct.pack('<IiiHHIIiiII', 40, w, -h if top_down else h, 1, bpp, compression, len(data), 2835, 2835, used, 0)
    off = 14 + 40 + len(pal)
    return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + head + pal + data


def decoder_and_writer_cases():
    """Single faults of the BMP reader, the colour widening, the GIF
    palette and coder and the BMP writer, each through the exports."""
    cases = os.path.join(root, 'cases')
    os.makedirs(cases)
    gray = [(i, i, i) for i in range(16)]
    refused = {
        # biClrUsed of 17 for 4 bits: more entries than indices can name.
        'pal4_17': bmp_file(4, 4, 2, [b'\x01\x23', b'\x45\x67'], palette=gray + [(1, 2, 3)]),
        # RLE rows are bottom-up by definition: a negative height is no RLE8.
        'rle8_topdown': bmp_file(8, 4, 2, None, palette=[(9, 9, 9), (200, 0, 0)], compression=1, top_down=True,
                                 data=b'\x04\x01\x00\x00\x04\x00\x00\x01'),
        # A pixel index equal to the palette size, plain and in an RLE run.
        'index_eq_palette': bmp_file(8, 3, 1, [b'\x00\x01\x05'], palette=[(10 * i, 0, 0) for i in range(5)]),
        'rle8_index_eq_palette': bmp_file(8, 3, 1, None, palette=[(10 * i, 0, 0) for i in range(5)], compression=1,
                                          data=b'\x03\x05\x00\x01'),
    }
    for name, b in refused.items():
        write(os.path.join(cases, name + '.bmp'), b)
    # 16-bit BI_RGB (5-5-5): every 5-bit value of each channel on its own row.
    rows555 = []
    for shift in (10, 5, 0):
        rows555.append(b''.join(struct.pack('<H', v << shift) for v in range(32)))
    write(os.path.join(cases, 'rgb555.bmp'), bmp_file(16, 32, 3, rows555))
    widened = [round(v * 255 / 31) for v in range(32)]
    want555 = [(v, 0, 0) for v in widened] + [(0, v, 0) for v in widened] + [(0, 0, v) for v in widened]
    check(widened[3] == 25, 'a 5-bit 3 widens to 25')
    # Exactly 256 colours in a 24-bit picture: kept exactly in GIF. They
    # differ only in their low bits, which a reduced palette cannot keep.
    c256 = [(i & 7, (i >> 3) & 7, 100 + (i >> 6)) for i in range(256)]
    rows256 = [b''.join(bytes([b_, g_, r_]) for r_, g_, b_ in c256[y * 16:(y + 1) * 16]) for y in range(16)]
    write(os.path.join(cases, 'c256.bmp'), bmp_file(24, 16, 16, rows256))
    # Four colours in order of first appearance give the indices
    # 0,0,1,0,2,0,3,1,1,2,1 at the minimum code size 2.
    four = [(200, 0, 0), (0, 200, 0), (0, 0, 200), (90, 90, 90)]
    seq = [0, 0, 1, 0, 2, 0, 3, 1, 1, 2, 1]
    write(os.path.join(cases, 'lzw.bmp'), bmp_file(24, 11, 1, [b''.join(bytes(four[i][::-1]) for i in seq)]))
    # A gray ramp of 100 entries stays 8-bit: the written colour count
    # tells the reader where the palette ends.
    ramp = [(i, i, i) for i in range(100)]
    write(os.path.join(cases, 'ramp100.bmp'),
          bmp_file(8, 10, 10, [bytes(range(y * 10, y * 10 + 10)) for y in range(10)], palette=ramp))

    o = lambda n: os.path.join(cases, n)
    ops, want = [], []
    for name in refused:
        ops.append(['file', win(o(name + '.bmp')), win(o(name + '_out.png'))])
        want.append(('refused_file', name))
        ops.append(['buffer', win(o(name + '.bmp')), 'bmp', '75', '1', win(o(name + '_saved.bmp')), win(o(name + '.b64'))])
        want.append(('refused_buffer', name))
    for fmt in ('bmp', 'png'):
        ops.append(['file', win(o('rgb555.bmp')), win(o('rgb555_out.' + fmt))])
        want.append(('rgb555', fmt))
    ops.append(['file', win(o('c256.bmp')), win(o('c256.gif'))])
    want.append(('c256', None))
    ops.append(['file', win(o('lzw.bmp')), win(o('lzw.gif'))])
    want.append(('lzw', None))
    ops.append(['file', win(o('ramp100.bmp')), win(o('ramp100_out.bmp'))])
    want.append(('ramp100', None))
    # saveToo off: the path given is not written.
    ops.append(['buffer', win(o('lzw.bmp')), 'png', '75', '0', win(o('not_saved.png')), win(o('not_saved.b64'))])
    want.append(('nosave', None))
    res = dict(zip(want, run_script(ops, 'cases')))

    for name in refused:
        check(res[('refused_file', name)] == '0' and not os.path.exists(o(name + '_out.png')),
              '%s: refused by 167, nothing written' % name)
        check(res[('refused_buffer', name)] == '0' and not os.path.exists(o(name + '_saved.bmp')),
              '%s: refused by 168, nothing saved' % name)
    for fmt in ('bmp', 'png'):
        im = decoded(o('rgb555_out.' + fmt), 'RGB555 -> ' + fmt) if res[('rgb555', fmt)] == '1' else None
        check(im is not None and list(im.convert('RGB').getdata()) == want555,
              'RGB555 -> %s widens every 5-bit value by rounding, exactly' % fmt)
    im = decoded(o('c256.gif'), '256 colours -> gif') if res[('c256', None)] == '1' else None
    check(im is not None and list(im.convert('RGB').getdata()) == c256, '256 colours -> GIF pixel for pixel')
    g = read(o('lzw.gif')) if res[('lzw', None)] == '1' else b''
    # After the 4-entry colour table: the image descriptor, then the code
    # size and one sub-block of the codes.
    at = 13 + 4 * 3
    check(g[at:at + 10] == b'\x2c' + bytes(4) + struct.pack('<HH', 11, 1) + b'\0' and
          g[at + 10:] == bytes.fromhex('02 07 04 02 02 13 21 51 00 00 3b'),
          'the LZW codes of 0,0,1,0,2,0,3,1,1,2,1 at code size 2: %s' % g[at + 10:].hex(' '))
    check(g[:13 + 12] == b'GIF89a' + struct.pack('<HH', 11, 1) + bytes([0xf1, 0, 0]) + b''.join(bytes(c) for c in four),
          'the GIF of four colours has their table in order of first appearance')
    b = read(o('ramp100_out.bmp')) if res[('ramp100', None)] == '1' else b''
    ok = len(b) > 54 and struct.unpack_from('<H', b, 28)[0] == 8 and struct.unpack_from('<II', b, 46) == (100, 0) and \
        struct.unpack_from('<I', b, 10)[0] == 54 + 400
    check(ok, 'the written 8-bit BMP names its 100 colours at offset 46 and no important count')
    if ok:
        im = decoded(o('ramp100_out.bmp'), 'ramp of 100')
        check(im is not None and list(im.convert('L').getdata()) == list(range(100)), 'PIL reads the 100-entry ramp back')
    check(int(res[('nosave', None)]) > 0 and not os.path.exists(o('not_saved.png')), 'saveToo off leaves the path absent')


def replacing_cases():
    """A converted file replaces its target only as a whole: a read-only
    target and a folder are never replaced, a hidden target stays hidden,
    extended and long paths are written, and no temporary name is left."""
    folder = os.path.join(root, 'replace')
    os.makedirs(folder)
    src = fixtures['pil_rgb24']
    p = lambda n: os.path.join(folder, n)
    write(p('ro.png'), b'read-only')
    os.chmod(p('ro.png'), 0o444)
    os.makedirs(p('dir.png'))
    write(p('hidden.png'), b'hidden')
    # A folder as long as the ordinary limit allows beside a short name: the
    # temporary name beside it is longer than the target.
    deep = p('d' * max(1, 240 - len(win(folder)) - 1))
    os.makedirs(deep)
    long_target = os.path.join(deep, 'a.png')
    # Past the ordinary limit, in the extended form.
    deeper = os.path.join(deep, 'e' * 100)
    os.makedirs(deeper)
    long_ext = os.path.join(deeper, 'b.png')
    ops = [['file', win(os.path.join(fix, 'rle_big.bmp')), win(p('big.bmp'))],
           ['file', win(src), win(p('ro.png'))],
           ['file', win(src), win(p('dir.png'))],
           ['attributes', win(p('hidden.png')), '2'],
           ['file', win(src), win(p('hidden.png'))],
           ['attributes', win(p('hidden.png'))],
           ['file', win(src), '\\\\?\\' + win(p('extended.png'))],
           ['file', win(src), win(long_target)],
           ['buffer', win(src), 'png', '75', '1', win(p('ro.png')), win(p('..')) + '\\ro.b64'],
           ['concurrent', win(fixtures['pil_pal8']), win(os.path.join(fix, 'rle_big.bmp')), win(p('both.bmp')), '4'],
           ['file', win(src), '\\\\?\\' + win(long_ext)]]
    r = run_script(ops, 'replace')
    big = read(p('big.bmp')) if r.pop(0) == '1' else None
    os.remove(p('big.bmp'))
    check(r[0] == '0' and read(p('ro.png')) == b'read-only', 'a read-only target is not replaced: %s' % r[0])
    check(r[1] == '0' and os.path.isdir(p('dir.png')) and os.listdir(p('dir.png')) == [], 'a folder target is not replaced')
    hidden = int(r[2], 16) & 2
    check(r[3] == '1' and int(r[4], 16) & 2 == hidden and hidden and read(p('hidden.png'))[:4] == b'\x89PNG',
          'a hidden target is replaced and stays hidden: %s %s' % (r[2], r[4]))
    check(r[5] == '1' and read(p('extended.png'))[:4] == b'\x89PNG', 'an extended-form target is written')
    check(r[6] == '1' and len(win(long_target)) < 260 and read(long_target)[:4] == b'\x89PNG',
          'a target of %d characters is written' % len(win(long_target)))
    check(int(r[7]) > 0 and read(p('ro.png')) == b'read-only', '168 answers its text and leaves a read-only target')
    # Four callers replacing one target at once with two pictures: the
    # file left is one of them, whole.
    made = read(p('both.bmp')) if int(r[8]) > 0 else b''
    check(big and made in (read(os.path.join(out, 'pil_pal8.bmp')), big),
          'four callers at once leave one whole conversion (%s of 32 answered true)' % r[8])
    check(r[9] == '1' and len(win(long_ext)) > 300 and read(long_ext)[:4] == b'\x89PNG',
          'an extended-form target of %d characters is written' % (len(win(long_ext)) + 4))
    os.chmod(p('ro.png'), 0o644)
    left = [n for d, _, fs in os.walk(folder) for n in fs if n.startswith('~kb')]
    check(left == [], 'no temporary file is left: %s' % left)


try:
    names = sorted(fixtures)
    ops, want = [], []
    for name in names:
        for fmt in FORMATS:
            ops.append(['file', win(fixtures[name]), win(os.path.join(out, '%s.%s' % (name, fmt)))])
            want.append(('file', name, fmt))
            ops.append(['buffer', win(fixtures[name]), fmt, '90', '1', win(os.path.join(out, '%s_saved.%s' % (name, fmt))),
                        win(os.path.join(out, '%s_%s.b64' % (name, fmt)))])
            want.append(('buffer', name, fmt))
    # JPEG quality and the quality byte's reach.
    q_src = fixtures['pil_rgb24']
    for q in (0, 1, 50, 100, 255):
        ops.append(['buffer', win(q_src), 'jpg', str(q), '0', '-', win(os.path.join(out, 'q%d.b64' % q))])
        want.append(('quality', q, 'jpg'))
    for q in (50, 100):
        ops.append(['buffer', win(q_src), 'png', str(q), '0', '-', win(os.path.join(out, 'pq%d.b64' % q))])
        want.append(('quality', q, 'png'))
    # Format choice by extension and by word.
    ext_cases = {'a.JPEG': 'JPEG', 'b.jpe': 'BMP', 'c': 'BMP', 'd.tif': 'BMP', 'e.Png': 'PNG', 'f.GIF': 'GIF',
                 'g.jpg': 'JPEG', 'h.x.bmp': 'BMP'}
    for t in ext_cases:
        ops.append(['file', win(q_src), win(os.path.join(out, 'ext_' + t))])
        want.append(('ext', t, None))
    word_cases = {'PNG': 'PNG', 'bmp': 'BMP', '': 'BMP', 'tiff': 'BMP', '-': 'BMP', 'JpEg': 'JPEG', 'gif': 'GIF',
                  'jpg': 'JPEG'}
    for wd in word_cases:
        ops.append(['buffer', win(q_src), wd, '75', '0', '-', win(os.path.join(out, 'word_%s.b64' % (wd or 'empty')))])
        want.append(('word', wd, None))
    # Only BMP data decode; a failure leaves an existing target as it was.
    png_bytes, jpg_bytes = io.BytesIO(), io.BytesIO()
    base.save(png_bytes, 'PNG')
    base.save(jpg_bytes, 'JPEG')
    write(os.path.join(fix, 'not.png'), png_bytes.getvalue())
    write(os.path.join(fix, 'not.jpg'), jpg_bytes.getvalue())
    for n in ('not.png', 'not.jpg'):
        ops.append(['buffer', win(os.path.join(fix, n)), 'png', '75', '1', win(os.path.join(out, 'never_' + n)),
                    win(os.path.join(out, 'never_%s.b64' % n))])
        want.append(('refused', n, None))
    keep = os.path.join(out, 'keep.png')
    write(keep, b'keep me')
    ops.append(['file', win(os.path.join(fix, 'not.png')), win(keep)])
    want.append(('keep', None, None))
    # RLE pictures: more pixels than the limit are refused before any
    # allocation; below it, a file of only the end code decodes.
    def rle_only_end(w, h):
        pal = b''.join(bytes([i, 255 - i, 7, 0]) for i in range(256))
        hdr = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 1, 2, 2835, 2835, 256, 0)
        off = 14 + 40 + len(pal)
        return b'BM' + struct.pack('<IHHI', off + 2, 0, 0, off) + hdr + pal + b'\0\1'
    write(os.path.join(fix, 'rle_huge.bmp'), rle_only_end(30000, 30000))
    write(os.path.join(fix, 'rle_big.bmp'), rle_only_end(1500, 1000))
    ops.append(['buffer', win(os.path.join(fix, 'rle_huge.bmp')), 'png', '75', '0', '-', win(os.path.join(out, 'rle_huge.b64'))])
    want.append(('rle_huge', None, None))
    ops.append(['buffer', win(os.path.join(fix, 'rle_big.bmp')), 'png', '75', '0', '-', win(os.path.join(out, 'rle_big.b64'))])
    want.append(('rle_big', None, None))
    # Pictures large enough for the PNG encoder to compress their pixel
    # data in several pieces: true colour, gray, palette and alpha.
    LW, LH = 1100, 1400
    large_rgb = Image.merge('RGB', (Image.effect_mandelbrot((LW, LH), (-2.2, -1.2, 1.0, 1.2), 120),
                                    Image.linear_gradient('L').resize((LW, LH)), Image.effect_noise((LW, LH), 30)))
    large = {'large_rgb24': large_rgb, 'large_gray8': large_rgb.convert('L'),
             'large_pal8': large_rgb.quantize(200)}
    for name, image in large.items():
        image.save(os.path.join(fix, name + '.bmp'), 'BMP')
    magick(os.path.join(fix, 'large_rgb24.bmp'), '-alpha', 'set', '-channel', 'A', '-fx', '(i+j)/(w+h)', '+channel',
           os.path.join(fix, 'large_argb32.bmp'))
    large['large_argb32'] = None
    for name in large:
        ops.append(['buffer', win(os.path.join(fix, name + '.bmp')), 'png', '0', '0', '-', win(os.path.join(out, name + '.b64'))])
        want.append(('large', name, None))
    # Every cut of these files is refused, nothing written.
    for name in ('pil_rgb24', 'pil_pal8', 'im_rle8', 'rle4', 'im_argb32', 'im_core24', 'im_rgb565'):
        ops.append(['truncations', win(fixtures[name]), win(os.path.join(out, 'cut_%s.png' % name))])
        want.append(('cut', name, None))

    # EMF drawings.
    emf = os.path.join(root, 'fixture.emf')
    ops.append(['makeemf', win(emf)])
    want.append(('makeemf', None, None))
    ops.append(['guards', win(fixtures['pil_rgb24']), win(root)])
    want.append(('guards', None, None))
    res = run_script(ops, 'bmp')

    results = dict()
    for w_, r in zip(want, res):
        results[w_] = r

    for name in names:
        for fmt in FORMATS:
            p = os.path.join(out, '%s.%s' % (name, fmt))
            check(results[('file', name, fmt)] == '1' and os.path.exists(p), 'file export %s -> %s' % (name, fmt))
            if os.path.exists(p):
                check_output(name, fmt, p, 'file %s -> %s' % (name, fmt))
                if fmt == 'jpg':
                    check(jpeg_quality(p) == '99', 'file %s -> jpg: quality %s, not 99' % (name, jpeg_quality(p)))
            n = int(results[('buffer', name, fmt)])
            text = read(os.path.join(out, '%s_%s.b64' % (name, fmt)))
            saved = os.path.join(out, '%s_saved.%s' % (name, fmt))
            check(n > 0 and n == len(text), 'buffer export %s -> %s: %d characters' % (name, fmt, n))
            if n > 0:
                data = base64.b64decode(text, validate=True)
                check(os.path.exists(saved) and read(saved) == data, 'buffer %s -> %s: the saved file is the text' % (name, fmt))
                b = os.path.join(out, '%s_buf.%s' % (name, fmt))
                write(b, data)
                check_output(name, fmt, b, 'buffer %s -> %s' % (name, fmt))

    qtext = {q: read(os.path.join(out, 'q%d.b64' % q)) for q in (0, 1, 50, 100, 255)}
    for q, want_q in ((50, '50'), (100, '100'), (1, '1')):
        p = os.path.join(out, 'q%d.jpg' % q)
        write(p, base64.b64decode(qtext[q]))
        check(jpeg_quality(p) == want_q, 'quality byte %d: identify says %s' % (q, jpeg_quality(p)))
    check(qtext[50] != qtext[100], 'qualities 50 and 100 give different JPEG texts')
    check(qtext[255] == qtext[100], 'quality 255 is taken as 100')
    check(qtext[0] == qtext[1], 'quality 0 is taken as 1')
    check(read(os.path.join(out, 'pq50.b64')) == read(os.path.join(out, 'pq100.b64')) and
          len(read(os.path.join(out, 'pq50.b64'))) > 0, 'PNG ignores the quality byte')

    for t, fmt in ext_cases.items():
        p = os.path.join(out, 'ext_' + t)
        check(results[('ext', t, None)] == '1' and Image.open(p).format == fmt, 'target %s gives %s' % (t, fmt))
    for wd, fmt in word_cases.items():
        text = read(os.path.join(out, 'word_%s.b64' % (wd or 'empty')))
        ok = int(results[('word', wd, None)]) > 0 and Image.open(io.BytesIO(base64.b64decode(text))).format == fmt
        check(ok, 'format word %r gives %s' % (wd, fmt))
    for n in ('not.png', 'not.jpg'):
        check(results[('refused', n, None)] == '0' and not os.path.exists(os.path.join(out, 'never_' + n)),
              '%s bytes are refused, nothing saved' % n)
    check(results[('keep', None, None)] == '0' and read(keep) == b'keep me', 'a failed conversion leaves the target as it was')
    check(results[('rle_huge', None, None)] == '0', 'an RLE picture over the pixel limit is refused')
    n = int(results[('rle_big', None, None)])
    check(n > 0, 'an RLE picture of only the end code decodes')
    if n > 0:
        im = Image.open(io.BytesIO(base64.b64decode(read(os.path.join(out, 'rle_big.b64')))))
        check(im.size == (1500, 1000) and im.convert('RGB').getextrema() == ((7, 7), (255, 255), (0, 0)),
              'the uncovered pixels are palette entry 0')
    for name in large:
        n = int(results[('large', name, None)])
        check(n > 0, 'large picture %s -> png' % name)
        if n <= 0:
            continue
        png = base64.b64decode(read(os.path.join(out, name + '.b64')))
        # Every chunk's CRC, and the pixel data as one zlib stream whose
        # Adler-32 zlib checks, of the length the rows and filter bytes make.
        at, idat, crcs = 8, b'', True
        while at + 12 <= len(png):
            length, = struct.unpack_from('>I', png, at)
            crcs = crcs and zlib.crc32(png[at + 4:at + 8 + length]) == struct.unpack_from('>I', png, at + 8 + length)[0]
            if png[at + 4:at + 8] == b'IDAT':
                idat += png[at + 8:at + 8 + length]
            at += 12 + length
        check(png[:8] == b'\x89PNG\r\n\x1a\n' and at == len(png) and crcs, '%s: chunks and their CRCs' % name)
        try:
            raw = zlib.decompress(idat)
        except zlib.error as e:
            raw = b''
            check(False, '%s: the pixel data is no zlib stream (%s)' % (name, e))
        got = Image.open(io.BytesIO(png))
        channels = {'RGB': 3, 'RGBA': 4, 'L': 1, 'P': 1}.get(got.mode, 0)
        check(len(raw) == LH * (LW * channels + 1), '%s: %d bytes of rows' % (name, len(raw)))
        ref = Image.open(os.path.join(fix, name + '.bmp'))
        # palette pictures other than the gray ramp are raised to true colour
        want_mode = {'large_rgb24': 'RGB', 'large_gray8': 'L', 'large_pal8': 'RGB', 'large_argb32': 'RGBA'}[name]
        check(got.mode == want_mode and got.size == (LW, LH), '%s: %s %s' % (name, got.mode, got.size))
        if want_mode == 'RGBA':
            same = got.tobytes() == ref.convert('RGBA').tobytes()
        else:
            same = got.convert('RGB').tobytes() == ref.convert('RGB').tobytes()
        check(same, '%s: the PNG holds the pixels of the BMP' % name)
    for name in ('pil_rgb24', 'pil_pal8', 'im_rle8', 'rle4', 'im_argb32', 'im_core24', 'im_rgb565'):
        r = results[('cut', name, None)]
        check(r == 'ok %d' % len(read(fixtures[name])), 'every cut of %s refused: %s' % (name, r[:200]))
    check(results[('guards', None, None)] == '0000000000TT|00000000', 'argument rules: ' + results[('guards', None, None)])

    # ---- EMF ----------------------------------------------------------
    size = results[('makeemf', None, None)].split()
    check(len(size) == 2 and int(size[0]) > 50 and int(size[1]) > 20, 'GDI+ sizes the drawing: %s' % size)
    ew, eh = int(size[0]), int(size[1])
    emf_bytes = read(emf)
    write(os.path.join(root, 'emf.b64'), base64.b64encode(emf_bytes))
    bad_texts = {'text': b'aGVsbG8gd29ybGQ=', 'short': base64.b64encode(emf_bytes[:87]),
                 'png': base64.b64encode(png_bytes.getvalue()), 'junk': b'!!!!'}
    # Record chains the system's playback would trust: a record of size 0
    # (it loops for ever), an unaligned size and one past the end (it reads
    # out of bounds), a header claiming more bytes than there are, the
    # records after the header zeroed, the end record cut off.
    first = struct.unpack_from('<I', emf_bytes, 4)[0]
    def chain(offset, value, data=emf_bytes):
        m = bytearray(data)
        struct.pack_into('<I', m, offset, value)
        return bytes(m)
    broken = {'size0': chain(first + 4, 0), 'size3': chain(first + 4, 3), 'past_end': chain(first + 4, 0x7FFFFFF0),
              'header_past_end': chain(4, len(emf_bytes) + 4), 'total_past_end': chain(48, len(emf_bytes) + 8),
              'zeroed': emf_bytes[:first] + bytes(len(emf_bytes) - first),
              'no_end': chain(48, len(emf_bytes) - 20, emf_bytes[:-20])}
    # Fields the playback trusts as well: a handle-table slot past the
    # header's count, a bitmap offset past its record.
    starts, at = {}, 0
    while at < len(emf_bytes):
        kind, length = struct.unpack_from('<II', emf_bytes, at)
        starts.setdefault(kind, at)
        at += length
    check(all(k in starts for k in (37, 39, 40, 76)), 'the drawing has brush, select, delete and blit records: %s' % sorted(starts))
    for kind, name in ((37, 'select'), (39, 'create'), (40, 'delete')):
        for value in (0x10000, 0xFFFFFFFF if kind == 39 else 0x7FFF):
            broken['slot_%s_%x' % (name, value)] = chain(starts.get(kind, 0) + 8, value)
    broken['bitmap_past_record'] = chain(starts.get(76, 0) + 84, 0x7FFFFFF0)
    for k, v in broken.items():
        write(os.path.join(root, 'broken_%s.emf' % k), v)
        bad_texts['broken_' + k] = base64.b64encode(v)
    for k, v in bad_texts.items():
        write(os.path.join(root, 'bad_%s.b64' % k), v)
    ops, want = [], []
    for fmt in FORMATS:
        ops.append(['emffile', win(emf), win(os.path.join(out, 'emf.' + fmt))])
        want.append(('emffile', fmt))
        ops.append(['emfbuffer', win(os.path.join(root, 'emf.b64')), fmt.upper() if fmt == 'png' else fmt,
                    win(os.path.join(out, 'emf_%s.b64' % fmt))])
        want.append(('emfbuffer', fmt))
    for k in bad_texts:
        ops.append(['emfbuffer', win(os.path.join(root, 'bad_%s.b64' % k)), 'png', win(os.path.join(out, 'bad_%s.out' % k))])
        want.append(('bad', k))
    for k in broken:
        ops.append(['emffile', win(os.path.join(root, 'broken_%s.emf' % k)), win(os.path.join(out, 'broken_%s.png' % k))])
        want.append(('broken', k))
    ops.append(['emffile', win(os.path.join(fix, 'not.png')), win(os.path.join(out, 'emf_never.png'))])
    want.append(('emf_notemf', None))
    keep2 = os.path.join(out, 'keep2.bmp')
    write(keep2, b'keep me')
    ops.append(['emffile', win(os.path.join(fix, 'pil_rgb24.bmp')), win(keep2)])
    want.append(('emf_keep', None))
    res = dict(zip(want, run_script(ops, 'emf')))

    points = {'red': (0.25, 0.5, (255, 0, 0)), 'black': (0.5, 0.5, (0, 0, 0)), 'blue': (0.75, 0.5, (0, 0, 255)),
              'green': (0.5, 0.95, (0, 255, 0)), 'background': (0.05, 0.1, (255, 255, 255))}

    def check_emf(p, fmt, what):
        im = decoded(p, what)
        if im is None:
            return
        check(im.format == PIL_FORMAT[fmt] and im.size == (ew, eh), '%s: %s %s, GDI+ said %dx%d' % (what, im.format, im.size, ew, eh))
        if fmt == 'gif':
            size = giftext_table_size(p)
            check(size is not None and 2 <= size <= 256, '%s: giftext reads a colour table of %s entries' % (what, size))
        rgba_ = im.convert('RGBA')
        for label, (fx, fy, c) in points.items():
            px = rgba_.getpixel((int(fx * ew), int(fy * eh)))
            if fmt == 'png' and label == 'background':
                check(px[3] == 0, '%s: the background stays transparent in PNG (%s)' % (what, px))
                continue
            tol = 40 if fmt == 'jpg' else 0
            ok = all(abs(a - b) <= tol for a, b in zip(px[:3], c)) and px[3] == 255
            check(ok, '%s: %s at (%.2f, %.2f) is %s' % (what, label, fx, fy, px))

    for fmt in FORMATS:
        p = os.path.join(out, 'emf.' + fmt)
        check(res[('emffile', fmt)] == '1' and os.path.exists(p), 'EMF file export -> %s' % fmt)
        if os.path.exists(p):
            check_emf(p, fmt, 'EMF file -> %s' % fmt)
        text = read(os.path.join(out, 'emf_%s.b64' % fmt))
        check(res[('emfbuffer', fmt)] == '1' and len(text) > 0, 'EMF buffer export -> %s' % fmt)
        if text:
            b = os.path.join(out, 'emf_buf.' + fmt)
            write(b, base64.b64decode(text, validate=True))
            check_emf(b, fmt, 'EMF buffer -> %s' % fmt)
    for k in bad_texts:
        check(res[('bad', k)] == '0', 'EMF text %s gives NULL' % k)
    for k in broken:
        check(res[('broken', k)] == '0' and not os.path.exists(os.path.join(out, 'broken_%s.png' % k)),
              'EMF file with a broken record chain (%s) gives false; nothing written' % k)
    check(res[('emf_notemf', None)] == '0' and not os.path.exists(os.path.join(out, 'emf_never.png')),
          'a PNG file is no metafile; nothing written')
    check(res[('emf_keep', None)] == '0' and read(keep2) == b'keep me', 'a failed EMF conversion leaves the target as it was')

    decoder_and_writer_cases()
    replacing_cases()
finally:
    if not tally.failures:
        shutil.rmtree(root, ignore_errors=True)

print('%d checks, %d failures' % (tally.checks, len(tally.failures)))
sys.exit(1 if tally.failures else 0)
