#!/usr/bin/env python3
"""The configure-time check of the encrypted-file key pair: texts of exactly
8 printable ASCII characters are taken (the header holds their codes, never
the texts in print); anything else stops configuring, and no pair at all
configures a build without one. A text given with -D that cmake changed on
the way in (it drops blanks at the end of a value) is refused, however long
it came out.

Usage: inipair_test.py CMAKE INIPAIR_CMAKE WORK_DIR
"""
import os
import subprocess
import sys

cmake, script, work = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
out = os.path.join(work, "kb_ini_pair.h")
failures = []


def run(key, iv, args=None):
    if os.path.exists(out):
        os.remove(out)
    given = args if args is not None else ["-DKEY=" + key, "-DIV=" + iv]
    r = subprocess.run([cmake] + given + ["-DOUT=" + out, "-P", script], capture_output=True, text=True)
    header = open(out).read() if os.path.exists(out) else None
    return r.returncode, r.stdout + r.stderr, header


def expect_refused(key, iv, why, args=None):
    rc, log, header = run(key, iv, args)
    if rc == 0 or header is not None:
        failures.append("accepted %s" % why)
    for text in (key, iv):
        if len(text) >= 4 and text in log:
            failures.append("printed the text (%s)" % why)


def expect_taken(key, iv, args=None):
    rc, log, header = run(key, iv, args)
    if rc != 0 or header is None:
        failures.append("refused %r/%r: %s" % (key, iv, log))
        return
    codes = lambda t: ",".join("0x%02x" % ord(c) for c in t) + ","
    if "KB_INI_PAIR_CONFIGURED 1" not in header or codes(key) not in header or codes(iv) not in header:
        failures.append("header for %r/%r wrong: %s" % (key, iv, header))
    if key in header or iv in header or key in log or iv in log:
        failures.append("text in print for %r/%r" % (key, iv))


expect_taken("Abc12345", "Zyx98765")
expect_taken("a b;c~!@", "        ")
expect_refused("Abc1234", "Zyx98765", "a 7-character key")
expect_refused("Abc123456", "Zyx98765", "a 9-character key")
expect_refused("Abc12345", "Zyx9876", "a 7-character IV")
expect_refused("Abc12345", "", "a key without an IV")
expect_refused("", "Zyx98765", "an IV without a key")
expect_refused("Abc1234\u00e9", "Zyx98765", "a non-ASCII key")
expect_refused("Abc\t2345", "Zyx98765", "a control character")
expect_refused("0123456789abcdef", "Zyx98765", "a key given as hex")
# cmake drops blanks at the end of a -D value: 'abcdefgh ' would come out as
# a valid but different key, 'abcdefg ' as a short one; both are refused as
# changed, in every form of -D.
expect_refused("abcdefgh ", "Zyx98765", "a key that lost its last blank")
expect_refused("abcdefg ", "Zyx98765", "a short key that lost its last blank")
expect_refused("Abc12345", "Zyx98765\t", "an IV that lost a tab")
expect_refused("abcdefgh ", "Zyx98765", "a typed key that lost its blank",
               ["-DKEY:STRING=abcdefgh ", "-DIV=Zyx98765"])
expect_refused("abcdefgh ", "Zyx98765", "a key after a lone -D that lost its blank",
               ["-D", "KEY=abcdefgh ", "-DIV=Zyx98765"])
# Taken as given: a blank inside, only blanks, a later exact -D of the same
# name, and a value in single quotes (which cmake removes, keeping the blank).
expect_taken("abc defg", "Zyx98765")
expect_taken("Abc12345", "Zyx98765", ["-DKEY=abcdefgh ", "-DKEY=Abc12345", "-DIV=Zyx98765"])
expect_taken("abcdefg ", "Zyx98765", ["-DKEY='abcdefg '", "-DIV=Zyx98765"])

rc, log, header = run("", "")
if rc != 0 or header is None or "KB_INI_PAIR_CONFIGURED 0" not in header:
    failures.append("no pair did not configure a build without one: %s" % log)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("key pair check: all cases as expected")
