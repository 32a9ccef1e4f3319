#!/usr/bin/env python3
"""Mutation fuzzer of the metafile exports, run by hand (not by ctest):

    python3 mainlib/documents/tests/metafile_fuzz.py BUILD_DIR [--cases N] [-j JOBS] [--batch B] [--seed S]

It has the metafile driver draw the metafiles the system writes (GDI, GDI+
and Windows metafiles, as the metafile test does), mutates them by patches
that know the records (a record's fields set to edge values, sizes and
counts bent, bytes flipped, records' types swapped) and feeds every case
through both metafile exports in host processes of its own under Wine,
`B` cases a process. A host that dies or gives no answer within the time
limit is a finding: the case is written to BUILD_DIR/metafile-fuzz/found/
as its seed's name and patches (a row for FOUND in metafile_cases.py) and
a fresh host goes on with the next case. Prints the counts at the end."""
import argparse, base64, json, os, random, shutil, signal, struct, subprocess, sys, tempfile, threading, time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, '..', '..', '..', 'tests', 'harness'))
import metafile_cases as cases
from scriptdriver import win

EDGE32 = [0, 1, 2, 3, 4, 7, 8, 12, 0x7F, 0x80, 0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
          0xFFFFFFFF, 0xFFFFFFFE, 0x40000000, 0x20000000, 0x1000, 0x80000001]
EDGE16 = [0, 1, 2, 3, 0x7F, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x100, 9]


def record_spans(data):
    """(start, size) of each record of an EMF (32-bit sizes) or WMF (16-bit
    words), and whether it is an EMF."""
    spans = []
    if data[:4] == b'\x01\x00\x00\x00' and data[40:44] == b' EMF':
        at = 0
        while at + 8 <= len(data):
            kind, size = struct.unpack_from('<II', data, at)
            if size < 8 or at + size > len(data):
                break
            spans.append((at, size))
            at += size
        return spans, True
    at = (22 if data[:4] == b'\xd7\xcd\xc6\x9a' else 0) + 18
    while at + 6 <= len(data):
        words = struct.unpack_from('<I', data, at)[0]
        if words < 3 or at + 2 * words > len(data):
            break
        spans.append((at, 2 * words))
        at += 2 * words
    return spans, False


def mutate(rng, data, spans, emf):
    """A few patches (offset, bytes) of the seed."""
    patches = []
    for _ in range(rng.choice((1, 1, 1, 2, 2, 3, 5))):
        start, size = rng.choice(spans)
        how = rng.random()
        if how < 0.5:  # a field of the record set to an edge value or bent
            if emf:
                off = start + 4 * rng.randrange(max(1, size // 4))
                old = struct.unpack_from('<I', data, off)[0] if off + 4 <= len(data) else 0
                v = rng.choice(EDGE32 + [old + rng.randint(-8, 8), old * 2, old + 0x100])
                patches.append((off, struct.pack('<I', v & 0xFFFFFFFF)))
            else:
                off = start + 2 * rng.randrange(max(1, size // 2))
                old = struct.unpack_from('<H', data, off)[0] if off + 2 <= len(data) else 0
                v = rng.choice(EDGE16 + [old + rng.randint(-4, 4), old * 2])
                patches.append((off, struct.pack('<H', v & 0xFFFF)))
        elif how < 0.65:  # a record's size
            if emf:
                patches.append((start + 4, struct.pack('<I', rng.choice([0, 4, 8, size - 4, size + 4, size + 8, 0xFFFFFFF0]) & 0xFFFFFFFF)))
            else:
                patches.append((start, struct.pack('<I', rng.choice([0, 1, 3, size // 2 - 1, size // 2 + 1, 0x7FFFFFFF]) & 0xFFFFFFFF)))
        elif how < 0.75:  # a record's type
            if emf:
                patches.append((start, struct.pack('<I', rng.randrange(1, 123))))
            else:
                known = [0x0324, 0x0325, 0x0538, 0x0521, 0x0A32, 0x0F43, 0x0940, 0x0B41, 0x0D33, 0x0142, 0x06FF,
                         0x012D, 0x01F0, 0x02FC, 0x02FA, 0x02FB, 0x00F7, 0x0626, 0x0000]
                patches.append((start + 4, struct.pack('<H', rng.choice(known))))
        elif how < 0.85:  # the header's totals
            if emf:
                patches.append((rng.choice((4, 48, 52, 56, 60, 64, 68)), struct.pack('<I', rng.choice(EDGE32))))
            else:
                h = 22 if data[:4] == b'\xd7\xcd\xc6\x9a' else 0
                patches.append((h + rng.choice((0, 2, 4, 6, 10, 12)), struct.pack('<H', rng.choice(EDGE16))))
        else:  # bytes flipped
            off = rng.randrange(start, start + size)
            patches.append((off, bytes([rng.randrange(256)])))
    return patches


def apply(data, patches):
    m = bytearray(data)
    for off, b in patches:
        if off + len(b) <= len(m):
            m[off:off + len(b)] = b
    return bytes(m)


class Host:
    """One driver process run under Wine over a script of cases."""

    def __init__(self, args, folder, items):
        self.items = items
        script = os.path.join(folder, 'script.txt')
        with open(script, 'w') as f:
            for i, (path, _, _) in enumerate(items):
                f.write('file\t%s\t%s\n' % (win(path), win(path + '.png')))
                f.write('buffer\t%s\tpng\t%s\n' % (win(path + '.b64'), win(path + '.out')))
        self.proc = subprocess.Popen([args.wine_run, args.tool, win(script)], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, cwd=args.build, start_new_session=True)

    def run(self, limit):
        """The number of cases done and how the host ended: 'ok', 'crash' or 'hang'."""
        lines = []
        done = threading.Event()

        def reader():
            for line in self.proc.stdout:
                lines.append(line)
            done.set()
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        seen, last = 0, time.monotonic()
        while not done.wait(0.2):
            if len(lines) != seen:
                seen, last = len(lines), time.monotonic()
            elif time.monotonic() - last > limit:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
                return len(lines) // 2, 'hang'
        self.proc.wait()
        ok = sum(1 for l in lines if l.strip() in (b'0', b'1'))
        if ok == 2 * len(self.items) and self.proc.returncode == 0:
            return len(self.items), 'ok'
        return ok // 2, 'crash'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('--cases', type=int, default=50000)
    ap.add_argument('-j', type=int, default=4)
    ap.add_argument('--batch', type=int, default=250)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--limit', type=float, default=30.0, help='seconds without an answer that make a hang')
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    args.wine_run = os.path.join(args.build, 'wine-run')
    args.tool = os.path.join(args.build, 'bin', 'kbmetafile_tool.exe')
    work = os.path.join(args.build, 'metafile-fuzz')
    found = os.path.join(work, 'found')
    os.makedirs(found, exist_ok=True)
    seeds_dir = os.path.join(work, 'seeds')
    shutil.rmtree(seeds_dir, ignore_errors=True)
    os.makedirs(seeds_dir)
    with tempfile.TemporaryDirectory(dir=work) as t:
        script = os.path.join(t, 's.txt')
        with open(script, 'w') as f:
            f.write('draw\t%s\n' % win(seeds_dir))
        names = subprocess.run([args.wine_run, args.tool, win(script)], capture_output=True, cwd=args.build,
                               timeout=300).stdout.decode().split()
    seeds = {}
    for n in names:
        with open(os.path.join(seeds_dir, n), 'rb') as f:
            seeds[n] = f.read()
        if n.endswith('.wmf'):
            seeds['p' + n] = cases.placeable(seeds[n])
    spans = {n: record_spans(d) for n, d in seeds.items()}
    seeds = {n: d for n, d in seeds.items() if spans[n][0]}
    print('%d seeds: %s' % (len(seeds), ' '.join(sorted(seeds))), flush=True)

    lock = threading.Lock()
    state = {'next': 0, 'done': 0, 'crash': 0, 'hang': 0, 'accepted': 0}
    rng_master = random.Random(args.seed)
    plan = []  # (seed name, patches) for every case, made up front so a run can be repeated
    names_sorted = sorted(seeds)
    for i in range(args.cases):
        n = rng_master.choice(names_sorted)
        plan.append((n, mutate(rng_master, seeds[n], *spans[n])))
    started = time.monotonic()

    def worker(w):
        folder = os.path.join(work, 'w%d' % w)
        while True:
            with lock:
                first = state['next']
                if first >= len(plan):
                    return
                state['next'] = min(len(plan), first + args.batch)
                last = state['next']
            pending = list(range(first, last))
            while pending:
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                items = []
                for i in pending:
                    name, patches = plan[i]
                    p = os.path.join(folder, 'c%d' % i)
                    data = apply(seeds[name], patches)
                    with open(p, 'wb') as f:
                        f.write(data)
                    with open(p + '.b64', 'wb') as f:
                        f.write(base64.b64encode(data))
                    items.append((p, name, patches))
                host = Host(args, folder, items)
                count, how = host.run(args.limit)
                with lock:
                    state['done'] += count
                    state['accepted'] += sum(1 for p, _, _ in items[:count] if os.path.exists(p + '.png'))
                    if how != 'ok':
                        state[how] += 1
                        state['done'] += 1
                        count = min(count, len(pending) - 1)  # a host that died on its way out
                        i = pending[count]
                        name, patches = plan[i]
                        row = {'seed': name, 'patches': [(o, b.hex()) for o, b in patches], 'how': how, 'case': i}
                        with open(os.path.join(found, 'case%d.json' % i), 'w') as f:
                            json.dump(row, f)
                        print('%s at case %d (%s): %s' % (how, i, name, row['patches']), flush=True)
                pending = pending[count + 1:] if how != 'ok' else []
            with lock:
                if state['done'] // 5000 != (state['done'] - (last - first)) // 5000:
                    print('%d cases, %d crashes, %d hangs, %.0f s' % (state['done'], state['crash'], state['hang'],
                                                                      time.monotonic() - started), flush=True)

    threads = [threading.Thread(target=worker, args=(w,)) for w in range(args.j)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    print('done: %d cases in %.0f s (%.0f a second), %d accepted and converted, %d crashes, %d hangs' % (
        state['done'], took, state['done'] / max(took, 1), state['accepted'], state['crash'], state['hang']))
    return 1 if state['crash'] or state['hang'] else 0


if __name__ == '__main__':
    sys.exit(main())
