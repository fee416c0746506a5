#!/bin/sh
# Runs a Windows program under Wine in a Wine prefix of the build tree, and
# exits with the program's exit code.
#
#   run-wine.sh [--own-prefix] <wineprefix> <program.exe> [arguments...]
#   run-wine.sh <wineprefix> --init          (only set up the prefix)
#
# The prefix is created on first use (wineboot, no Mono or Gecko install, no
# display needed); concurrent runs wait for the one that creates it. A
# program that crashes or cannot start gives a non-zero exit code.
#
# Headless unless the program runs in with-env.sh's screen (HALCORE_ENV_SCREEN
# set): then DISPLAY is kept. --own-prefix runs the program in a copy of the
# prefix made for this run alone (hard links, registry files copied), with a
# wineserver of its own that is ended, and the copy removed, when the program
# ends: what Wine learns there of the screen, the sound device or the battery
# stays there.
set -u

own=""
if [ "${1:-}" = "--own-prefix" ]; then
  own=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--own-prefix] <wineprefix> <program.exe> [arguments...] | --init" >&2
  exit 2
fi

prefix=$1
shift

WINEPREFIX=$(mkdir -p "$prefix" && cd "$prefix" && pwd) || exit 2
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono, no Gecko: their installers would ask on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The same code pages on every machine: ANSI 1252, OEM 437.
export LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8
# Headless, but in with-env.sh's screen: no windows and no dialogs.
unset WAYLAND_DISPLAY
[ -n "${HALCORE_ENV_SCREEN:-}" ] || unset DISPLAY

WINE=${WINE:-wine}
if ! command -v "$WINE" >/dev/null 2>&1; then
  echo "run-wine.sh: $WINE not found (install wine and wine64)" >&2
  exit 2
fi

# shellcheck source=tests/win/prefix.sh
. "$(dirname "$0")/prefix.sh"
# Let the set-up's wineserver finish writing the registry.
boot_prefix() {
  "$WINE" wineboot -i
  rc=$?
  wineserver -w 2>/dev/null
  return $rc
}

init_prefix run-wine.sh || exit 1
if [ "$1" = "--init" ]; then
  exit 0
fi

program=$1
shift
if [ ! -f "$program" ]; then
  echo "run-wine.sh: no program $program" >&2
  exit 2
fi

# --own-prefix: the copy of the prefix for this run, beside it.
stop_wineserver() {
  wineserver -k
  wineserver -w
}
wine_run() {
  "$WINE" "$@"
}
if [ -n "$own" ]; then
  own_prefix || exit 1
fi

run_program run-wine.sh "$program" "$@"
