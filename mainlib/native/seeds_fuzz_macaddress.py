#!/usr/bin/env python3
"""Seeds for the adapter choice: three bytes an adapter (up, address
length, loopback): a loopback listed first, adapters down or without an
address before the right one, none that fits, and addresses of every
length up to past six bytes."""
from seeds_common import args, saver

out, dictionary = args()
save = saver(out)
UP, DOWN, LOOP, PLAIN = 1, 0, 1, 0
save('loopback-first', bytes([UP, 0, LOOP, UP, 6, PLAIN]))
save('down-then-up', bytes([DOWN, 6, PLAIN, UP, 0, PLAIN, UP, 6, PLAIN]))
save('none-fits', bytes([DOWN, 6, PLAIN, UP, 6, LOOP, UP, 0, PLAIN]))
save('empty', b'')
for n in range(9):
    save('length-%d' % n, bytes([UP, n, PLAIN]) + bytes(range(0xA0, 0xA0 + n)))
