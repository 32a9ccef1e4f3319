#!/usr/bin/env python3
"""Runs the UDP endpoint's test program under Wine against a Python UDP peer,
with a port held by Python (bound without address reuse, so that the
endpoint cannot bind it). The program runs twice: as it is, and with the
Korean ANSI code page (949)."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from udp_peer import UdpPeer  # noqa: E402

BIN = os.environ['KB_BIN_DIR']
WINE = os.environ['KB_WINE_RUN']
exe = os.path.join(BIN, 'udpcomm_tests.exe')

held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(('0.0.0.0', 0))
env = dict(os.environ, KB_UDP_PEER=str(UdpPeer().port), KB_UDP_HELD=str(held.getsockname()[1]))

failures = []
runs = [(['--gtest_filter=-UdpHost.AnsiCodePageTexts'], {}),
        (['--gtest_filter=UdpHost.AnsiCodePageTexts'], {'LC_ALL': 'ko_KR.UTF-8', 'KB_EXPECT_ACP': '949'})]
for args, extra in runs:
    p = subprocess.run([WINE, exe] + args, env={**env, **extra}, cwd=BIN, capture_output=True, timeout=200)
    out = p.stdout.decode('utf-8', 'replace')
    sys.stdout.write(out[-6000:])
    sys.stderr.write(p.stderr.decode('utf-8', 'replace')[-2000:])
    if p.returncode != 0 or '[  PASSED  ]' not in out or '[  SKIPPED ]' in out:
        failures.append(f'{args} {extra}: rc {p.returncode}')

if failures:
    print('udpcomm: FAILED:', '; '.join(failures))
    sys.exit(1)
print('udpcomm: all runs passed')
