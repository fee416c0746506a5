# Sanitizer run: the native tree built with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer in a build tree of its own (build-asan/, nothing
# shared with build/), and its whole ctest run. clang, since gcc gives every
# record of its UndefinedBehaviorSanitizer checks the redzones of an
# instrumented global: about 1 MB of relocated data per source, which each of
# the thousands of halctl runs the tests make loads, relocates and has
# LeakSanitizer scan at its exit (with clang a halctl run costs half). The
# tree holds what the tests need (no benchmarks), lightly optimised (-O1, line
# tables for the reports) so that the tests run quickly. Any undefined behaviour ends the program that
# meets it; leaks are reported when each program exits (apart from the fault
# sweep, see below). The build and test output goes to logs in the build
# tree; a failure shows them.
set -e
build=${BUILD_ASAN:-$ROOT/build-asan}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$build"
# show_log <log>: the log, on failure.
show_log() {
  cat "$1"
  exit 1
}
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DHAL_BENCHMARKS=OFF \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >"$build/configure.log" 2>&1 ||
  show_log "$build/configure.log"
cmake --build "$build" -j "$JOBS" >"$build/build.log" 2>&1 || show_log "$build/build.log"

asan="check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The fault sweep makes release calls fail on purpose (SysFreeString,
# VariantClear, WlanFreeMemory, ...), and what a failed release should have
# freed stays allocated: its own ledger check stands in for leak detection
# there. Every other program runs with leak detection on. The two runs go
# side by side, so that neither waits for the other's slowest test.
sweep='FaultSweep\.'
ASAN_OPTIONS="detect_leaks=0:$asan" ctest --test-dir "$build" --output-on-failure -j "$JOBS" \
  -R "$sweep" >"$build/ctest-sweep.log" 2>&1 &
sweep_pid=$!
rc=0
ASAN_OPTIONS="detect_leaks=1:$asan" ctest --test-dir "$build" --output-on-failure -j "$JOBS" \
  -E "$sweep" >"$build/ctest.log" 2>&1 || rc=$?
sweep_rc=0
wait "$sweep_pid" || sweep_rc=$?
[ "$rc" -eq 0 ] || show_log "$build/ctest.log"
[ "$sweep_rc" -eq 0 ] || show_log "$build/ctest-sweep.log"
grep -hE 'tests passed|tests failed' "$build/ctest.log" "$build/ctest-sweep.log"
