#!/usr/bin/env python3
"""The demo host through KelmoBrowserTcpComm and KelmoBrowserUdpComm against
Python peers: frames to an echoing frame server and back (Korean text
included), datagrams to an echoing UDP socket and back."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', '..', 'udpcomm', 'tests'))
from frame_peer import FramePeer  # noqa: E402
from udp_peer import UdpPeer  # noqa: E402

BIN = os.environ['KB_BIN_DIR']
WINE = os.environ['KB_WINE_RUN']
exe = os.path.join(BIN, 'demohost.exe')
failures = []


def run(args, want_lines):
    p = subprocess.run([WINE, exe] + args, cwd=BIN, capture_output=True, timeout=60)
    out = p.stdout.decode('utf-8', 'replace')
    print(out)
    if p.returncode != 0:
        failures.append(f'{args[0]}: rc {p.returncode}')
    for line in want_lines:
        if line not in out:
            failures.append(f'{args[0]}: no line containing {line!r}')


tcp = FramePeer(4, 1)
run(['tcpcomm', '127.0.0.1', str(tcp.port), '4', '1', 'hello', 'frames', '안녕하세요'],
    ['connect to 127.0.0.1:%d: 0' % tcp.port, '] connected, local port ', 'frame of 5 bytes, key ',
     ': hello', ': frames', 'frame of 15 bytes', ': 안녕하세요', '3 of 3 frames came back'])

udp = UdpPeer()
run(['udpcomm', '127.0.0.1', str(udp.port), 'echo:ping', 'echo:한국어'],
    ['open: 0, local port ', 'datagram of 4 bytes from 127.0.0.1:%d' % udp.port, ': ping', ': 한국어',
     '2 of 2 datagrams came back'])

if failures:
    print('demohost socket clients: FAILED:', '; '.join(failures))
    sys.exit(1)
print('demohost socket clients: both libraries worked through the demo host')
