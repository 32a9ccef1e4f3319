"""Runs the launch tests (a session of their own: they register stand-in
browsers and handlers in the prefix, and Wine's own browser object keeps the
first environment of its wineserver) with a Python HTTP server on loopback
that Wine's browser object reaches. Each request is logged as
  REQ <method> <raw path>
  H <header line>          (one per header, as received)
  B <body as hex>
  END
"""
import os
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from scriptdriver import win

LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None

    def log_message(self, *args):
        pass

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        lines = ["REQ %s %s" % (self.command, self.path)]
        lines += ["H %s: %s" % (k, v) for k, v in self.headers.items()]
        lines += ["B " + body.hex(), "END"]
        with LOCK, open(self.log_path, "a", encoding="utf-8", errors="replace") as f:
            f.write("\n".join(lines) + "\n")
        page = b"<html><body>ok</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    do_GET = _handle
    do_POST = _handle


def main():
    build = os.environ["KB_BUILD_DIR"]
    work = tempfile.mkdtemp(prefix="kblaunch-", dir=build)
    Handler.log_path = os.path.join(work, "requests.log")
    open(Handler.log_path, "w").close()
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    env = dict(os.environ)
    for v in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(v, None)
    env.update({
        "KB_HTTP_PORT": str(srv.server_port),
        "KB_HTTP_LOG": win(Handler.log_path),
        "KB_WINE_SESSION": "launch",
    })
    exe = os.path.join(os.environ["KB_BIN_DIR"], "mainlib_launch_tests.exe")
    # Programs the tests start (Wine's browser among them) inherit the output:
    # a file, so that nothing they keep open holds up the test runner.
    # Wine's browser object is a local server that keeps the environment of
    # the wineserver that first started it: every run starts on a new one.
    session = dict(env)
    subprocess.call([os.environ["KB_WINE_RUN"], "--stop"], env=session, stdin=subprocess.DEVNULL)
    out_path = os.path.join(work, "output.txt")
    with open(out_path, "w") as out:
        rc = subprocess.call([os.environ["KB_WINE_RUN"], exe] + sys.argv[1:], env=env, cwd=os.environ["KB_BIN_DIR"],
                             stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    subprocess.call([os.environ["KB_WINE_RUN"], "--stop"], env=session, stdin=subprocess.DEVNULL)
    with open(out_path, errors="replace") as f:
        sys.stdout.write(f.read())
    srv.shutdown()
    return rc


if __name__ == "__main__":
    sys.exit(main())
