#!/usr/bin/env python3
"""Runs the address test under a host name that no resolver knows: in a UTS
namespace of its own (unshare -u), so the machine's own name stays as it is."""
import os, subprocess, sys

host = 'kb-no-such-host-%d' % os.getpid()
exe = os.path.join(os.environ['KB_BIN_DIR'], 'mainlib_sysinfo_tests.exe')
env = dict(os.environ, KB_EXPECT_HOSTNAME=host)
cmd = ['unshare', '-u', 'sh', '-c', 'hostname "$0" && exec "$@"', host,
       os.environ['KB_WINE_RUN'], exe, '--gtest_filter=UnresolvableHost.*']
r = subprocess.run(cmd, env=env, cwd=os.environ['KB_BIN_DIR'])
if r.returncode != 0:
    print('unresolvable-host test failed (exit %d); it needs unshare -u (root)' % r.returncode, file=sys.stderr)
sys.exit(r.returncode)
