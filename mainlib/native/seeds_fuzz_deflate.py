#!/usr/bin/env python3
"""Seeds for our deflate: texts, runs, periodic and random bytes, and
inputs around the stored-block size."""
from seeds_common import args, saver, texts, write_dict

out, dictionary = args()
save = saver(out)
for name, data in texts().items():
    save(name, data)
save('stored-edge', bytes((i * 131) & 255 for i in range(16383 + 7)))
save('two-bytes', b'\x03z')
write_dict(dictionary, [b'\x00' * 8, b'\xff' * 8])
