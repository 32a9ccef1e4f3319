"""Frame servers for the TCP client tests and benchmark: plain sockets on
127.0.0.1 speaking the length-prefixed frame format (W ASCII digits, value
counting the payload, plus W when 'include' is set).

Each connection's first frame is a command:
  echo            send every later frame back as it came
  wire            answer the next frame with a frame holding its raw bytes in hex
  raw:<hex>       send these bytes as they are, then echo
  split:<hex>     send these bytes one at a time (every boundary its own segment), then echo
  rawclose:<hex>  send these bytes, then close
  stall:<ms>      read nothing for ms milliseconds, then go on reading frames
  stats           answer with one frame describing every earlier connection
Anything else is taken as the first frame of an echo connection.
"""
import socket
import threading
import time

_lock = threading.Lock()
_connections = []   # dicts: id, first, frames, partial


def frame(payload: bytes, width: int, include: int) -> bytes:
    value = len(payload) + (width if include == 1 else 0)
    return str(value).rjust(width, '0').encode('ascii') + payload


class FrameStream:
    """Cuts a byte stream into frames; remembers what was left over."""

    def __init__(self, sock, width, include):
        self.sock, self.width, self.include = sock, width, include
        self.buf = b''
        self.raw = b''

    def _fill(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                return False
            self.buf += chunk
        return True

    def read(self):
        """Next payload, or None at the end of the stream."""
        if not self._fill(self.width):
            return None
        value = int(self.buf[:self.width])
        length = value - (self.width if self.include == 1 else 0)
        if not self._fill(self.width + length):
            return None
        self.raw = self.buf[:self.width + length]
        payload = self.buf[self.width:self.width + length]
        self.buf = self.buf[self.width + length:]
        return payload


class FramePeer:
    def __init__(self, width, include, rcvbuf=None):
        self.width, self.include = width, include
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if rcvbuf:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def send(self, conn, payload):
        conn.sendall(frame(payload, self.width, self.include))

    def _serve(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        stream = FrameStream(conn, self.width, self.include)
        record = {'first': '', 'frames': 0, 'partial': 0}
        try:
            first = stream.read()
            if first is None:
                return
            record['first'] = first[:40].decode('utf-8', 'replace')
            record['frames'] = 1
            with _lock:
                record['id'] = len(_connections) + 1
                _connections.append(record)
            cmd, _, arg = first.partition(b':')
            if cmd == b'stats':
                with _lock:
                    text = ' ; '.join('conn=%d first=%s frames=%d partial=%d' % (
                        c['id'], c['first'], c['frames'], c['partial']) for c in _connections[:-1])
                self.send(conn, text.encode('utf-8') or b'none')
            elif cmd == b'wire':
                nxt = stream.read()
                if nxt is None:
                    return
                record['frames'] += 1
                self.send(conn, stream.raw.hex().encode('ascii'))
            elif cmd == b'raw':
                conn.sendall(bytes.fromhex(arg.decode()))
            elif cmd == b'split':
                for b in bytes.fromhex(arg.decode()):
                    conn.send(bytes([b]))
                    time.sleep(0.002)
            elif cmd == b'rawclose':
                conn.sendall(bytes.fromhex(arg.decode()))
                time.sleep(0.05)
                return
            elif cmd == b'stall':
                time.sleep(int(arg) / 1000.0)
            elif cmd != b'echo':
                self.send(conn, first)
            while True:
                payload = stream.read()
                if payload is None:
                    break
                record['frames'] += 1
                self.send(conn, payload)
            if stream.buf:
                record['partial'] = 1
        except OSError:
            record['partial'] = 1 if stream.buf else record['partial']
        finally:
            try:
                conn.close()
            except OSError:
                pass
