#!/usr/bin/env python3
"""Seeds for the writer-reader round trip: the first byte picks the
password, the second the split between the two entries."""
from seeds_common import args, saver, texts, write_dict

out, dictionary = args()
save = saver(out)
for name, data in texts().items():
    for flags in (0, 1):
        save('%s-%d' % (name, flags), bytes([flags, len(data) % 251]) + data)
save('empty-both', b'\x01\x00')
write_dict(dictionary, [b'\x00\x00', b'\x01\x00'])
