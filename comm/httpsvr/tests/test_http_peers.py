"""KelmoBrowserHttpSvr through the demo host, against peers no one here
wrote: curl, Python's http.client and raw sockets, headless Chromium."""
import http.client
import http.server
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostproc import Answers, DemoHost, free_port, raw_exchange, read_all, read_answer  # noqa: E402

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def expected_head(body_len, origin=b"*", echo_len=0, extra=b""):
    return (b"HTTP/1.1 200 OK\r\n"
            b"Access-Control-Allow-Credentials: true\r\n"
            b"Access-Control-Allow-Headers: X-Requested-With\r\n"
            b"Content-Type: text/plain\r\n"
            b"Access-Control-Allow-Origin: " + origin + b"\r\n"
            b"Content-Length: " + str(body_len).encode() + b"\r\n"
            b"X-Echo-Length: " + str(echo_len).encode() + b"\r\n" + extra + b"\r\n")


def test_curl_round_trip(host):
    out = subprocess.run(["curl", "-s", "-i", "http://127.0.0.1:%d/hello?x=1" % host.port],
                         capture_output=True, timeout=30).stdout
    body = b"request: GET /hello?x=1 HTTP/1.1"
    check(out == expected_head(len(body)) + body, "curl GET answer byte for byte: %r" % out)
    con = host.wait("connect")
    rec = host.wait("recv")
    close = host.wait("close")
    check(con["size"] == 224 and rec["size"] == 360 and close["size"] == 224, "record sizes in wParam")
    check(con["control"] and rec["control"] and con["name"] == "demo", "record head: handle and name")
    check(con["count"] == 1 and close["count"] == 0, "session counts %r %r" % (con["count"], close["count"]))
    check(con["key"] == rec["key"] == close["key"], "one connection key")
    check(re.fullmatch(r"[0-9A-F]{32}", rec["dataKey"]) is not None, "data key format %r" % rec["dataKey"])
    check(rec["header"].startswith("GET /hello?x=1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % host.port)
          and not rec["header"].endswith("\r\n"), "header text without the empty line")
    check(rec["headerLength"] == len(rec["header"]), "header length in characters")
    check(rec["bodyLength"] == 0 and rec["body"] == "" and rec["again"] == 0, "empty body, fetched once")

    text = "한글 텍스트 and ascii"
    data = text.encode("utf-8")
    out = subprocess.run(["curl", "-s", "-i", "-H", "Origin: http://page.example:8000", "--data-binary", "@-",
                          "http://127.0.0.1:%d/post" % host.port], input=data, capture_output=True, timeout=30).stdout
    check(out == expected_head(len(data), b"http://page.example:8000", len(data)) + data,
          "curl POST with Origin and UTF-8 body: %r" % out)
    rec = host.wait("recv")
    check(rec["body"] == text and rec["bodyLength"] == len(data), "UTF-8 body delivered as text, length in bytes")


def test_keep_alive_and_pieces(host):
    host.drain()
    con = http.client.HTTPConnection("127.0.0.1", host.port, timeout=10)
    for i in range(5):
        if i % 2:
            con.request("POST", "/k%d" % i, body=("body %d" % i).encode(), headers={"Content-Type": "text/plain"})
        else:
            con.request("GET", "/k%d" % i)
        r = con.getresponse()
        got = r.read()
        want = ("body %d" % i).encode() if i % 2 else ("request: %s /k%d HTTP/1.1" % ("GET", i)).encode()
        check(r.status == 200 and got == want, "keep-alive request %d: %r" % (i, got))
    con.close()
    host.wait("close")
    host.drain()
    # Exactly five reached the host, all over one connection: one key for all.
    recvs = [e for e in host.all if e["ev"] == "recv" and e["header"].split(" ")[1].startswith("/k")]
    check(len(recvs) == 5 and len({e["key"] for e in recvs}) == 1,
          "five requests on one connection: %r" % [(e["header"][:12], e["key"]) for e in recvs])

    # A header and a body sent in many small pieces are delivered once, whole.
    body = bytes(range(32, 127)) * 3
    req = b"POST /pieces HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body)
    s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for i in range(0, len(req), 3):
        s.sendall(req[i:i + 3])
        time.sleep(0.002)
    for i in range(0, len(body), 7):
        s.sendall(body[i:i + 7])
        time.sleep(0.002)
    head, got = read_answer(s)
    check(got == body, "body in small pieces echoed whole")
    # The next request on the same connection starts a new header.
    s.sendall(b"GET /second HTTP/1.1\r\nHost: x\r\n\r\n")
    head, got = read_answer(s)
    check(got == b"request: GET /second HTTP/1.1", "second request after a body: %r" % got)
    s.close()
    rec = host.wait("recv", match=lambda e: "/pieces" in e["header"])
    check(rec["bodyLength"] == len(body), "one delivery for the pieces")


def test_content_length_table(host):
    cases = [
        # (framing line, body sent, answer body expected or None for a close)
        (None, b"", b"request: GET /cl%d HTTP/1.1"),
        (b"Content-Length: 0", b"", b"request: GET /cl%d HTTP/1.1"),
        (b"Content-Length:    3", b"abc", b"abc"),
        (b"content-length: 4", b"wxyz", b"wxyz"),
        (b"Content-Length: 007", b"1234567", b"1234567"),   # leading zeros keep the value
        (b"Content-Length: 2 \t ", b"hi", b"hi"),            # blanks after the digits
        (b"X-Transfer-Encoding: chunked", b"", b"request: GET /cl%d HTTP/1.1"),
        # Anything but digits frames the stream wrongly: the session closes.
        (b"Content-Length: -5", b"", None),
        (b"Content-Length: -1", b"", None),
        (b"Content-Length: 5ab", b"12345", None),
        (b"Content-Length: 5x", b"12345", None),
        (b"Content-Length:  +5", b"12345", None),
        (b"Content-Length: 5, 5", b"12345", None),
        (b"Content-Length: abc", b"", None),
        (b"Content-Length: 0x10", b"", None),
        (b"Content-Length:", b"", None),
        (b"Content-Length: 99999999999", b"", None),          # would wrap to a wrong length
        (b"Content-Length: 67108865", b"", None),             # one byte over the cap
        (b"Content-Length: 4294967297", b"", None),
        # A transfer coding is not decoded: its chunks would read as a request.
        (b"Transfer-Encoding: chunked", b"5\r\nhello\r\n0\r\n\r\n", None),
        (b"transfer-encoding : gzip", b"", None),
        (b"TRANSFER-ENCODING: identity\r\nContent-Length: 2", b"hi", None),
    ]
    for i, (line, body, want) in enumerate(cases):
        path = b"/cl%d" % i
        req = b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n" + (line + b"\r\n" if line else b"") + b"\r\n" + body
        s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
        s.sendall(req)
        head, got = read_answer(s)
        if want is None:
            check(head == b"", "%r closes the connection" % line)
            closed = host.wait("close")
            delivered = [e for e in host.all if e["ev"] == "recv" and e["header"].startswith("GET %s " % path.decode())]
            check(not delivered, "%r not delivered to the host: %r" % (line, delivered))
            check(closed["count"] == 0, "%r: the close event counts the session gone: %r" % (line, closed))
        else:
            want = want % i if b"%d" in want else want
            check(got == want, "%r answered %r" % (line, got))
            # Nothing of the body is read as a next request on the session.
            s.sendall(b"GET /next HTTP/1.1\r\n\r\n")
            head, got = read_answer(s)
            check(got == b"request: GET /next HTTP/1.1", "%r: the next request follows: %r" % (line, got))
            s.close()
            host.wait("close")
            continue
        s.close()

    # The names count only at the start of a header line.
    for path in (b"/content-length", b"/api?x=origin", b"/x?Content-Length: 5"):
        req = b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Origin: http://wrong\r\n\r\n"
        out = raw_exchange(host.port, req)
        want = b"request: GET " + path + b" HTTP/1.1"
        check(out == (expected_head(len(want)), want), "path %r answered normally: %r" % (path, out))

    # Long values are cut to their fields, never overrun them.
    origin = b"http://" + b"o" * 600
    out = raw_exchange(host.port, b"GET /o HTTP/1.1\r\nOrigin: " + origin + b"\r\n\r\n")
    check(b"Access-Control-Allow-Origin: " + origin[:511] + b"\r\n" in out[0], "origin cut to 511 bytes")
    # A digit string keeps its value however long its leading zeros run.
    out = raw_exchange(host.port, b"POST /l HTTP/1.1\r\nContent-Length: " + b"0" * 40 + b"2\r\n\r\nhi")
    check(out[1] == b"hi", "41-digit Content-Length read: %r" % (out,))
    out = raw_exchange(host.port, b"POST /l HTTP/1.1\r\nContent-Length: " + b"0" * 30 + b"2\r\n\r\nhi")
    check(out[1] == b"hi", "31-character Content-Length read: %r" % (out,))


def test_pipelined_requests(host):
    """Requests sent back to back in one packet are each answered, in order;
    one the server refuses ends the session at once: the requests before it
    reach the host, nothing from it on does."""
    def get(path):
        return b"GET " + path + b" HTTP/1.1\r\nHost: x\r\n\r\n"

    def post(path, body, extra=b""):
        return b"POST " + path + b" HTTP/1.1\r\nHost: x\r\n" + extra + b"Content-Length: %d\r\n\r\n" % len(body) + body

    def closed_after(request_start):
        """The close event of the session that delivered a request."""
        key = host.wait("recv", match=lambda e: e["header"].startswith(request_start))["key"]
        return host.wait("close", match=lambda e: e["key"] == key)

    cases = [
        # (requests in one send, answer bodies expected, or None: the session ends)
        ([get(b"/p1"), get(b"/p2"), get(b"/p3")],
         [b"request: GET /p1 HTTP/1.1", b"request: GET /p2 HTTP/1.1", b"request: GET /p3 HTTP/1.1"]),
        ([post(b"/p4", b"hello"), get(b"/p5"), post(b"/p6", b"GET /no HTTP/1.1\r\n\r\n")],
         [b"hello", b"request: GET /p5 HTTP/1.1", b"GET /no HTTP/1.1\r\n\r\n"]),
        ([get(b"/p7"), post(b"/p8", b"5\r\nhello\r\n0\r\n\r\n", b"Transfer-Encoding: chunked\r\n"), get(b"/p9")], None),
    ]
    for requests, want in cases:
        s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
        answers = Answers(s)
        s.sendall(b"".join(requests))
        first = requests[0].split(b"\r\n")[0].decode()
        if want is None:
            # The request before the refused one reaches the host; the session
            # then ends (its answer comes too late), and nothing after it is read.
            closed = closed_after(first)
            check(closed["count"] == 0, "the refused request ends its session: %r" % closed)
            check(answers.read(1) == [], "the peer sees its connection end")
            late = [e for e in host.all if e["ev"] == "recv" and ("/p8 " in e["header"] or "/p9 " in e["header"])]
            check(not late, "nothing from the refused request on reaches the host: %r" % late)
            s.close()
            continue
        got = answers.read(len(want))
        check([b for _, b in got] == want, "pipelined %r answered %r" % ([r[:8] for r in requests], got))
        s.sendall(get(b"/after"))
        got = answers.read(1)
        check([b for _, b in got] == [b"request: GET /after HTTP/1.1"], "the session goes on: %r" % got)
        s.close()
        closed_after(first)

    # A head and body cut in two at every byte: one whole delivery each time.
    req = post(b"/cut", b"0123456789")
    for k in range(1, len(req)):
        s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(req[:k])
        time.sleep(0.01)
        s.sendall(req[k:])
        got = Answers(s).read(1)
        check([b for _, b in got] == [b"0123456789"], "request cut at byte %d answered %r" % (k, got))
        s.close()
        closed = closed_after("POST /cut ")
        rec = [e for e in host.all if e["ev"] == "recv" and e["key"] == closed["key"] and e["header"].startswith("POST /cut ")]
        check(rec and rec[-1]["bodyLength"] == 10, "request cut at byte %d delivered whole" % k)
    recvs = [e for e in host.all if e["ev"] == "recv" and e["header"].startswith("POST /cut ")]
    check(len(recvs) == len(req) - 1, "one delivery per cut request: %d of %d" % (len(recvs), len(req) - 1))


def test_header_limits_and_resets(host):
    def request_of(total):
        base = b"GET /big HTTP/1.1\r\nX-Pad: "
        pad = total - len(base) - 4
        return base + b"p" * pad + b"\r\n\r\n"
    r = request_of(4096)
    check(len(r) == 4096, "fixture length")
    out = raw_exchange(host.port, r)
    check(out[1] == b"request: GET /big HTTP/1.1", "header of exactly 4096 bytes answered")
    host.drain()

    # Peer resets (RST) in the middle of a header and of a body.
    for part in (b"GET /reset HTTP/1.1\r\nHost: x\r\n", b"POST /reset HTTP/1.1\r\nContent-Length: 100\r\n\r\nhalf"):
        s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
        s.sendall(part)
        time.sleep(0.2)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        host.wait("close")
    out = raw_exchange(host.port, b"GET /after HTTP/1.1\r\n\r\n")
    check(out[1] == b"request: GET /after HTTP/1.1", "server still answers after resets")


def test_over_long_heads():
    """A head without its empty line that fills the 4096-byte buffer, sent in
    one write with the connection left open for writing: the session closes
    at once through its usual path (close event, the failed-read and close
    lines in the log). Wine sends no new read notification for bytes that
    were already queued, so a close that waits for the next read never
    comes."""
    tmp = tempfile.mkdtemp(prefix="khslong")
    try:
        host = DemoHost(options=["logdir=" + tmp])
        ports = []
        try:
            for size in (4096, 4097, 8192, 1 << 20):
                base = b"GET /long HTTP/1.1\r\nX-Pad: "
                head = base + b"p" * (size - len(base))
                host.drain()
                s = socket.create_connection(("127.0.0.1", host.port), timeout=20)
                port = s.getsockname()[1]
                ports.append((size, port))
                try:
                    s.sendall(head)
                except OSError:
                    pass   # the server may close before a large head is all out
                # No timing claim: the generous wait only tells a close from none.
                try:
                    closed = host.wait("close", timeout=30, match=lambda e, port=port: e["port"] == port)
                except TimeoutError:
                    closed = None
                check(closed is not None and closed["count"] == 0,
                      "head of %d bytes without its empty line closes the session: %r" % (size, closed))
                s.settimeout(20)
                try:
                    rest = read_all(s)
                except OSError:
                    rest = b""
                check(rest == b"", "head of %d bytes: no answer before the close: %r" % (size, rest[:40]))
                recvs = [e for e in host.all if e["ev"] == "recv" and e["port"] == port]
                check(not recvs, "head of %d bytes never reaches the host" % size)
                s.close()
            out = raw_exchange(host.port, b"GET /after-long HTTP/1.1\r\n\r\n")
            check(out[1] == b"request: GET /after-long HTTP/1.1", "server still answers after long heads")
        finally:
            host.quit()
        files = os.listdir(tmp)
        check(len(files) == 1, "one log file %r" % files)
        raw = open(os.path.join(tmp, files[0]), "rb").read()
        text = raw[2:].decode("utf-16-le", "replace")
        for size, port in ports:
            peer = "(127.0.0.1:%d)" % port
            for needle in ("OnReceive> %s RecvHeaderPart() Fail, RetVal = -2" % peer,
                           "CloseSession> %s Close Socket." % peer):
                check(needle in text, "head of %d bytes: log holds %r" % (size, needle))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def test_cut_answer_closes(host):
    """A peer that never reads a large answer: after the send timeout the
    part that went out is all it gets, and the session ends with its close
    event instead of carrying a cut answer into the next one."""
    host.drain()
    body = b"c" * (16 * 1024 * 1024)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(60)
    s.connect(("127.0.0.1", host.port))
    s.sendall(b"POST /cut HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    rec = host.wait("recv", timeout=120, match=lambda e: e["header"].startswith("POST /cut "))
    closed = host.wait("close", timeout=120)
    check(closed["key"] == rec["key"], "the close event names the session of the cut answer")
    got = read_all(s)
    s.close()
    head, _, rest = got.partition(b"\r\n\r\n")
    check(b"Content-Length: %d\r\n" % len(body) in head + b"\r\n", "the answer's head went out whole")
    check(0 < len(rest) < len(body), "part of the answer, then the end of the connection: %d bytes" % len(rest))
    check(host.command("count")["rc"] == 0, "no session left open")


def test_host_closes(host):
    host.drain()
    for fire in (1, 0):
        out = raw_exchange(host.port, b"GET /close%d HTTP/1.1\r\n\r\n" % fire, read_until_close=True)
        check(out == b"", "host close %d: connection closed without answer" % fire)
        hc = host.wait("hostclose")
        check(hc["rc"] == 0 and hc["isconn"] == 0, "close by key answers 0, then not connected: %r" % hc)
        time.sleep(0.3)
        closes = [e for e in host.drain() if e["ev"] == "close"]
        check(len(closes) == (1 if fire else 0), "close event with fire flag %d: %r" % (fire, closes))

    # Stop with the sessions closed and events fired: counts go down.
    socks = []
    for i in range(3):
        s = socket.create_connection(("127.0.0.1", host.port), timeout=10)
        socks.append(s)
        host.wait("connect")
    check(host.command("count")["rc"] == 3, "three sessions open")
    check(host.command("stop 1 1")["rc"] == 0, "stop")
    counts = [host.wait("close")["count"] for _ in range(3)]
    check(counts == [2, 1, 0], "close events count down: %r" % counts)
    for s in socks:
        s.settimeout(5)
        check(s.recv(10) == b"", "session closed by stop")
        s.close()
    try:
        socket.create_connection(("127.0.0.1", host.port), timeout=3).close()
        check(False, "stopped server refuses connections")
    except OSError:
        pass
    check(host.command("start 0")["rc"] == 0, "restart on the same port")
    out = raw_exchange(host.port, b"GET /again HTTP/1.1\r\n\r\n")
    check(out[1] == b"request: GET /again HTTP/1.1", "answers after restart")


def test_ansi_code_page():
    """The ANSI code page path: Korean text both ways with the UTF-8 flag 0."""
    env = {"LC_ALL": "ko_KR.UTF-8", "LANG": "ko_KR.UTF-8"}
    host = DemoHost(options=["utf8=0"], env=env)
    try:
        check(host.acp == 949, "LC_ALL=ko_KR.UTF-8 gives the Korean ANSI code page (ACP %d)" % host.acp)
        if host.acp != 949:
            return
        text = "한글 테스트"
        data = text.encode("cp949")
        out = raw_exchange(host.port, b"POST /ansi HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(data) + data)
        check(out[1] == data, "cp949 body echoed in cp949: %r" % (out[1],))
        rec = host.wait("recv")
        check(rec["body"] == text and rec["bodyLength"] == len(data), "cp949 body read as Korean text")
        hdr = "X-Name: 홍길동".encode("cp949")
        raw_exchange(host.port, b"GET /h HTTP/1.1\r\n" + hdr + b"\r\n\r\n")
        rec = host.wait("recv")
        check("X-Name: 홍길동" in rec["header"], "cp949 header read as Korean text")
    finally:
        host.quit()


def test_log_file():
    tmp = tempfile.mkdtemp(prefix="khslog")
    try:
        for enc in (0, 1):
            d = os.path.join(tmp, "enc%d" % enc)
            host = DemoHost(options=["logdir=" + d, "loglevel=DEBUG", "logenc=%d" % enc])
            raw_exchange(host.port, b"GET /logged HTTP/1.1\r\n\r\n")
            host.wait("recv")
            host.quit()
            files = os.listdir(d)
            check(len(files) == 1 and re.fullmatch(r"httpsvr_\d{8}\.log", files[0]) is not None, "one dated file %r" % files)
            raw = open(os.path.join(d, files[0]), "rb").read()
            if enc == 1:
                check(raw[:2] == b"\x00\x01", "inverted mark")
                raw = bytes(b ^ 0xFF for b in raw)
            check(raw[:2] == b"\xff\xfe", "byte-order mark (enc %d)" % enc)
            text = raw[2:].decode("utf-16-le")
            lines = text.split("\r\n")
            line_re = re.compile(r"\d{4}/\d\d/\d\d=\d\d:\d\d:\d\d\.\d{3} \[(DEBUG|INFO |WARN |ERROR|FATAL)\] .*")
            framed = re.compile(r"(={78}|\d{16}(  ([0-9a-f]{2}|  ){4}){4}    \|.{16}\||)")
            bad = [l for l in lines if not line_re.fullmatch(l) and not framed.fullmatch(l)]
            check(not bad, "every line in the log format (enc %d): %r" % (enc, bad[:3]))
            for needle in ("StartServerSocket> Listen() Success", "OnAccept> Accept() Success, Remote(127.0.0.1:",
                           "GetData> Remove Data From TranMap For pDataKey = ", "~CKTcpSvrCommCtrl> KTcpSvrComm Terminate...",
                           "SendData> (127.0.0.1:", "Data Length = "):
                check(needle in text, "log holds %r" % needle)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><pre id="out">running</pre><script>
const base = "http://127.0.0.1:%(port)d";
async function run() {
  const lines = [];
  try {
    const r1 = await fetch(base + "/simple");
    lines.push("simple " + r1.status + " " + await r1.text());
    const r2 = await fetch(base + "/json", {method: "POST", headers: {"Content-Type": "application/json"},
                                            body: JSON.stringify({k: "한글"})});
    lines.push("preflighted " + r2.status + " " + await r2.text());
    const r3 = await fetch(base + "/cred", {credentials: "include"});
    lines.push("credentials " + r3.status + " " + await r3.text());
  } catch (e) { lines.push("error " + e); }
  document.getElementById("out").textContent = lines.join("\\n") + "\\ndone";
}
run();
</script></body></html>"""


def test_chromium(host):
    chrome = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chrome:
        check(False, "chromium is installed (scripts/packages.extra)")
        return
    page_dir = tempfile.mkdtemp(prefix="khspage")
    profile = tempfile.mkdtemp(prefix="khsprofile")
    page_port = free_port()
    with open(os.path.join(page_dir, "index.html"), "w", encoding="utf-8") as f:
        f.write(PAGE % {"port": host.port})

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=page_dir, **k)

        def log_message(self, *a):
            pass

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", page_port), Quiet)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    try:
        args = [chrome, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--virtual-time-budget=15000", "--dump-dom",
                "http://127.0.0.1:%d/index.html" % page_port]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        dom = subprocess.run(args, capture_output=True, timeout=120).stdout.decode("utf-8", "replace")
        origin = "http://127.0.0.1:%d" % page_port
        m = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
        result = m.group(1) if m else dom
        print("page says:", result.replace("\n", " | "), flush=True)
        check("simple 200 request: GET /simple HTTP/1.1" in result, "simple fetch from a page")
        check('preflighted 200 {"k":"한글"}' in result, "preflighted fetch with the host's allow lines")
        check("credentials 200 request: GET /cred HTTP/1.1" in result, "fetch with credentials")
        recvs = [e for e in host.all if e["ev"] == "recv"]
        check(any(e["header"].startswith("OPTIONS /json") for e in recvs), "the preflight reached the host")
        check(any(("Origin: " + origin) in e["header"] for e in recvs), "the page's Origin in the header text")
    finally:
        srv.shutdown()
        shutil.rmtree(page_dir, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


def main():
    host = DemoHost()
    try:
        for t in (test_curl_round_trip, test_keep_alive_and_pieces, test_content_length_table, test_pipelined_requests,
                  test_header_limits_and_resets, test_cut_answer_closes, test_host_closes, test_chromium):
            print("--", t.__name__, flush=True)
            try:
                t(host)
            except Exception as e:  # a hung or broken case must not stop the others
                check(False, "%s raised %r" % (t.__name__, e))
    finally:
        host.quit()
    for t in (test_over_long_heads, test_ansi_code_page, test_log_file):
        print("--", t.__name__, flush=True)
        try:
            t()
        except Exception as e:
            check(False, "%s raised %r" % (t.__name__, e))
    if FAILURES:
        print("httpsvr peers: %d failures" % len(FAILURES))
        return 1
    print("httpsvr peers: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
