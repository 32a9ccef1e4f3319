"""The demo host's HTTP server mode as a peer for Linux-side tests and
benchmarks: starts it under Wine, reads its JSON event lines, sends it
commands."""
import json
import os
import queue
import socket
import subprocess
import threading
import time


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wine_paths():
    """(binary folder, Wine runner) from KB_BIN_DIR and KB_WINE_RUN. Both may
    be given relative to where the caller stands; the programs run inside the
    binary folder, so they are made absolute first (a bare runner name is left
    to the PATH)."""
    bin_dir = os.path.abspath(os.environ["KB_BIN_DIR"])
    wine_run = os.environ["KB_WINE_RUN"]
    if os.sep in wine_run:
        wine_run = os.path.abspath(wine_run)
    return bin_dir, wine_run


class DemoHost:
    def __init__(self, port=None, options=(), env=None):
        self.port = port or free_port()
        bin_dir, wine_run = wine_paths()
        cmd = [wine_run, os.path.join(bin_dir, "demohost.exe"), "httpsvr", str(self.port)] + list(options)
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen(cmd, cwd=bin_dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=full_env)
        self.events = queue.Queue()
        self.all = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        ready = self.wait("ready", timeout=60)
        if ready["rc"] != 0:
            raise RuntimeError("server did not start: %r" % ready)
        self.acp = ready["acp"]

    def _read(self):
        for raw in self.proc.stdout:
            try:
                ev = json.loads(raw.decode("utf-8"))
            except ValueError:
                continue
            self.all.append(ev)
            self.events.put(ev)

    def wait(self, kind, timeout=10, match=None):
        """The next event of that kind (others are skipped, kept in .all)."""
        end = time.time() + timeout
        while True:
            left = end - time.time()
            if left <= 0:
                raise TimeoutError("no %s event within %ss; seen %r" % (kind, timeout, self.all[-5:]))
            try:
                ev = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if ev.get("ev") == kind and (match is None or match(ev)):
                return ev

    def drain(self):
        out = []
        while True:
            try:
                out.append(self.events.get_nowait())
            except queue.Empty:
                return out

    def command(self, line, timeout=20):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        verb = line.split()[0]
        return self.wait("result", timeout, match=lambda e: e["cmd"] == verb)

    def quit(self):
        try:
            self.command("quit")
            self.wait("bye", timeout=20)
        finally:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            self.proc.wait(timeout=30)


def raw_exchange(port, data, read_until_close=False, timeout=10):
    """Sends bytes, returns what came back (one answer, or all until close)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        return read_answer(s) if not read_until_close else read_all(s)
    finally:
        s.close()


def read_all(s):
    chunks = []
    while True:
        try:
            b = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not b:
            break
        chunks.append(b)
    return b"".join(chunks)


class Answers:
    """The answers of one stream: each a head up to the empty line, then
    Content-Length bytes. Several may come in one read; bytes past an answer
    are kept for the next."""

    def __init__(self, s):
        self.s = s
        self.buf = b""

    def read(self, count=1):
        """Up to `count` answers as (head bytes, body bytes); fewer when the
        server closed or reset the connection first."""
        out = []
        while len(out) < count:
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                head = self.buf[:end + 4]
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                if len(self.buf) >= end + 4 + length:
                    out.append((head, self.buf[end + 4:end + 4 + length]))
                    self.buf = self.buf[end + 4 + length:]
                    continue
            try:
                b = self.s.recv(65536)
            except ConnectionResetError:
                b = b""
            if not b:
                break
            self.buf += b
        return out


def read_answer(s):
    """One answer: (head bytes, body bytes), or (b"", b"") when the server
    closed before it was whole."""
    got = Answers(s).read(1)
    return got[0] if got else (b"", b"")
