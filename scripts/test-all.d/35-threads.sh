# Thread run: the test program of the calls that may run on several threads
# at once (tests/unit/test_threads.cpp) built with gcc's ThreadSanitizer in a
# build tree of its own (build-tsan/, nothing shared with build/), with only
# what that program links, at -O1 with line tables. Any report fails the step, and so does any answer
# that differs from the single-thread answer. The build and test output goes
# to logs in the build tree; a failure shows them.
set -e
build=${BUILD_TSAN:-$ROOT/build-tsan}
flags="-fsanitize=thread -fno-omit-frame-pointer"
mkdir -p "$build"
# show_log <log>: the log, on failure.
show_log() {
  cat "$1"
  exit 1
}
cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >"$build/configure.log" 2>&1 ||
  show_log "$build/configure.log"
cmake --build "$build" -j "$JOBS" --target test_threads >"$build/build.log" 2>&1 ||
  show_log "$build/build.log"

# halt_on_error: the first report ends the program with exitcode 66, so a
# report can never pass as a warning in a log nobody reads.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1"
# The calls on a machine nobody has touched yet need a process of their own.
fresh='ThreadsOnAFreshMachine.*'
{
  "$build/tests/test_threads" --gtest_filter="$fresh" &&
    "$build/tests/test_threads" --gtest_filter="-$fresh"
} >"$build/test.log" 2>&1 || show_log "$build/test.log"
if grep -q "ThreadSanitizer" "$build/test.log"; then show_log "$build/test.log"; fi
grep -E '^\[  PASSED  \]' "$build/test.log"
