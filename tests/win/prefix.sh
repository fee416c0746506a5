# shellcheck shell=sh
# Sourced by run-wine.sh and run-wine-arm64.sh: the Wine prefix, made once,
# and --own-prefix, a copy of it for one run. The sourcing script defines
# boot_prefix (runs wineboot in $WINEPREFIX and waits for its wineserver),
# stop_wineserver (ends the wineserver of $WINEPREFIX and waits for it) and
# wine_run (runs a Windows program with its arguments under its Wine), and
# runs its program through run_program.
copy=""
child=""

# init_prefix NAME: creates $WINEPREFIX once (NAME tells whose messages they
# are); concurrent runs wait for the one that creates it, and the ready mark
# is written only after wineboot finished, so an interrupted set-up is redone.
init_prefix() {
  [ -f "$WINEPREFIX/.halcore-ready" ] && return 0
  (
    flock 9
    [ -f "$WINEPREFIX/.halcore-ready" ] && exit 0
    echo "$1: creating Wine prefix $WINEPREFIX" >&2
    boot_prefix </dev/null >"$WINEPREFIX/.wineboot.log" 2>&1
    rc=$?
    if [ $rc -ne 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "$1: wineboot failed ($rc):" >&2
      cat "$WINEPREFIX/.wineboot.log" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.halcore-ready"
  ) 9>"$WINEPREFIX/.halcore-lock"
}

# end_own_prefix: ends the program if it still runs, then the copy's
# wineserver, and removes the copy.
end_own_prefix() {
  [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
  [ -n "$copy" ] || return 0
  stop_wineserver 2>/dev/null
  rm -rf "$copy"
}

# own_prefix: the copy of $WINEPREFIX beside it, hard links but for the
# registry files, which the copy's wineserver writes anew; sets WINEPREFIX to
# the copy, which goes when the script ends or is stopped.
own_prefix() {
  trap end_own_prefix EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  copy=$(mktemp -d "$WINEPREFIX.run.XXXXXX") || return 1
  cp -al "$WINEPREFIX/." "$copy/" || return 1
  rm -f "$copy/.halcore-lock" "$copy/.wineboot.log"
  for reg in "$copy"/*.reg; do
    cp --remove-destination "$WINEPREFIX/${reg##*/}" "$reg" || return 1
  done
  WINEPREFIX=$copy
}

# run_program NAME PROGRAM [ARGS...]: runs PROGRAM under wine_run in the
# background (so that a signal reaches the trap at once) and exits with its
# status; a failure is named, and for STATUS_DLL_NOT_FOUND so are the DLLs
# that were missing.
run_program() {
  name=$1
  shift
  wine_run "$@" </dev/null &
  child=$!
  wait $child
  rc=$?
  child=""
  if [ $rc -ne 0 ]; then
    echo "$name: $(basename "$1") exited with $rc" >&2
    if [ $rc -eq 53 ]; then
      (WINEDEBUG=err+module && export WINEDEBUG && wine_run "$@" </dev/null 2>&1) |
        grep -i "not found" >&2
    fi
  fi
  exit $rc
}
