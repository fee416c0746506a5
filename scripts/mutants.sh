#!/bin/sh
# Proves that the sweeps can fail: plants known faults, one at a time, in a
# copy of the library's sources and checks that the guard-byte sweep or the
# fault sweep (not only the unit tests) catches each one.
#
#   scripts/mutants.sh [--ci] [--unit] [--list] [MUTANT...]
#
# The copy and its build live in a tree of their own (MUTANTS_DIR, by default
# build-mutants/: src/ holds the copy, build/ the native build of it); only
# what the sweeps need is built. Each fault is planted by a sed rule kept
# here (never committed as a changed source): the rule is applied to the
# copy's file, the sweeps run, and the file is put back. Before the first
# fault the unchanged copy must pass the same sweeps.
#
# Every fault runs both checks and the script reports which of them caught
# it. The guard-byte sweep runs on every shipped machine; the fault sweep on
# every machine too, or, with --ci (the fixed set of the test run), on the
# built-in machine only (the table's rows and the class rows). --unit runs
# the unit tests on each mutant as well, for the report (it builds them all).
# The script fails when a rule no longer applies, the unchanged copy fails,
# or a planted fault survives both sweeps.
set -u

ROOT=${ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 4)}
DIR=${MUTANTS_DIR:-$ROOT/build-mutants}
SRC=$DIR/src
BUILD=$DIR/build

# The planted faults: name, file, what it plants. The rule of each is in
# rule_of below.
MUTANTS="text-extra-byte trim-8-bytes bstr-leak handle-leak length-plus-one written-on-failure"

describe() {
  case $1 in
  text-extra-byte) echo "hal/netadapter.cpp: a text class copies its terminator, one byte past a buffer of the text's length" ;;
  trim-8-bytes) echo "hal/disk.cpp: the TRIM class writes 8 bytes where 4 are due" ;;
  bstr-leak) echo "hal/netadapter.cpp: a BSTR not freed on the adapter-type class's error path" ;;
  handle-leak) echo "hal/disk.cpp: a volume opened again and never closed when its device number cannot be read" ;;
  length-plus-one) echo "hal/disk.cpp: the drive text classes return a length one too high" ;;
  written-on-failure) echo "hal/disk.cpp: the TRIM class clears the caller's buffer before it knows it can answer" ;;
  *) return 1 ;;
  esac
}

file_of() {
  case $1 in
  text-extra-byte | bstr-leak) echo hal/netadapter.cpp ;;
  *) echo hal/disk.cpp ;;
  esac
}

# The sed rule that plants the fault.
rule_of() {
  case $1 in
  text-extra-byte)
    echo 's#return AnswerText(StringProc::WStringToString(value), buffer, length, returned);#{ std::string t = StringProc::WStringToString(value); if (t.empty() || t.size() > length) return 0; std::memcpy(buffer, t.c_str(), t.size() + 1); *returned = ULONG(t.size()); return 1; }#'
    ;;
  trim-8-bytes)
    echo 's#WriteValue(static_cast<ULONG>(trim.TrimEnabled == 1 ? 1 : 0), buffer, returned);#WriteValue(static_cast<ULONGLONG>(trim.TrimEnabled == 1 ? 1 : 0), buffer, returned);#'
    ;;
  bstr-leak)
    echo 's#return wmi.SelectStr(query, source.property);#WString value = wmi.SelectStr(query, source.property); if (value.empty() \&\& source.info_class == NETADAPTER_ADAPTER_TYPE) SysAllocString(query.c_str()); return value;#'
    ;;
  handle-leak)
    echo '/IOCTL_STORAGE_GET_DEVICE_NUMBER/{n;s#nullptr);#nullptr); if (!ok) CreateFileA(path, 0, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr);#}'
    ;;
  length-plus-one)
    echo 's#\*returned = static_cast<ULONG>(bytes);#*returned = static_cast<ULONG>(bytes) + 1;#'
    ;;
  written-on-failure)
    echo 's#if (!ok || bytes != sizeof(trim)) return 0;#std::memset(buffer, 0, sizeof(ULONG)); if (!ok || bytes != sizeof(trim)) return 0;#'
    ;;
  esac
}

ci=0
unit=0
chosen=""
for arg in "$@"; do
  case $arg in
  --ci) ci=1 ;;
  --unit) unit=1 ;;
  --list)
    for m in $MUTANTS; do echo "$m: $(describe "$m")"; done
    exit 0
    ;;
  -h | --help)
    sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "mutants.sh: unknown option $arg" >&2
    exit 2
    ;;
  *)
    describe "$arg" >/dev/null || {
      echo "mutants.sh: no mutant $arg (--list names them)" >&2
      exit 2
    }
    chosen="$chosen $arg"
    ;;
  esac
done
[ -n "$chosen" ] || chosen=$MUTANTS

GUARD='GuardSweep\.'
if [ $ci -eq 1 ]; then
  FAULT='^Operations/FaultSweep\.|ClassFaultSweep\..*/builtin '
else
  FAULT='FaultSweep\.'
fi
TARGETS="sweep_guard sweep_faults"

git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1 || {
  echo "mutants.sh: $ROOT is not the repository" >&2
  exit 2
}
start_all=$(date +%s)
mkdir -p "$SRC" "$BUILD"
# The copy: the tracked and new files of the working tree, as they are now.
(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard) |
  (cd "$ROOT" && xargs -0 tar cf - --) | (cd "$SRC" && tar xf -) || exit 1
# The copy keeps the sources' times; the files that faults are planted in are
# made newer than any object an earlier run built from a planted copy.
for m in $MUTANTS; do touch "$SRC/$(file_of "$m")"; done

cmake -S "$SRC" -B "$BUILD" -G Ninja >"$DIR/configure.log" 2>&1 || {
  cat "$DIR/configure.log"
  exit 1
}

build() {
  cmake --build "$BUILD" -j "$JOBS" --target $TARGETS >"$DIR/build.log" 2>&1
}

# check <regex>: 0 when every selected sweep test passes.
check() {
  ctest --test-dir "$BUILD" -j "$JOBS" -R "$1" >"$DIR/ctest.log" 2>&1
}

if [ $unit -eq 1 ]; then
  TARGETS=all
fi

step_start=$(date +%s)
build || {
  cat "$DIR/build.log"
  exit 1
}
if ! check "$GUARD|$FAULT"; then
  echo "mutants.sh: the unchanged copy fails the sweeps:"
  cat "$DIR/ctest.log"
  exit 1
fi
if [ $unit -eq 1 ] &&
  ! ctest --test-dir "$BUILD" -j "$JOBS" -E "GuardSweep|FaultSweep" >"$DIR/unit.log" 2>&1; then
  echo "mutants.sh: the unchanged copy fails the unit tests:"
  cat "$DIR/unit.log"
  exit 1
fi
echo "unchanged copy: the sweeps pass ($(($(date +%s) - step_start)) s)"

survived=""
for m in $chosen; do
  step_start=$(date +%s)
  file=$(file_of "$m")
  sed -e "$(rule_of "$m")" "$ROOT/$file" >"$SRC/$file"
  if cmp -s "$ROOT/$file" "$SRC/$file"; then
    echo "$m: the rule no longer applies to $file"
    survived="$survived $m"
    continue
  fi
  if ! build; then
    echo "$m: the planted copy does not build"
    cat "$DIR/build.log"
    cp "$ROOT/$file" "$SRC/$file"
    survived="$survived $m"
    continue
  fi
  guard=missed
  check "$GUARD" || guard=caught
  fault=missed
  check "$FAULT" || fault=caught
  line="$m ($(describe "$m")): guard-byte sweep $guard, fault sweep $fault"
  if [ $unit -eq 1 ]; then
    units=missed
    ctest --test-dir "$BUILD" -j "$JOBS" -E "GuardSweep|FaultSweep" >"$DIR/unit.log" 2>&1 ||
      units=caught
    line="$line, unit tests $units"
  fi
  echo "$line ($(($(date +%s) - step_start)) s)"
  [ $guard = caught ] || [ $fault = caught ] || survived="$survived $m"
  cp "$ROOT/$file" "$SRC/$file"
done

echo "mutants done in $(($(date +%s) - start_all)) s"
if [ -n "$survived" ]; then
  echo "mutants.sh: survived or not planted:$survived"
  exit 1
fi
echo "every planted fault was caught by a sweep"
