"""A UDP peer for the endpoint's tests and benchmark, on 127.0.0.1. Each
datagram it receives is a command, answered to its sender:
  echo:<bytes>   the bytes back
  size:<n>       one datagram of n bytes (n may be 0 or above 32000)
  flood:<n>      n numbered datagrams, paced a little, then done:<n>
  burst:<n>      n numbered datagrams of 100 bytes back to back, then done:<n>
  enough:        stops the repeats of done:<n> to this sender
The closing done:<n> is repeated (a flood may drop it) until the receiver
sends enough:.
Anything else is echoed whole."""
import socket
import threading
import time


def flood_payload(seq: int, size: int = 47) -> bytes:
    """A datagram whose body can be checked from its own number."""
    head = b'%06d:' % seq
    body = head + (b'%08x' % (seq * 2654435761 % (1 << 32))) * 5
    return body + b'.' * (size - len(body))


class UdpPeer:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(('127.0.0.1', 0))
        self.port = self.sock.getsockname()[1]
        self.enough = set()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                data, addr = self.sock.recvfrom(65535)
            except OSError:
                return
            cmd, _, arg = data.partition(b':')
            if cmd == b'enough':
                self.enough.add(addr)
            elif cmd == b'echo':
                self.sock.sendto(arg, addr)
            elif cmd == b'size':
                n = int(arg)
                self.sock.sendto(bytes(65 + i % 26 for i in range(n)), addr)
            elif cmd == b'flood':
                n = int(arg)
                for seq in range(n):
                    self.sock.sendto(flood_payload(seq), addr)
                    if seq % 50 == 49:
                        time.sleep(0.0005)
                self._done(n, addr)
            elif cmd == b'burst':
                n = int(arg)
                payloads = [flood_payload(seq, 100) for seq in range(n)]
                for p in payloads:
                    self.sock.sendto(p, addr)
                self._done(n, addr)
            else:
                self.sock.sendto(data, addr)

    def _done(self, n, addr):
        # Repeated from a thread of its own until the receiver answers
        # enough: (the peer goes on serving meanwhile).
        self.enough.discard(addr)

        def repeat():
            for _ in range(600):
                time.sleep(0.2)
                if addr in self.enough:
                    return
                self.sock.sendto(b'done:%d' % n, addr)
        threading.Thread(target=repeat, daemon=True).start()
