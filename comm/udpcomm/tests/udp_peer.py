"""A UDP peer for the endpoint's tests and benchmark, on 127.0.0.1. Each
datagram it receives is a command, answered to its sender:
  echo:<bytes>   the bytes back
  size:<n>       one datagram of n bytes (n may be 0 or above 32000)
  flood:<n>      n numbered datagrams as fast as the loop goes, then done:<n>
Anything else is echoed whole."""
import socket
import threading
import time


def flood_payload(seq: int) -> bytes:
    """A datagram whose body can be checked from its own number."""
    head = b'%06d:' % seq
    return head + (b'%08x' % (seq * 2654435761 % (1 << 32))) * 5


class UdpPeer:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(('127.0.0.1', 0))
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                data, addr = self.sock.recvfrom(65535)
            except OSError:
                return
            cmd, _, arg = data.partition(b':')
            if cmd == b'echo':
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
                time.sleep(0.2)
                self.sock.sendto(b'done:%d' % n, addr)
            else:
                self.sock.sendto(data, addr)
