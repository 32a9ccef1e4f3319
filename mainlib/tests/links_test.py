#!/usr/bin/env python3
"""A tree holding a symbolic link to a folder outside it is deleted through
tvr_deletefolder: everything inside the tree goes, the link's target and its
files stay. The link is made here (Wine shows it as a reparse point)."""
import os, shutil, subprocess, sys, tempfile

build = os.environ['KB_BUILD_DIR']
wine_run = os.environ['KB_WINE_RUN']
root = tempfile.mkdtemp(prefix='kblinks', dir=build)
try:
    outside = os.path.join(root, 'outside')
    tree = os.path.join(root, 'tree')
    os.makedirs(os.path.join(tree, 'sub'))
    os.makedirs(outside)
    open(os.path.join(outside, 'precious.txt'), 'w').write('keep me')
    open(os.path.join(tree, 'plain.txt'), 'w').write('x')
    open(os.path.join(tree, 'sub', 'deep.txt'), 'w').write('x')
    os.symlink(outside, os.path.join(tree, 'link'))
    direct = os.path.join(root, 'direct-link')
    os.symlink(outside, direct)

    def win(p):
        return 'Z:' + p.replace('/', '\\')

    env = dict(os.environ, KB_LINK_TREE=win(tree), KB_LINK_OUTSIDE=win(outside), KB_LINK_DIRECT=win(direct))
    r = subprocess.run([wine_run, os.path.join(build, 'bin', 'mainlib_tests.exe'), '--gtest_filter=Links.*'],
                       env=env, cwd=os.path.join(build, 'bin'), capture_output=True, text=True, timeout=120)
    print(r.stdout[-3000:], r.stderr[-2000:])
    ok = r.returncode == 0
    survived = os.path.isfile(os.path.join(outside, 'precious.txt')) and \
        open(os.path.join(outside, 'precious.txt')).read() == 'keep me'
    print('outside folder and file survived:', survived)
    ok = ok and survived and '[  PASSED  ] 1 test' in r.stdout
    print('1 passed, 0 failed' if ok else '0 passed, 1 failed')
    sys.exit(0 if ok else 1)
finally:
    shutil.rmtree(root, ignore_errors=True)
