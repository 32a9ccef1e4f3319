#!/usr/bin/env python3
"""Log files of KelmoBrowserLogger, checked byte for byte.

One run of loghost.exe (the DLL bound by name and ordinal) executes a script
built here; every command's result is compared, then each case's folder is
read back with logcheck: the byte-order mark, the encoding, inversion, the
line format, level gating, the file-name schemes (with the test's clock),
retention by last-write date, long lines and many threads."""
import datetime
import itertools
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from logcheck import read_log  # noqa: E402

BUILT = os.environ['KB_BIN_DIR']
WINE = os.environ['KB_WINE_RUN']
ROOT = os.path.join(os.environ['KB_BUILD_DIR'], 'logger-logfiles')
N = '\\N'
DAY = 86400

failures = []
script = []      # (fields, expected result or None)
checks = []      # functions run after the script


def win(path):
    return 'Z:' + path.replace('/', '\\')


def folder(name):
    path = os.path.join(ROOT, name)
    os.makedirs(path, exist_ok=True)
    return path


def cmd(*fields, expect=None):
    script.append(([str(f) for f in fields], None if expect is None else str(expect)))


def check(fn):
    checks.append(fn)
    return fn


def fail(msg):
    failures.append(msg)


def only_files(path):
    return sorted(f for f in os.listdir(path) if os.path.isfile(os.path.join(path, f)))


def today(fmt='%Y%m%d'):
    return datetime.date.today().strftime(fmt)


def expect_lines(path, utf8, inverted, bom, want, what):
    try:
        got = [(label, text) for label, text, _ in read_log(path, utf8, inverted, bom)]
    except (AssertionError, UnicodeDecodeError) as e:
        fail(f'{what}: {e}')
        return
    if got != want:
        fail(f'{what}: lines {[(l, t[:40]) for l, t in got]} != {[(l, t[:40]) for l, t in want]}')


shutil.rmtree(ROOT, ignore_errors=True)
os.makedirs(ROOT)
# The host runs from a copy in this run's own folder: the files written beside
# the executable or relative to it start from nothing on every run, whatever an
# earlier or aborted run left in the build's output folder.
BIN = os.path.join(ROOT, 'bin')
os.makedirs(BIN)
for f in ('loghost.exe', 'KelmoBrowserLogger.dll'):
    shutil.copy(os.path.join(BUILT, f), BIN)
slot = itertools.count(1)

# --- Encodings: UTF-16/UTF-8 x mark on/off x inversion, new then existing file.
TEXTS = ['plain ascii', '한국어 로그 줄', 'surrogate \U0001F600 pair', 'byte 0A inside \u010a', 'quote "and" backslash \\ end']
for utf8, bom, enc in itertools.product((0, 1), (1, 0), (1, 0)):
    d = folder(f'enc_u{utf8}_b{bom}_e{enc}')
    h = next(slot)
    cmd('init', h, 'enc', 1, win(d), 'app', 10, 'DEBUG', enc, 3, utf8, bom, expect='ok')
    for t in TEXTS:
        cmd('info', h, t, expect=0)
    cmd('destroy', h, expect=0)
    # The same file again: appended, no second mark.
    cmd('init', h, 'enc', 1, win(d), 'app', 10, 'DEBUG', enc, 3, utf8, bom, expect='ok')
    cmd('error', h, 'reopened', expect=0)
    cmd('destroy', h, expect=0)

    @check
    def _(d=d, utf8=utf8, bom=bom, enc=enc):
        files = only_files(d)
        if files != [f'app_{today()}.log']:
            fail(f'{d}: files {files}')
            return
        want = [('INFO ', t) for t in TEXTS] + [('ERROR', 'reopened')]
        expect_lines(os.path.join(d, files[0]), utf8, enc == 1, bom == 1, want, os.path.basename(d))

# A file made with the mark keeps its one mark when reopened with the mark
# flag 0; a file made without one gets none when reopened with the flag 1.
for first, second in ((1, 0), (0, 1)):
    d = folder(f'mark_{first}_then_{second}')
    h = next(slot)
    cmd('init', h, 'm', 1, win(d), 'app', 10, 'DEBUG', 0, 3, 0, first, expect='ok')
    cmd('info', h, 'made', expect=0)
    cmd('destroy', h, expect=0)
    cmd('init', h, 'm', 1, win(d), 'app', 10, 'DEBUG', 0, 3, 0, second, expect='ok')
    cmd('getbom', h, expect=second)
    cmd('info', h, 'reopened', expect=0)
    cmd('destroy', h, expect=0)

    @check
    def _(d=d, first=first):
        expect_lines(os.path.join(d, f'app_{today()}.log'), False, False, first == 1,
                     [('INFO ', 'made'), ('INFO ', 'reopened')], os.path.basename(d))

# --- Level gating and labels, on one UTF-8 handle without mark or inversion.
d = folder('levels')
h = next(slot)
cmd('init', h, 'lv', 1, win(d), 'lv', 10, '', 0, 3, 1, 0, expect='ok')   # "" selects DEBUG
cmd('getlevel', h, expect='DEBUG')
gating = [
    # (command fields, result, written line or None)
    (('debug', 'd1'), 0, ('DEBUG', 'd1')),
    (('info', ''), 0, None),               # empty text: nothing
    (('warn', ''), 0, ('WARN ', '')),      # but WARN writes it
    (('debug', N), 1, None),
    (('msg', 'W', 'm-w'), 0, ('W    ', 'm-w')),
    (('msg', 'ERR', 'm-err'), 0, ('ERR  ', 'm-err')),
    (('msg', 'warn', 'lower'), 0, None),   # unknown name
    (('msg', '', 'no label'), 0, None),
    (('msg', N, 'null label'), 0, None),
    (('msg', 'INFO', ''), 0, None),
    (('msg', 'INFO', N), 1, None),
    (('msg', 'WARNING', 'too long'), 0, None),
    (('setlevel', 'ERROR'), 0, None),
    (('getlevel',), 'ERROR', None),
    (('warn', 'w-below'), 0, None),
    (('msg', 'WARN', 'm-below'), 0, None),
    (('error', 'e1'), 0, ('ERROR', 'e1')),
    (('fatal', 'f1'), 0, ('FATAL', 'f1')),
    (('msg', 'E', 'm-e'), 0, ('E    ', 'm-e')),
    (('setlevel', 'INF'), 0, None),
    (('getlevel',), 'INFO', None),
    (('debug', 'd-below'), 0, None),
    (('info', 'i1'), 0, ('INFO ', 'i1')),
    (('setlevel', 'TRACE'), 1, None),
    (('getlevel',), 'UNKNOWN', None),
    (('fatal', 'f-silenced'), 0, None),
    (('setlevel', N), 1, None),
    (('setlevel', 'D'), 0, None),
    (('getlevel',), 'DEBUG', None),
    (('debug', 'd2'), 0, ('DEBUG', 'd2')),
]
for fields, result, _ in gating:
    cmd(fields[0], h, *fields[1:], expect=result)
cmd('destroy', h, expect=0)


@check
def _levels(d=d):
    want = [line for _, _, line in gating if line]
    expect_lines(os.path.join(d, f'lv_{today()}.log'), True, False, False, want, 'levels')


# A level name the table does not know at set-up leaves the handle silent for
# good; so do missing settings.
for name, args in (('lvl_lower', ('info', 1)), ('lvl_null', (N, 1)), ('path_null', ('DEBUG', 0))):
    d = folder(name)
    h = next(slot)
    level, with_path = args
    cmd('init', h, 'x', 1, win(d) if with_path else N, 'app', 10, level, 0, 3, 0, 1, expect='ok')
    cmd('getlevel', h, expect='UNKNOWN')   # 100, or 0 when the set-up never got to the level
    cmd('setlevel', h, 'DEBUG', expect=0)
    cmd('fatal', h, 'never written', expect=0)
    cmd('destroy', h, expect=0)

    @check
    def _(d=d, name=name):
        if only_files(d):
            fail(f'{name}: an unconfigured handle wrote {only_files(d)}')

# --- Arguments of Init and the setters; every export on a NULL handle.
d = folder('args')
for keep, flag, scheme, want in ((1, 1, 3, 'null'), (2, 1, 3, 'ok'), (-5, 1, 3, 'null'), (10, 2, 3, 'null'),
                                 (10, -1, 3, 'null'), (10, 0, 3, 'ok'), (10, 1, 0, 'null'), (10, 1, 5, 'null'),
                                 (10, 1, 1, 'ok'), (10, 1, 4, 'ok')):
    h = next(slot)
    cmd('init', h, 'a', flag, win(d), 'args', keep, 'DEBUG', 0, scheme, 0, 1, expect=want)
    if want == 'ok':
        cmd('getflag', h, expect=flag)
        cmd('getscheme', h, expect=scheme)
        cmd('destroy', h, expect=0)
h = next(slot)
cmd('init', h, 'a', 1, win(d), 'args', 10, 'DEBUG', 0, 3, -2, 7, expect='ok')
for fields, result in ((('getutf8',), -2), (('getbom',), 7), (('setflag', 2), 1), (('getflag',), 1),
                       (('setflag', 0), 0), (('getflag',), 0), (('setscheme', 0), 1), (('setscheme', 5), 1),
                       (('getscheme',), 3), (('setscheme', 2), 0), (('getscheme',), 2), (('setutf8', -1), 0),
                       (('getutf8',), -1), (('setbom', 0), 0), (('getbom',), 0), (('setbom', -3), 0),
                       (('getbom',), -3)):
    cmd(fields[0], h, *fields[1:], expect=result)
cmd('destroy', h, expect=0)
cmd('nullhandle', expect='-9 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 NULL -1 -1 -1 -1 -1')

# --- Retention by last-write date (keep-days 2), set up before the run.
d = folder('retention')
now = time.time()
aged = {'app_a.log': 3, 'app_b.log': 2, 'app_c.log': 1, 'app_d.log.bak': 5, 'app_20990101.log': 0,
        'other_x.log': 10, 'app.log': 10, 'app_e.txt': 10}
for name, days in aged.items():
    p = os.path.join(d, name)
    open(p, 'wb').write(b'old')
    os.utime(p, (now - days * DAY - 60, now - days * DAY - 60))
# A refused Init must leave them alone: its arguments are checked first.
h = next(slot)
cmd('init', h, 'r', 2, win(d), 'app', 2, 'DEBUG', 0, 3, 0, 1, expect='null')
cmd('init', h, 'r', 1, win(d), 'app', 2, 'DEBUG', 0, 9, 0, 1, expect='null')
REFUSED_MARK = len(script)
cmd('init', h, 'r', 1, win(d), 'app', 2, 'DEBUG', 0, 3, 0, 1, expect='ok')
cmd('destroy', h, expect=0)


@check
def _retention(d=d):
    left = only_files(d)
    want = sorted(['app_c.log', 'app_20990101.log', 'other_x.log', 'app.log', 'app_e.txt'])
    if left != want:
        fail(f'retention: left {left}, expected {want}')


# --- Long lines are written whole.
for utf8, enc in ((0, 0), (1, 1)):
    d = folder(f'long_u{utf8}_e{enc}')
    h = next(slot)
    cmd('init', h, 'long', 1, win(d), 'long', 10, 'DEBUG', enc, 3, utf8, 1, expect='ok')
    cmd('repeat', h, 'INFO', '가', 100000, expect=0)
    cmd('repeat', h, 'WARN', '\U0001F600', 3000, expect=0)
    cmd('info', h, 'after', expect=0)
    cmd('destroy', h, expect=0)

    @check
    def _(d=d, utf8=utf8, enc=enc):
        want = [('INFO ', '가' * 100000), ('WARN ', '\U0001F600' * 3000), ('INFO ', 'after')]
        expect_lines(os.path.join(d, f'long_{today()}.log'), utf8 == 1, enc == 1, True, want, f'long {utf8}{enc}')

# --- Folder rules.
rel = 'logger_rel_case'
h = next(slot)
cmd('init', h, 'f', 1, rel + '\\a\\b', 'rel', 10, 'DEBUG', 0, 3, 0, 0, expect='ok')
cmd('info', h, 'relative', expect=0)
cmd('destroy', h, expect=0)
h = next(slot)
cmd('init', h, 'f', 1, '', 'logger_emptypath_case', 10, 'DEBUG', 0, 3, 0, 0, expect='ok')
cmd('info', h, 'beside the exe', expect=0)
cmd('destroy', h, expect=0)
# A folder that cannot be created silences the handle for good.
h = next(slot)
cmd('init', h, 'f', 1, 'Q:\\no\\such\\drive', 'q', 10, 'DEBUG', 0, 3, 0, 0, expect='ok')
cmd('info', h, 'dropped', expect=0)
cmd('setflag', h, 1, expect=0)
cmd('info', h, 'dropped again', expect=0)
cmd('getflag', h, expect=1)
cmd('destroy', h, expect=0)
# A file that cannot be opened clears the log flag; setting it retries.
d = folder('blocked')
open(os.path.join(d, 'sub'), 'wb').write(b'a file where the folder should be')
h = next(slot)
cmd('init', h, 'f', 1, win(os.path.join(d, 'sub')), 'b', 10, 'DEBUG', 0, 3, 0, 0, expect='ok')
cmd('info', h, 'dropped', expect=0)
cmd('getflag', h, expect=0)
cmd('setflag', h, 1, expect=0)
cmd('info', h, 'dropped again', expect=0)
cmd('getflag', h, expect=0)
cmd('destroy', h, expect=0)
# Paths longer than the platform's 260 characters are refused: a file path
# clears the log flag (a shorter prefix could still work), a folder path
# silences the handle for good.
long_dir = os.path.join(ROOT, 'L' * (250 - len(win(ROOT))))
h = next(slot)
cmd('init', h, 'f', 1, win(long_dir), 'p' * 30, 10, 'DEBUG', 0, 3, 0, 0, expect='ok')
cmd('info', h, 'path too long', expect=0)
cmd('getflag', h, expect=0)
cmd('destroy', h, expect=0)
h = next(slot)
cmd('init', h, 'f', 1, win(os.path.join(long_dir, 'M' * 20)), 'p', 10, 'DEBUG', 0, 3, 0, 0, expect='ok')
cmd('info', h, 'folder too long', expect=0)
cmd('setflag', h, 1, expect=0)
cmd('info', h, 'folder too long again', expect=0)
cmd('getflag', h, expect=1)
cmd('destroy', h, expect=0)


@check
def _long_paths():
    if os.path.isdir(long_dir) and os.listdir(long_dir):
        fail(f'long paths: {os.listdir(long_dir)}')


@check
def _folders():
    p = os.path.join(BIN, rel, 'a', 'b', f'rel_{today()}.log')
    if not os.path.exists(p):
        fail(f'relative folder: {p} missing')
    else:
        expect_lines(p, False, False, False, [('INFO ', 'relative')], 'relative folder')
    shutil.rmtree(os.path.join(BIN, rel), ignore_errors=True)
    p = os.path.join(BIN, f'logger_emptypath_case_{today()}.log')
    if not os.path.exists(p):
        fail(f'empty folder: {p} missing')
    else:
        expect_lines(p, False, False, False, [('INFO ', 'beside the exe')], 'empty folder')
        os.remove(p)


# --- File-name schemes and the hourly change, with the test's clock.
def stamp_script(h, steps):
    for y, mo, da, hh, mi, ss, text in steps:
        cmd('clock', y, mo, da, hh, mi, ss, 999 if ss == 59 else 0)
        cmd('wlog', h, 'INFO', text, expect=0)
        cmd('wpath', h)


SEQ = [(2024, 6, 20, 13, 59, 59, 'a'), (2024, 6, 20, 14, 3, 7, 'b'), (2024, 6, 20, 14, 30, 0, 'c'),
       (2024, 6, 21, 14, 10, 0, 'd'), (2024, 6, 21, 23, 59, 59, 'e'), (2024, 6, 22, 0, 0, 1, 'f')]
SCHEME_FILES = {
    1: [('app_20240620_135959_{tid}.log', 'a'), ('app_20240620_140307_{tid}.log', 'bc'),
        ('app_20240621_141000_{tid}.log', 'd'), ('app_20240621_235959_{tid}.log', 'e'),
        ('app_20240622_000001_{tid}.log', 'f')],
    2: [('app_20240620_135959.log', 'a'), ('app_20240620_140307.log', 'bc'), ('app_20240621_141000.log', 'd'),
        ('app_20240621_235959.log', 'e'), ('app_20240622_000001.log', 'f')],
    4: [('app_135959.log', 'a'), ('app_140307.log', 'bc'), ('app_141000.log', 'd'), ('app_235959.log', 'e'),
        ('app_000001.log', 'f')],
    3: [('app_20240620.log', 'abcdef')],   # the first file stays in use across days
}
for scheme, files in SCHEME_FILES.items():
    d = folder(f'scheme{scheme}')
    h = next(slot)
    cmd('clock', 2024, 6, 20, 13, 0, 0, 0)
    cmd('winit', h, win(d), 'app', 10, 'DEBUG', 0, scheme, 0, 1)
    stamp_script(h, SEQ)
    cmd('wend', h)

    @check
    def _(d=d, scheme=scheme, files=files):
        present = only_files(d)
        tid = ''
        if scheme == 1 and present:
            tid = present[0].rsplit('_', 1)[1][:-4]
            if len(tid) != 6 or not tid.isdigit():
                fail(f'scheme 1: thread id part {tid!r}')
        want = sorted(n.format(tid=tid) for n, _ in files)
        if present != want:
            fail(f'scheme {scheme}: files {present}, expected {want}')
            return
        for name, letters in files:
            expect_lines(os.path.join(d, name.format(tid=tid)), False, False, True,
                         [('INFO ', c) for c in letters], f'scheme {scheme} {name}')

# A change of scheme from 3 to another opens a new file at the next line.
d = folder('scheme3to1')
h = next(slot)
cmd('clock', 2024, 6, 20, 9, 0, 0, 0)
cmd('winit', h, win(d), 'app', 10, 'DEBUG', 0, 3, 0, 1)
cmd('wlog', h, 'INFO', 'daily', expect=0)
cmd('wscheme', h, 2)
cmd('clock', 2024, 6, 20, 9, 15, 0, 0)
cmd('wlog', h, 'INFO', 'timed', expect=0)
cmd('wend', h)


@check
def _scheme_change(d=d):
    if only_files(d) != ['app_20240620.log', 'app_20240620_091500.log']:
        fail(f'scheme change: {only_files(d)}')


# Old files go at each hourly change for schemes 1, 2 and 4, never for 3
# after set-up. Ages are relative to the test's clock (20 June 2024 12:00).
fake_now = datetime.datetime(2024, 6, 20, 12, 0, 0).timestamp()
for scheme in (2, 3):
    d = folder(f'hourly_delete{scheme}')
    p = os.path.join(d, 'app_old.log')
    open(p, 'wb').write(b'old')
    os.utime(p, (fake_now - DAY, fake_now - DAY))      # kept at set-up (keep-days 2)
    h = next(slot)
    cmd('clock', 2024, 6, 20, 12, 0, 0, 0)
    cmd('winit', h, win(d), 'app', 2, 'DEBUG', 0, scheme, 0, 1)
    cmd('wlog', h, 'INFO', 'first', expect=0)
    cmd('clock', 2024, 6, 22, 12, 30, 0, 0)               # now two days after its last write
    cmd('wlog', h, 'INFO', 'later', expect=0)
    cmd('wend', h)

    @check
    def _(d=d, scheme=scheme):
        has_old = 'app_old.log' in only_files(d)
        if has_old != (scheme == 3):
            fail(f'hourly deletion, scheme {scheme}: old file {"kept" if has_old else "deleted"}')

# --- Eight threads, 10 000 lines each, through the exports.
THREADS, LINES = 8, 10000
for utf8, enc in ((0, 1), (1, 0)):
    d = folder(f'threads_u{utf8}_e{enc}')
    h = next(slot)
    cmd('init', h, 't', 1, win(d), 'mt', 10, 'INFO', enc, 3, utf8, 1, expect='ok')
    cmd('threads', h, THREADS, LINES, expect=0)
    cmd('destroy', h, expect=0)

    @check
    def _(d=d, utf8=utf8, enc=enc):
        try:
            lines = read_log(os.path.join(d, f'mt_{today()}.log'), utf8 == 1, enc == 1, True)
        except (AssertionError, UnicodeDecodeError, OSError) as e:
            fail(f'threads {utf8}{enc}: {e}')
            return
        seen = {t: [] for t in range(THREADS)}
        bad = 0
        for label, text, _ in lines:
            parts = text.split(' ')
            if (label != 'INFO ' or len(parts) != 6 or parts[0] != 'thread' or parts[4] != 'Å한글'
                    or parts[5] != 'end'):
                bad += 1
                continue
            seen[int(parts[1])].append(int(parts[3]))
        if bad or any(v != list(range(LINES)) for v in seen.values()):
            fail(f'threads {utf8}{enc}: {len(lines)} lines, {bad} torn, per thread '
                 f'{[len(v) for v in seen.values()]}')

# --- Long lines from many threads through several openers of one file: each
# line reaches the file whole, at its end.
WIDE, WIDE_LINES, WIDE_THREADS = 20000, 40, 8
WIDE_LINE = re.compile(r'(P\d) t(\d\d) n(\d{6}) x+ end')


def check_whole(path, utf8, inverted, tags, what):
    try:
        lines = read_log(path, utf8, inverted, True)
    except (AssertionError, UnicodeDecodeError, OSError) as e:
        fail(f'{what}: {e}')
        return
    seen = {(t, n): [] for t in tags for n in range(WIDE_THREADS)}
    torn = 0
    for label, text, _ in lines:
        m = WIDE_LINE.fullmatch(text)
        if label != 'INFO ' or len(text) != WIDE or not m or (m.group(1), int(m.group(2))) not in seen:
            torn += 1
            continue
        seen[(m.group(1), int(m.group(2)))].append(int(m.group(3)))
    short = [k for k, v in seen.items() if v != list(range(WIDE_LINES))]
    if torn or short:
        fail(f'{what}: {len(lines)} lines, {torn} torn, threads with lines lost or out of order: {short[:4]}')


# Two handles of one process on one file (Init twice with the same prefix and
# the same folder, or the folder spelt in other letter case: one file, so one
# lock), the threads alternating between them.
for name, second in (('whole_two_handles', 'whole_two_handles'), ('whole_two_case', 'WHOLE_Two_Case')):
    d = folder(name)
    h1, h2 = next(slot), next(slot)
    for h, spelt in ((h1, name), (h2, second)):
        cmd('init', h, 'w', 1, win(os.path.join(ROOT, spelt)), 'tw', 10, 'INFO', 1, 3, 0, 1, expect='ok')
    cmd('threads', h1, WIDE_THREADS, WIDE_LINES, h2, WIDE, 'P0', expect=0)
    for h in (h1, h2):
        cmd('destroy', h, expect=0)

    @check
    def _two_handles(d=d, name=name):
        check_whole(os.path.join(d, f'tw_{today()}.log'), False, True, ['P0'], name)
        if [f for f in os.listdir(ROOT) if f.lower() == name] != [name]:
            fail(f'{name}: the other spelling made a folder of its own')


# A line cut short by a full disk is taken back: the next line starts where
# it would have. A mark cut short is written again with the next line.
d = folder('short_write')
h = next(slot)
cmd('clock', 2024, 6, 20, 10, 0, 0, 0)
cmd('winit', h, win(d), 'sw', 10, 'DEBUG', 0, 3, 0, 1)
cmd('wshort', h, 1)
cmd('wlog', h, 'INFO', 'lost with its mark', expect=0)
cmd('wlog', h, 'INFO', 'whole before', expect=0)
cmd('wshort', h, 21)
cmd('wlog', h, 'INFO', 'cut by a full disk', expect=0)
cmd('wlog', h, 'INFO', 'whole after', expect=0)
cmd('wend', h)


@check
def _short_write(d=d):
    expect_lines(os.path.join(d, 'sw_20240620.log'), False, False, True,
                 [('INFO ', 'whole before'), ('INFO ', 'whole after')], 'short write')


# The library's allocation fails inside the export (no address space left for
# a long line's buffer): the export answers 0, the line is dropped, no
# exception reaches the host, and the writer's lock is free for the next line
# from another thread.
d = folder('starved')
h = next(slot)
cmd('init', h, 's', 1, win(d), 'st', 10, 'DEBUG', 0, 3, 0, 1, expect='ok')
cmd('info', h, 'before', expect=0)
cmd('starved', h, 8000000, expect=0)
cmd('threads', h, 1, 2, expect=0)
cmd('info', h, 'after', expect=0)
cmd('destroy', h, expect=0)


@check
def _starved(d=d):
    p = os.path.join(d, f'st_{today()}.log')
    try:
        got = [(label, text[:20]) for label, text, _ in read_log(p, False, False, True)]
    except (AssertionError, UnicodeDecodeError, OSError) as e:
        fail(f'starved: {e}')
        return
    want = [('INFO ', 'before')] + [('INFO ', f'thread 00 line {i:06d}'[:20]) for i in range(2)] + [('INFO ', 'after')]
    if got != want:
        fail(f'starved: lines {got}')


def start_loghost(name, commands, **popen):
    """Writes the commands (tuples of fields) as the script `name` and starts
    loghost.exe on it, its output piped; extra arguments go to Popen."""
    path = os.path.join(ROOT, name)
    with open(path, 'w', encoding='utf-8', newline='\n') as f:
        for fields in commands:
            f.write('\t'.join(str(x) for x in fields) + '\n')
    return subprocess.Popen([WINE, os.path.join(BIN, 'loghost.exe'), win(path)], cwd=BIN, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **popen)


def finish(proc, timeout):
    """Its output (text, error bytes) once it has ended; ended first when it
    runs past the timeout."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    return out.decode('utf-8', 'replace'), err


# --- Run the script once and compare every result.
started = time.time()
run = start_loghost('script.txt', (fields for fields, _ in script))
out, err = finish(run, 240)
out = out.splitlines()
if run.returncode != 0:
    fail(f'loghost exit {run.returncode}: {out[-3:]} {err[-500:]!r}')
if len(out) != len(script):
    fail(f'{len(out)} results for {len(script)} commands: {out[-3:]}')
for (fields, want), got in zip(script, out):
    if want is not None and got != want:
        fail(f'{" ".join(fields)[:80]} -> {got}, expected {want}')

# Two host processes on one file, started together, each with two handles and
# eight threads.
d = folder('whole_two_processes')
procs = []
for tag in ('P1', 'P2'):
    procs.append(start_loghost(f'script_{tag}.txt', (('init', 1, 'p', 1, win(d), 'tp', 10, 'INFO', 0, 3, 1, 1),
                                                     ('init', 2, 'p', 1, win(d), 'tp', 10, 'INFO', 0, 3, 1, 1),
                                                     ('touch', win(os.path.join(ROOT, f'ready_{tag}'))),
                                                     ('waitfile', win(os.path.join(ROOT, 'go'))),
                                                     ('threads', 1, WIDE_THREADS, WIDE_LINES, 2, WIDE, tag),
                                                     ('destroy', 1), ('destroy', 2))))
for _ in range(2400):
    if all(os.path.exists(os.path.join(ROOT, f'ready_{t}')) for t in ('P1', 'P2')):
        break
    time.sleep(0.05)
open(os.path.join(ROOT, 'go'), 'w').close()
for tag, proc in zip(('P1', 'P2'), procs):
    out, err = finish(proc, 240)
    results = out.split()
    if proc.returncode != 0 or results != ['ok', 'ok', '0', '0', '0', '0', '0']:
        fail(f'second host {tag}: exit {proc.returncode}, results {results}, {err[-300:]!r}')
checks.append(lambda d=d: check_whole(os.path.join(d, f'tp_{today()}.log'), True, False, ['P1', 'P2'],
                                      'two processes'))

# A real full disk, as the system reports it to the writer: the host process
# may not make a file grow past a limit. Every line that does not fit is
# taken back whole, so the file holds only whole lines.
LIMIT = 3000
d = folder('file_size_limit')
texts = [f'line {i:02d} ' + 'y' * 200 for i in range(20)]


def limit_file_size():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)   # a refused write fails instead of ending the process
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


run = start_loghost('script_limit.txt', [('init', 1, 'l', 1, win(d), 'fs', 10, 'DEBUG', 0, 3, 0, 1)] +
                    [('info', 1, t) for t in texts] + [('destroy', 1)], preexec_fn=limit_file_size)
out, err = finish(run, 120)
results = out.split()
if run.returncode != 0 or results != ['ok'] + ['0'] * (len(texts) + 1):
    fail(f'file size limit: exit {run.returncode}, results {results}, {err[-300:]!r}')
fits = (LIMIT - 2) // (2 * (32 + len(texts[0]) + 2))   # mark, then whole lines of head, text and CR LF


@check
def _file_size_limit(d=d):
    p = os.path.join(d, f'fs_{today()}.log')
    if os.path.getsize(p) > LIMIT:
        fail(f'file size limit: {os.path.getsize(p)} bytes')
    expect_lines(p, False, False, True, [('INFO ', t) for t in texts[:fits]], 'file size limit')


for fn in checks:
    fn()
print(f'{len(script)} commands, {len(checks)} file checks in {time.time() - started:.1f} s')
for msg in failures:
    print('FAIL', msg)
print('logger.logfiles:', 'FAILED' if failures else 'passed')
sys.exit(1 if failures else 0)
