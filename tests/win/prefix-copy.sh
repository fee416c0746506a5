# shellcheck shell=sh
# Sourced by run-wine.sh and run-wine-arm64.sh: --own-prefix, a copy of the
# prefix for one run. The sourcing script defines stop_wineserver (ends the
# wineserver of $WINEPREFIX and waits for it) and keeps the program it runs
# in the background as $child.
copy=""
child=""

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
