"""Benchmark and load test of KelmoBrowserHttpSvr through the whole host
round trip (request -> event -> GetData -> SendDataByKey -> answer; the demo
host with quiet=1, so that it prints nothing per request), beside reference
servers measured the same way in the same run:
  - the floor of this platform: minimal Winsock servers of ours under Wine
    (commbench http-async: asynchronous select on a window with GetMessage;
    commbench http-block: blocking calls, a thread per connection), giving
    the same answer;
  - a minimal native Python asyncio server giving the same answer;
  - nginx from Debian on loopback, when it is installed.
Modes: keep-alive on 1 and on 8 connections, and one request per new
connection (8 at a time), each run RUNS times in turn (medians reported,
with the machine's load). Then a load test: 1000 concurrent connections
with requests flowing, every one answered, and the host's handle count and
private memory compared between two identical rounds.

Run from a build folder:
  KB_BIN_DIR=bin KB_WINE_RUN=./wine-run python3 <src>/comm/httpsvr/bench/bench_http.py [SECONDS] [RUNS]
"""
import asyncio
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tcpcomm", "bench"))
from benchkit import load, medians  # noqa: E402
from hostproc import DemoHost, free_port, wine_paths  # noqa: E402

REQUEST = b"GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://page.test\r\n\r\n"


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    if length:
        await reader.readexactly(length)


async def keep_alive_worker(port, stop_at, lat):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    while time.perf_counter() < stop_at:
        t = time.perf_counter()
        writer.write(REQUEST)
        await read_answer(reader)
        lat.append(time.perf_counter() - t)
    writer.close()


async def new_conn_worker(port, stop_at, lat):
    while time.perf_counter() < stop_at:
        t = time.perf_counter()
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(REQUEST)
        await read_answer(reader)
        writer.close()
        lat.append(time.perf_counter() - t)


async def run_mode(port, mode, conns, seconds):
    lat = []
    start = time.perf_counter()
    stop_at = start + seconds
    worker = keep_alive_worker if mode == "keep-alive" else new_conn_worker
    await asyncio.gather(*(worker(port, stop_at, lat) for _ in range(conns)))
    elapsed = time.perf_counter() - start
    lat.sort()
    return {
        "rps": len(lat) / elapsed,
        "p50": lat[len(lat) // 2] * 1000 if lat else float("nan"),
        "p99": lat[min(len(lat) - 1, int(len(lat) * 0.99))] * 1000 if lat else float("nan"),
    }


# ---------------------------------------------------------------- references

async def reference_handler(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            origin = b"*"
            lines = head.split(b"\r\n")
            for line in lines[1:]:
                name, _, value = line.partition(b":")
                if name.lower() == b"content-length":
                    length = int(value.strip() or 0)
                elif name.lower() == b"origin":
                    origin = value.strip()
            body = await reader.readexactly(length) if length > 0 else b""
            answer = body or b"request: " + lines[0]
            writer.write(b"HTTP/1.1 200 OK\r\nAccess-Control-Allow-Credentials: true\r\n"
                         b"Access-Control-Allow-Headers: X-Requested-With\r\nContent-Type: text/plain\r\n"
                         b"Access-Control-Allow-Origin: " + origin + b"\r\nContent-Length: " +
                         str(len(answer)).encode() + b"\r\nX-Echo-Length: " + str(length).encode() + b"\r\n\r\n" + answer)
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


def start_python_reference(port):
    code = ("import asyncio,sys\nsys.path.insert(0, %r)\nimport bench_http\n"
            "async def m():\n    s = await asyncio.start_server(bench_http.reference_handler, '127.0.0.1', %d, backlog=5)\n"
            "    print('ready', flush=True)\n    await s.serve_forever()\nasyncio.run(m())\n"
            % (HERE, port))
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
    p.stdout.readline()
    return p


def start_nginx(port):
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if not nginx:
        return None, None
    d = tempfile.mkdtemp(prefix="benchnginx")
    conf = os.path.join(d, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off; worker_processes 1; pid %(d)s/nginx.pid; error_log %(d)s/error.log;
events { worker_connections 4096; }
http { access_log off; client_body_temp_path %(d)s; proxy_temp_path %(d)s; fastcgi_temp_path %(d)s;
  uwsgi_temp_path %(d)s; scgi_temp_path %(d)s;
  server { listen 127.0.0.1:%(port)d backlog=5; keepalive_requests 1000000;
    location / { default_type text/plain; add_header Access-Control-Allow-Origin $http_origin;
      return 200 "request: $request"; } } }
""" % {"d": d, "port": port})
    p = subprocess.Popen([nginx, "-c", conf, "-p", d], stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    if p.poll() is not None:
        return None, d
    return p, d


class Floor:
    """One of the floor servers (commbench.exe under Wine)."""

    def __init__(self, kind):
        import json
        self.port = free_port()
        bin_dir, wine_run = wine_paths()
        self.proc = subprocess.Popen([wine_run, os.path.join(bin_dir, "commbench.exe"), kind, str(self.port)],
                                     cwd=bin_dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if json.loads(line or b"{}").get("rc") != 0:
            raise RuntimeError("commbench %s did not start: %r" % (kind, line))

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


# ---------------------------------------------------------------- load test

async def load_round(port, conns, requests_each):
    # The server listens with a backlog of 5: a connection storm beyond it
    # waits on the kernel's SYN retries. Connections are therefore opened a
    # few at a time, each proven accepted by its first answer, and then held
    # open together while the remaining requests flow on all of them at once.
    sem = asyncio.Semaphore(4)
    opened = []
    answered = 0

    async def one():
        nonlocal answered
        async with sem:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(REQUEST)
            await asyncio.wait_for(read_answer(reader), 60)
            answered += 1
        opened.append(writer)
        while len(opened) < conns:
            await asyncio.sleep(0.01)
        for _ in range(requests_each - 1):
            writer.write(REQUEST)
            await asyncio.wait_for(read_answer(reader), 60)
            answered += 1
        writer.close()

    t = time.perf_counter()
    await asyncio.gather(*(one() for _ in range(conns)))
    return answered, time.perf_counter() - t


def linux_view(port):
    """File descriptors and resident memory of the host process as Linux sees
    it (Wine keeps each socket as a descriptor of the process)."""
    out = subprocess.run(["pgrep", "-f", "demohost.exe httpsvr %d" % port], capture_output=True, text=True).stdout.split()
    best = None
    for pid in out:
        try:
            fds = len(os.listdir("/proc/%s/fd" % pid))
            rss = 0
            for line in open("/proc/%s/status" % pid):
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1]) * 1024
            if best is None or rss > best[1]:
                best = (fds, rss)
        except OSError:
            continue
    return best or (0, 0)


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3.0
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    modes = [("keep-alive", 1), ("keep-alive", 8), ("new-connection", 8)]
    samples = {}
    host = DemoHost(options=["quiet=1"])
    ours = "KelmoBrowserHttpSvr (Wine, host round trip)"
    servers = [(ours, host.port)]
    floors = [Floor("http-async"), Floor("http-block")]
    servers.append(("floor: async select (Wine)", floors[0].port))
    servers.append(("floor: blocking (Wine)", floors[1].port))
    ref_port = free_port()
    ref = start_python_reference(ref_port)
    servers.append(("python asyncio reference", ref_port))
    ngx_port = free_port()
    ngx, ngx_dir = start_nginx(ngx_port)
    if ngx:
        servers.append(("nginx (Debian)", ngx_port))
    try:
        loads = []
        for _ in range(runs):
            loads.append(load())
            for name, port in servers:
                for mode, conns in modes:
                    samples.setdefault((name, mode, conns), []).append(asyncio.run(run_mode(port, mode, conns, seconds)))
        results = {}
        print("machine load (1/5/15 min) before each round: " + "; ".join(loads))
        print("medians of %d runs of %.0f s; spread = (max - min) / median of req/s" % (runs, seconds))
        print("%-44s %-15s %5s %10s %9s %9s %7s" % ("server", "mode", "conns", "req/s", "p50 ms", "p99 ms", "spread"))
        for (name, mode, conns), rs in samples.items():
            r, spread = medians(rs, ("rps", "p50", "p99"), "rps")
            results[(name, mode, conns)] = r
            print("%-44s %-15s %5d %10.0f %9.2f %9.2f %7.2f" % (name, mode, conns, r["rps"], r["p50"], r["p99"], spread))
        print()
        for mode, conns in modes:
            mine = results[(ours, mode, conns)]["rps"]
            line = "ratio %s x%d:" % (mode, conns)
            for name, _ in servers[1:]:
                line += "  %.2f of %s" % (mine / results[(name, mode, conns)]["rps"], name)
            print(line)
        for f in floors:
            f.stop()
        floors = []

        print("\nload: 1000 concurrent connections, 3 requests each, three rounds 6 s apart")
        host.drain()
        fds0, rss0 = linux_view(host.port)
        print("before: host fds %d, resident %.1f MB" % (fds0, rss0 / 1e6))
        views = []
        for rnd in (1, 2, 3):
            answered, took = asyncio.run(load_round(host.port, 1000, 3))
            time.sleep(6.0)   # closed sessions older than 5 s are cleared by later accepts
            st = host.command("stats")
            fds, rss = linux_view(host.port)
            views.append((fds, rss, st["private"]))
            print("round %d: %d of 3000 answered in %.1f s; open sessions %d; host fds %d, resident %.1f MB, "
                  "committed %.1f MB" % (rnd, answered, took, st["sessions"], fds, rss / 1e6, st["private"] / 1e6))
        print("growth round 3 over round 2: fds %+d, resident %+.1f MB, committed %+.1f MB"
              % (views[2][0] - views[1][0], (views[2][1] - views[1][1]) / 1e6, (views[2][2] - views[1][2]) / 1e6))
    finally:
        for f in floors:
            f.stop()
        host.quit()
        ref.kill()
        if ngx:
            ngx.kill()
        if ngx_dir:
            shutil.rmtree(ngx_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
