#!/usr/bin/env python3
"""Our archives, framed buffers, zlib files and base64 against real peers:
Info-ZIP zip/unzip, 7-Zip, Python's zipfile and zlib, coreutils base64; the
peers' archives read by ours; hostile archives refused with nothing outside
the target folder touched. The library runs under Wine through a host-like
driver that loads it by name and resolves every export by ordinal and name."""
import base64, binascii, glob, io, os, random, shutil, struct, subprocess, sys, tempfile, zipfile, zlib

from scriptdriver import Tally, run_driver, win

build = os.environ['KB_BUILD_DIR']
wine_run = os.environ['KB_WINE_RUN']
tool = os.path.join(build, 'bin', 'kbdocs_tool.exe')
root = tempfile.mkdtemp(prefix='kbdocs', dir=build)
tally = Tally()
check = tally.check
MASK = 0xA5
PW = 'Secret#1'


def run_script(lines, name):
    return run_driver(wine_run, tool, build, root, lines, name)


def peer(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=120, **kw)


def local_entries(data):
    """(flags, method, crc, csize, usize, name, extra) of each local header, and whether a descriptor follows."""
    zf = zipfile.ZipFile(io.BytesIO(data))
    out = []
    for info in zf.infolist():
        h = data[info.header_offset:info.header_offset + 30]
        sig, ver, flags, method, t, d, crc, cs, us, nl, xl = struct.unpack('<IHHHHHIIIHH', h)
        extra = data[info.header_offset + 30 + nl:info.header_offset + 30 + nl + xl]
        end = info.header_offset + 30 + nl + xl + info.compress_size
        desc = data[end:end + 4] == b'PK\x07\x08'
        out.append(dict(flags=flags, method=method, crc=crc, cs=cs, us=us, extra=extra, desc=desc, info=info, dostime=t))
    return out


try:
    src = os.path.join(root, 'src')
    os.makedirs(src)
    rnd = random.Random(7)
    text = b''.join(open(p, 'rb').read() for p in sorted(glob.glob('/usr/include/*.h'))[:200])
    binary = open(sorted(glob.glob('/usr/lib/x86_64-linux-gnu/libc.so*') + glob.glob('/usr/bin/python3*'))[0], 'rb').read()[:3_000_000]
    mixed = (text[:20000] + bytes(rnd.getrandbits(8) for _ in range(5000))) * 30
    corpus = {
        'empty.txt': b'', 'one.bin': b'A', 'two.bin': b'AB', 'three.bin': b'ABC',
        'text.txt': text[:1_000_000], 'random.bin': bytes(rnd.getrandbits(8) for _ in range(300_000)),
        'zeros.bin': bytes(3_000_000), 'binary.so': binary,
        'stored.zip': bytes(rnd.getrandbits(8) for _ in range(10_000)), 'pack.TAR.GZ': text[:5000],
    }
    for n in (32767, 32768, 32769, 65273, 65274, 65275, 65536, 65537, 131072):
        corpus['win%d.dat' % n] = mixed[:n]
    for name, data in corpus.items():
        with open(os.path.join(src, name), 'wb') as f:
            f.write(data)
    names = sorted(corpus)
    out = os.path.join(root, 'out')
    # the framed and zlib targets' folders are not made by the exports
    for d in ('fr', 'zl'):
        os.makedirs(os.path.join(out, d))

    # ---- phase 1: our side writes --------------------------------------
    ops = []
    for n in names:
        ops.append(('compressfile', win(os.path.join(src, n)), win(os.path.join(out, 'plain', n + '.zip')), '0'))
        ops.append(('compressfilepw', win(os.path.join(src, n)), win(os.path.join(out, 'enc', n + '.zip')), PW))
        ops.append(('base64encode', win(os.path.join(src, n)), win(os.path.join(out, 'b64', n + '.b64')),
                    win(os.path.join(out, 'b64', n + '.ret'))))
        ops.append(('compressfileex', win(os.path.join(src, n)), win(os.path.join(out, 'zl', n + '.z'))))
        ops.append(('compressfile', win(os.path.join(src, n)), win(os.path.join(out, 'fr', n + '.fr')), '1'))
    listing = '|'.join(win(os.path.join(src, n)) for n in names)
    ops.append(('compressfile', listing, win(os.path.join(out, 'all.zip')), '1'))
    ops.append(('compressfilepw', listing, win(os.path.join(out, 'allenc.zip')), PW))
    ops.append(('compressfile', listing + '|' + win(os.path.join(src, 'missing.txt')), win(os.path.join(out, 'none.zip')), '0'))
    # coreutils' base64 and python's zlib made these for our decoders
    os.makedirs(os.path.join(out, 'in'))
    for n in names:
        if corpus[n]:
            b64 = peer(['base64', '-w0', os.path.join(src, n)]).stdout
            open(os.path.join(out, 'in', n + '.b64'), 'wb').write(b64)
            ops.append(('base64decode', win(os.path.join(out, 'in', n + '.b64')), win(os.path.join(out, 'dec', n))))
    ratios = {'r5': os.urandom(2000) * 1 + b'x' * 8000, 'r9': b'ab' * 4500 + os.urandom(1000), 'r1000': bytes(1_000_000)}
    for k, data in ratios.items():
        for level in (0, 1, 6, 9):
            p = os.path.join(out, 'in', '%s.%d.z' % (k, level))
            open(p, 'wb').write(zlib.compress(data, level))
            ops.append(('uncompressfileex', win(p), win(p + '.out')))
    zd = zlib.compressobj(6, zdict=b'dictionary')
    open(os.path.join(out, 'in', 'dict.z'), 'wb').write(zd.compress(b'dictionary text') + zd.flush())
    ops.append(('uncompressfileex', win(os.path.join(out, 'in', 'dict.z')), win(os.path.join(out, 'in', 'dict.out'))))
    # framed files from python, with and without a byte-order mark
    def framed(data):
        hdr = b'tevran' + ''.join('%02X' % b for b in struct.pack('<I', len(data))).encode()
        return bytes(c ^ MASK for c in hdr) + zlib.compress(data)
    for bom in (b'', b'\xef\xbb\xbf', b'\xff\xfe'):
        p = os.path.join(out, 'in', 'framed%d.fr' % len(bom))
        open(p, 'wb').write(bom + framed(text[:50000]))
        ops.append(('uncompressfile', win(p), win(p + '.out'), '1'))
    # texts through tvr_compress / tvr_uncompress
    texts = {'a': 'A', 'k': '한국어 텍스트 ' * 50, 'json': '{"key": "value", "n": [1,2,3]}' * 2000}
    for k, t in texts.items():
        p = os.path.join(out, 'in', 't_' + k)
        open(p, 'wb').write(t.encode('utf-16-le'))
        for flag in ('0', '1', '256'):
            ops.append(('compress', win(p), flag, win(p + '.c' + flag)))
        hdr_framed = framed(t.encode('utf-16-le'))
        open(p + '.pyf', 'wb').write(base64.b64encode(hdr_framed).decode().encode('utf-16-le'))
        ops.append(('uncompress', win(p + '.pyf'), '1', win(p + '.pyf.out')))
    # an archive of ours that stores a real archive (the truncation test
    # cuts it at every offset); a source given with '/' separators; names
    # the code page can and cannot hold
    nest = os.path.join(root, 'nest')
    os.makedirs(nest)
    with zipfile.ZipFile(os.path.join(nest, 'inner.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('in1.txt', b'inner one ' * 8)
        z.writestr('in2.txt', b'inner two ' * 5)
    open(os.path.join(nest, 'a.txt'), 'wb').write(b'outer a ' * 4)
    open(os.path.join(nest, 'c.txt'), 'wb').write(b'outer c ' * 3)
    nested = os.path.join(out, 'nested.zip')
    ops.append(('compressfile', '|'.join(win(os.path.join(nest, n)) for n in ('a.txt', 'inner.zip', 'c.txt')),
                win(nested), '0'))
    slash_zip = os.path.join(out, 'slash.zip')
    ops.append(('compressfile', win(os.path.join(src, 'one.bin')).replace('\\', '/'), win(slash_zip), '0'))
    cp_names = {'caf\u00e9.txt': True, '\ud55c\uad6d.txt': False, 'pi\u0101no.txt': False}  # cp1252 holds only the first
    for i, n in enumerate(cp_names):
        open(os.path.join(nest, n), 'wb').write(b'named')
        ops.append(('compressfile', win(os.path.join(nest, n)), win(os.path.join(out, 'cp%d.zip' % i)), '0'))
    res = dict()
    lines = run_script(ops, 'phase1')
    for op, r in zip(ops, lines):
        res[op] = r
    res1 = res

    for n in names:
        data = corpus[n]
        for kind in ('plain', 'enc'):
            arch = os.path.join(out, kind, n + '.zip')
            check(os.path.isfile(arch), '%s archive of %s written' % (kind, n))
            pwargs = ['-P', PW] if kind == 'enc' else []
            r = peer(['unzip', '-t', '-q'] + pwargs + [arch])
            check(r.returncode == 0, 'unzip -t %s %s: %s' % (kind, n, r.stdout[-300:]))
            r = peer(['7z', 't', '-p' + PW if kind == 'enc' else '-p', arch])
            check(r.returncode == 0, '7z t %s %s' % (kind, n))
            blob = open(arch, 'rb').read()
            zf = zipfile.ZipFile(arch)
            check(zf.read(n, pwd=PW.encode() if kind == 'enc' else None) == data, 'python reads %s %s' % (kind, n))
            (e,) = local_entries(blob)
            stored = n.lower().endswith(('.zip', '.gz'))
            check(e['method'] == (0 if stored else 8), 'method of %s' % n)
            if kind == 'plain':
                check(e['flags'] == (0 if stored else 2) and e['info'].flag_bits == e['flags'], 'plain flags of %s' % n)
                check(not e['desc'] and e['crc'] == zlib.crc32(data) and e['us'] == len(data), 'plain header fixed up for %s' % n)
            else:
                check(e['flags'] == 9 and e['info'].flag_bits == 9 and e['desc'], 'encrypted flags and descriptor of %s' % n)
                check(e['info'].compress_size >= 12 and (not stored or e['info'].compress_size == len(data) + 12),
                      'encrypted size counts the header for %s' % n)
            ut = e['extra']
            check(len(ut) == 17 and ut[:2] == b'UT' and ut[4] == 7, 'local UT field of %s' % n)
            mtime = int(os.stat(os.path.join(src, n)).st_mtime)
            check(abs(struct.unpack('<I', ut[5:9])[0] - mtime) <= 1, 'UT mtime of %s is the file time' % n)
            check(e['info'].external_attr & 0xFFFF0000 == 0x81800000, 'attributes of %s: %x' % (n, e['info'].external_attr))
            if not stored and len(data) > 1000 and kind == 'plain':
                zl8 = zlib.compressobj(8, zlib.DEFLATED, -15)
                ref = len(zl8.compress(data) + zl8.flush())
                check(e['info'].compress_size <= ref * 1.01 + 16, 'size of %s within 1%% of zlib 8 (%d vs %d)' % (n, e['info'].compress_size, ref))
        check(res[ops[[o[0:2] for o in ops].index(('base64encode', win(os.path.join(src, n))))]] == ('1' if data else '0'), 'base64encode result of %s' % n)
        if data:
            want = peer(['base64', '-w0', os.path.join(src, n)]).stdout
            check(open(os.path.join(out, 'b64', n + '.b64'), 'rb').read() == want, 'base64 file of %s as coreutils' % n)
            check(open(os.path.join(out, 'b64', n + '.ret'), 'rb').read() == want, 'returned base64 of %s as coreutils' % n)
            check(open(os.path.join(out, 'dec', n), 'rb').read() == data, 'coreutils base64 of %s decoded' % n)
            check(zlib.decompress(open(os.path.join(out, 'zl', n + '.z'), 'rb').read()) == data, 'zlib file of %s' % n)
            fr = open(os.path.join(out, 'fr', n + '.fr'), 'rb').read()
            hdr = bytes(c ^ MASK for c in fr[:14])
            check(hdr[:6] == b'tevran' and hdr[6:] == ''.join('%02X' % b for b in struct.pack('<I', len(data))).encode(),
                  'framed header of %s' % n)
            check(zlib.decompress(fr[14:]) == data, 'framed body of %s' % n)
    for arch, kind in ((os.path.join(out, 'all.zip'), None), (os.path.join(out, 'allenc.zip'), PW)):
        zf = zipfile.ZipFile(arch)
        check(zf.namelist() == names, 'list archive entries in order')
        check(all(zf.read(n, pwd=kind.encode() if kind else None) == corpus[n] for n in names), 'list archive content')
        check(peer(['unzip', '-t', '-q'] + (['-P', kind] if kind else []) + [arch]).returncode == 0, 'unzip -t list archive')
    check(not os.path.exists(os.path.join(out, 'none.zip')), 'a missing source makes no archive')
    for k, data in ratios.items():
        for level in (0, 1, 6, 9):
            p = os.path.join(out, 'in', '%s.%d.z' % (k, level))
            check(os.path.isfile(p + '.out') and open(p + '.out', 'rb').read() == data, 'zlib stream %s level %d restored' % (k, level))
    check(res[('uncompressfileex', win(os.path.join(out, 'in', 'dict.z')), win(os.path.join(out, 'in', 'dict.out')))] == '0',
          'a stream with a preset dictionary fails')
    for bom in (b'', b'\xef\xbb\xbf', b'\xff\xfe'):
        p = os.path.join(out, 'in', 'framed%d.fr' % len(bom))
        check(open(p + '.out', 'rb').read() == bom + text[:50000], 'framed file with BOM %r' % bom)
    for k, t in texts.items():
        p = os.path.join(out, 'in', 't_' + k)
        for flag in ('0', '1', '256'):
            b = base64.b64decode(open(p + '.c' + flag, 'rb').read().decode('utf-16-le'))
            body = b[14:] if flag == '1' else b
            if flag == '1':
                check(bytes(c ^ MASK for c in b[:6]) == b'tevran', 'text frame magic')
            check(zlib.decompress(body) == t.encode('utf-16-le'), 'tvr_compress %s flag %s' % (k, flag))
        check(open(p + '.pyf.out', 'rb').read().decode('utf-16-le') == t, 'tvr_uncompress of python framing %s' % k)
    a = base64.b64decode(open(os.path.join(out, 'in', 't_a.c1'), 'rb').read().decode('utf-16-le'))
    check(bytes(c ^ MASK for c in a[:14]) == b'tevran02000000' and zlib.decompress(a[14:]) == b'A\x00', 'the one-letter frame')

    # ---- phase 2: the peers' archives read by ours -----------------------
    pz = os.path.join(root, 'peer')
    tree = os.path.join(pz, 'tree')
    os.makedirs(os.path.join(tree, 'sub', 'deeper'))
    files = {'a.txt': text[:30000], 'sub/b.bin': corpus['random.bin'][:70000], 'sub/deeper/c.txt': b'c' * 100000,
             'sub/empty.txt': b''}
    for k, v in files.items():
        open(os.path.join(tree, k), 'wb').write(v)
    made = {}
    def zipcmd(name, args, cwd=tree):
        p = os.path.join(pz, name)
        peer(['zip', '-q'] + args + [p] + ['-r', '.'] if '-r' not in args else ['zip', '-q'] + args, cwd=cwd)
        made[name] = p
    peer(['zip', '-q', '-r', os.path.join(pz, 'zip_r.zip'), '.'], cwd=tree)
    peer(['zip', '-q', '-r', '-D', os.path.join(pz, 'zip_D.zip'), '.'], cwd=tree)
    peer(['zip', '-q', '-r', '-0', os.path.join(pz, 'zip_0.zip'), '.'], cwd=tree)
    peer(['zip', '-q', '-r', '-P', PW, os.path.join(pz, 'zip_P.zip'), '.'], cwd=tree)
    peer(['zip', '-q', '-r', '-z', os.path.join(pz, 'zip_z.zip'), '.'], cwd=tree, input=b'c' * 1000)
    peer(['7z', 'a', '-tzip', '-mem=ZipCrypto', '-p' + PW, os.path.join(pz, '7z_crypto.zip'), '.'], cwd=tree)
    peer(['7z', 'a', '-tzip', os.path.join(pz, '7z_plain.zip'), '.'], cwd=tree)
    with zipfile.ZipFile(os.path.join(pz, 'py.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
        for k, v in files.items():
            z.writestr(k, v)  # no folder entries
    with zipfile.ZipFile(os.path.join(pz, 'py_stored.zip'), 'w', zipfile.ZIP_STORED) as z:
        for k, v in files.items():
            z.writestr(k, v)
    # a stream written without seeking: data descriptors without encryption
    class Unseekable(io.RawIOBase):
        def __init__(self, f): self.f = f
        def writable(self): return True
        def write(self, b): return self.f.write(b)
    with open(os.path.join(pz, 'py_stream.zip'), 'wb') as raw:
        with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
            for k, v in files.items():
                with z.open(k, 'w') as w:
                    w.write(v)
    big_comment = os.path.join(pz, 'comment60000.zip')
    shutil.copy(os.path.join(pz, 'py.zip'), big_comment)
    with zipfile.ZipFile(big_comment, 'a') as z:
        z.comment = b'x' * 60000
    sfx = os.path.join(pz, 'sfx.zip')
    open(sfx, 'wb').write(b'MZ' + os.urandom(5000) + open(os.path.join(pz, 'zip_r.zip'), 'rb').read())
    peer(['zip', '-q', '-A', sfx])
    sfx2 = os.path.join(pz, 'sfx_unadjusted.zip')
    open(sfx2, 'wb').write(b'MZ' + os.urandom(3000) + open(os.path.join(pz, 'py.zip'), 'rb').read())
    readable = ['zip_r.zip', 'zip_D.zip', 'zip_0.zip', 'zip_P.zip', 'zip_z.zip', '7z_crypto.zip', '7z_plain.zip',
                'py.zip', 'py_stored.zip', 'py_stream.zip', 'comment60000.zip', 'sfx.zip', 'sfx_unadjusted.zip']
    ops = []
    for n in readable:
        pw = PW if n in ('zip_P.zip', '7z_crypto.zip') else ''
        ops.append(('uncompressfilepw', win(os.path.join(pz, n)), win(os.path.join(pz, 'x_' + n)), pw))
    # refused: ZIP64, AES, other methods
    peer(['zip', '-q', '-fz', os.path.join(pz, 'zip64.zip'), 'a.txt'], cwd=tree)
    peer(['7z', 'a', '-tzip', '-mem=AES256', '-p' + PW, os.path.join(pz, 'aes.zip'), 'a.txt'], cwd=tree)
    peer(['7z', 'a', '-tzip', '-mm=BZip2', os.path.join(pz, 'bzip2.zip'), 'a.txt'], cwd=tree)
    peer(['7z', 'a', '-tzip', '-mm=Deflate64', os.path.join(pz, 'deflate64.zip'), 'a.txt'], cwd=tree)
    refused = ['zip64.zip', 'aes.zip', 'bzip2.zip', 'deflate64.zip']
    for n in refused:
        os.makedirs(os.path.join(pz, 'r_' + n))
        ops.append(('codes', win(os.path.join(pz, n)), win(os.path.join(pz, 'r_' + n)), PW))
    # a wrong password leaves the existing file as it was
    keep = os.path.join(pz, 'keep')
    os.makedirs(keep)
    open(os.path.join(keep, 'a.txt'), 'wb').write(b'original')
    ops.append(('uncompressfilepw', win(os.path.join(pz, 'zip_P.zip')), win(keep), 'wrong'))
    # our encrypted archive with the wrong password through the codes
    os.makedirs(os.path.join(pz, 'wrongcodes'))
    ops.append(('codes', win(os.path.join(out, 'enc', 'text.txt.zip')), win(os.path.join(pz, 'wrongcodes')), 'nope'))

    # ---- hostile archives ----------------------------------------------
    hz = os.path.join(root, 'hostile')
    os.makedirs(hz)
    def crafted(name, entries):
        p = os.path.join(hz, name)
        with zipfile.ZipFile(p, 'w') as z:
            for en, data in entries:
                z.writestr(zipfile.ZipInfo(en), data)
        return p
    bad_names = ['../v.txt', 'a/../../v.txt', '..\\v.txt', '/v.txt', 'C:v.txt', 'ok/..\\..\\v.txt',
                 'x.exe:Zone.Identifier', 'sub/a:b.txt', 'x:y/z.txt']
    hostile_ops = []
    for i, bn in enumerate(bad_names):
        p = crafted('name%d.zip' % i, [('fine.txt', b'fine'), (bn, b'EVIL')])
        dest = os.path.join(hz, 'd%d' % i, 'inner')
        os.makedirs(dest)
        open(os.path.join(hz, 'd%d' % i, 'v.txt'), 'wb').write(b'sentinel')
        hostile_ops.append((p, dest, i))
        ops.append(('uncompressfilepw', win(p), win(dest), ''))
    # stored entry claiming more bytes than it holds; short deflate stream
    good = crafted('good.zip', [('s.txt', b'S' * 5000)])
    blob = bytearray(open(good, 'rb').read())
    cd = blob.rfind(b'PK\x01\x02')
    lie = bytearray(blob)
    struct.pack_into('<I', lie, cd + 24, 9000)      # central uncompressed size
    struct.pack_into('<I', lie, 22, 9000)           # local uncompressed size
    open(os.path.join(hz, 'usize.zip'), 'wb').write(lie)
    d = zlib.compressobj(6, zlib.DEFLATED, -15)
    full = b'T' * 4000 + os.urandom(3000)
    stream = d.compress(full) + d.flush()
    with zipfile.ZipFile(os.path.join(hz, 'short.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('t.txt', full)
    sb = bytearray(open(os.path.join(hz, 'short.zip'), 'rb').read())
    zi = zipfile.ZipFile(os.path.join(hz, 'short.zip')).infolist()[0]
    start = 30 + len('t.txt')
    # cut the stream in half but keep the sizes and the directory consistent in place
    half = zi.compress_size // 2
    sb[start + half:start + zi.compress_size] = b'\x00' * (zi.compress_size - half)
    open(os.path.join(hz, 'short.zip'), 'wb').write(sb)
    # stored entry whose sizes (both headers agreeing) end inside the central
    # directory, short of the end record
    into = bytearray(blob)
    for at in (18, 22, cd + 20, cd + 24):
        struct.pack_into('<I', into, at, 5000 + 20)
    open(os.path.join(hz, 'intocd.zip'), 'wb').write(into)
    inconsistent = {'usize.zip': ('700', '5000000'), 'short.zip': ('700', '5000000'), 'intocd.zip': ('700',)}
    for n in inconsistent:
        os.makedirs(os.path.join(hz, 'x_' + n))
        ops.append(('codes', win(os.path.join(hz, n)), win(os.path.join(hz, 'x_' + n)), '-'))
    # truncation at many offsets of an archive of ours
    trunc_src = open(os.path.join(out, 'all.zip'), 'rb').read()
    cuts = list(range(0, len(trunc_src), max(1, len(trunc_src) // 60)))[1:]
    for c in cuts:
        p = os.path.join(hz, 'cut%d.zip' % c)
        open(p, 'wb').write(trunc_src[:c])
        ops.append(('uncompressfilepw', win(p), win(os.path.join(hz, 'cut%d' % c, 'in')), ''))
    lines = run_script(ops, 'phase2')
    res = dict(zip(ops, lines))

    def tree_of(folder):
        got = {}
        for dp, dn, fn in os.walk(folder):
            for f in fn:
                got[os.path.relpath(os.path.join(dp, f), folder)] = open(os.path.join(dp, f), 'rb').read()
        return got
    for n in readable:
        pw = PW if n in ('zip_P.zip', '7z_crypto.zip') else ''
        r = res[('uncompressfilepw', win(os.path.join(pz, n)), win(os.path.join(pz, 'x_' + n)), pw)]
        got = tree_of(os.path.join(pz, 'x_' + n))
        check(r == '1' and got == files, 'our reader extracts %s (%s, %s)' % (n, r, sorted(got)))
    times_ok = abs(os.stat(os.path.join(pz, 'x_zip_r.zip', 'a.txt')).st_mtime - os.stat(os.path.join(tree, 'a.txt')).st_mtime) <= 2
    check(times_ok, 'extracted file keeps its time')
    for n in refused:
        r = res[('codes', win(os.path.join(pz, n)), win(os.path.join(pz, 'r_' + n)), PW)]
        # ZIP64 end records do not describe a directory this reader can use
        check(r == 'open=200' if n == 'zip64.zip' else r == 'count=1 700', 'refused %s: %s' % (n, r))
        check(tree_of(os.path.join(pz, 'r_' + n)) == {}, 'nothing written for %s' % n)
    check(res[('uncompressfilepw', win(os.path.join(pz, 'zip_P.zip')), win(keep), 'wrong')] == '0', 'wrong password fails')
    check(open(os.path.join(keep, 'a.txt'), 'rb').read() == b'original', 'wrong password leaves the existing file')
    leftovers = [f for dp, dn, fn in os.walk(keep) for f in fn if f != 'a.txt']
    check(leftovers == [], 'no temporary files remain: %s' % leftovers)
    r = res[('codes', win(os.path.join(out, 'enc', 'text.txt.zip')), win(os.path.join(pz, 'wrongcodes')), 'nope')]
    check(r in ('count=1 1000', 'count=1 5000000'), 'wrong password code: %s' % r)
    for p, dest, i in hostile_ops:
        r = res[('uncompressfilepw', win(p), win(dest), '')]
        check(r == '0', 'hostile name %r refused' % bad_names[i])
        check(open(os.path.join(hz, 'd%d' % i, 'v.txt'), 'rb').read() == b'sentinel', 'sentinel survives %r' % bad_names[i])
        outside = set(os.listdir(os.path.join(hz, 'd%d' % i)))
        check(outside == {'v.txt', 'inner'}, 'nothing new beside the folder for %r: %s' % (bad_names[i], outside))
        inside = [os.path.relpath(os.path.join(dp, f), dest) for dp, dn, fn in os.walk(dest) for f in dn + fn]
        check(set(inside) <= {'fine.txt'},
              'nothing of %r inside the folder, no folder either: %s' % (bad_names[i], sorted(inside)))
    for n, codes in inconsistent.items():
        r = res[('codes', win(os.path.join(hz, n)), win(os.path.join(hz, 'x_' + n)), '-')]
        check(r.split()[1] in codes, 'inconsistent %s refused: %s' % (n, r))
        check(tree_of(os.path.join(hz, 'x_' + n)) == {}, 'inconsistent %s leaves nothing' % n)
    good_trees = 0
    for c in cuts:
        r = res[('uncompressfilepw', win(os.path.join(hz, 'cut%d.zip' % c)), win(os.path.join(hz, 'cut%d' % c, 'in')), '')]
        got = tree_of(os.path.join(hz, 'cut%d' % c))
        # whatever was extracted is whole and right
        check(all(corpus.get(os.path.basename(k)) == v for k, v in got.items()), 'truncated at %d: only whole entries' % c)
        good_trees += r == '0'
    check(good_trees == len(cuts), 'every truncated archive fails (%d of %d)' % (good_trees, len(cuts)))

    # ---- phase 3: overlapping entries, cut nested archives, attributes, names
    h3 = os.path.join(root, 'phase3')
    os.makedirs(h3)
    ops = []

    def central(name, offset, crc, cs, us, method, flags=0, external=0):
        return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, flags, method, 0, 0x21, crc, cs, us, len(name),
                           0, 0, 0, 0, external, offset) + name

    def local(name, crc, cs, us, method, flags=0, extra=b''):
        return struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, flags, method, 0, 0x21, crc, cs, us, len(name),
                           len(extra)) + name + extra

    def end(n, cd, cdoff):
        return struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, n, n, len(cd), cdoff, 0)
    # a hundred central entries on one local entry of 10 MiB of zeros
    zeros = bytes(10 << 20)
    co = zlib.compressobj(9, zlib.DEFLATED, -15)
    zc = co.compress(zeros) + co.flush()
    zcrc = zlib.crc32(zeros)
    blob = local(b'z00000.bin', zcrc, len(zc), len(zeros), 8) + zc
    cd = b''.join(central(b'z%05d.bin' % i, 0, zcrc, len(zc), len(zeros), 8) for i in range(100))
    bomb = os.path.join(h3, 'bomb.zip')
    open(bomb, 'wb').write(blob + cd + end(100, cd, len(blob)))
    # the second entry's header lies inside the first entry's stored data
    e2 = b'second entry data'
    l2 = local(b'two.txt', zlib.crc32(e2), len(e2), len(e2), 0) + e2
    d1 = b'A' * 10 + l2 + b'B' * 10
    blob = local(b'one.txt', zlib.crc32(d1), len(d1), len(d1), 0) + d1
    cd = central(b'one.txt', 0, zlib.crc32(d1), len(d1), len(d1), 0) + \
        central(b'two.txt', 30 + 7 + 10, zlib.crc32(e2), len(e2), len(e2), 0)
    inside = os.path.join(h3, 'inside.zip')
    open(inside, 'wb').write(blob + cd + end(2, cd, len(blob)))
    # the second entry's header lies inside the first entry's local extra
    # field (a well-formed block of an unknown kind), the first entry's data
    # being shorter than the distance to it
    short = b'one'
    block = b'\0' * 6 + l2 + b'\0' * 10
    blob = local(b'one.txt', zlib.crc32(short), len(short), len(short), 0,
                 extra=struct.pack('<HH', 0x9999, len(block)) + block) + short
    cd = central(b'one.txt', 0, zlib.crc32(short), len(short), len(short), 0) + \
        central(b'two.txt', 30 + 7 + 4 + 6, zlib.crc32(e2), len(e2), len(e2), 0)
    open(os.path.join(h3, 'inextra.zip'), 'wb').write(blob + cd + end(2, cd, len(blob)))
    # entries apart with unused bytes between them are fine
    blob = local(b'one.txt', zlib.crc32(e2), len(e2), len(e2), 0) + e2 + b'\0' * 50
    off2 = len(blob)
    blob += local(b'two.txt', zlib.crc32(d1), len(d1), len(d1), 0) + d1
    cd = central(b'one.txt', 0, zlib.crc32(e2), len(e2), len(e2), 0) + \
        central(b'two.txt', off2, zlib.crc32(d1), len(d1), len(d1), 0)
    gap = os.path.join(h3, 'gap.zip')
    open(gap, 'wb').write(blob + cd + end(2, cd, len(blob)))
    for n in ('bomb', 'inside', 'inextra', 'gap'):
        ops.append(('uncompressfilepw', win(os.path.join(h3, n + '.zip')), win(os.path.join(h3, 'x_' + n)), ''))
        ops.append(('spans', win(os.path.join(h3, n + '.zip'))))
    # our archive that stores a real archive, cut at every offset
    nested_bytes = open(nested, 'rb').read()
    for c in range(1, len(nested_bytes)):
        p = os.path.join(h3, 'nc%d.zip' % c)
        open(p, 'wb').write(nested_bytes[:c])
        ops.append(('uncompressfilepw', win(p), win(os.path.join(h3, 'nc%d' % c)), ''))
    ops.append(('uncompressfilepw', win(nested), win(os.path.join(h3, 'nested_whole')), ''))
    # read-only entries: the DOS bit, a Unix mode without owner write, and a writable one
    attrs = os.path.join(h3, 'attrs.zip')
    with zipfile.ZipFile(attrs, 'w') as z:
        for n, system, ext in (('dos_ro.txt', 0, 0x21), ('unix_ro.txt', 3, 0o100444 << 16), ('rw.txt', 3, 0o100644 << 16)):
            zi = zipfile.ZipInfo(n)
            zi.create_system = system
            zi.external_attr = ext
            z.writestr(zi, n.encode())
    ops.append(('uncompressfilepw', win(attrs), win(os.path.join(h3, 'x_attrs')), ''))
    # names flagged as UTF-8 by zipfile (and one cut at the 259-byte limit)
    utf = os.path.join(h3, 'utf8.zip')
    long_name = ('\ud55c' * 40 + '/') * 2 + '\ud55c' * 20
    utf_names = {'\ud55c\uad6d\uc5b4/\uc774\ub984.txt': b'korean', 'na\u00efve.txt': b'naive', long_name: b'long'}
    with zipfile.ZipFile(utf, 'w') as z:
        for n, v in utf_names.items():
            z.writestr(n, v)
    ops.append(('uncompressfilepw', win(utf), win(os.path.join(h3, 'x_utf8')), ''))
    lines = run_script(ops, 'phase3')
    res = dict(zip(ops, lines))

    def all_of(name):
        return res[('uncompressfilepw', win(os.path.join(h3, name + '.zip')), win(os.path.join(h3, 'x_' + name)), '')]

    def spans_of(name):
        return res[('spans', win(os.path.join(h3, name + '.zip')))]
    for n in ('bomb', 'inside', 'inextra'):
        check(all_of(n) == '0' and spans_of(n) == '700', 'overlapping entries of %s refused with 0x700: %s %s' % (n, all_of(n), spans_of(n)))
        check(not os.path.exists(os.path.join(h3, 'x_' + n)) or tree_of(os.path.join(h3, 'x_' + n)) == {},
              'nothing written for %s' % n)
        r = peer(['unzip', '-t', os.path.join(h3, n + '.zip')])
        check(r.returncode != 0 and b'overlap' in r.stdout + r.stderr, 'unzip refuses %s as overlapping' % n)
    check(peer(['7z', 't', bomb]).returncode != 0, '7z refuses the bomb')
    try:
        zipfile.ZipFile(bomb).read('z00001.bin')
        check(False, 'zipfile refuses the bomb')
    except zipfile.BadZipFile:
        check(True, 'zipfile refuses the bomb')
    check(all_of('gap') == '1' and spans_of('gap') == '0' and tree_of(os.path.join(h3, 'x_gap')) == {'one.txt': e2, 'two.txt': d1},
          'entries apart with a gap extract: %s' % all_of('gap'))
    check(peer(['unzip', '-t', gap]).returncode == 0, 'unzip accepts the gap archive')
    wins = [c for c in range(1, len(nested_bytes))
            if res[('uncompressfilepw', win(os.path.join(h3, 'nc%d.zip' % c)), win(os.path.join(h3, 'nc%d' % c)), '')] != '0']
    check(wins == [], 'no cut of the nested archive is a success: %s' % wins[:10])
    inner_names = [c for c in range(1, len(nested_bytes)) if os.path.exists(os.path.join(h3, 'nc%d' % c, 'in1.txt'))]
    check(inner_names == [], 'no cut extracts the inner entries as the outer ones: %s' % inner_names[:10])
    whole = res[('uncompressfilepw', win(nested), win(os.path.join(h3, 'nested_whole')), '')]
    check(whole == '1' and sorted(tree_of(os.path.join(h3, 'nested_whole'))) == ['a.txt', 'c.txt', 'inner.zip'],
          'the whole nested archive extracts: %s' % whole)
    check(all_of('attrs') == '1', 'attribute archive extracts: %s' % all_of('attrs'))
    peer(['unzip', '-q', attrs, '-d', os.path.join(h3, 'u_attrs')])
    for n, ro in (('dos_ro.txt', True), ('unix_ro.txt', True), ('rw.txt', False)):
        ours = os.stat(os.path.join(h3, 'x_attrs', n)).st_mode & 0o222 == 0
        theirs = os.stat(os.path.join(h3, 'u_attrs', n)).st_mode & 0o222 == 0
        check(ours == ro and theirs == ro, '%s read-only %s as unzip makes it (ours %s, unzip %s)' % (n, ro, ours, theirs))
    check(all_of('utf8') == '1', 'UTF-8 names extract: %s' % all_of('utf8'))
    peer(['unzip', '-q', utf, '-d', os.path.join(h3, 'u_utf8')])
    got = tree_of(os.path.join(h3, 'x_utf8'))
    want = {k: v for k, v in utf_names.items() if k != long_name}
    want[os.path.join(*long_name.encode()[:259].decode('utf-8', 'ignore').split('/'))] = b'long'
    check(got == want, 'UTF-8 names as zipfile wrote them, the long one cut at a character: %s' % sorted(got))
    theirs = {k: v for k, v in tree_of(os.path.join(h3, 'u_utf8')).items() if k in want}
    check(len(theirs) == 2, 'unzip extracts the same two short UTF-8 names: %s' % sorted(theirs))
    names = zipfile.ZipFile(slash_zip).namelist()
    check(names == ['one.bin'], "a source given with '/' is named after its file: %s" % names)
    check(peer(['unzip', '-t', '-q', slash_zip]).returncode == 0, "unzip tests the '/' source archive")
    for i, (n, ok) in enumerate(cp_names.items()):
        r = res1[('compressfile', win(os.path.join(nest, n)), win(os.path.join(out, 'cp%d.zip' % i)), '0')]
        check(r == ('1' if ok else '0'), 'name %r %s: %s' % (n, 'stored' if ok else 'refused', r))
        made = os.path.join(out, 'cp%d.zip' % i)
        if ok:
            stored = zipfile.ZipFile(made).infolist()
            check([e.orig_filename.encode('cp437') for e in stored] == [n.encode('cp1252')] and stored[0].flag_bits & 0x800 == 0,
                  'name %r stored in the code page' % n)
        else:
            # A refused add fails the whole archive: nothing is put at its path.
            check(not os.path.exists(made), 'no archive under a lost name for %r' % n)
finally:
    print('%d checks, %d failed' % (tally.checks, len(tally.failures)))
    if not tally.failures:
        shutil.rmtree(root, ignore_errors=True)
sys.exit(1 if tally.failures else 0)
