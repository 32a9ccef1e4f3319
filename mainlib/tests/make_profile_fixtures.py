#!/usr/bin/env python3
"""Encrypted ini fixtures made by openssl under the test build's key pair,
and the cases that profile_test.cpp runs over them.

Usage: make_profile_fixtures.py KEY_HEX IV_HEX OUT_DIR

profile_cases.txt holds one case a line, tab-separated, texts as hex of
their UTF-8 bytes ("-" for a NULL argument or a NULL result):
  read     FILE SECTION KEY DEFAULT EXPECTED
  decrypt  FILE COUNT TEXT          (COUNT 0 and TEXT "-" for a failure)
  cp949    TEXT BYTES               (the text's bytes in code page 949, by Python's codecs)
"""
import os
import subprocess
import sys


def openssl(args, data):
    r = subprocess.run(["openssl", "enc"] + args + ["-provider", "legacy", "-provider", "default"],
                       input=data, capture_output=True)
    return r


def encrypt(key, iv, plain):
    r = openssl(["-e", "-des-cbc", "-K", key, "-iv", iv], plain)
    if r.returncode != 0:
        sys.exit("openssl failed: " + r.stderr.decode())
    return r.stdout


def decrypts(key, iv, data):
    return openssl(["-d", "-des-cbc", "-K", key, "-iv", iv], data).returncode == 0


def hx(text):
    return "-" if text is None else text.encode("utf-8").hex()


def units(text):
    return len(text.encode("utf-16-le")) // 2


def main():
    key, iv, out = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    cases = []
    files = {}

    def add(name, data):
        files[name] = data

    def read(name, section, k, default, expected):
        cases.append("\t".join(["read", name, hx(section), hx(k), hx(default), hx(expected)]))

    def decrypt(name, plain):
        if plain is None:
            cases.append("\t".join(["decrypt", name, "0", "-"]))
        else:
            text = plain.decode("utf-8", "replace")
            cases.append("\t".join(["decrypt", name, str(units(text)), hx(text)]))

    cases.append("\t".join(["cp949", hx("한국어 값"), "한국어 값".encode("cp949").hex()]))
    korean = "한국어 값 ☃"
    base = ("[Main]\r\ncolour=blue\r\nname=" + korean + "\r\nempty=\r\nquoted= \"a b\" \r\n"
            "[Other]\r\ncolour=red\r\n").encode("utf-8")
    cipher = encrypt(key, iv, base)
    for name, marker in (("m9.ini", b"#ENCRYPT#"), ("m5.ini", b"\xff\x1a\x1b\x1c\xff"), ("m0.ini", b"")):
        add(name, marker + cipher)
        decrypt(name, base)
        read(name, "Main", "colour", "d", "blue")
        read(name, "Main", "name", "d", korean)
        read(name, "Main", "quoted", "d", " \"a b\" ")
        read(name, "Other", "colour", "d", "red")
        read(name, "Main", "empty", "dflt", "dflt")   # an empty value falls back to the default
        read(name, "Main", "missing", "", None)
        read(name, "Main", "missing", None, None)
        read(name, "Main", "missing", "d", "d")
        read(name, "main", "colour", "d", "d")

    # Markers alone or too short: the bytes are decrypted from the start and fail.
    add("only9.ini", b"#ENCRYPT#")
    decrypt("only9.ini", None)
    read("only9.ini", "Main", "colour", "d", "d")
    add("only5.ini", b"\xff\x1a\x1b\x1c\xff")
    decrypt("only5.ini", None)

    # A byte-order mark hides the first header.
    bom = b"\xef\xbb\xbf" + base
    add("bom.ini", encrypt(key, iv, bom))
    decrypt("bom.ini", bom)
    read("bom.ini", "Main", "colour", "d", "d")
    read("bom.ini", "Other", "colour", "d", "red")

    # An empty plaintext, and bytes that are not UTF-8.
    add("empty.ini", encrypt(key, iv, b""))
    decrypt("empty.ini", b"")
    bad = b"[Main]\ncolour=bl\xffue\nsize=1234567\n"
    add("invalid.ini", encrypt(key, iv, bad))
    decrypt("invalid.ini", bad)
    read("invalid.ini", "Main", "colour", "d", "bl\ufffdue")
    # Sequences cut by a line feed or by the end of the text: the value reads
    # as the whole text's conversion gives it, though lines are converted
    # one at a time.
    cutseq = b"[Main]\ncolour=ab\xe2\x82\nsize=\xf0\x9f\x98\nlast=z\xe2"
    add("cutseq.ini", encrypt(key, iv, cutseq))
    decrypt("cutseq.ini", cutseq)
    text = cutseq.decode("utf-8", "replace")
    for k in ("colour", "size", "last"):
        v = text.split("\n" + k + "=")[1].split("\n")[0]
        read("cutseq.ini", "Main", k, "d", v)

    # A file of no bytes at all: nothing to decrypt, and the system's reader
    # finds nothing in it.
    add("zero.ini", b"")
    decrypt("zero.ini", None)
    read("zero.ini", "Main", "colour", "d", "d")

    # A NUL byte in the plaintext: the whole text is handed out, the value
    # holding it ends there for the host, and the lines after it still count.
    nul = b"[Main]\r\ncolour=bl\x00ue\r\nsize=3\r\n"
    add("nulbyte.ini", encrypt(key, iv, nul))
    decrypt("nulbyte.ini", nul)
    read("nulbyte.ini", "Main", "colour", "d", "bl")
    read("nulbyte.ini", "Main", "size", "d", "3")

    # Not a multiple of 8, and a file under another key.
    add("cut.ini", cipher[:-1])
    decrypt("cut.ini", None)
    other = bytes((b ^ 0x5A) for b in bytes.fromhex(key)).hex()
    n = 0
    while True:
        wrong = encrypt(other, iv, base + b"x" * n)
        if not decrypts(key, iv, wrong):
            break
        n += 1
    add("wrongkey.ini", wrong)
    decrypt("wrongkey.ini", None)
    read("wrongkey.ini", "Main", "colour", "d", "d")

    # A plain file: decryption fails and the system's reader takes it.
    add("plain.ini", b"[Main]\r\ncolour=plain\r\n")
    decrypt("plain.ini", None)
    read("plain.ini", "Main", "colour", "d", "plain")

    # The matching rules, one file each.
    table = [
        ("[Main] remark\ncolour=blue\nsize=3\n", "Main", "colour", "blue"),
        ("[Main]\n colour=blue\nsize=3\n", "Main", "colour", None),
        ("[Main]\ncolour = blue\nsize=3\n", "Main", "colour", None),
        ("[Main]\ncolour==x\nsize=3\n", "Main", "colour", "=x"),
        ("[Main]\r\ncol\rour=bl\rue\r\n\r\n\r\nsize=3\r\n", "Main", "colour", "blue"),
        ("[Main]\nx=1\n[Other]\ny=2\n[Main]\ncolour=blue\n", "Main", "colour", None),
        ("[Main]\nx=1\n[Main]\ncolour=blue\n", "Main", "colour", "blue"),
        ("[Main]\ncolour=1\ncolour=2\n", "Main", "colour", "1"),
        ("[M]\ncolour=blue\n", "M", "colour", None),                  # under 20 characters
        ("[M]\nk=" + "\ud55c" * 5 + "\n", "M", "k", None),   # 22 bytes, but 12 characters
        ("[Main] colour=blue size=3", "Main", "colour", None),        # no line feed
        ("[Main]\ncolour=" + "v" * 300 + "\n", "Main", "colour", "v" * 259),
        # A cut between the halves of a pair drops the first half too.
        ("[Main]\ncolour=" + "x" * 258 + "\U0001F600y\n", "Main", "colour", "x" * 258),
        ("[Main]\ncolour=" + "x" * 257 + "\U0001F600y\n", "Main", "colour", "x" * 257 + "\U0001F600"),
        ("[" + "S" * 257 + "]\n" + "K" * 258 + "=found\n", "S" * 257, "K" * 258, "found"),
        # Names over the limit find nothing, even where a pattern cut to
        # the buffer would match a longer name.
        ("[" + "S" * 300 + "]\nx=wrong\n", "S" * 258, "x", None),
        ("[Main]\n" + "K" * 300 + "=wrong\n", "Main", "K" * 259, None),
        ("[" + "S" * 258 + "]\nx=over\n", "S" * 258, "x", None),
        ("[Main]\n" + "K" * 259 + "=over\n", "Main", "K" * 259, None),
    ]
    for i, (plain, section, k, expected) in enumerate(table):
        name = "match%02d.ini" % i
        add(name, encrypt(key, iv, plain.encode("utf-8")))
        # No value from the encrypted reader: the plain reader gives the default.
        read(name, section, k, "d", expected if expected is not None else "d")

    # Plain ini text of a whole number of blocks that does not decrypt under
    # the pair: still plain, still written to.
    n = 0
    while True:
        text = ("[Main]\r\ncolour=plain%d\r\n" % n).encode()
        text += b"x" * (-len(text) % 8)
        if not decrypts(key, iv, text):
            break
        n += 1
    add("plain8.ini", text)

    # Large enough that its UTF-16 text needs more than 100 000 bytes (the
    # tests' allocation limit), with a small file beside it that stays under.
    big = "[Main]\r\ncolour=big\r\n" + "".join("k%05d=%s\r\n" % (i, "v" * 40) for i in range(1200))
    add("big.ini", b"#ENCRYPT#" + encrypt(key, iv, big.encode()))
    decrypt("big.ini", big.encode())
    read("big.ini", "Main", "colour", "d", "big")

    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "profile_cases.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")


if __name__ == "__main__":
    main()
