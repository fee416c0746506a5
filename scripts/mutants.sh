#!/bin/sh
# Proves that the sweeps can fail: plants known faults, one at a time, in a
# copy of the library's sources and checks that the guard-byte sweep or the
# fault sweep (not only the unit tests) catches each one.
#
#   scripts/mutants.sh [--ci] [--unit] [--list] [MUTANT...]
#
# The faults are built against the native tree (BUILD_NATIVE, by default
# build/; configured with Ninja, built here as far as the sweeps need when it
# is not): the planted copy of the one file is compiled with that tree's own
# command for it (or for the unity source that holds it), libhalcore.so is
# linked again from that tree's objects with it in MUTANTS_DIR (by default
# build-mutants/), and that tree's sweeps run with the mutant library first
# on LD_LIBRARY_PATH. The sources and the tree are never changed. Each fault
# is planted by a sed rule kept here (never committed as a changed source).
# Before the first fault, a library made the same way from the unchanged
# files must pass the same sweeps.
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
LIB=$DIR/lib
BUILD=${BUILD_NATIVE:-$ROOT/build}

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
    sed -n '2,/^set -u/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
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

start_all=$(date +%s)
rm -rf "$SRC" "$LIB"
mkdir -p "$SRC" "$LIB" "$DIR/obj"

if [ ! -f "$BUILD/build.ninja" ]; then
  if [ -f "$BUILD/CMakeCache.txt" ]; then
    echo "mutants.sh: $BUILD is not a Ninja tree" >&2
    exit 2
  fi
  cmake -S "$ROOT" -B "$BUILD" -G Ninja >"$DIR/configure.log" 2>&1 || {
    cat "$DIR/configure.log"
    exit 1
  }
fi
if [ $unit -eq 1 ]; then
  TARGETS=all
fi
cmake --build "$BUILD" -j "$JOBS" --target halcore $TARGETS >"$DIR/build.log" 2>&1 || {
  cat "$DIR/build.log"
  exit 1
}

# The tree's link of libhalcore.so (its file name carries the version).
library=$(ninja -C "$BUILD" -t targets all | sed -n 's|^\(hal/libhalcore\.so\.[0-9][0-9.]*\): .*|\1|p' | head -n 1)
[ -n "$library" ] || {
  echo "mutants.sh: no libhalcore.so in $BUILD" >&2
  exit 1
}
link=$(ninja -C "$BUILD" -t commands "$library" | tail -n 1 | sed 's/^: && //; s/ && :$//')
unity_dir=hal/CMakeFiles/halcore.dir/Unity

# object_of <file>: the tree's object that holds <file>, and the source it is
# compiled from (the file, or the unity source that includes it), as
# "object source".
object_of() {
  object=hal/CMakeFiles/halcore.dir/$(basename "$1").o
  case " $link " in *" $object "*)
    echo "$object $ROOT/$1"
    return 0
    ;;
  esac
  for unity in "$BUILD/$unity_dir"/*.cxx; do
    [ -f "$unity" ] || continue
    if grep -qF "\"$ROOT/$1\"" "$unity"; then
      echo "$unity_dir/$(basename "$unity").o $unity"
      return 0
    fi
  done
  return 1
}

# build <file...>: libhalcore.so in $LIB from the tree's objects, with those
# of the given files compiled from their copies in $SRC.
build() {
  # The sed script that puts each copy in its file's place in a unity source.
  places=""
  for f in "$@"; do
    places="$places;s|\"$ROOT/$f\"|\"$SRC/$f\"|"
  done
  objects=$link
  compiled_objects=""
  for f in "$@"; do
    pair=$(object_of "$f") || {
      echo "mutants.sh: no object of $f in $BUILD" >&2
      return 1
    }
    object=${pair%% *}
    source=${pair#* }
    case " $compiled_objects " in *" $object "*) continue ;; esac
    compiled_objects="$compiled_objects $object"
    mine=$DIR/obj/$(basename "$object")
    compiled=$SRC/$f
    if [ "$source" != "$ROOT/$f" ]; then
      compiled=$SRC/$(basename "$source")
      sed "${places#;}" "$source" >"$compiled"
    fi
    command=$(ninja -C "$BUILD" -t commands "$object" | tail -n 1 |
      sed "s| -MD -MT [^ ]* -MF [^ ]*||; s| -o $object | -o $mine |; s| -c $source\$| -c $compiled|")
    # The copy finds the headers beside the file it stands for.
    (cd "$BUILD" && eval "${command%% *} -iquote $ROOT/$(dirname "$f") ${command#* }") \
      >>"$DIR/build.log" 2>&1 || return 1
    objects=$(printf '%s\n' "$objects" | sed "s| $object | $mine |")
  done
  (cd "$BUILD" && eval "$(printf '%s\n' "$objects" | sed "s| -o $library | -o $LIB/$(basename "$library") |")") \
    >>"$DIR/build.log" 2>&1 || return 1
  soname=$(basename "$library" | sed 's/^\(libhalcore\.so\.[0-9]*\).*/\1/')
  ln -sf "$(basename "$library")" "$LIB/$soname"
}

# check <regex>: 0 when every selected sweep test passes with the library of
# $LIB.
check() {
  LD_LIBRARY_PATH="$LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    ctest --test-dir "$BUILD" -j "$JOBS" -R "$1" >"$DIR/ctest.log" 2>&1
}

# The unchanged copies of every file a fault is planted in, and a library
# made from them the same way: it must pass.
files=$(for m in $MUTANTS; do file_of "$m"; done | sort -u)
for f in $files; do
  mkdir -p "$SRC/$(dirname "$f")"
  cp "$ROOT/$f" "$SRC/$f"
done
step_start=$(date +%s)
: >"$DIR/build.log"
# shellcheck disable=SC2086 # one word per file
build $files || {
  echo "mutants.sh: the library cannot be made again from the tree's commands:"
  cat "$DIR/build.log"
  exit 1
}
if ! check "$GUARD|$FAULT"; then
  echo "mutants.sh: the unchanged copy fails the sweeps:"
  cat "$DIR/ctest.log"
  exit 1
fi
if [ $unit -eq 1 ] &&
  ! LD_LIBRARY_PATH="$LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    ctest --test-dir "$BUILD" -j "$JOBS" -E "GuardSweep|FaultSweep" >"$DIR/unit.log" 2>&1; then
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
  : >"$DIR/build.log"
  if ! build "$file"; then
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
    LD_LIBRARY_PATH="$LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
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
