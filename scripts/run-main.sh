#!/bin/sh
# Builds the library and its host on a fresh machine and runs the main job:
# halctl's hardware inventory of the built-in machine. Arguments go to
# `halctl info` (for example --json).
#
#   scripts/run-main.sh [--json]
#
# Each step says what it does on stderr (stdout is halctl's alone, so that
# `scripts/run-main.sh --json` prints one JSON document); the output of the
# configure and of the build goes to build/run-main.log and is shown when the
# step fails.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
LOG=$ROOT/build/run-main.log

say() { echo "run-main: $*" >&2; }

# step <what> <command...>: announces the step, runs it with its output in
# the log and reports its time; on failure shows the log without the build's
# progress lines, and stops.
step() {
  what=$1
  shift
  say "$what..."
  start=$(date +%s)
  if ! "$@" >"$LOG" 2>&1; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$LOG" >&2 || true
    say "$what failed (the whole output is in $LOG)"
    exit 1
  fi
  say "$what: done in $(($(date +%s) - start)) s"
}

say "checking the Debian packages (scripts/install-deps.sh)..."
sh "$ROOT/scripts/install-deps.sh" >&2
mkdir -p "$ROOT/build"
step "configuring the native build in build/" cmake -S . -B build -G Ninja
step "building halctl and the library (the first build takes a minute or two)" \
  cmake --build build -j "$(nproc 2>/dev/null || echo 4)" --target halctl
say "running halctl info $*"
exec "$ROOT/build/tools/halctl/halctl" info "$@"
