#!/usr/bin/env python3
"""Benchmark of the TCP client: frames per second and round-trip latency of
KelmoBrowserTcpComm (through commbench.exe under Wine, the host side with
its window and message pump) against a Python echo frame peer, beside a
native Python client doing the same work against the same peer in the same
run. Usage: bench_tcpcomm.py BUILD_DIR [COUNT] [SIZE]"""
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests'))
from frame_peer import FramePeer, FrameStream, frame  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, '..', '..', '..', 'build-h4')
count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
size = int(sys.argv[3]) if len(sys.argv) > 3 else 100
W, INC = 10, 0
peer = FramePeer(W, INC)


def native():
    s = socket.create_connection(('127.0.0.1', peer.port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    st = FrameStream(s, W, INC)
    s.sendall(frame(b'echo', W, INC))
    msg = frame(b'x' * size, W, INC)
    lat = []
    t0 = time.perf_counter()
    for _ in range(count):
        t = time.perf_counter()
        s.sendall(msg)
        st.read()
        lat.append(time.perf_counter() - t)
    pingpong = count / (time.perf_counter() - t0)
    lat.sort()
    # Pipelined: 16 frames in flight, as the library's run keeps them.
    t0 = time.perf_counter()
    window = min(16, count)
    s.sendall(msg * window)
    for i in range(count):
        st.read()
        if i + window < count:
            s.sendall(msg)
    burst = count / (time.perf_counter() - t0)
    s.close()
    return pingpong, lat[len(lat) // 2] * 1e6, lat[len(lat) * 99 // 100] * 1e6, burst


def wine():
    p = subprocess.run([os.path.join(build, 'wine-run'), os.path.join(build, 'bin', 'commbench.exe'), 'tcp',
                        str(peer.port), str(count), str(size)], capture_output=True, timeout=600)
    line = p.stdout.decode().strip().splitlines()[-1] if p.stdout.strip() else ''
    if p.returncode != 0 or not line.startswith('tcp '):
        sys.exit('commbench failed: %r %r' % (p.stdout[-500:], p.stderr[-500:]))
    v = dict(kv.split('=') for kv in line.split()[1:])
    return float(v['pingpong_per_s']), float(v['p50_us']), float(v['p99_us']), float(v['burst_per_s'])


n = native()
w = wine()
print(f'TCP frames of {size} bytes, {count} each way, loopback')
print(f'{"":28}{"ping-pong/s":>12}{"p50 us":>9}{"p99 us":>9}{"pipelined/s":>16}')
print(f'{"KelmoBrowserTcpComm (Wine)":28}{w[0]:12.0f}{w[1]:9.0f}{w[2]:9.0f}{w[3]:16.0f}')
print(f'{"native Python client":28}{n[0]:12.0f}{n[1]:9.0f}{n[2]:9.0f}{n[3]:16.0f}')
print(f'{"ratio library/native":28}{w[0]/n[0]:12.2f}{w[1]/n[1]:9.2f}{w[2]/n[2]:9.2f}{w[3]/n[3]:16.2f}')
