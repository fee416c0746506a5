#!/bin/sh
# Runs every test of the project, from a fresh machine on:
#   1. native build (build/): configure, build, ctest (unit tests, export check)
#   2. Windows build (build-win64/): halcore.dll and its test programs with
#      mingw-w64, export check of the DLL, the test programs under Wine
#   3. ARM64 build (build-arm64/): the DLLs and the test programs linked for
#      aarch64-windows-gnu with zig (scripts/fetch-zig.sh), their export,
#      import and machine-type checks, and the test programs under Debian's
#      arm64 Wine, emulated (the root of scripts/arm64-root.sh; without root
#      rights, binfmt or the root, the checks only); without zig, every
#      library source compiled for aarch64-w64-windows with clang (objects
#      only)
#   4. extra checks: every scripts/test-all.d/*.sh, in name order (fuzz and
#      benchmark smoke runs register here)
# Missing Debian packages are installed first (scripts/install-deps.sh).
# Every step runs even when an earlier one failed; the exit code is non-zero
# when any step failed.
#
#   scripts/test-all.sh [--no-deps]     (JOBS=N limits the parallel jobs; default: every core)
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT" || exit 1
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 4)}
export ROOT JOBS
export BUILD_NATIVE="$ROOT/build" BUILD_WIN64="$ROOT/build-win64" BUILD_ARM64="$ROOT/build-arm64"

if [ "${1:-}" != "--no-deps" ]; then
  sh "$ROOT/scripts/install-deps.sh" || exit 1
fi

failed=""
start_all=$(date +%s)
CTEST_LOG=$(mktemp)
trap 'rm -f "$CTEST_LOG" "$TIMES_FILE"' EXIT

# run_ctest <build dir>: runs its tests and keeps the summary line for the
# closing count.
run_ctest() {
  out=$(mktemp)
  ctest --test-dir "$1" --output-on-failure -j "$JOBS" >"$out" 2>&1
  rc=$?
  cat "$out"
  grep -E 'tests failed out of [0-9]+' "$out" >>"$CTEST_LOG"
  rm -f "$out"
  return $rc
}

# cpu_seconds: the user and system time of every finished child so far, in
# whole seconds (from the shell's own `times`, which a subshell would not
# know: it writes to a file first).
TIMES_FILE=$(mktemp)
cpu_seconds() {
  awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
    printf "%d", t }' "$TIMES_FILE"
}

# step <name> <command...>: runs the command, reports its time (wall clock
# and processor time, which a busy machine does not stretch) and result.
step() {
  name=$1
  shift
  echo
  echo "=== $name"
  start=$(date +%s)
  times >"$TIMES_FILE"
  cpu_start=$(cpu_seconds)
  "$@"
  rc=$?
  times >"$TIMES_FILE"
  cpu=$(($(cpu_seconds) - cpu_start))
  echo "=== $name: $([ $rc -eq 0 ] && echo passed || echo "FAILED ($rc)") in $(($(date +%s) - start)) s (processor time $cpu s)"
  [ $rc -eq 0 ] || failed="$failed $name"
}

# The native tree is optimised as a release is (-O2, and its warnings), with
# line tables only for its debug information: full debug information costs a
# quarter of the build and no test needs it. (The unit test programs' own
# code is built at -O0 in every tree: tests/CMakeLists.txt.)
native() {
  cmake -S . -B "$BUILD_NATIVE" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" &&
    cmake --build "$BUILD_NATIVE" -j "$JOBS" &&
    run_ctest "$BUILD_NATIVE"
}

win64() {
  cmake -S . -B "$BUILD_WIN64" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-x86_64.cmake" &&
    cmake --build "$BUILD_WIN64" -j "$JOBS" &&
    run_ctest "$BUILD_WIN64"
}

# configure_for <build dir> <toolchain file> [cmake options]: configures the
# tree, from scratch when it was made with another toolchain.
configure_for() {
  dir=$1
  toolchain=$2
  shift 2
  fresh=""
  if [ -f "$dir/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_TOOLCHAIN_FILE:[A-Z]*=$toolchain" "$dir/CMakeCache.txt"; then
    fresh="--fresh"
  fi
  cmake $fresh -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@"
}

# arm64_run_option: -DHAL_ARM64_WINE=ON when the ARM64 test programs can run
# here (under the arm64 Wine of scripts/arm64-root.sh), else OFF with the
# reason in one line.
arm64_run_option() {
  why=$(sh "$ROOT/scripts/arm64-root.sh" --why)
  if [ -z "$why" ]; then
    echo "ARM64: the test programs run under arm64 Wine in $(sh "$ROOT/scripts/arm64-root.sh" --path)," \
      "emulated by qemu-user" >&2
    echo "-DHAL_ARM64_WINE=ON"
  else
    echo "ARM64: link checks only, the test programs do not run: $why" >&2
    echo "-DHAL_ARM64_WINE=OFF"
  fi
}

# arm64_skips: the cases that the ARM64 programs left out under this Wine,
# each with its reason (from the GoogleTest skips and the "skipped:" lines of
# the last ctest run).
arm64_skips() {
  awk '/: Skipped$/ { getline reason; next }
       /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ { print "ARM64: skipped " $4 ": " reason; next }
       /^skipped: / { sub(/^skipped: /, ""); print "ARM64: skipped " $0 }' \
    "$BUILD_ARM64/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u
}

arm64() {
  if zig=$(sh "$ROOT/scripts/fetch-zig.sh" --path 2>/dev/null); then
    echo "ARM64: linking with zig $("$zig" version) for aarch64-windows-gnu"
    run_option=$(arm64_run_option)
    configure_for "$BUILD_ARM64" "$ROOT/cmake/toolchain-aarch64-windows-zig.cmake" \
      -DHAL_ZIG="$zig" "$run_option" &&
      cmake --build "$BUILD_ARM64" -j "$JOBS" &&
      run_ctest "$BUILD_ARM64"
    rc=$?
    [ "$run_option" = "-DHAL_ARM64_WINE=ON" ] && arm64_skips
    return $rc
  else
    echo "ARM64: objects-only compile check with clang (zig is not fetched:" \
      "scripts/fetch-zig.sh); nothing is linked"
    configure_for "$BUILD_ARM64" "$ROOT/cmake/toolchain-aarch64-windows-clang.cmake" &&
      cmake --build "$BUILD_ARM64" -j "$JOBS"
  fi
}

step "native build and tests" native
step "Windows build and Wine tests" win64
step "ARM64 build" arm64

for hook in "$ROOT"/scripts/test-all.d/*.sh; do
  [ -f "$hook" ] || continue
  step "$(basename "$hook" .sh)" sh "$hook"
done

echo
times >"$TIMES_FILE"
echo "=== all steps done in $(($(date +%s) - start_all)) s (processor time $(cpu_seconds) s)"
# Closing count over every ctest run (native, Wine and ARM64 Wine), as the last line.
count=$(awk '{ for (i = 1; i <= NF; i++) { if ($i == "failed" && $(i+1) == "out") f += $(i-2); if ($i == "out" && $(i+1) == "of") t += $(i+2) } }
     END { printf "tests: %d passed, %d failed", t - f, f }' "$CTEST_LOG")
if [ -n "$failed" ]; then
  echo "=== FAILED:$failed"
  echo "$count"
  exit 1
fi
echo "=== every step passed"
echo "$count"
