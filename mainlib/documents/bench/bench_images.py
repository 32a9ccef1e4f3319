#!/usr/bin/env python3
"""Benchmark of the BMP conversion (to JPEG at quality 90, PNG and GIF) on
one photo-like 1920 x 1080 24-bit picture made by PIL, beside the
references in the same run: the library under Wine (timed inside the
driver process, around each export call), the same conversion linked into
a minimal program of ours under Wine, the same core natively (built
against the system's libjpeg-turbo and libpng, once with its SIMD code and
once with JSIMD_FORCENONE=1, which is what the MinGW build without SIMD
runs), and ImageMagick's convert. Each convert run pays a process start
and the BMP read: the median time of converting a 1 x 1 BMP is measured
in the same run and subtracted. Medians of RUNS runs (default 7).
Run: bench_images.py <build dir> [RUNS]"""
import os, sys

try:
    from PIL import Image, ImageFilter
except ImportError:
    # Debian's PIL belongs to the system's Python.
    if os.path.exists('/usr/bin/python3') and os.path.realpath(sys.executable) != os.path.realpath('/usr/bin/python3'):
        os.execv('/usr/bin/python3', ['/usr/bin/python3'] + sys.argv)
    raise

import shutil, statistics, subprocess, tempfile, time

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


try:
    w, h = 1920, 1080
    r = Image.effect_mandelbrot((w, h), (-2.2, -1.2, 1.0, 1.2), 200)
    g = Image.linear_gradient('L').resize((w, h))
    b = Image.effect_noise((w, h), 40).filter(ImageFilter.GaussianBlur(3))
    pic = Image.merge('RGB', (r, g, b))
    src = os.path.join(work, 'photo.bmp')
    pic.save(src)
    tiny = os.path.join(work, 'tiny.bmp')
    Image.new('RGB', (1, 1)).save(tiny)

    script = os.path.join(work, 'bench.script')
    with open(script, 'w') as f:
        for fmt in ('jpg', 'png', 'gif'):
            f.write('bench\t%s\t%s\t%d\n' % (win(src), fmt, runs))
    out = subprocess.run([wine_run, tool, win(script)], cwd=os.path.join(build, 'bin'), capture_output=True,
                         text=True, check=True).stdout.split('\n')
    wine = dict(zip(('jpg', 'png', 'gif'), (tuple(map(float, l.split())) for l in out[:3])))

    start = {fmt: median_wall([CONVERT, tiny, os.path.join(work, 'tiny.' + fmt)]) for fmt in ('jpg', 'png', 'gif')}
    mp = w * h / 1e6
    print('load: %s' % os.getloadavg().__repr__())
    print('picture: %dx%d 24-bit BMP, %.1f MB; %d runs; times in ms (median [min-max]); Mpixel/s from the median'
          % (w, h, os.path.getsize(src) / 1e6, runs))
    print('%-5s %-26s %-26s %-26s %-26s %-26s %-14s' % ('to', 'library (i686, Wine)', 'minimal (i686, Wine)',
                                                        'native core', 'native, no SIMD', 'convert - start',
                                                        'convert start'))
    for fmt in ('jpg', 'png', 'gif'):
        nat = tuple(map(float, subprocess.run([native, src, fmt, str(runs)], capture_output=True, text=True,
                                             check=True).stdout.split()))
        env = dict(os.environ, JSIMD_FORCENONE='1')
        nosimd = tuple(map(float, subprocess.run([native, src, fmt, str(runs)], capture_output=True, text=True,
                                                check=True, env=env).stdout.split()))
        mini = tuple(map(float, subprocess.run([wine_run, minimal, win(src), fmt, str(runs)], capture_output=True,
                                               text=True, check=True, cwd=os.path.join(build, 'bin')).stdout.split()))
        args = [CONVERT, src] + (['-quality', '90'] if fmt == 'jpg' else []) + [os.path.join(work, 'im.' + fmt)]
        im = median_wall(args)
        corrected = (im[0] - start[fmt][0], im[1] - start[fmt][0], im[2] - start[fmt][0])

        def cell(t):
            return '%8.1f [%.1f-%.1f] %5.1f' % (t[0], t[1], t[2], mp / (t[0] / 1000))
        print('%-5s %-26s %-26s %-26s %-26s %-26s %5.1f' % (fmt, cell(wine[fmt]), cell(mini), cell(nat), cell(nosimd),
                                                           cell(corrected), start[fmt][0]))
    print('sizes of the files of convert: ', end='')
    print(' '.join('%s %d' % (fmt, os.path.getsize(os.path.join(work, 'im.' + fmt))) for fmt in ('jpg', 'png', 'gif')))
    print('load after: %s' % (os.getloadavg(),))
finally:
    shutil.rmtree(work, ignore_errors=True)
