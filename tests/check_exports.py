#!/usr/bin/env python3
"""Reads each built DLL's export table with objdump and checks it against the
fixed ordinal table (tests/harness/export_table.cpp) and the DLL's .def file:
base ordinal, undecorated names, every export at its fixed ordinal, nothing
exported that the table does not name, the module name of the directory."""
import glob, os, re, subprocess, sys

bin_dir, src = sys.argv[1], sys.argv[2]
table_src = open(os.path.join(src, 'tests/harness/export_table.cpp')).read()
fixed = {}
for block in re.finditer(r'\{L"(\w+)", \{(.*?)\}\},', table_src, re.S):
    fixed[block.group(1)] = {n: int(o) for o, n in re.findall(r'\{(\d+), "(\w+)"\}', block.group(2))}

failures = []
checked = 0
defs = [p for d in ('mainlib', 'comm', 'logger') for p in glob.glob(os.path.join(src, d, '**/*.def'), recursive=True)]
for def_path in sorted(defs):
    text = open(def_path).read()
    m = re.search(r'LIBRARY\s+"?([\w.]+?)(?:\.dll)?"?\s', text)
    dll = m.group(1)
    if dll not in fixed:
        continue
    dll_path = os.path.join(bin_dir, dll + '.dll')
    if not os.path.exists(dll_path):
        failures.append(f'{dll}: {dll_path} not built')
        continue
    declared = {n: int(o) for n, o in re.findall(r'^\s*(\w+)\s+@(\d+)', text, re.M)}
    out = subprocess.run(['i686-w64-mingw32-objdump', '-p', dll_path], capture_output=True, text=True, check=True).stdout
    base = int(re.search(r'Ordinal Base\s+(\d+)', out).group(1))
    name = re.search(r'^Name\s+\S+\s+(\S+)', out, re.M).group(1)
    sec = out.split('[Ordinal/Name Pointer] Table')[1].split('\n\n')[0]
    have = {n: int(i) + base for i, n in re.findall(r'^\s*\[\s*(\d+)\]\s+(\S+)', sec, re.M)}
    want_base = min(fixed[dll].values())
    if base != want_base:
        failures.append(f'{dll}: ordinal base {base}, expected {want_base}')
    if name != dll + '.dll':
        failures.append(f'{dll}: export directory names {name}')
    for n, o in have.items():
        if '@' in n:
            failures.append(f'{dll}: decorated name {n}')
        elif n not in fixed[dll]:
            failures.append(f'{dll}: {n} (ordinal {o}) is not in the fixed table')
        elif fixed[dll][n] != o:
            failures.append(f'{dll}: {n} at ordinal {o}, fixed {fixed[dll][n]}')
    for n, o in declared.items():
        if have.get(n) != o:
            failures.append(f'{dll}: {n} declared @{o} but exported at {have.get(n)}')
    checked += 1
    print(f'{dll}: {len(have)} exports, base {base}, {sum(1 for n in have if fixed[dll].get(n) == have[n])} at fixed ordinals')

for f in failures:
    print('FAIL', f)
if not checked:
    print('FAIL no DLL checked')
sys.exit(1 if failures or not checked else 0)
