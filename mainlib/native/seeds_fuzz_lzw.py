#!/usr/bin/env python3
"""Seeds for the LZW coder and palette builder: a code-size byte, then pixel
indices (also read as B, G, R bytes): long runs that fill the code table to
its 12-bit limit and past it, few and many colours, and random data."""
import random
from seeds_common import args, saver

out, dictionary = args()
save = saver(out)
rng = random.Random(1226)
save('run', bytes([6]) + b'\x00' * 20000)
save('two-colours', bytes([0]) + bytes(rng.randrange(2) for _ in range(9000)))
save('ramp', bytes([6]) + bytes(range(256)) * 40)
save('random', bytes([6]) + bytes(rng.randrange(256) for _ in range(12000)))
save('stripes', bytes([2]) + (bytes(range(16)) * 3 + b'\x05' * 30) * 200)
save('true-colour', bytes([6]) + bytes(rng.randrange(256) for _ in range(3 * 400)))
save('one', bytes([3, 1]))
# Eleven indices whose last code fills the table to 2^4: the end code after
# it takes the wider width the decoder has moved to.
save('width-before-end', bytes([0, 0, 0, 1, 0, 2, 0, 3, 1, 1, 2, 1]))
