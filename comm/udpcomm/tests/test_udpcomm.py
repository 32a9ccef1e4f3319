#!/usr/bin/env python3
"""Runs the UDP endpoint's test program under Wine against a Python UDP peer,
with a port held by Python (bound without address reuse, so that the
endpoint cannot bind it). The program runs twice: as it is, and with the
Korean ANSI code page (949)."""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from udp_peer import UdpPeer  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tcpcomm', 'tests'))
from wine_runs import run_all  # noqa: E402

held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(('0.0.0.0', 0))
with open('/proc/sys/net/core/rmem_max') as f:
    rmem_max = f.read().strip()
env = dict(os.environ, KB_UDP_PEER=str(UdpPeer().port), KB_UDP_HELD=str(held.getsockname()[1]), KB_RMEM_MAX=rmem_max)

run_all('udpcomm_tests.exe', [
    (['--gtest_filter=-UdpHost.AnsiCodePageTexts'], {}),
    (['--gtest_filter=UdpHost.AnsiCodePageTexts'], {'LC_ALL': 'ko_KR.UTF-8', 'KB_EXPECT_ACP': '949'}),
], env, 'udpcomm')
