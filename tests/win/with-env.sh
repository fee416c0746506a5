#!/bin/sh
# Runs a command inside made-up surroundings that Wine then reports as the
# machine's own: a screen, a sound device, a battery. Everything is set up
# for the command alone and taken down when it ends (also on a signal);
# nothing of it stays behind.
#
#   with-env.sh [ENV...] -- COMMAND [ARGS...]
#   with-env.sh --probe ENV...      (exit 0 when every ENV can be had here,
#                                     else one line saying why not, exit 77)
#
# ENV is one of:
#   screen=WxHxD   an Xvfb server of that size and depth, on a free display
#                  number, reachable only through its local socket and a
#                  cookie of its own. Exports DISPLAY, XAUTHORITY and
#                  HALCORE_ENV_X11_SOCKET (the server's socket file).
#   sound          a private ALSA configuration whose default PCM is a null
#                  device, so Wine's audio driver finds a render and a
#                  capture endpoint. Exports ALSA_CONFIG_PATH (that file).
#   battery=STATE  made-up /sys/class/power_supply files (STATE: discharging,
#                  charging, full, ac-only), bind-mounted over the real ones
#                  in a private mount namespace in which COMMAND runs
#                  (unshare -m as root, else a user namespace where the
#                  kernel allows one). Exports HALCORE_ENV_POWER_SUPPLY (the
#                  made-up directory) and the values written, as
#                  HALCORE_BATTERY_<FILE> (charge_now, charge_full,
#                  charge_full_design, voltage_now, current_now, status,
#                  present) and HALCORE_AC_ONLINE; HALCORE_BATTERY_PRESENT is
#                  0 when the state has no battery.
# and each exports HALCORE_ENV_<NAME> (SCREEN, SOUND, BATTERY) with its value,
# so that the program knows what it runs against.
#
# COMMAND is any command: the set-up does not depend on how Wine is started.
# Here it is tests/win/run-wine.sh; a Wine in a chroot works the same way
# when the command binds what the environments made into it first, e.g.
#
#   with-env.sh screen=1920x1080x24 sound battery=charging -- sh -c '
#     mount --bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"
#     cp "$XAUTHORITY" "$ROOT/tmp/xauth" && export XAUTHORITY=/tmp/xauth
#     cp "$ALSA_CONFIG_PATH" "$ROOT/tmp/alsa.conf" && export ALSA_CONFIG_PATH=/tmp/alsa.conf
#     mount --bind "$HALCORE_ENV_POWER_SUPPLY" "$ROOT/sys/class/power_supply"
#     exec chroot "$ROOT" /usr/lib/wine/wine64 C:\\test.exe'
#
# (the mounts stay inside the battery's private namespace; without battery=
# the command needs a namespace of its own for them). The exit code is
# COMMAND's, or 77 when an environment cannot be had: then one line on
# standard error says which and why, and COMMAND does not run.
set -u

me=with-env.sh
skip=77

usage() {
  echo "usage: $0 [screen=WxHxD] [sound] [battery=STATE] -- COMMAND [ARGS...]" >&2
  echo "       $0 --probe ENV..." >&2
  exit 2
}

# The made-up power supply of each state: the battery's files, then the AC
# adapter's online flag. Charges in uAh, voltage in uV, current in uA.
#   state        status       charge_now charge_full design  voltage  current  ac
battery_table='
discharging  Discharging  2345000    4000000    4400000  11400000 1500000  0
charging     Charging     1200000    4000000    4400000  11400000 2000000  1
full         Full         4000000    4000000    4400000  12600000 0        1
ac-only      -            0          0          0        0        0        1
'

battery_row() {
  echo "$battery_table" | awk -v s="$1" '$1 == s { print; found = 1 } END { exit !found }'
}

# why_not ENV: prints why ENV cannot be had here; silent when it can.
why_not() {
  case $1 in
    screen=*)
      size=${1#screen=}
      echo "$size" | grep -Eqx '[0-9]+x[0-9]+x[0-9]+' || { echo "bad screen size $size"; return; }
      command -v Xvfb >/dev/null 2>&1 || { echo "no Xvfb (install xvfb)"; return; }
      command -v xauth >/dev/null 2>&1 || { echo "no xauth (install xauth)"; return; }
      ;;
    sound) ;;
    battery=*)
      battery_row "${1#battery=}" >/dev/null || { echo "unknown battery state ${1#battery=}"; return; }
      [ -d /sys/class/power_supply ] || { echo "no /sys/class/power_supply"; return; }
      probe=$(mktemp -d) || { echo "no temporary directory"; return; }
      if ! in_namespace "$probe" true 2>/dev/null; then
        echo "no private mount namespace (unshare -m needs root or user namespaces)"
      fi
      rmdir "$probe"
      ;;
    *) echo "unknown environment $1" ;;
  esac
}

# in_namespace DIR COMMAND...: runs COMMAND in a private mount namespace with
# DIR bind-mounted over /sys/class/power_supply.
in_namespace() {
  dir=$1
  shift
  user=""
  [ "$(id -u)" -eq 0 ] || user="-r"
  # shellcheck disable=SC2086
  unshare $user -m --propagation private \
    sh -c 'mount --bind "$0" /sys/class/power_supply && exec "$@"' "$dir" "$@"
}

work=""
xvfb=""
child=""
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  [ -n "$work" ] && rm -rf "$work"
}

# start_screen WxHxD: an Xvfb server on the first free display number (it
# tells the number once it accepts connections). The server takes every
# cookie of its authority file; the client's entry is added for the number.
start_screen() {
  auth=$work/xauth
  cookie=$(mcookie 2>/dev/null || od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  : >"$auth" && xauth -q -f "$auth" add :0 . "$cookie" || return 1
  : >"$work/display"
  Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -noreset -screen 0 "$1" \
    3>"$work/display" >"$work/xvfb.log" 2>&1 </dev/null &
  xvfb=$!
  tries=0
  while ! grep -q '[0-9]' "$work/display"; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ $tries -ge 100 ]; then
      echo "$me: Xvfb did not start: $(tail -n 1 "$work/xvfb.log")" >&2
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  n=$(tr -dc '0-9' <"$work/display")
  xauth -q -f "$auth" add ":$n" . "$cookie" || return 1
  DISPLAY=:$n XAUTHORITY=$auth HALCORE_ENV_X11_SOCKET=/tmp/.X11-unix/X$n HALCORE_ENV_SCREEN=$1
  export DISPLAY XAUTHORITY HALCORE_ENV_X11_SOCKET HALCORE_ENV_SCREEN
}

start_sound() {
  ALSA_CONFIG_PATH=$work/alsa.conf
  printf 'pcm.!default {\n  type null\n}\n' >"$ALSA_CONFIG_PATH" || return 1
  HALCORE_ENV_SOUND=null
  export ALSA_CONFIG_PATH HALCORE_ENV_SOUND
}

# write_battery STATE: the power supply directory of that state, and its
# values exported for the program.
write_battery() {
  # shellcheck disable=SC2046
  set -- $(battery_row "$1")
  dir=$work/power_supply
  mkdir -p "$dir/AC" || return 1
  printf 'Mains\n' >"$dir/AC/type"
  printf '%s\n' "$8" >"$dir/AC/online"
  HALCORE_ENV_BATTERY=$1 HALCORE_ENV_POWER_SUPPLY=$dir HALCORE_AC_ONLINE=$8
  export HALCORE_ENV_BATTERY HALCORE_ENV_POWER_SUPPLY HALCORE_AC_ONLINE
  if [ "$2" = "-" ]; then
    HALCORE_BATTERY_PRESENT=0
    export HALCORE_BATTERY_PRESENT
    return 0
  fi
  mkdir -p "$dir/BAT0" || return 1
  # capacity as the kernel gives it, to the nearest percent
  capacity=$(((${3} * 100 + ${4} / 2) / ${4}))
  for pair in type=Battery present=1 status="$2" capacity=$capacity charge_now="$3" \
    charge_full="$4" charge_full_design="$5" voltage_now="$6" current_now="$7"; do
    name=${pair%%=*}
    value=${pair#*=}
    printf '%s\n' "$value" >"$dir/BAT0/$name" || return 1
    [ "$name" = type ] && continue
    eval "HALCORE_BATTERY_$(echo "$name" | tr a-z A-Z)=\$value"
    export "HALCORE_BATTERY_$(echo "$name" | tr a-z A-Z)"
  done
}

[ $# -ge 1 ] || usage
if [ "$1" = "--probe" ]; then
  shift
  [ $# -ge 1 ] || usage
  for env in "$@"; do
    reason=$(why_not "$env")
    if [ -n "$reason" ]; then
      echo "$env: $reason"
      exit $skip
    fi
  done
  exit 0
fi

envs=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  envs="$envs $1"
  shift
done
[ $# -ge 2 ] || usage
shift

for env in $envs; do
  reason=$(why_not "$env")
  if [ -n "$reason" ]; then
    echo "$me: skipped ($env: $reason)" >&2
    exit $skip
  fi
done

trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
work=$(mktemp -d "${TMPDIR:-/tmp}/halcore-env.XXXXXX") || exit 1

battery=""
for env in $envs; do
  case $env in
    screen=*) start_screen "${env#screen=}" || exit $skip ;;
    sound) start_sound || exit 1 ;;
    battery=*)
      write_battery "${env#battery=}" || exit 1
      battery=$HALCORE_ENV_POWER_SUPPLY
      ;;
  esac
done

# The command runs in the background so that a signal reaches the trap at
# once, which ends it before taking the environments down.
if [ -n "$battery" ]; then
  in_namespace "$battery" "$@" &
else
  "$@" &
fi
child=$!
wait "$child"
rc=$?
child=""
exit $rc
