#!/usr/bin/env python3
"""Crash reports of KelmoBrowserLogger. crashhost.exe loads the library by name
and fails on purpose in several ways; each run happens in a folder of its own
(the crash files land beside the executable). The report's text is checked
line by line, the call stack against the line the host printed, the locals
against the values the host set, and the minidump by its streams and by
lldb-14."""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mdmp import Minidump  # noqa: E402

BIN = os.environ['KB_BIN_DIR']
WINE = os.environ['KB_WINE_RUN']
ROOT = os.path.join(os.environ['KB_BUILD_DIR'], 'logger-crash')
HEADER = '//' + '=' * 53 + '\r\n'
failures = []


def fail(mode, msg):
    failures.append(f'{mode}: {msg}')


def run(mode, extra_env=None, timeout=90, files=None):
    d = os.path.join(ROOT, mode)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for f in ('crashhost.exe', 'KelmoBrowserLogger.dll'):
        shutil.copy(os.path.join(BIN, f), d)
    for target, source in (files or {}).items():
        shutil.copy(source, os.path.join(d, target))
    env = dict(os.environ)
    env.update(extra_env or {})
    started = time.time()
    try:
        p = subprocess.run([WINE, 'Z:' + os.path.join(d, 'crashhost.exe').replace('/', '\\'),
                            mode.split('-')[0]], cwd=d, env=env, capture_output=True, timeout=timeout)
        rc, raw = p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        fail(mode, f'did not end within {timeout} s')
        rc, raw = None, e.stdout or b''
    out = raw.decode('utf-8', 'replace')
    info = {'dir': d, 'rc': rc, 'out': out, 'secs': time.time() - started,
            'threads': [int(x) for x in re.findall(r'THREAD (\d+)', out)],
            'lines': [int(x) for x in re.findall(r'FAULTLINE (\d+)', out)],
            'reports': sorted(f for f in os.listdir(d) if f.startswith('DravikException_')),
            'dumps': sorted(f for f in os.listdir(d) if f.startswith('DravikDump_'))}
    return info


FRAME = re.compile(r'([0-9A-F]{8})  ([0-9A-F]{8})  ([0-9A-F]{4}):([0-9A-F]{8}) (.*?)'
                   r'(?: (\S+)\+([0-9A-F]+))?(?:  (.+) line (\d+))?')


def parse_report(mode, text):
    """Checks the fixed head of one report; returns its parts."""
    m = re.match(re.escape(HEADER) +
                 r'Module path :  \r\nModule version :  \r\n'
                 r'Exception Time :  (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\r\n'
                 r'Exception code : ([0-9A-F]{8}) (.*?)\r\n'
                 r'Fault address :  ([0-9A-F]{8}) ([0-9A-F]{2}):([0-9A-F]{8}) (.*?)\r\n'
                 r'\r\nRegisters:\r\n'
                 r'EAX:[0-9A-F]{8} EBX:[0-9A-F]{8} ECX:[0-9A-F]{8} EDX:[0-9A-F]{8}\r\n'
                 r'ESI:[0-9A-F]{8} EDI:[0-9A-F]{8}\r\n'
                 r'CS:EIP:[0-9A-F]{4}:([0-9A-F]{8})\r\n'
                 r'SS:ESP:[0-9A-F]{4}:([0-9A-F]{8})  EBP:([0-9A-F]{8})\r\n'
                 r'DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}\r\n'
                 r'Flags:[0-9A-F]{8}\r\n', text)
    if not m:
        fail(mode, f'report head does not match: {text[:600]!r}')
        return None
    rest = text[m.end():]
    parts = {'time': m.group(1), 'code': m.group(2), 'name': m.group(3), 'address': int(m.group(4), 16),
             'section': int(m.group(5), 16), 'offset': int(m.group(6), 16), 'module': m.group(7),
             'eip': int(m.group(8), 16), 'rest': rest}
    sep = '========================\r\nLocal Variables And Parameters\r\n'
    head = '\r\nCall stack:\r\nAddress   Frame     Function            SourceFile\r\n'
    if sep not in rest:
        fail(mode, 'no variables section: report incomplete')
        return parts
    plain, with_vars = rest.split(sep, 1)
    if not plain.startswith(head) or not with_vars.startswith(head) or not with_vars.endswith('\r\n\r\n'):
        fail(mode, 'call stack sections malformed or report cut short')
        return parts
    frames = []
    for line in plain[len(head):].split('\r\n')[:-1]:
        f = FRAME.fullmatch(line)
        if not f:
            fail(mode, f'frame line {line!r}')
            continue
        frames.append(f)
    parts['frames'] = frames
    parts['vars'] = with_vars[len(head):]
    return parts


def check_dump(mode, info, path, code, thread):
    try:
        md = Minidump(path)
        t, c, address = md.exception()
        if c != code or (thread is not None and t != thread):
            fail(mode, f'dump exception stream: thread {t} code {c:08X}, expected {thread} {code:08X}')
        names = [os.path.basename(n.replace('\\', '/')).lower() for n in md.modules()]
        for need in ('crashhost.exe', 'kelmobrowserlogger.dll'):
            if need not in names:
                fail(mode, f'dump modules lack {need}: {names}')
        if md.architecture() != 0:
            fail(mode, f'dump architecture {md.architecture()}')
        if thread is not None and thread not in md.thread_ids():
            fail(mode, 'faulting thread missing from the thread list')
        if b'X' * 4096 in md.data:
            fail(mode, 'dump carries bytes of an older file')
        return address
    except (ValueError, OSError) as e:
        fail(mode, f'dump: {e}')
        return None


def single_report(mode, info):
    if len(info['reports']) != 1 or len(info['dumps']) != 1:
        fail(mode, f'files {info["reports"]} {info["dumps"]}')
        return None, None
    stamp_r = info['reports'][0][len('DravikException_'):-4]
    stamp_d = info['dumps'][0][len('DravikDump_'):-4]
    if stamp_r != stamp_d or not re.fullmatch(r'\d{14}', stamp_r):
        fail(mode, f'stamps {stamp_r} {stamp_d}')
    text = open(os.path.join(info['dir'], info['reports'][0]), 'rb').read().decode('mbcs' if os.name == 'nt' else 'latin-1')
    if text.count(HEADER) != 1:
        fail(mode, f'{text.count(HEADER)} reports in the file')
    return text, os.path.join(info['dir'], info['dumps'][0])


def frame_of(parts, name):
    for f in parts.get('frames', []):
        if f.group(6) == name:
            return f
    return None


def report_with_frame(mode, info, name):
    """The one report of a run, whole and holding the frame of the function named."""
    text, _ = single_report(mode, info)
    if text:
        p = parse_report(mode, text)
        if p and not frame_of(p, name):
            fail(mode, f'report without the frame of {name}')


# --- An access violation with known locals: the whole report.
info = run('av')
text, dump = single_report('av', info)
if text:
    p = parse_report('av', text)
    if p:
        if (p['code'], p['name']) != ('C0000005', 'ACCESS_VIOLATION'):
            fail('av', f'code line {p["code"]} {p["name"]}')
        if p['section'] != 1 or not p['module'].lower().endswith('\\crashhost.exe') or p['address'] != p['eip']:
            fail('av', f'fault line {p["address"]:08X} {p["section"]}:{p["offset"]:08X} {p["module"]}')
        want_stamp = info['reports'][0][16:30]
        if re.sub(r'\D', '', p['time']) != want_stamp:
            fail('av', f'time {p["time"]} vs stamp {want_stamp}')
        top = p['frames'][0] if p.get('frames') else None
        if not top or top.group(6) != 'crash_here' or top.group(9) != str(info['lines'][0]) \
                or not top.group(8).endswith('crashhost.cpp') or int(top.group(1), 16) != p['address']:
            fail('av', f'top frame {top.group(0) if top else None}, fault line {info["lines"]}')
        for caller in ('middle', 'main'):
            f = frame_of(p, caller)
            if not f or not f.group(9) or not f.group(8).endswith('crashhost.cpp'):
                fail('av', f'caller {caller} missing or without a source line')
        v = p.get('vars', '')
        expected_vars = [
            "\tParameter 'depth' = 3\r\n",
            "\tParameter 'label' = \"label-text-which-is-much-longer\"\r\n",   # cut at 31
            "\tLocal 'ratio' = 1.500000\r\n",
            "\tLocal 'quarter' = 0.250000\r\n",
            "\tLocal 'small' = 37\r\n",                                          # 55 in hex
            "\tLocal 'letter' = 51\r\n",                                         # 'Q'
            "\tLocal 'wide' = 1122334455667788\r\n",
            "\tLocal 'pt' Pt\r\n\r\n",                                           # a structure: no value
            "\tLocal 'longText' = \"abcdefghijklmnopqrstuvwxyz01234\"\r\n",
            "punting on symbol bad\r\n",                                          # points at 0x10
            "\tParameter 'n' = 3\r\n\tLocal 'local_in_middle' = 6\r\n",
        ]
        for want in expected_vars:
            if want not in v:
                fail('av', f'variables lack {want!r}')
        if v.count('crash_here+') != 1 or v.index("'depth'") < v.index('crash_here+'):
            fail('av', 'variables not under their frame')
    if dump:
        address = check_dump('av', info, dump, 0xC0000005, info['threads'][0] if info['threads'] else None)
        if p and address is not None and address != p['address']:
            fail('av', f'dump address {address:08X} vs report {p["address"]:08X}')
        if shutil.which('lldb-14'):
            lldb = subprocess.run(['lldb-14', '--batch', os.path.join(info['dir'], 'crashhost.exe'), '-c', dump,
                                   '-o', 'bt'], capture_output=True, timeout=120, text=True, errors='replace')
            if not re.search(r'frame #0: .*crash_here\(depth=3', lldb.stdout) or 'middle(n=3)' not in lldb.stdout:
                fail('av', f'lldb-14 backtrace: {lldb.stdout[-800:]}')
        else:
            fail('av', 'lldb-14 is not installed (scripts/packages.extra)')
if 'HOSTFILTER C0000005' not in info['out'] or info['rc'] != 5:
    fail('av', f'previous filter not asked: rc {info["rc"]} {info["out"]!r}')

# --- Other faults: code line, fault line, completeness, chaining.
# A code outside the table shows the system's own text for it, exactly as the
# system gives it to any program (NTDLL's message table; empty when it has
# none, as under Wine).
info = run('systext')
m = re.search(r'SYSTEXT (\d+) \[(.*)\]', info['out'], re.S)
if not m:
    fail('systext', f'no text: {info["out"]!r}')
system_text = (m.group(2) if m else '').split('\r\n')[0]
TABLE = [
    # mode, code, exact name, fault line check, top frame
    ('div0', 0xC0000094, 'INT_DIVIDE_BY_ZERO', 'exe', 'divide_now'),
    ('raise', 0xE0000001, system_text, 'dll', None),
    ('nullcall', 0xC0000005, 'ACCESS_VIOLATION', 'none', None),
]
for mode, code, name, where, top in TABLE:
    info = run(mode)
    text, dump = single_report(mode, info)
    if not text:
        continue
    p = parse_report(mode, text)
    if not p:
        continue
    if p['code'] != f'{code:08X}' or p['name'] != name:
        fail(mode, f'code line {p["code"]} {p["name"]!r}')
    if where == 'none' and (p['address'], p['section'], p['offset'], p['module']) != (0, 0, 0, ''):
        fail(mode, f'fault in no module shows {p["address"]:08X} {p["section"]}:{p["offset"]} {p["module"]!r}')
    if where == 'exe' and (p['section'] != 1 or not p['module'].lower().endswith('crashhost.exe')):
        fail(mode, f'fault line {p["section"]} {p["module"]}')
    if where == 'dll' and (p['section'] < 1 or not p['module'].lower().endswith('.dll')):
        fail(mode, f'fault line {p["section"]} {p["module"]}')
    if top:
        f = p['frames'][0] if p.get('frames') else None
        if not f or f.group(6) != top or f.group(9) != str(info['lines'][0]):
            fail(mode, f'top frame {f.group(0) if f else None}')
    if mode == 'raise' and not frame_of(p, 'raise_now'):
        fail(mode, 'raise_now frame missing')
    if dump:
        check_dump(mode, info, dump, code, info['threads'][0] if info['threads'] else None)
    if f'HOSTFILTER {code:08X}' not in info['out']:
        fail(mode, f'previous filter not asked: {info["out"]!r}')

# --- Two threads faulting together: one complete report, in the right folder.
info = run('two')
text, dump = single_report('two', info)
if text:
    p = parse_report('two', text)
    if p and dump:
        thread, _, _ = Minidump(dump).exception()
        if thread not in info['threads']:
            fail('two', f'dump thread {thread} not one of {info["threads"]}')
stray = [f for f in os.listdir(ROOT) if f.startswith('Dravik')]
if stray:
    fail('two', f'crash files outside the exe folder: {stray}')

# --- A failing process the report cannot be written in: another thread holds
# the heap lock or the loader lock for good, or the heap is broken. The
# report's helper gets stuck or faults; the faulting thread stops waiting
# within seconds and the previous filter runs (the process then ends through
# it). Whatever files were begun are not checked: they may be cut anywhere.
for mode in ('heaplock', 'loaderlock', 'heapcorrupt'):
    info = run(mode, timeout=25)
    if 'HELPER NOT FOUND' in info['out']:
        fail(mode, 'the library\'s helper thread was never seen parked')
    if 'HOSTFILTER C0000005' not in info['out'] or info['rc'] != 5:
        fail(mode, f'previous filter not asked: rc {info["rc"]} out {info["out"]!r}')
    if mode == 'loaderlock' and 'LOADERLOCK 0' not in info['out']:
        fail(mode, f'the loader lock was not taken: {info["out"]!r}')

# --- A crash while other threads are inside the logger, writing long lines
# (holding its lock or the file's shared lock): the report is whole and the
# previous filter runs.
info = run('logbusy', timeout=60)
if 'LOGGING' not in info['out']:
    fail('logbusy', f'the logging threads never wrote: {info["out"]!r}')
report_with_frame('logbusy', info, 'crash_here')
if 'HOSTFILTER C0000005' not in info['out']:
    fail('logbusy', f'previous filter not asked: rc {info["rc"]} out {info["out"]!r}')

# --- The previous filter faults itself: the host's fault is reported once and
# the previous filter asked once; its own fault, coming back to the library's
# filter on the same thread, neither starts a second report nor asks it again
# (which would fault again, without end), and the process ends.
info = run('prevfault', timeout=60)
asked = re.findall(r'PREVFAULT (\d+) ([0-9A-F]{8})', info['out'])
if asked != [('1', 'C0000005')]:
    fail('prevfault', f'previous filter asked {asked}: rc {info["rc"]} out {info["out"][-400:]!r}')
report_with_frame('prevfault', info, 'crash_here')

# --- The faulting thread's stack is used up: the report is written from the
# helper's own stack, and the previous filter runs.
info = run('overflow', timeout=60)
text, dump = single_report('overflow', info)
if text:
    p = parse_report('overflow', text)
    if p and (p['code'], p['name']) != ('C00000FD', 'STACK_OVERFLOW'):
        fail('overflow', f'code line {p["code"]} {p["name"]!r}')
if 'HOSTFILTER C00000FD' not in info['out']:
    fail('overflow', f'previous filter not asked: rc {info["rc"]} out {info["out"][-400:]!r}')

# --- A second real fault after a first report: a worker's fault is reported
# and the host ends the worker; the main thread's later fault is reported too.
info = run('again', timeout=90)
if 'HOSTFILTER C0000005' not in info['out'] or 'WORKER ENDED 7' not in info['out'] or \
        'HOSTFILTER C0000094' not in info['out']:
    fail('again', f'filters: rc {info["rc"]} out {info["out"]!r}')
codes = []
for name in info['reports']:
    body = open(os.path.join(info['dir'], name), 'rb').read().decode('latin-1')
    for piece in body.split(HEADER)[1:]:
        p = parse_report('again', HEADER + piece)
        if p:
            codes.append(p['code'])
if sorted(codes) != ['C0000005', 'C0000094']:
    fail('again', f'reports of {codes}')

# --- A frame pointer that names its own frame as its caller's: the walk
# stops at the first repeated frame, and the report is whole.
info = run('loopframe')
text, dump = single_report('loopframe', info)
if text:
    p = parse_report('loopframe', text)
    frames = p.get('frames', []) if p else []
    names = [f.group(6) for f in frames]
    keys = [(f.group(1), f.group(2)) for f in frames]
    if not names or names[0] != 'loop_frame' or len(set(keys)) != len(keys) or len(frames) > 8:
        fail('loopframe', f'{len(frames)} frames: {names[:10]}')
    if p and p.get('vars', '').count('middle+') > 1:
        fail('loopframe', 'the variables pass repeats a frame')
if 'HOSTFILTER C0000005' not in info['out']:
    fail('loopframe', f'previous filter not asked: {info["out"]!r}')

# --- Two reports from one process: each appended to a report file of its name,
# each dump written afresh over an older, longer one.
info = run('twice')
if info['out'].count('FILTER 1') != 2 or info['rc'] != 0:
    fail('twice', f'filter answers: {info["out"]!r} rc {info["rc"]}')
headers = 0
for name in info['reports']:
    body = open(os.path.join(info['dir'], name), 'rb').read().decode('latin-1')
    n = body.count(HEADER)
    headers += n
    if n and not body.startswith('EARLIER\r\n' + HEADER):
        fail('twice', f'{name} was not appended to: {body[:40]!r}')
    for piece in body.split(HEADER)[1:]:
        parse_report('twice', HEADER + piece)
    if n:
        dump = os.path.join(info['dir'], 'DravikDump_' + name[16:30] + '.dmp')
        check_dump('twice', info, dump, 0xC0000005, None)
if headers != 2:
    fail('twice', f'{headers} reports written')

# --- No debugging help library: no files at all; after unload: no files.
for mode, env in (('av-nodbghelp', {'WINEDLLOVERRIDES': 'dbghelp=d'}), ('unload', None)):
    info = run(mode, env)
    if info['reports'] or info['dumps']:
        fail(mode, f'files written: {info["reports"]} {info["dumps"]}')
    if 'HOSTFILTER C0000005' not in info['out']:
        fail(mode, f'previous filter not asked: {info["out"]!r}')

# --- A debugging help library beside the logger that lacks an entry point
# (the rest forwarded to the system's library): without the dump writer the
# dump file stays empty and the report is whole; without a required one,
# nothing is written at all.
SYSTEM_DBGHELP = '/usr/lib/i386-linux-gnu/wine/i386-windows/dbghelp.dll'
if os.path.exists(SYSTEM_DBGHELP):
    for variant in ('nodump', 'notypeinfo'):
        mode = f'av-{variant}'
        info = run(mode, {'WINEDLLOVERRIDES': 'dbghelp=n,b'},
                   files={'dbghelp.dll': os.path.join(BIN, f'dbghelp_{variant}.dll'), 'realdbghelp.dll': SYSTEM_DBGHELP})
        if 'HOSTFILTER C0000005' not in info['out']:
            fail(mode, f'previous filter not asked: {info["out"]!r}')
        if variant == 'notypeinfo':
            if info['reports'] or info['dumps']:
                fail(mode, f'files written: {info["reports"]} {info["dumps"]}')
            continue
        text, dump = single_report(mode, info)
        if dump and os.path.getsize(dump) != 0:
            fail(mode, f'dump of {os.path.getsize(dump)} bytes without a dump writer')
        if text:
            p = parse_report(mode, text)
            if p and not frame_of(p, 'crash_here'):
                fail(mode, 'report without the faulting frame')
else:
    fail('dbghelp', f'{SYSTEM_DBGHELP} missing (package wine32)')

# --- Unload gives back the previous filter only while ours is installed.
info = run('foreign')
if 'KEPT' not in info['out'] or 'RESTORED' not in info['out']:
    fail('foreign', info['out'])

# --- No previous filter: the answer 0 lets the system end the process.
info = run('noprev')
if 'HOSTFILTER' in info['out'] or info['rc'] == 0:
    fail('noprev', f'rc {info["rc"]} {info["out"]!r}')
text, dump = single_report('noprev', info)
if text:
    parse_report('noprev', text)

for msg in failures:
    print('FAIL', msg)
print('logger.crash:', 'FAILED' if failures else 'passed')
sys.exit(1 if failures else 0)
