#!/usr/bin/env python3
"""The documents the spreadsheet exports returned (kept by documents.excel),
parsed by Python's json: each is valid JSON, keys stand in byte order, and
the values the cases put in come back as Python reads them."""
import json
import os
import sys
from pathlib import Path

from scriptdriver import Tally

out = Path(os.environ["KB_XL_JSON_OUT"])
tally = Tally()
check = tally.check


def keys_sorted(obj, where):
    if isinstance(obj, dict):
        keys = list(obj.keys())
        check(keys == sorted(keys, key=lambda k: k.encode()), f"{where}: keys out of order {keys}")
        for k, v in obj.items():
            keys_sorted(v, f"{where}.{k}")
    elif isinstance(obj, list):
        for i, v in enumerate(obj):
            keys_sorted(v, f"{where}[{i}]")


expected_names = {"two", "limited", "layout", "sheets", "offset", "above", "f20", "f30", "50040", "50050",
                  "50030", "gone", "csv", "cancel", "plain", "fillin", "tagged"}
found = {p.stem for p in out.glob("*.json")}
check(expected_names <= found, f"documents missing: {sorted(expected_names - found)}")
docs = {}
for p in sorted(out.glob("*.json")):
    raw = p.read_bytes()
    check(raw.endswith(b"}\n"), f"{p.name}: does not end with a line break after the brace")
    try:
        doc = json.loads(raw.decode("utf-8"))
    except ValueError as e:
        check(False, f"{p.name}: not JSON: {e}")
        continue
    keys_sorted(doc, p.stem)
    docs[p.stem] = doc
    h = doc.get("header", {})
    check(h.get("compress") == "false", f"{p.name}: compress")
    if "datasets" in doc:
        ds = doc["datasets"][0]
        first = ds["column_data_arr"][0] if ds["column_data_arr"] else None
        check(ds["row_count"] == (len(first) if first else 0), f"{p.name}: row_count")
        check(ds["column_name_arr"] == [f"COL{i}" for i in range(ds["column_count"])], f"{p.name}: names")
        check(h.get("start_time", "").lstrip("-").isdigit(), f"{p.name}: start_time")

if "two" in docs:
    raw = (out / "two.json").read_bytes()
    check("\ud55c\uae00".encode() in raw and b"\\u0001" in raw, "two: Korean text escaped or control character not")
    data = docs["two"]["datasets"][0]["column_data_arr"]
    check(data[0] == ["\ud55c\uae00", 'say "hi"\nok\x01', "back\\slash"], f"two: {data[0]!r}")
    check(data[1] == ["42", "0.00000015", "-1"], f"two: {data[1]!r}")
if "limited" in docs:
    check(docs["limited"]["datasets"][0]["column_data_arr"][2] is None, "limited: the third field is not null")
if "tagged" in docs:
    data = docs["tagged"]["datasets"][0]["column_data_arr"]
    check(data[0] == ["\ud55c\uae00", 'say "hi"\nok\x01', "back\\slash"], f"tagged: {data[0]!r}")
    check(data[1] == ["42", "1.5E-07", "-1"], f"tagged: {data[1]!r}")
for name, code in (("f20", "50020"), ("f30", "50030"), ("50040", "50040"), ("50050", "50050"), ("gone", "50040"),
                   ("plain", "50050"), ("fillin", "50030")):
    if name in docs:
        h = docs[name]["header"]
        check(h["result"] == "0" and h["msg_code"] == code and "datasets" not in docs[name], f"{name}: {h}")
if "csv" in docs:
    h = docs["csv"]["header"]
    check(h["load_file_path"].endswith("\\data.csv") and h["load_file_name"] == "data.csv", f"csv: {h}")
if "cancel" in docs:
    check(docs["cancel"] == {"header": {"compress": "false", "msg_code": "", "msg_content": "", "result": "1",
                                        "screenid": "", "trancode": "", "tranheader": "", "tranmapid": "",
                                        "xssencoding": ""}}, f"cancel: {docs['cancel']}")

print(f"{len(docs)} documents, {tally.checks} checks, {len(tally.failures)} failures")
sys.exit(1 if tally.failures else 0)
