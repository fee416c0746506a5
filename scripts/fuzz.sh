#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_<name>.cpp) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/ and runs
# them over their seed corpus (fuzz/corpus/<name>/, never changed; new inputs
# go to build-fuzz/corpus/<name>/) with their dictionary (fuzz/<name>.dict)
# where there is one. libFuzzer's progress goes to
# build-fuzz/fuzz-logs/<name>.log; each target prints one summary line
# (executions, coverage, result). A crash, leak, timeout or failed check
# prints the log's report, leaves the reproducer in build-fuzz/fuzz-crashes/
# and makes the script exit 1.
#
#   scripts/fuzz.sh NAME [SECONDS]    one target, default 60 seconds
#   scripts/fuzz.sh all [SECONDS]     every target at once, each that long
#   scripts/fuzz.sh --list            the target names
#
# A reproducer runs again with build-fuzz/fuzz/fuzz_NAME FILE.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}

targets() {
  for src in "$root"/fuzz/fuzz_*.cpp; do
    basename "$src" .cpp | sed 's/^fuzz_//'
  done
}

# The largest input each target is given (its seeds fit).
max_len() {
  case $1 in
  profile | anonymize) echo 16384 ;;
  smbios | smbios_file) echo 8192 ;;
  *) echo 1024 ;;
  esac
}

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
  exit 2
}

[ $# -ge 1 ] || usage
if [ "$1" = --list ]; then
  targets
  exit 0
fi
name=$1
seconds=${2:-60}
case $seconds in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number: $seconds" >&2; exit 2 ;; esac
if [ "$name" = all ]; then
  names=$(targets)
elif targets | grep -x -- "$name" >/dev/null; then
  # (not grep -q: it stops reading at the first match, and the listing's
  # pipe then breaks, which pipefail reports as no match for the first
  # target)
  names=$name
else
  echo "fuzz.sh: no fuzz target \"$name\"; the targets are: $(targets | tr '\n' ' ')" >&2
  exit 2
fi

# Every target of the tree with the sanitizers and libFuzzer's coverage
# instrumentation, so that the stand-in platform and the library guide the
# fuzzer too; line tables are all the reports need of debug information.
mkdir -p "$build/fuzz-logs" "$build/fuzz-crashes"
sanitize="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHAL_FUZZ=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >"$build/fuzz-logs/configure.log" 2>&1 ||
  { cat "$build/fuzz-logs/configure.log" >&2; exit 1; }
build_targets=$(for n in $names; do printf 'fuzz_%s ' "$n"; done)
# shellcheck disable=SC2086 # one word per target
if ! cmake --build "$build" -j "$jobs" --target $build_targets >"$build/fuzz-logs/build.log" 2>&1; then
  cat "$build/fuzz-logs/build.log" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run <name>: one target for the given time; its exit status.
run() {
  mkdir -p "$build/corpus/$1"
  rm -f "$build/fuzz-crashes/$1-"*
  dict=
  [ -f "$root/fuzz/$1.dict" ] && dict=-dict="$root/fuzz/$1.dict"
  "$build/fuzz/fuzz_$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$1")" -print_final_stats=1 ${dict:+"$dict"} \
    -artifact_prefix="$build/fuzz-crashes/$1-" \
    "$build/corpus/$1" "$root/fuzz/corpus/$1" >"$build/fuzz-logs/$1.log" 2>&1
}

# summary <name> <status>: the target's line; for a failure, its report.
summary() {
  log=$build/fuzz-logs/$1.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(printf '%s' "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(printf '%s' "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(printf '%s' "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  if [ "$2" -eq 0 ]; then
    result=ok
  elif grep -q 'ALARM: working on the last Unit' "$log"; then
    result=TIMEOUT
  elif grep -q 'ERROR: LeakSanitizer' "$log"; then
    result=LEAK
  elif grep -q 'out-of-memory' "$log"; then
    result=OUT-OF-MEMORY
  else
    result=CRASH
  fi
  printf 'fuzz_%s: %s, %s runs in %s s, coverage %s edges %s features, corpus %s inputs\n' \
    "$1" "$result" "${runs:-0}" "$seconds" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  [ "$2" -eq 0 ] && return 0
  # The report: from the first error line on (at most 80 lines).
  echo "--- $log"
  first=$(grep -nE 'terminate called|ERROR: |runtime error:|fuzz check failed|ALARM: ' "$log" |
    head -n 1 | cut -d: -f1)
  tail -n +"${first:-1}" "$log" | head -n 80
  echo "---"
  return 1
}

pids=""
for n in $names; do
  run "$n" &
  pids="$pids $!"
done
failed=0
set -- $pids
for n in $names; do
  status=0
  wait "$1" || status=$?
  shift
  summary "$n" "$status" || failed=1
done
exit $failed
