#!/usr/bin/env python3
"""Holds the answers of the library on a captured machine (the native build
on the stand-in, NATIVE) against those of the DLL on the machine itself (the
Windows build under Wine, WINE), as hal_answers wrote them, and prints the
table of types and classes compared.

  compare.py [--label TEXT] WINE NATIVE

Exit 0 when every answer is equal (result, returned length, bytes), 1 when
any differs, 2 for bad input. Bytes that are a value of the platform's own
(a handle) are left out of the comparison where MASKS says so.
"""
import json
import sys

TYPES = {
    0: "CPU", 1: "WIFI", 4: "MAINBOARD", 5: "AUDIO", 6: "GPU", 7: "DISK",
    8: "BATTERY", 13: "MEMORY", 15: "NETADAPTER", 17: "SGX", 19: "DISPLAY",
    20: "DEVICEDRIVER",
}

# (type, "list" or class) -> (first byte, end byte, why): bytes that hold a
# value each platform makes up for itself.
MASKS = {
    (1, "list"): (8, 16, "the WLAN client handle"),
}

# Why a class fails on both sides: what Wine does not have. Shown beside the
# class in the table; a class listed here must still be equal.
LIMITS = {
    (0, "firmware"): "no OEM firmware method (OemWMIMethod) under Wine",
}


def load(path):
    answers = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            try:
                row = json.loads(line)
            except json.JSONDecodeError as e:
                raise SystemExit(f"compare.py: {path}:{number}: {e}") from None
            if "init" in row:
                key = (row["type"], "list")
            elif "opened" in row:
                key = (row["type"], row["context"])
            else:
                key = (row["type"], row["context"], row["class"])
            answers[key] = row
    return answers


def masked(key, row):
    row = dict(row)
    mask = MASKS.get(key)
    field = "list" if key[1] == "list" else "bytes"
    if mask is None and len(key) == 3:
        mask = MASKS.get((key[0], key[1].split(" ")[0], key[2]))
    if mask and row.get(field):
        first, end, _ = mask
        data = bytearray.fromhex(row[field])
        for i in range(first, min(end, len(data))):
            data[i] = 0
        row[field] = data.hex()
    return row


def describe(row):
    if "init" in row:
        return f"init {row['init']}, list {row['list'] or '-'}"
    if "opened" in row:
        return f"opened {row['opened']}"
    return f"result {row['result']}, returned {row['returned']}, bytes {row['bytes'] or '-'}"


def main(argv):
    label = None
    if len(argv) >= 2 and argv[0] == "--label":
        label, argv = argv[1], argv[2:]
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    wine, native = load(argv[0]), load(argv[1])
    differing = []
    per_type = {}
    for key in sorted(set(wine) | set(native), key=lambda k: tuple(map(str, k))):
        w, n = wine.get(key), native.get(key)
        stats = per_type.setdefault(key[0], {"compared": 0, "answered": 0, "equal": 0})
        answer = len(key) == 3
        if answer:
            stats["compared"] += 1
            if w and w.get("result"):
                stats["answered"] += 1
        same = w is not None and n is not None and masked(key, w) == masked(key, n)
        if same and answer:
            stats["equal"] += 1
        if not same:
            differing.append((key, w, n))
    title = f"Round trip{': ' + label if label else ''}"
    print(f"{title}\n")
    print("| type | answers compared | answered on Wine | equal | list equal |")
    print("|---|---|---|---|---|")
    listed = {k for k, _, _ in differing}
    for t, s in sorted(per_type.items()):
        name = TYPES.get(t, str(t))
        list_equal = "no" if (t, "list") in listed else "yes"
        print(f"| {t} {name} | {s['compared']} | {s['answered']} | {s['equal']} | {list_equal} |")
    for key, why in sorted(MASKS.items()):
        print(f"\nNot compared: type {key[0]} {key[1]} bytes {why[0]} to {why[1] - 1} ({why[2]}).")
    for key, w, n in differing:
        print(f"\nDIFFERS: type {key[0]} {key[1]}")
        print(f"  Wine:   {describe(w) if w else '(no answer)'}")
        print(f"  native: {describe(n) if n else '(no answer)'}")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
