#!/bin/sh
# Compares `halctl smbios --file` with `dmidecode -q -t 0,1,2,11 --from-dump`
# on a 5 KB and a 1 MB SMBIOS table, side by side in one hyperfine run.
#
#   bench/smbios-file.sh [BUILD_DIR]
#
# BUILD_DIR (default build-rel) is configured as RelWithDebInfo and halctl
# built there when it has none. The 1 MB table is made here from the example
# tables: their structures repeated (handles numbered anew) up to 1 MiB, with
# an end-of-table structure, in dmidecode's --dump-bin form, which both tools
# read.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-rel}
for tool in hyperfine dmidecode python3; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin
  command -v "$tool" >/dev/null 2>&1 || {
    echo "smbios-file: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

if [ ! -x "$BUILD/tools/halctl/halctl" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target halctl >/dev/null
HALCTL=$BUILD/tools/halctl/halctl

work=$(mktemp -d "${TMPDIR:-/tmp}/smbios-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

small=$ROOT/platform/profiles/tables/fabrikam-meridian-7440.bin
large=$work/table-1m.bin
python3 - "$ROOT/platform/profiles/tables" "$large" <<'PY'
import os, struct, sys

tables_dir, out = sys.argv[1], sys.argv[2]

def structure_table(data):
    # A dump starts with its entry point; a bare table is the table itself.
    if data.startswith(b"_SM3_"):
        size, at = struct.unpack_from("<IQ", data, 0x0C)
        return data[at:at + size]
    if data.startswith(b"_SM_"):
        size, at = struct.unpack_from("<HI", data, 0x16)
        return data[at:at + size]
    return data

def structures(table):
    at = 0
    while at + 4 <= len(table):
        length = table[at + 1]
        end = table.find(b"\0\0", at + length)
        if length < 4 or end < 0:
            return
        if table[at] != 127:
            yield table[at:end + 2]
        at = end + 2

pieces = []
for name in sorted(os.listdir(tables_dir)):
    with open(os.path.join(tables_dir, name), "rb") as f:
        pieces.extend(structures(structure_table(f.read())))

body = bytearray()
handle = 0
while len(body) < (1 << 20):
    for s in pieces:
        s = bytearray(s)
        struct.pack_into("<H", s, 2, handle & 0xFFFF)
        handle += 1
        body += s
body += bytes([127, 4]) + struct.pack("<H", handle & 0xFFFF) + b"\0\0"

# SMBIOS 3.0 entry point (24 bytes), the table at offset 32.
entry = bytearray(b"_SM3_" + bytes([0, 0x18, 3, 4, 0, 1, 0]) +
                  struct.pack("<IQ", len(body), 32))
entry[5] = (-sum(entry)) & 0xFF
with open(out, "wb") as f:
    f.write(entry + bytes(32 - len(entry)) + body)
PY

echo "tables: $(wc -c <"$small") bytes and $(wc -c <"$large") bytes"
export WINSIM_MACHINE=
# Without a shell (-N): the commands take a few milliseconds, too few to
# subtract a shell's start-up reliably. The machine is shared: compare the
# ratios, and run again when it is busy.
hyperfine -N --warmup 3 --style basic --export-json "$work/times.json" \
  -n "halctl 5 KB" "$HALCTL smbios --file $small" \
  -n "dmidecode 5 KB" "dmidecode -q -t 0,1,2,11 --from-dump $small" \
  -n "halctl 1 MB" "$HALCTL smbios --file $large" \
  -n "dmidecode 1 MB" "dmidecode -q -t 0,1,2,11 --from-dump $large"
# The target: halctl no slower than dmidecode on the 1 MB table (a ratio of
# at most 1).
python3 - "$work/times.json" <<'PY'
import json, sys

mean = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
for size in ("5 KB", "1 MB"):
    print(f"{size}: halctl / dmidecode = {mean['halctl ' + size] / mean['dmidecode ' + size]:.2f}")
PY
