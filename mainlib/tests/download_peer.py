"""A fault-injecting HTTP/HTTPS server for the download tests, and the driver
that runs the Windows test program against it.

Routes (the first path segment picks the behaviour; the rest is free):
  /d/<date>/<size>/...     a file of <size> pattern bytes, Last-Modified by <date>
  /404/...                 404 to everything
  /nolm/...                no Last-Modified
  /nolen/...               HEAD without Content-Length
  /zero/...                an empty file (Content-Length 0)
  /short/<size>/...        GET announces <size>, sends half and closes
  /grow/...                HEAD says 20480, GET sends 30000 with its own length
  /growshort/...           HEAD says 20480, GET announces 30000, sends 20480, closes
  /getnolen/<size>/...     GET without Content-Length, body to the close
  /big/...                 2 GiB announced, 10 bytes sent
  /overflow/...            a Content-Length of 20 digits
  /badlen/<text>/...       a Content-Length of <text> (not a plain number); GET sends 10 bytes and closes
  /get500/...              HEAD 200, GET 500
  /raw/...                 a 5-byte file for any object (the log shows the wire form)
  /getbadlen/<text>/<size>/<sent>/...  HEAD says <size>; GET a Content-Length of <text>
                           (percent-decoded), <sent> bytes, then the close
  /chunkcut/<size>/...     HEAD says <size>; GET chunked, cut inside its one chunk
  /chunknoend/<size>/...   HEAD says <size>; GET chunked, its first chunk (half) whole, then the
                           close without the closing chunk
  /http10/<size>/...       HEAD says <size>; GET an HTTP/1.0 answer without length, half the body
  /resetonce/<size>/<tag>/...  the first GET for <tag> is reset halfway, later ones are whole
  /to/<scheme>/<host:port>/<rest>  302 to <scheme>://<host:port>/<rest>
  /loop/...                302 to itself, for ever
  /rel/...                 302 to the path /d/w/50/r.bin
  /silent/head/...         accepts and never answers
  /silent/get/...          HEAD answered (10 bytes); GET never answered
  /stall/<size>/...        GET announces <size>, sends 10 bytes and stops
  /drip/<size>/<ms>/...    GET sends <size> bytes, one every <ms> milliseconds
  /dripcut/<size>/<ms>/... as /drip, but the close comes after half the bytes
  /fuzz/<seed>/...         HEAD: an honest length from the seed; each GET a framing, a cut and a
                           status drawn from (seed, its number): see fuzz_get. Each GET writes
                           "<seed> <whole 0|1> <framed length> <file size>" to the fuzz verdict file.
Silent and stalled answers wait until the server stops.
Every request is logged as "<port> <METHOD> <raw path>" before it is answered.
Certificates come from a test CA made here with the cryptography package:
valid (127.0.0.1), wrong name, expired, and self-signed.
"""
import datetime
import os
import socket
import random
import struct
import time
import urllib.parse
import ssl
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID
import ipaddress

from scriptdriver import win

DATES = {
    "w": "Tue, 15 Jan 2019 10:11:12 GMT",
    "s": "Mon, 15 Jul 2019 10:11:12 GMT",
    "c": "Sun, 31 Mar 2019 02:30:00 GMT",    # spring change day in Europe
    "k": "Sun, 27 Oct 2019 02:30:00 GMT",    # autumn change day in Europe
    "o": "Sun, 06 Nov 1994 08:49:37 GMT",
    "r": "Sunday, 06-Nov-94 08:49:37 GMT",   # RFC 850
    "a": "Sun Nov  6 08:49:37 1994",         # asctime
    "v": "06-Nov-94 08:49:37",
    "m": "Sun, 06 Foo 1994 08:49:37 GMT",    # no such month
    "x": "garbage",
    "e": "Thu, 01 Jan 1960 00:00:00 GMT",    # before 1970
    # Values longer than the first buffer the header is read into (128 characters):
    "l": "Sun, 06 Nov 1994 08:49:37 GMT (" + "long " * 90 + ")",   # a date and 450 more characters
    "n": "n" * 700,                           # unreadable
    "i": "Thu, 31 Feb 2019 25:61:61 GMT",    # well formed, impossible values
    "y": "Tue, 15 Jan 2019000000 10:11:12 GMT",   # a 10-digit year
    "f": "Mon, 29 Feb 2100 10:00:00 GMT",    # no leap day in 2100
    "h": "Tue, 15 Jan 2019 24:00:00 GMT",    # an hour of 24
    "t": "Mon, 01 Jan 3001 10:00:00 GMT",    # past the time type's range
    "z": "Fri, 31 Dec 9999 10:00:00 GMT",
}


def pattern(size):
    return bytes((i * 7 + size) % 251 for i in range(size))


LOG_LOCK = threading.Lock()
STOP = threading.Event()          # ends the waits of silent and stalled answers
RESET_SEEN = set()                # tags of /resetonce whose first GET was reset
FUZZ_GETS = {}                    # seed -> GETs served so far
FUZZ_LOG = None                   # the verdict file of /fuzz
GARBAGE_LENGTHS = ["-5", "abc", "", " ", "0x10", "12abc", "1e3", "+7", "99999999999999999999", "4294967296"]


def fuzz_size(seed):
    return random.Random(seed).randint(0, 30000)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None

    def log_message(self, *args):
        pass

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass   # a connection this handler reset

    def _reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def _fuzz_get(self, seed):
        fuzz_get(self, seed)

    def _chunked_head(self, size):
        self.send_response(200)
        self.send_header("Last-Modified", DATES["w"])
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()

    def _log(self):
        with LOG_LOCK, open(self.log_path, "a", encoding="latin-1") as f:
            f.write("%d %s %s\n" % (self.server.server_port, self.command, self.path))

    def _head(self, status, length=None, lm=True, date="w", close=False):
        self.send_response(status)
        if lm:
            self.send_header("Last-Modified", DATES[date])
        if length is not None:
            self.send_header("Content-Length", str(length))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def do_HEAD(self):
        self._log()
        self._answer(head=True)

    def do_GET(self):
        self._log()
        self._answer(head=False)

    def _answer(self, head):
        parts = self.path.split("/")
        kind = parts[1] if len(parts) > 1 else ""
        try:
            if kind == "d":
                size = int(parts[3])
                self._head(200, size, date=parts[2])
                if not head:
                    self.wfile.write(pattern(size))
            elif kind == "404":
                self._head(404, 0)
            elif kind == "nolm":
                self._head(200, 10, lm=False)
                if not head:
                    self.wfile.write(pattern(10))
            elif kind == "nolen":
                if head:
                    self._head(200, None, close=True)
                else:
                    self._head(200, 10)
                    self.wfile.write(pattern(10))
            elif kind == "zero":
                self._head(200, 0)
            elif kind == "short":
                size = int(parts[2])
                self._head(200, size, close=not head)
                if not head:
                    self.wfile.write(pattern(size)[: size // 2])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "grow":
                if head:
                    self._head(200, 20480)
                else:
                    self._head(200, 30000)
                    self.wfile.write(pattern(30000))
            elif kind == "growshort":
                if head:
                    self._head(200, 20480)
                else:
                    self._head(200, 30000, close=True)
                    self.wfile.write(pattern(30000)[:20480])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "getnolen":
                size = int(parts[2])
                if head:
                    self._head(200, size)
                else:
                    self._head(200, None, close=True)
                    self.wfile.write(pattern(size))
            elif kind == "big":
                self._head(200, 2 ** 31, close=not head)
                if not head:
                    self.wfile.write(b"0123456789")
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "overflow":
                self._head(200, "99999999999999999999", close=True)
            elif kind == "badlen":
                self._head(200, parts[2], close=not head)
                if not head:
                    self.wfile.write(pattern(10))
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "get500":
                if head:
                    self._head(200, 10)
                else:
                    self._head(500, 0)
            elif kind == "getbadlen":
                size, sent = int(parts[3]), int(parts[4])
                if head:
                    self._head(200, size)
                else:
                    self._head(200, urllib.parse.unquote(parts[2]), close=True)
                    self.wfile.write(pattern(size)[:sent])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
            elif kind in ("chunkcut", "chunknoend"):
                size = int(parts[2])
                if head:
                    self._head(200, size)
                else:
                    self._chunked_head(size)
                    body = pattern(size)
                    if kind == "chunkcut":
                        self.wfile.write(b"%x\r\n" % size + body[: size // 2])
                    else:
                        half = body[: size // 2]
                        self.wfile.write(b"%x\r\n" % len(half) + half + b"\r\n")
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "http10":
                size = int(parts[2])
                if head:
                    self._head(200, size)
                else:
                    self.close_connection = True
                    self.wfile.write(b"HTTP/1.0 200 OK\r\nLast-Modified: " + DATES["w"].encode() + b"\r\n\r\n")
                    self.wfile.write(pattern(size)[: size // 2])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "resetonce":
                size, tag = int(parts[2]), parts[3]
                if head:
                    self._head(200, size)
                elif tag not in RESET_SEEN:
                    RESET_SEEN.add(tag)
                    self._head(200, size)
                    self.wfile.write(pattern(size)[: size // 2])
                    self.wfile.flush()
                    time.sleep(0.2)   # the bytes leave before the reset
                    self._reset()
                else:
                    self._head(200, size)
                    self.wfile.write(pattern(size))
            elif kind == "to":
                self.send_response(302)
                self.send_header("Location", "%s://%s/%s" % (parts[2], parts[3], "/".join(parts[4:])))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind in ("loop", "rel"):
                self.send_response(302)
                self.send_header("Location", self.path if kind == "loop" else "/d/w/50/r.bin")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "silent":
                if head and parts[2] == "get":
                    self._head(200, 10)
                else:
                    STOP.wait(60)
                    self.close_connection = True
            elif kind == "stall":
                size = int(parts[2])
                self._head(200, size, close=not head)
                if not head:
                    self.wfile.write(pattern(size)[:10])
                    self.wfile.flush()
                    STOP.wait(60)
            elif kind in ("drip", "dripcut"):
                size, ms = int(parts[2]), int(parts[3])
                self._head(200, size, close=not head and kind == "dripcut")
                if not head:
                    body = pattern(size)
                    for b in body if kind == "drip" else body[: size // 2]:
                        self.wfile.write(bytes([b]))
                        self.wfile.flush()
                        time.sleep(ms / 1000.0)
                    if kind == "dripcut":
                        self.connection.shutdown(socket.SHUT_RDWR)
            elif kind == "fuzz":
                seed = int(parts[2])
                if head:
                    self._head(200, fuzz_size(seed))
                else:
                    self._fuzz_get(seed)
            elif kind == "raw":
                self._head(200, 5, date="o")
                if not head:
                    self.wfile.write(b"hello")
            else:
                self._head(400, 0)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


def fuzz_get(handler, seed):
    """One GET of /fuzz: the file is pattern(n), n from the seed; the answer's
    status, framing (honest, shorter or longer length, a length that is no
    number, none, chunked) and cut (none, a close or a reset after m bytes of
    the wire body) are drawn. The verdict says whether every byte the answer's
    own framing delimits went out, and how many that is."""
    n = fuzz_size(seed)
    index = FUZZ_GETS.get(seed, 0)
    FUZZ_GETS[seed] = index + 1
    rng = random.Random(seed * 1000 + index)
    status = rng.choice([200] * 18 + [500, 404])
    framing = rng.choice(["cl", "cl_small", "cl_big", "garbage", "none", "chunked"])
    cut = rng.choice(["none", "none", "close", "reset"])
    body = pattern(n)
    framed = n
    handler.send_response(status)
    handler.send_header("Last-Modified", DATES["w"])
    handler.send_header("Connection", "close")
    handler.close_connection = True
    if framing == "cl":
        handler.send_header("Content-Length", str(n))
    elif framing == "cl_small":
        framed = rng.randint(0, n)
        handler.send_header("Content-Length", str(framed))
    elif framing == "cl_big":
        framed = n + rng.randint(1, 5000)
        handler.send_header("Content-Length", str(framed))
    elif framing == "garbage":
        handler.send_header("Content-Length", rng.choice(GARBAGE_LENGTHS))
    elif framing == "chunked":
        handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    if framing == "chunked":
        wire, pos = b"", 0
        while pos < n:
            size = min(n - pos, rng.randint(1, 9000))
            wire += b"%x\r\n" % size + body[pos:pos + size] + b"\r\n"
            pos += size
        wire += b"0\r\n\r\n"
        data_end = len(wire) - 5 - (2 if n else 0)   # the last data byte's end on the wire
    else:
        wire = body[:framed] if framing in ("cl", "cl_small") else body
        data_end = framed if framing in ("cl", "cl_small") else n
    m = len(wire) if cut == "none" else rng.randint(0, len(wire))
    whole = status == 200 and m >= data_end and framed <= n
    with LOG_LOCK, open(FUZZ_LOG, "a") as f:
        f.write("%d %d %d %d\n" % (seed, 1 if whole else 0, framed, n))
    handler.wfile.write(wire[:m])
    handler.wfile.flush()
    if cut == "reset":
        time.sleep(0.05)
        handler._reset()
    else:
        handler.connection.shutdown(socket.SHUT_RDWR)


def make_certs(folder):
    """Test CA plus four server certificates; returns the paths."""
    now = datetime.datetime.now(datetime.timezone.utc)

    def key():
        return rsa.generate_private_key(public_exponent=65537, key_size=2048)

    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)
        return path

    ca_key = key()
    ca = (x509.CertificateBuilder().subject_name(name("Kb Download Test CA")).issuer_name(name("Kb Download Test CA"))
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True, content_commitment=False,
                                       key_encipherment=False, data_encipherment=False, key_agreement=False,
                                       encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    out = {"ca_der": write(os.path.join(folder, "ca.der"), ca.public_bytes(serialization.Encoding.DER))}

    def leaf(tag, san, before, after, self_signed=False):
        k = key()
        issuer_key, issuer = (k, name("localhost")) if self_signed else (ca_key, ca.subject)
        c = (x509.CertificateBuilder().subject_name(name("localhost")).issuer_name(issuer)
             .public_key(k.public_key()).serial_number(x509.random_serial_number())
             .not_valid_before(before).not_valid_after(after)
             .add_extension(x509.SubjectAlternativeName(san), critical=False)
             .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
             .sign(issuer_key, hashes.SHA256()))
        cert = write(os.path.join(folder, tag + ".pem"), c.public_bytes(serialization.Encoding.PEM))
        kp = write(os.path.join(folder, tag + ".key"), k.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
        out[tag] = (cert, kp)

    # The system's name check matches DNS names: the TLS ports are reached as localhost.
    ip = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
    leaf("valid", ip, now - datetime.timedelta(days=1), now + datetime.timedelta(days=30))
    leaf("wrongname", [x509.DNSName("other.example")], now - datetime.timedelta(days=1), now + datetime.timedelta(days=30))
    leaf("expired", ip, now - datetime.timedelta(days=60), now - datetime.timedelta(days=30))
    leaf("selfsigned", ip, now - datetime.timedelta(days=1), now + datetime.timedelta(days=30), self_signed=True)
    return out


def serve(tls=None):
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.daemon_threads = True
    if tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*tls)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def main():
    build = os.environ["KB_BUILD_DIR"]
    work = tempfile.mkdtemp(prefix="kbdl-", dir=build)
    Handler.log_path = os.path.join(work, "requests.log")
    open(Handler.log_path, "w").close()
    global FUZZ_LOG
    FUZZ_LOG = os.path.join(work, "fuzz.log")
    open(FUZZ_LOG, "w").close()
    certs = make_certs(work)
    plain = serve()
    tls = [serve(certs[t]) for t in ("valid", "wrongname", "expired", "selfsigned")]
    env = dict(os.environ)
    for v in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(v, None)
    env.update({
        "KB_HTTP_PORT": str(plain.server_port),
        "KB_HTTPS_PORTS": ",".join(str(s.server_port) for s in tls),
        "KB_HTTP_LOG": win(Handler.log_path),
        "KB_TEST_CA": win(certs["ca_der"]),
        "KB_FUZZ_LOG": win(FUZZ_LOG),
    })
    exe = os.path.join(os.environ["KB_BIN_DIR"], "mainlib_download_tests.exe")
    runs = [
        ("all", {}, "-DownloadDialog.*:DownloadFuzz.*"),
        ("Asia/Seoul", {"TZ": "Asia/Seoul"}, "DownloadStamps.*"),
        ("Europe/Berlin", {"TZ": "Europe/Berlin"}, "DownloadStamps.*"),
        # Servers' answers drawn from seeds, a fresh host process for each batch.
        ("fuzz 1", {"KB_FUZZ_FIRST": "1", "KB_FUZZ_COUNT": "60"}, "DownloadFuzz.*"),
        ("fuzz 2", {"KB_FUZZ_FIRST": "61", "KB_FUZZ_COUNT": "60"}, "DownloadFuzz.*"),
        ("fuzz 3", {"KB_FUZZ_FIRST": "121", "KB_FUZZ_COUNT": "60"}, "DownloadFuzz.*"),
        # The save dialog holds the desktop while it is up: a session of its own.
        ("dialog", {"KB_WINE_SESSION": "download-dialog"}, "DownloadDialog.*"),
    ]
    failed = []
    for tag, extra, flt in runs:
        e = dict(env)
        e.update(extra)
        print("=== %s" % tag, flush=True)
        rc = subprocess.call([os.environ["KB_WINE_RUN"], exe, "--gtest_filter=" + flt], env=e,
                             cwd=os.environ["KB_BIN_DIR"], stdin=subprocess.DEVNULL)
        if rc != 0:
            failed.append(tag)
    STOP.set()
    for s in [plain] + tls:
        s.shutdown()
    if failed:
        print("failed runs: %s" % ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
