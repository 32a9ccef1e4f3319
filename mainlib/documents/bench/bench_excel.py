#!/usr/bin/env python3
"""Benchmark of the spreadsheet read: time and peak memory of tvr_readexcel
on one worksheet of ROWS x 10 text cells (100 000 and 400 000 rows), read
from the stand-in application by a host of ours that loads the library by
name, beside the minimal program of ours under Wine that builds a UTF-8
text of the document's size and converts it once into UTF-16 (the least a
reader must do to return that text). The peak is the process's peak private
bytes above what it held before the call; the goal is at most three times
the returned UTF-16 text plus one block of cells (10 000 rows of the
read's columns as automation values). Medians of RUNS runs (default 3),
with the spread and the machine's load.
Run: bench_excel.py <build dir> [RUNS] [ROWS,ROWS...]"""
import os, re, statistics, subprocess, sys, tempfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else 'build')
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
sizes = [int(n) for n in (sys.argv[3] if len(sys.argv) > 3 else '100000,400000').split(',')]
FIELDS = 10
env = dict(os.environ, KB_WINE_SESSION='excelbench')
wine_run = os.path.join(build, 'wine-run')
bindir = os.path.join(build, 'bin')
work = tempfile.mkdtemp(prefix='kbxlbench', dir=build)


def win(p):
    return 'Z:' + os.path.abspath(p).replace('/', '\\')


def run(args):
    out = subprocess.run([wine_run] + args, cwd=bindir, env=env, capture_output=True, text=True, timeout=1800)
    m = re.search(r'(\S+) seconds (\S+) utf16_bytes (\d+) peak_private (\d+) peak_working_set (\d+)', out.stdout)
    if not m or m.group(1) not in ('read', 'reference'):
        sys.exit('run failed: %s %s' % (args, out.stdout + out.stderr))
    return float(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5))


def column(c):
    return chr(ord('A') + c)


subprocess.run([wine_run, os.path.join('standin', 'excel.exe'), '/regserver'], cwd=bindir, env=env, check=True)
MB = 1024 * 1024
print('spreadsheet read of ROWS x %d text cells, medians of %d runs (min..max), load %.1f %.1f %.1f'
      % ((FIELDS, runs) + os.getloadavg()))
for rows in sizes:
    book = os.path.join(work, 'book%d.xlsx' % rows)
    with open(book, 'w') as f:
        f.write('sheet Data\n')
        for r in range(1, rows + 1):
            f.write(''.join('%s%d s:r%dc%d\n' % (column(c), r, r, c) for c in range(FIELDS)))
    reads = [run(['excel_bench.exe', 'read', win(book), str(FIELDS)]) for _ in range(runs)]
    utf16 = reads[0][1]
    refs = [run(['excel_bench.exe', 'reference', str(utf16 // 2)]) for _ in range(runs)]
    # One block of cells: 10 000 rows x the read's columns as 16-byte automation
    # values, each holding a BSTR of the cell's text (length, text, terminator).
    text_len = len('r%dc%d' % (rows, FIELDS - 1))
    block = 10000 * FIELDS * (16 + 4 + 2 * text_len + 2)
    goal = 3 * utf16 + block
    t = [r[0] for r in reads]
    p = [r[2] for r in reads]
    w = [r[3] for r in reads]
    rt = [r[0] for r in refs]
    rp = [r[2] for r in refs]
    print('%d rows: returned text %.1f MB (UTF-16); goal for the peak %.1f MB' % (rows, utf16 / MB, goal / MB))
    print('  read      %.2f s (%.2f..%.2f)  peak private %.1f MB (%.1f..%.1f)  peak working set %.1f MB'
          % (statistics.median(t), min(t), max(t), statistics.median(p) / MB, min(p) / MB, max(p) / MB,
             statistics.median(w) / MB))
    print('  reference %.2f s (%.2f..%.2f)  peak private %.1f MB (%.1f..%.1f)'
          % (statistics.median(rt), min(rt), max(rt), statistics.median(rp) / MB, min(rp) / MB, max(rp) / MB))
    print('  ratios: time %.1f x the reference; peak %.2f x the goal, %.2f x the reference, %.2f x the UTF-16 text'
          % (statistics.median(t) / statistics.median(rt), statistics.median(p) / goal,
             statistics.median(p) / statistics.median(rp), statistics.median(p) / utf16))
    os.remove(book)
print('load after: %.1f %.1f %.1f' % os.getloadavg())
subprocess.run([wine_run, '--stop'], env=env)
