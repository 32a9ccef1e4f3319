#!/usr/bin/env python3
"""Benchmark of the TCP client: frames per second and round-trip latency of
KelmoBrowserTcpComm (through commbench.exe under Wine: the host side with
its window and GetMessage loop) against a Python echo frame peer, beside
the floor of this platform (minimal Winsock clients of ours under Wine:
asynchronous select on a window with GetMessage, and blocking calls) and a
native Python client, all against the same peer in the same run.
Usage: bench_tcpcomm.py BUILD_DIR [COUNT] [SIZE] [RUNS]"""
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests'))
sys.path.insert(0, HERE)
from benchkit import build_dir, measure, report, wine  # noqa: E402
from frame_peer import FramePeer, FrameStream, frame  # noqa: E402

build = build_dir(sys.argv)
count = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
size = int(sys.argv[3]) if len(sys.argv) > 3 else 100
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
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
    return {'pingpong_per_s': pingpong, 'p50_us': lat[len(lat) // 2] * 1e6,
            'p99_us': lat[len(lat) * 99 // 100] * 1e6, 'burst_per_s': burst, 'got': count}


LIB = 'KelmoBrowserTcpComm (Wine)'
ASYNC = 'floor: async select (Wine)'
BLOCK = 'floor: blocking (Wine)'
NATIVE = 'native Python client'
samples, loads = measure([
    (LIB, lambda: wine(build, 'tcp', peer.port, count, size)),
    (ASYNC, lambda: wine(build, 'tcp-async', peer.port, count, size)),
    (BLOCK, lambda: wine(build, 'tcp-block', peer.port, count, size)),
    (NATIVE, native),
], runs)
report(f'TCP frames of {size} bytes, {count} each way, loopback', samples, loads, LIB, [ASYNC, BLOCK], NATIVE)
