#!/bin/sh
# Runs an ARM64 Windows program under Debian's arm64 Wine, inside the arm64
# root of scripts/arm64-root.sh (the kernel hands its aarch64 programs to
# qemu-user), and exits with the program's exit code. The Wine prefix and
# its set-up, the environment and the checks of the exit code are those of
# run-wine.sh, the x86_64 runner.
#
#   run-wine-arm64.sh [--own-prefix] <wineprefix> <program.exe> [arguments...]
#   run-wine-arm64.sh <wineprefix> --init          (only set up the prefix)
#
# --own-prefix, as with run-wine.sh: a copy of the prefix for this run alone,
# with a wineserver of its own, ended and removed when the program ends.
#
# Each run has a mount namespace of its own (unshare -m), in which the build
# tree (the prefix's parent folder), /dev, /proc and /sys are bound into the
# root at their own paths, and a made-up arm64 /proc/cpuinfo (arm64-cpuinfo
# beside this script) over the root's: qemu-user passes the host's through,
# which describes no ARM processor, and Wine takes its processor facts from
# it. Nothing stays mounted after the run. Needs root.
#
# The environments of with-env.sh reach the program as they do on x86_64:
# its X socket folder is bound over the root's /tmp/.X11-unix (DISPLAY kept),
# its X cookie and ALSA configuration are copied into a scratch /halcore of
# the run (XAUTHORITY and ALSA_CONFIG_PATH point there), its power supply
# folder is bound over the root's /sys/class/power_supply.
#
# More of the host for the programs, without changing this script:
#   HAL_ARM64_BINDS  host paths bound into the root, each as PATH (at the same
#                    path) or HOST=INSIDE, space-separated; e.g.
#                    "/tmp/.X11-unix /srv/asound.conf=/etc/asound.conf"
#   HAL_ARM64_ENV    NAME=VALUE settings for the programs (values without
#                    spaces), e.g. "DISPLAY=:99 ALSA_CONFIG_PATH=/etc/asound.conf"
#   HAL_ARM64_HOOK   a shell file sourced in the namespace before the program
#                    starts, with $root the root's folder (its own mounts)
set -u

here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: $0 [--own-prefix] <wineprefix> <program.exe> [arguments...] | --init" >&2
  exit 2
}

# Inside the namespace (a second start of this script): bind, chroot, run.
if [ "$1" = "--in-namespace" ]; then
  shift
  root=$1 tree=$2
  shift 2
  set -e
  mkdir -p "$root$tree"
  mount --bind "$tree" "$root$tree"
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mount --bind "$here/arm64-cpuinfo" "$root/proc/cpuinfo"
  mount --rbind /sys "$root/sys"
  # The run's scratch folder, gone with the namespace.
  mkdir -p "$root/halcore"
  mount -t tmpfs -o size=16m,mode=0755 halcore "$root/halcore"
  if [ -n "${HALCORE_ENV_SCREEN:-}" ]; then
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    if [ -n "${XAUTHORITY:-}" ]; then
      cp "$XAUTHORITY" "$root/halcore/xauth"
      export XAUTHORITY=/halcore/xauth
    fi
  fi
  if [ -n "${ALSA_CONFIG_PATH:-}" ]; then
    cp "$ALSA_CONFIG_PATH" "$root/halcore/alsa.conf"
    export ALSA_CONFIG_PATH=/halcore/alsa.conf
  fi
  if [ -n "${HALCORE_ENV_POWER_SUPPLY:-}" ]; then
    mount --bind "$HALCORE_ENV_POWER_SUPPLY" "$root/sys/class/power_supply"
  fi
  for bind in ${HAL_ARM64_BINDS:-}; do
    src=${bind%%=*} dest=${bind#*=}
    if [ -d "$src" ]; then mkdir -p "$root$dest"; else mkdir -p "$(dirname "$root$dest")" && touch "$root$dest"; fi
    mount --bind "$src" "$root$dest"
  done
  if [ -n "${HAL_ARM64_HOOK:-}" ]; then
    # shellcheck disable=SC1090
    . "$HAL_ARM64_HOOK"
  fi
  # shellcheck disable=SC2086
  exec chroot "$root" /usr/bin/env ${HAL_ARM64_ENV:-} "$@"
fi

own=""
if [ "${1:-}" = "--own-prefix" ]; then
  own=1
  shift
fi
[ $# -ge 2 ] || usage
prefix=$1
shift

root=$(sh "$here/../../scripts/arm64-root.sh" --path) || exit 2
if [ "$(id -u)" -ne 0 ]; then
  echo "run-wine-arm64.sh: needs root (chroot and mounts)" >&2
  exit 2
fi

WINEPREFIX=$(mkdir -p "$prefix" && cd "$prefix" && pwd) || exit 2
tree=$(dirname "$WINEPREFIX")
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono, no Gecko: their installers would ask on first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The root has only the C locales; the code pages are still ANSI 1252, OEM 437.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
# Headless, but in with-env.sh's screen (or a display of HAL_ARM64_ENV).
unset WAYLAND_DISPLAY
[ -n "${HALCORE_ENV_SCREEN:-}" ] || unset DISPLAY

# in_root <command...>: the command inside the root, in a namespace of its own.
in_root() {
  unshare -m --propagation private sh "$here/run-wine-arm64.sh" --in-namespace "$root" "$tree" "$@"
}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# shellcheck source=tests/win/prefix.sh
. "$here/prefix.sh"
boot_prefix() {
  in_root sh -c "$wine wineboot -i && $wineserver -w"
}

init_prefix run-wine-arm64.sh || exit 1
if [ "$1" = "--init" ]; then
  exit 0
fi

program=$(cd "$(dirname "$1")" 2>/dev/null && pwd)/$(basename "$1")
shift
if [ ! -f "$program" ]; then
  echo "run-wine-arm64.sh: no program $program" >&2
  exit 2
fi
case "$program" in
"$tree"/*) ;;
*)
  echo "run-wine-arm64.sh: $program is not in the build tree $tree" >&2
  exit 2
  ;;
esac

# --own-prefix: the copy of the prefix for this run, beside it (in the tree).
stop_wineserver() {
  in_root sh -c "$wineserver -k; $wineserver -w"
}
wine_run() {
  in_root "$wine" "$@"
}
if [ -n "$own" ]; then
  own_prefix || exit 1
fi

run_program run-wine-arm64.sh "$program" "$@"
