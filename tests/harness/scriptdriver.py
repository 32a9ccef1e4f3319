"""What the Python peer tests share: a tally of checks, Wine paths of
Linux files, and a host-like driver program run under Wine over a script
of operations (one Wine start for many calls, one result line each)."""
import os, subprocess


class Tally:
    def __init__(self):
        self.checks = 0
        self.failures = []

    def check(self, cond, what):
        self.checks += 1
        if not cond:
            self.failures.append(what)
            print('FAIL', what)


def win(p):
    return 'Z:' + os.path.abspath(p).replace('/', '\\')


def run_driver(wine_run, driver, build, folder, lines, name, timeout=400):
    """Writes the operations (lists of fields) as a tab-separated script in
    folder, runs the driver on it from the build's bin folder and returns its
    result lines; stops the test when it fails or answers short."""
    path = os.path.join(folder, name + '.script')
    with open(path, 'w', encoding='utf-8') as f:
        f.write('\n'.join('\t'.join(l) for l in lines) + '\n')
    r = subprocess.run([wine_run, driver, win(path)], cwd=os.path.join(build, 'bin'),
                       capture_output=True, text=True, timeout=timeout)
    out = r.stdout.splitlines()
    if r.returncode != 0 or len(out) != len(lines):
        print(r.stdout[-2000:], r.stderr[-2000:])
        raise SystemExit('driver failed (%d lines for %d operations)' % (len(out), len(lines)))
    return out
