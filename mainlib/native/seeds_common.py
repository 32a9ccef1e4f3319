"""Shared pieces of the per-target seed scripts (seeds_<target>.py SEED_DIR DICT_FILE)."""
import os, random, sys


def args():
    out, dictionary = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    return out, dictionary


def saver(out):
    def save(name, data):
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    return save


def texts():
    """Plain texts of several kinds: ASCII, Hangul, runs, random bytes."""
    rng = random.Random(1226)
    return {
        'ascii': b'The quick brown fox jumps over the lazy dog. ' * 20,
        'hangul': ('\ud55c\uae00 \ud14d\uc2a4\ud2b8 ' * 50).encode('utf-8'),
        'run': b'a' * 5000,
        'period': bytes(range(7)) * 3000,
        'random': bytes(rng.randrange(256) for _ in range(3000)),
        'one': b'x',
    }


def write_dict(dictionary, tokens):
    with open(dictionary, 'w') as f:
        for t in tokens:
            f.write('"' + ''.join('\\x%02x' % c for c in t) + '"\n')
