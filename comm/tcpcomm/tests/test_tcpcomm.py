#!/usr/bin/env python3
"""Runs the TCP client's test program under Wine against Python frame peers:
one per field shape, and one with a tiny receive buffer that stalls. The
program runs twice: as it is, and with the Korean ANSI code page (949)."""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_peer import FramePeer  # noqa: E402
from wine_runs import run_all  # noqa: E402

env = dict(os.environ)
for width, include in ((4, 1), (4, 0), (1, 0), (10, 0), (11, 0)):
    env[f'KB_TCP_PEER_{width}_{include}'] = str(FramePeer(width, include).port)
env['KB_TCP_STALL'] = str(FramePeer(10, 1, rcvbuf=4096).port)

run_all('tcpcomm_tests.exe', [
    (['--gtest_filter=-TcpHost.AnsiCodePageTexts'], {}),
    (['--gtest_filter=TcpHost.AnsiCodePageTexts'], {'LC_ALL': 'ko_KR.UTF-8', 'KB_EXPECT_ACP': '949'}),
], env, 'tcpcomm')
