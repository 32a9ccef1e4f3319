#!/usr/bin/env python3
"""Benchmark of the documents code on a corpus no one here wrote (the
system's headers and libraries), beside the references in the same run.
The figures of the library are those of its exports as a host calls them
(KelmoBrowser.dll loaded by name, each export by its ordinal, timed around
the call): tvr_compressfilepw with the paths of many small files joined by
"|" beside Info-ZIP zip -8 and tar | pigz -8 (with plain reads of the same
files under Wine, on one thread and on as many threads as the writer uses,
as the floor there, the writer's routine called without the export, and
the writer's steps timed one by one on one thread); tvr_uncompressfilepw
beside unzip; tvr_compressfileex (level 9) beside gzip -9; tvr_base64encode and
tvr_base64decode beside coreutils base64. The deflate codec itself is
compared with zlib level 8 in one process (same i686 build under Wine, and
natively). Run: bench.py <build dir> (after building documents_bench there;
the native twin is built on first use)."""
import glob, os, shutil, statistics, subprocess, sys, tarfile, tempfile, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
wine_run = os.path.join(build, 'wine-run')
exe = os.path.join(build, 'bin', 'documents_bench.exe')
native = os.path.join(build, 'native-documents-bench', 'bench_deflate')
work = tempfile.mkdtemp(prefix='kbbench', dir=build)
RUNS = 5
TREE_RUNS = 9  # the small-files archive: short runs vary more


def load():
    return open('/proc/loadavg').read().split()[0]


def win(p):
    return 'Z:' + os.path.abspath(p).replace('/', '\\')


def bench(*args):
    r = subprocess.run([wine_run, exe] + list(args), capture_output=True, text=True, cwd=os.path.join(build, 'bin'))
    return dict((k, float(v)) for k, v in (l.split() for l in r.stdout.split('\n') if l.strip()))


def timed(cmd, **kw):
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, **kw)
    if r.returncode != 0:
        raise SystemExit('%s failed with %d' % (cmd[0], r.returncode))
    return time.perf_counter() - t


if not os.path.exists(native):
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'native')
    # set-up installs clang, not a default c++
    subprocess.run(['cmake', '-S', src, '-B', os.path.dirname(native), '-DKB_NATIVE_BENCH=ON',
                    '-DCMAKE_BUILD_TYPE=Release', '-DCMAKE_CXX_COMPILER=' + os.environ.get('CXX', 'clang++-14')],
                   check=True, capture_output=True)
    subprocess.run(['cmake', '--build', os.path.dirname(native)], check=True, capture_output=True)

try:
    # corpus: a tar of /usr/include (first 64 MB) and concatenated shared libraries (32 MB)
    inc = os.path.join(work, 'include.tar')
    data = subprocess.run(['tar', 'cf', '-', '-C', '/usr', 'include'], stdout=subprocess.PIPE, check=True).stdout[:64 << 20]
    open(inc, 'wb').write(data)
    libs = os.path.join(work, 'libs.bin')
    blob = b''
    for p in sorted(glob.glob('/usr/lib/x86_64-linux-gnu/*.so*')):
        if os.path.isfile(p) and not os.path.islink(p):
            blob += open(p, 'rb').read()
        if len(blob) >= 32 << 20:
            break
    open(libs, 'wb').write(blob[:32 << 20])
    print('%-14s %10s %10s %8s %9s %9s %7s' % ('corpus', 'ours', 'zlib -8', 'ratio', 'ours MB/s', 'zlib MB/s', 'speed'))
    for name, path in (('include.tar', inc), ('libs.bin', libs)):
        r = bench('deflate', win(path))
        mb = r['input'] / 1e6
        print('%-14s %10d %10d %8.4f %9.1f %9.1f %7.2f   (i686, Wine)' % (
            name, r['ours_bytes'], r['zlib8_bytes'], r['ours_bytes'] / r['zlib8_bytes'], mb / r['ours_s'],
            mb / r['zlib8_s'], r['zlib8_s'] / r['ours_s']))
        if os.path.exists(native):
            n = dict((k, float(v)) for k, v in (l.split() for l in subprocess.run([native, path], capture_output=True, text=True).stdout.split('\n') if l.strip()))
            print('%-14s %10d %10d %8.4f %9.1f %9.1f %7.2f   (x86-64, native)' % (
                name, n['ours_bytes'], n['zlib8_bytes'], n['ours_bytes'] / n['zlib8_bytes'], mb / n['ours_s'],
                mb / n['zlib8_s'], n['zlib8_s'] / n['ours_s']))
    # archives of a tree of small files: our writer beside zip -8 and tar |
    # pigz -8 (native), and beside a plain read of the same files under Wine;
    # medians of several runs, with the machine's load
    tree = os.path.join(work, 'tree')
    shutil.copytree('/usr/include/linux', tree)
    files = sorted(os.path.join(dp, f) for dp, dn, fn in os.walk(tree) for f in fn)
    total = sum(os.path.getsize(f) for f in files)
    listing = os.path.join(work, 'list.txt')
    open(listing, 'w').write('\n'.join(win(f) for f in files) + '\n')
    ours_zip = os.path.join(work, 'ours.zip')
    info_zip = os.path.join(work, 'info.zip')
    tgz = os.path.join(work, 'tree.tgz')
    # the writer reads on as many threads as its workers and itself: one
    # processor is left to the writer, and it starts at most three workers
    threads = min(3, max(1, (os.cpu_count() or 2) - 1)) + 1
    par = 'read (Wine, %d thr)' % threads
    routine_zip = os.path.join(work, 'routine.zip')
    runs = {'export': [], 'zip -8': [], 'tar|pigz -8': [], 'read (Wine)': [], par: [], 'routine (no export)': []}
    steps = []
    for _ in range(TREE_RUNS):
        r = bench('zip', win(ours_zip), win(listing))
        if r.get('zip_ok') != 1:
            raise SystemExit('our archive of the tree failed')
        runs['export'].append(r['zip_s'])
        r = bench('ziproutine', win(routine_zip), win(listing))
        if r.get('routine_ok') != 1:
            raise SystemExit('the writer routine\'s archive of the tree failed')
        runs['routine (no export)'].append(r['routine_s'])
        if os.path.exists(info_zip):
            os.remove(info_zip)
        runs['zip -8'].append(timed(['zip', '-8', '-q', '-r', info_zip, '.'], cwd=tree))
        runs['tar|pigz -8'].append(timed(['sh', '-c', 'tar -cf - . | pigz -8 > "$0"', tgz], cwd=tree))
        r = bench('readall', win(os.path.join(work, 'concat.bin')), win(listing))
        runs['read (Wine)'].append(r['readall_s'])
        r = bench('readall', win(os.path.join(work, 'concat.bin')), win(listing), str(threads))
        if r.get('readall_ok') != 1:
            raise SystemExit('the threaded read of the tree failed')
        runs[par].append(r['readall_s'])
        r = bench('steps', win(os.path.join(work, 'steps.bin')), win(listing))
        if r.get('steps_ok') != 1:
            raise SystemExit('the timed steps over the tree failed')
        steps.append(r)
    sizes = {'export': os.path.getsize(ours_zip), 'zip -8': os.path.getsize(info_zip), 'tar|pigz -8': os.path.getsize(tgz),
             'read (Wine)': total, par: total, 'routine (no export)': os.path.getsize(routine_zip)}
    print('archive of %d files, %.1f MB, tvr_compressfilepw with the paths joined by "|", median of %d runs (load %s):'
          % (len(files), total / 1e6, TREE_RUNS, load()))
    for k, v in runs.items():
        print('  %-19s %6.3f s  (%.3f..%.3f) -> %d bytes' % (k, statistics.median(v), min(v), max(v), sizes[k]))
    med = dict((k, statistics.median(v)) for k, v in runs.items())
    ratios = [e / z for e, z in zip(runs['export'], runs['zip -8'])]
    print('  export / zip -8: %.2f (runs %.2f..%.2f); export / read (Wine): %.2f; export / %s: %.2f; export / routine: %.2f'
          % (med['export'] / med['zip -8'], min(ratios), max(ratios), med['export'] / med['read (Wine)'], par,
             med['export'] / med[par], med['export'] / med['routine (no export)']))
    # the same work one step after the other on one thread, each step
    # summed over the files (what the read-ahead thread overlaps)
    names = ['open', 'first_use', 'info', 'times', 'read', 'close', 'deflate', 'crc', 'write']
    print('  steps on one thread (s, medians): ' + ' '.join(
        '%s %.3f' % (n.replace('_', ' '), statistics.median(r[n + '_s'] for r in steps)) for n in names) +
        ' = %.3f' % statistics.median(r['steps_s'] for r in steps))
    big = os.path.join(work, 'big.zip')
    subprocess.run(['zip', '-8', '-q', '-j', big, inc, libs], check=True)
    # extraction, a zlib file and base64 through the exports, beside the
    # native tools on the same files (medians of RUNS runs)
    unz = {'export': [], 'unzip': []}
    for i in range(RUNS):
        r = bench('unzip', win(big), win(os.path.join(work, 'x_ours%d' % i)))
        if r.get('unzip_ok') != 1:
            raise SystemExit('tvr_uncompressfilepw failed')
        unz['export'].append(r['unzip_s'])
        unz['unzip'].append(timed(['unzip', '-q', '-o', big, '-d', os.path.join(work, 'x_info%d' % i)]))
        shutil.rmtree(os.path.join(work, 'x_ours%d' % i), ignore_errors=True)
        shutil.rmtree(os.path.join(work, 'x_info%d' % i), ignore_errors=True)
    mb = (64 + 32) * 1.048576
    e, u = statistics.median(unz['export']), statistics.median(unz['unzip'])
    print('extract %.1f MB (load %s): tvr_uncompressfilepw %.2f s (%.0f MB/s, %.2f..%.2f); unzip %.2f s (%.0f MB/s, %.2f..%.2f); ratio %.2f' % (
        mb, load(), e, mb / e, min(unz['export']), max(unz['export']), u, mb / u, min(unz['unzip']), max(unz['unzip']), e / u))
    zf = {'export': [], 'gzip -9': []}
    for _ in range(RUNS):
        r = bench('zlibfile', win(inc), win(os.path.join(work, 'inc.z')))
        if r.get('zlibfile_ok') != 1:
            raise SystemExit('tvr_compressfileex failed')
        zf['export'].append(r['zlibfile_s'])
        zf['gzip -9'].append(timed(['sh', '-c', 'gzip -9 -c "$0" > "$1"', inc, os.path.join(work, 'inc.gz')]))
    mb = os.path.getsize(inc) / 1e6
    e, g = statistics.median(zf['export']), statistics.median(zf['gzip -9'])
    print('zlib file of %.0f MB (load %s): tvr_compressfileex %.2f s (%.1f MB/s, %.2f..%.2f) -> %d bytes; gzip -9 %.2f s (%.1f MB/s, %.2f..%.2f) -> %d bytes; ratio %.2f' % (
        mb, load(), e, mb / e, min(zf['export']), max(zf['export']), os.path.getsize(os.path.join(work, 'inc.z')),
        g, mb / g, min(zf['gzip -9']), max(zf['gzip -9']), os.path.getsize(os.path.join(work, 'inc.gz')), e / g))
    b64 = {'encode': [], 'decode': [], 'cu encode': [], 'cu decode': []}
    enc_ours, dec_ours = os.path.join(work, 'inc.b64.ours'), os.path.join(work, 'inc.back')
    encf = os.path.join(work, 'inc.b64')
    for _ in range(RUNS):
        r = bench('base64files', win(inc), win(enc_ours), win(dec_ours))
        if r.get('base64_ok') != 1:
            raise SystemExit('the base64 exports failed')
        b64['encode'].append(r['encode_s'])
        b64['decode'].append(r['decode_s'])
        b64['cu encode'].append(timed(['sh', '-c', 'base64 -w0 "$0" > "$1"', inc, encf]))
        b64['cu decode'].append(timed(['sh', '-c', 'base64 -d "$0" > "$1"', encf, os.path.join(work, 'inc.cu')]))
    same = open(dec_ours, 'rb').read() == open(inc, 'rb').read() and open(enc_ours, 'rb').read() == open(encf, 'rb').read()
    m = dict((k, statistics.median(v)) for k, v in b64.items())
    print('base64 %.0f MB, files (load %s): tvr_base64encode %.0f MB/s, tvr_base64decode %.0f MB/s (same as coreutils=%d); coreutils encode %.0f MB/s, decode %.0f MB/s' % (
        mb, load(), mb / m['encode'], mb / m['decode'], int(same), mb / m['cu encode'], mb / m['cu decode']))
finally:
    shutil.rmtree(work, ignore_errors=True)
