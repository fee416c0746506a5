#!/usr/bin/env python3
"""Holds the answers of the library on a captured machine (the native build
on the stand-in, NATIVE) against those of the DLL on the machine itself (the
Windows build under Wine, WINE), as hal_answers wrote them, and prints the
table of types and classes compared.

  compare.py [--label TEXT] [--made] WINE NATIVE

Exit 0 when every answer is equal (result, returned length, bytes), 1 when
any differs, 2 for bad input. With --made, NATIVE ran on the capture without
its recorded classes that the stand-in makes from its sections (unrecord.py):
a type of MADE_LIMITS may differ there, for the Wine limit written beside
it in the table. Bytes that are a value of the platform's own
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
    (0, "none", 5): (0, 4, "the current clock speed, which may change between the runs"),
    (0, "none", 18): (0, 4, "the processor load, which changes between the runs"),
}

# Why a type answers nothing on this machine: written beside the type.
NOTHING_ANSWERED = {
    1: "no WLAN interface (Wine's wlanapi lists none)",
    5: "no media-class device in Wine's SetupAPI tree",
    6: "no display adapter without a screen",
    7: "Wine's Win32_DiskDrive has no Name, by which the library lists the disks",
    15: "no network-class device in Wine's SetupAPI tree",
    17: "no enclave service library beside the programs (the round trip runs them "
        "without the test build's one), and none is loaded on a processor that is not Intel's",
    19: "no WmiMonitorBrightness, no AMD or Intel back-end under Wine",
    20: "Wine's Win32_PnPEntity has no ConfigManagerErrorCode: no device has a problem",
}

# Types whose answers on the stand-in's own classes (--made) differ from
# Wine's, and the Wine limit that makes them differ.
MADE_LIMITS = {
    6: "Wine's Win32_VideoController names an adapter (its DXGI one) that its own "
       "SetupAPI tree lacks; the stand-in makes the class from the tree's display devices",
    7: "Wine's Win32_DiskDrive has no Name; the stand-in gives each disk the Name "
       "Windows gives it, so the library lists the disks that Wine's list lacks",
    20: "Wine's Win32_PnPEntity has no ConfigManagerErrorCode; the stand-in gives each "
        "device's problem code, as Windows does, so the library lists the device whose "
        "driver failed",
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
    made = False
    while argv and argv[0].startswith("--"):
        if argv[0] == "--label" and len(argv) >= 2:
            label, argv = argv[1], argv[2:]
        elif argv[0] == "--made":
            made, argv = True, argv[1:]
        else:
            print(__doc__.strip(), file=sys.stderr)
            return 2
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
    if made:
        title += ", the stand-in's own classes"
    print(f"{title}\n")
    print("| type | answers compared | answered on Wine | equal | list equal | note |")
    print("|---|---|---|---|---|---|")
    listed = {k for k, _, _ in differing}
    for t, s in sorted(per_type.items()):
        if t not in TYPES:
            continue
        name = TYPES[t]
        list_equal = "no" if (t, "list") in listed else "yes"
        note = ""
        if made and t in MADE_LIMITS and any(k[0] == t for k in listed):
            note = "differs: " + MADE_LIMITS[t]
        elif s["answered"] == 0 and t in NOTHING_ANSWERED:
            note = "nothing answered: " + NOTHING_ANSWERED[t]
        print(f"| {t} {name} | {s['compared']} | {s['answered']} | {s['equal']} | "
              f"{list_equal} | {note} |")
    others = sorted(t for t in per_type if t not in TYPES)
    if others:
        same = all(per_type[t]["equal"] == per_type[t]["compared"] for t in others)
        print(f"\nTypes without a module ({', '.join(map(str, others))}): "
              f"{'every answer equal' if same else 'answers differ'}.")
    for key, why in sorted(MASKS.items()):
        where = " ".join(map(str, key[:2])) + (f" class {key[2]}" if len(key) == 3 else "")
        print(f"\nNot compared: type {where}, bytes {why[0]} to {why[1] - 1} ({why[2]}).")
    unexplained = [d for d in differing if not (made and d[0][0] in MADE_LIMITS)]
    for key, w, n in unexplained:
        print(f"\nDIFFERS: type {' '.join(map(str, key))}")
        print(f"  Wine:   {describe(w) if w else '(no answer)'}")
        print(f"  native: {describe(n) if n else '(no answer)'}")
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
