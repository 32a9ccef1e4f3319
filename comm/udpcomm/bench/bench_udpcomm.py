#!/usr/bin/env python3
"""Benchmark of the UDP endpoint: datagrams per second (ping-pong and a
pipelined burst) of KelmoBrowserUdpComm (through commbench.exe under Wine,
host side with its window and message pump) against a Python UDP echo peer,
beside a native Python client doing the same work against the same peer in
the same run. Usage: bench_udpcomm.py BUILD_DIR [COUNT] [SIZE]"""
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests'))
from udp_peer import UdpPeer  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', '..', '..', 'build-h4')
count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
size = int(sys.argv[3]) if len(sys.argv) > 3 else 100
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
    burst = got / (last - t0)
    return pingpong, lat[len(lat) // 2] * 1e6, lat[len(lat) * 99 // 100] * 1e6, burst, got


def wine():
    p = subprocess.run([os.path.join(build, 'wine-run'), os.path.join(build, 'bin', 'commbench.exe'), 'udp',
                        str(peer.port), str(count), str(size)], capture_output=True, timeout=600)
    line = p.stdout.decode().strip().splitlines()[-1] if p.stdout.strip() else ''
    if p.returncode != 0 or not line.startswith('udp '):
        sys.exit('commbench failed: %r %r' % (p.stdout[-500:], p.stderr[-500:]))
    v = dict(kv.split('=') for kv in line.split()[1:])
    return (float(v['pingpong_per_s']), float(v['p50_us']), float(v['p99_us']), float(v['burst_per_s']),
            int(v['burst_got']))


n = native()
w = wine()
print(f'UDP datagrams of {size} bytes, {count} each way, loopback')
print(f'{"":28}{"ping-pong/s":>12}{"p50 us":>9}{"p99 us":>9}{"pipelined/s":>13}{"received":>10}')
print(f'{"KelmoBrowserUdpComm (Wine)":28}{w[0]:12.0f}{w[1]:9.0f}{w[2]:9.0f}{w[3]:13.0f}{w[4]:10d}')
print(f'{"native Python client":28}{n[0]:12.0f}{n[1]:9.0f}{n[2]:9.0f}{n[3]:13.0f}{n[4]:10d}')
print(f'{"ratio library/native":28}{w[0]/n[0]:12.2f}{w[1]/n[1]:9.2f}{w[2]/n[2]:9.2f}{w[3]/n[3]:13.2f}')
