"""A minimal reader of minidump files: header, stream directory and the
streams the crash tests look at (threads, modules, exception, system)."""
import struct

THREAD_LIST, MODULE_LIST, MEMORY_LIST, EXCEPTION, SYSTEM_INFO = 3, 4, 5, 6, 7


class Minidump:
    def __init__(self, path):
        self.data = open(path, 'rb').read()
        d = self.data
        if len(d) < 32 or d[:4] != b'MDMP':
            raise ValueError(f'{path}: no MDMP signature ({d[:4]!r})')
        version, count, rva = struct.unpack_from('<III', d, 4)
        if version & 0xFFFF != 0xA793:
            raise ValueError(f'{path}: version {version:#x}')
        self.streams = {}
        for i in range(count):
            kind, size, at = struct.unpack_from('<III', d, rva + 12 * i)
            if at + size > len(d):
                raise ValueError(f'{path}: stream {kind} runs past the end')
            self.streams.setdefault(kind, (at, size))

    def _stream(self, kind):
        if kind not in self.streams:
            raise ValueError(f'no stream {kind}')
        return self.streams[kind][0]

    def string(self, rva):
        n, = struct.unpack_from('<I', self.data, rva)
        return self.data[rva + 4:rva + 4 + n].decode('utf-16-le')

    def exception(self):
        at = self._stream(EXCEPTION)
        thread, = struct.unpack_from('<I', self.data, at)
        code, _flags, _rec, address = struct.unpack_from('<IIQQ', self.data, at + 8)
        return thread, code, address

    def modules(self):
        at = self._stream(MODULE_LIST)
        n, = struct.unpack_from('<I', self.data, at)
        names = []
        for i in range(n):
            name_rva, = struct.unpack_from('<I', self.data, at + 4 + 108 * i + 20)
            names.append(self.string(name_rva))
        return names

    def thread_ids(self):
        at = self._stream(THREAD_LIST)
        n, = struct.unpack_from('<I', self.data, at)
        return [struct.unpack_from('<I', self.data, at + 4 + 48 * i)[0] for i in range(n)]

    def architecture(self):
        return struct.unpack_from('<H', self.data, self._stream(SYSTEM_INFO))[0]
