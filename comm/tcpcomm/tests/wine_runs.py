"""Runs a test program of the build under Wine once per (arguments, extra
environment) pair and reports like a Python-driven test: output shown, a
closing line, exit status 1 when any run failed or skipped a case."""
import os
import subprocess
import sys


def run_all(exe_name, runs, env, label):
    exe = os.path.join(os.environ['KB_BIN_DIR'], exe_name)
    failures = []
    for args, extra in runs:
        p = subprocess.run([os.environ['KB_WINE_RUN'], exe] + args, env={**env, **extra},
                           cwd=os.environ['KB_BIN_DIR'], capture_output=True, timeout=200)
        out = p.stdout.decode('utf-8', 'replace')
        sys.stdout.write(out[-6000:])
        sys.stderr.write(p.stderr.decode('utf-8', 'replace')[-2000:])
        if p.returncode != 0 or '[  PASSED  ]' not in out or '[  SKIPPED ]' in out:
            failures.append(f'{args} {extra}: rc {p.returncode}')
    if failures:
        print(f'{label}: FAILED:', '; '.join(failures))
        sys.exit(1)
    print(f'{label}: all runs passed')
