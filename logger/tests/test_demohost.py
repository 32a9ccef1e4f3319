#!/usr/bin/env python3
"""The demo host through KelmoBrowserLogger: `demohost log` leaves a UTF-8 log
file with the lines at or above its level, and `demohost crash` leaves a
minidump and a report beside the executable."""
import datetime
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logcheck import read_log  # noqa: E402
from mdmp import Minidump  # noqa: E402

BIN = os.environ['KB_BIN_DIR']
WINE = os.environ['KB_WINE_RUN']
d = os.path.join(os.environ['KB_BUILD_DIR'], 'logger-demohost')
shutil.rmtree(d, ignore_errors=True)
os.makedirs(d)
for f in ('demohost.exe', 'KelmoBrowserLogger.dll'):
    shutil.copy(os.path.join(BIN, f), d)
exe = 'Z:' + os.path.join(d, 'demohost.exe').replace('/', '\\')
failures = []

p = subprocess.run([WINE, exe, 'log', 'Z:' + os.path.join(d, 'logs').replace('/', '\\')], cwd=d,
                   capture_output=True, timeout=60)
log = os.path.join(d, 'logs', f'demohost_{datetime.date.today():%Y%m%d}.log')
if p.returncode != 0 or not os.path.exists(log):
    failures.append(f'log: rc {p.returncode}, {p.stdout[-300:]!r}, files {os.listdir(d)}')
else:
    got = [(label, text) for label, text, _ in read_log(log, True, False, True)]
    want = [('INFO ', 'demohost> started'), ('WARN ', 'demohost> 한국어 텍스트도 그대로 기록됩니다'),
            ('ERR  ', "demohost> a label of the host's own"), ('ERROR', 'demohost> finished')]
    if got != want:
        failures.append(f'log lines {got}')

p = subprocess.run([WINE, exe, 'crash'], cwd=d, capture_output=True, timeout=90)
reports = [f for f in os.listdir(d) if f.startswith('DravikException_') and f.endswith('.log')]
dumps = [f for f in os.listdir(d) if f.startswith('DravikDump_') and f.endswith('.dmp')]
if p.returncode == 0 or len(reports) != 1 or len(dumps) != 1:
    failures.append(f'crash: rc {p.returncode}, files {sorted(os.listdir(d))}')
else:
    text = open(os.path.join(d, reports[0]), 'rb').read().decode('latin-1')
    if not text.startswith('//' + '=' * 53 + '\r\n') or 'Exception code : C0000005 ACCESS_VIOLATION\r\n' not in text \
            or 'demohost.exe' not in text or 'Call stack:' not in text:
        failures.append(f'crash report: {text[:400]!r}')
    try:
        if Minidump(os.path.join(d, dumps[0])).exception()[1] != 0xC0000005:
            failures.append('crash dump: wrong exception code')
    except ValueError as e:
        failures.append(f'crash dump: {e}')

for msg in failures:
    print('FAIL', msg)
print('logger.demohost:', 'FAILED' if failures else 'passed')
sys.exit(1 if failures else 0)
