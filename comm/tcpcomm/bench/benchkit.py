"""What the socket client benchmarks share: running commbench.exe under Wine
(a library, or one of the two floors of this platform), several runs of
each measure with their median and spread, and the table with the ratios
to the floors and to the native Python client."""
import os
import statistics
import subprocess
import sys

COLUMNS = ('pingpong_per_s', 'p50_us', 'p99_us', 'burst_per_s')
HEADS = ('ping-pong/s', 'p50 us', 'p99 us', 'pipelined/s')


def build_dir(argv):
    if len(argv) < 2:
        sys.exit('usage: %s BUILD_DIR [COUNT] [SIZE] [RUNS]' % os.path.basename(argv[0]))
    return os.path.abspath(argv[1])


def wine(build, kind, port, count, size):
    p = subprocess.run([os.path.join(build, 'wine-run'), os.path.join(build, 'bin', 'commbench.exe'), kind,
                        str(port), str(count), str(size)], capture_output=True, timeout=600)
    line = p.stdout.decode().strip().splitlines()[-1] if p.stdout.strip() else ''
    if p.returncode != 0 or not line.startswith(kind + ' '):
        sys.exit('commbench %s failed: %r %r' % (kind, p.stdout[-500:], p.stderr[-500:]))
    v = dict(kv.split('=') for kv in line.split()[1:])
    return {k: float(v[k]) for k in COLUMNS} | {'got': int(v['burst_got'])}


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def measure(runners, runs):
    """runners: (name, function giving one run's dict). Runs them in turn,
    `runs` rounds, so that a change of load touches all of them alike."""
    samples = {name: [] for name, _ in runners}
    loads = []
    for _ in range(runs):
        loads.append(load())
        for name, run in runners:
            samples[name].append(run())
    return samples, loads


def medians(runs, columns, spread_of):
    """The median of each column over the runs (dicts), and the spread of
    column `spread_of`: (max - min) / median."""
    med = {k: statistics.median(r[k] for r in runs) for k in columns}
    vals = [r[spread_of] for r in runs]
    return med, (max(vals) - min(vals)) / med[spread_of] if med[spread_of] else 0


def report(title, samples, loads, library, floors, native):
    print(title)
    print('machine load (1/5/15 min) before each round: ' + '; '.join(loads))
    print('medians of %d runs; spread = (max - min) / median of ping-pong/s' % len(next(iter(samples.values()))))
    print(f'{"":34}' + ''.join(f'{h:>13}' for h in HEADS) + f'{"received":>10}{"spread":>8}')
    med = {}
    for name, runs in samples.items():
        med[name], spread = medians(runs, COLUMNS + ('got',), 'pingpong_per_s')
        print(f'{name:34}' + ''.join(f'{med[name][k]:13.0f}' for k in COLUMNS) + f'{med[name]["got"]:10.0f}'
              f'{spread:8.2f}')
    for ref in floors + [native]:
        print(f'{"ratio library / " + ref:34}' +
              ''.join(f'{med[library][k] / med[ref][k]:13.2f}' for k in COLUMNS))
