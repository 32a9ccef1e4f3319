#!/usr/bin/env python3
"""Benchmark of the BMP conversion (to JPEG at quality 90, PNG and GIF) on
photo-like 24-bit pictures made by PIL (1920 x 1080 and 4000 x 3000),
beside the references in the same run: the library under Wine through its
export tvr_convertimagebuffer as a host calls it (KelmoBrowser.dll loaded
by name, the export by its ordinal, timed inside the driver process around
each call: BMP bytes in, base64 text out), the same conversion linked into
a minimal program of ours under Wine, the same core natively (built
against the system's libjpeg-turbo and libpng, once with its SIMD code and
once with JSIMD_FORCENONE=1), PIL natively doing the same work in one
process (the BMP bytes opened from memory, saved in the format with its
defaults, quality 90 for JPEG, and the result turned into base64), and
ImageMagick's convert. Each convert run pays a process start and the BMP
read: the median time of converting a 1 x 1 BMP is measured in the same
run and subtracted. Medians of RUNS runs (default 7), with the load.
Run: bench_images.py <build dir> [RUNS]"""
import os, sys

try:
    from PIL import Image, ImageFilter
except ImportError:
    # Debian's PIL belongs to the system's Python.
    if os.path.exists('/usr/bin/python3') and os.path.realpath(sys.executable) != os.path.realpath('/usr/bin/python3'):
        os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
    raise

import base64, io, shutil, statistics, subprocess, tempfile, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
wine_run = os.path.join(build, 'wine-run')
tool = os.path.join(build, 'bin', 'kbimages_tool.exe')
minimal = os.path.join(build, 'bin', 'images_bench.exe')
native_dir = os.path.join(build, 'native-images-bench')
native = os.path.join(native_dir, 'bench_images')
CONVERT = '/usr/bin/convert'
work = tempfile.mkdtemp(prefix='kbimgbench', dir=build)


def win(p):
    return 'Z:' + os.path.abspath(p).replace('/', '\\')


if not os.path.exists(native):
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'native')
    # set-up installs clang, not a default c++
    subprocess.run(['cmake', '-S', src, '-B', native_dir, '-DKB_NATIVE_IMAGE_BENCH=ON', '-DCMAKE_BUILD_TYPE=Release',
                    '-DCMAKE_CXX_COMPILER=' + os.environ.get('CXX', 'clang++-14')], check=True, capture_output=True)
    subprocess.run(['cmake', '--build', native_dir, '-j8'], check=True, capture_output=True)


def median_wall(cmd):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, capture_output=True)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times), min(times), max(times)


def pil_times(bmp, fmt):
    """PIL's median, fastest and slowest time in ms for the export's work."""
    kind = {'jpg': 'JPEG', 'png': 'PNG', 'gif': 'GIF'}[fmt]
    options = {'quality': 90} if fmt == 'jpg' else {}
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        im = Image.open(io.BytesIO(bmp))
        im.load()
        out = io.BytesIO()
        im.save(out, kind, **options)
        text = base64.b64encode(out.getvalue())
        times.append((time.perf_counter() - t) * 1000)
        if not text:
            raise SystemExit('PIL made nothing')
    return statistics.median(times), min(times), max(times)


def picture(w, h):
    r = Image.effect_mandelbrot((w, h), (-2.2, -1.2, 1.0, 1.2), 200)
    g = Image.linear_gradient('L').resize((w, h))
    b = Image.effect_noise((w, h), 40).filter(ImageFilter.GaussianBlur(3))
    return Image.merge('RGB', (r, g, b))


try:
    tiny = os.path.join(work, 'tiny.bmp')
    Image.new('RGB', (1, 1)).save(tiny)
    start = {fmt: median_wall([CONVERT, tiny, os.path.join(work, 'tiny.' + fmt)]) for fmt in ('jpg', 'png', 'gif')}
    for w, h in ((1920, 1080), (4000, 3000)):
        src = os.path.join(work, 'photo%d.bmp' % w)
        picture(w, h).save(src)
        bmp = open(src, 'rb').read()
        script = os.path.join(work, 'bench.script')
        with open(script, 'w') as f:
            for fmt in ('jpg', 'png', 'gif'):
                f.write('bench\t%s\t%s\t%d\n' % (win(src), fmt, runs))
        load_before = os.getloadavg()
        out = subprocess.run([wine_run, tool, win(script)], cwd=os.path.join(build, 'bin'), capture_output=True,
                             text=True, check=True).stdout.split('\n')
        wine = dict(zip(('jpg', 'png', 'gif'), (tuple(map(float, l.split())) for l in out[:3])))
        mp = w * h / 1e6
        print('load: %.2f %.2f %.2f' % load_before)
        print('picture: %dx%d 24-bit BMP, %.1f MB; %d runs; times in ms (median [min-max]); Mpixel/s from the median'
              % (w, h, os.path.getsize(src) / 1e6, runs))
        print('%-4s %-25s %-25s %-25s %-25s %-25s %-25s %-6s %s' % (
            'to', 'export (i686, Wine)', 'minimal (i686, Wine)', 'native core', 'native, no SIMD', 'PIL (native)',
            'convert - start', 'start', 'export/PIL export/convert export/minimal'))
        sizes = {}
        for fmt in ('jpg', 'png', 'gif'):
            nat = tuple(map(float, subprocess.run([native, src, fmt, str(runs)], capture_output=True, text=True,
                                                 check=True).stdout.split()))
            env = dict(os.environ, JSIMD_FORCENONE='1')
            nosimd = tuple(map(float, subprocess.run([native, src, fmt, str(runs)], capture_output=True, text=True,
                                                    check=True, env=env).stdout.split()))
            mini = tuple(map(float, subprocess.run([wine_run, minimal, win(src), fmt, str(runs)], capture_output=True,
                                                   text=True, check=True, cwd=os.path.join(build, 'bin')).stdout.split()))
            pil = pil_times(bmp, fmt)
            args = [CONVERT, src] + (['-quality', '90'] if fmt == 'jpg' else []) + [os.path.join(work, 'im.' + fmt)]
            im = median_wall(args)
            corrected = (im[0] - start[fmt][0], im[1] - start[fmt][0], im[2] - start[fmt][0])
            sizes[fmt] = os.path.getsize(os.path.join(work, 'im.' + fmt))

            def cell(t):
                return '%7.1f [%.1f-%.1f] %5.1f' % (t[0], t[1], t[2], mp / (t[0] / 1000))
            print('%-4s %-25s %-25s %-25s %-25s %-25s %-25s %6.1f %.2f %.2f %.2f' % (
                fmt, cell(wine[fmt]), cell(mini), cell(nat), cell(nosimd), cell(pil), cell(corrected), start[fmt][0],
                wine[fmt][0] / pil[0], wine[fmt][0] / corrected[0], wine[fmt][0] / mini[0]))
        print('sizes of the files of convert: ' + ' '.join('%s %d' % kv for kv in sizes.items()))
        print('load after: %.2f %.2f %.2f' % os.getloadavg())
finally:
    shutil.rmtree(work, ignore_errors=True)
