#!/usr/bin/env python3
"""Benchmark of the UDP endpoint: datagrams per second (ping-pong and a
pipelined burst) of KelmoBrowserUdpComm (through commbench.exe under Wine:
the host side with its window and GetMessage loop) against a Python UDP
echo peer, beside the floor of this platform (minimal Winsock endpoints of
ours under Wine: asynchronous select on a window with GetMessage, and
blocking calls) and a native Python client, all against the same peer in
the same run. Usage: bench_udpcomm.py BUILD_DIR [COUNT] [SIZE] [RUNS]"""
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests'))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tcpcomm', 'bench'))
from benchkit import build_dir, measure, report, wine  # noqa: E402
from udp_peer import UdpPeer  # noqa: E402

build = build_dir(sys.argv)
count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
size = int(sys.argv[3]) if len(sys.argv) > 3 else 100
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
peer = UdpPeer()


def native():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('127.0.0.1', 0))
    s.settimeout(1.5)
    msg = b'echo:' + b'x' * (size - 5)
    dest = ('127.0.0.1', peer.port)
    lat = []
    t0 = time.perf_counter()
    for _ in range(count):
        t = time.perf_counter()
        s.sendto(msg, dest)
        s.recvfrom(65535)
        lat.append(time.perf_counter() - t)
    pingpong = count / (time.perf_counter() - t0)
    lat.sort()
    # Pipelined: 16 datagrams in flight, as the library's run keeps them (a
    # lost one frees its place after a short wait, there as here).
    got = done = sent = 0
    last = t0 = time.perf_counter()
    s.settimeout(0.2)
    while done < count:
        while sent < count and sent - done < 16:
            s.sendto(msg, dest)
            sent += 1
        try:
            s.recvfrom(65535)
            got += 1
            last = time.perf_counter()
        except socket.timeout:
            pass
        done += 1
    s.close()
    return {'pingpong_per_s': pingpong, 'p50_us': lat[len(lat) // 2] * 1e6,
            'p99_us': lat[len(lat) * 99 // 100] * 1e6, 'burst_per_s': got / (last - t0), 'got': got}


LIB = 'KelmoBrowserUdpComm (Wine)'
ASYNC = 'floor: async select (Wine)'
BLOCK = 'floor: blocking (Wine)'
NATIVE = 'native Python client'
samples, loads = measure([
    (LIB, lambda: wine(build, 'udp', peer.port, count, size)),
    (ASYNC, lambda: wine(build, 'udp-async', peer.port, count, size)),
    (BLOCK, lambda: wine(build, 'udp-block', peer.port, count, size)),
    (NATIVE, native),
], runs)
report(f'UDP datagrams of {size} bytes, {count} each way, loopback', samples, loads, LIB, [ASYNC, BLOCK], NATIVE)
