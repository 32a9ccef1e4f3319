#!/usr/bin/env python3
"""Runs the TCP client's test program under Wine against Python frame peers:
one per field shape, and one with a tiny receive buffer that stalls. The
program runs twice: as it is, and with the Korean ANSI code page (949)."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_peer import FramePeer  # noqa: E402

BIN = os.environ['KB_BIN_DIR']
WINE = os.environ['KB_WINE_RUN']
exe = os.path.join(BIN, 'tcpcomm_tests.exe')

env = dict(os.environ)
for width, include in ((4, 1), (4, 0), (1, 0), (10, 0), (11, 0)):
    env[f'KB_TCP_PEER_{width}_{include}'] = str(FramePeer(width, include).port)
env['KB_TCP_STALL'] = str(FramePeer(10, 1, rcvbuf=4096).port)

failures = []
runs = [(['--gtest_filter=-TcpHost.AnsiCodePageTexts'], {}), (['--gtest_filter=TcpHost.AnsiCodePageTexts'], {'LC_ALL': 'ko_KR.UTF-8', 'KB_EXPECT_ACP': '949'})]
for args, extra in runs:
    p = subprocess.run([WINE, exe] + args, env={**env, **extra}, cwd=BIN, capture_output=True, timeout=200)
    out = p.stdout.decode('utf-8', 'replace')
    sys.stdout.write(out[-6000:])
    sys.stderr.write(p.stderr.decode('utf-8', 'replace')[-2000:])
    if p.returncode != 0 or '[  PASSED  ]' not in out or '[  SKIPPED ]' in out:
        failures.append(f'{args} {extra}: rc {p.returncode}')

if failures:
    print('tcpcomm: FAILED:', '; '.join(failures))
    sys.exit(1)
print('tcpcomm: all runs passed')
