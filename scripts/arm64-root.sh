#!/bin/sh
# The arm64 Debian root in which the ARM64 Windows programs run: Debian's
# arm64 Wine (whose builtin DLLs are aarch64 PE files), started through
# qemu-user by the kernel's binfmt_misc handler for aarch64.
#
#   scripts/arm64-root.sh           make the root once, enable the binfmt
#                                   handler (as root)
#   scripts/arm64-root.sh --path    print the root's directory if it is ready
#   scripts/arm64-root.sh --why     print in one line why programs cannot run
#
# HAL_DEBIAN_MIRROR overrides the mirror (default: the Debian archive of this
# machine's apt sources, else deb.debian.org).
#
# The root lives in the cache beside the zig toolchain ($HALCORE_CACHE,
# default ${XDG_CACHE_HOME:-$HOME/.cache}/halcore), as arm64-root/. Its marker
# arm64-root/.halcore-root holds the recipe it was made from; a root whose
# marker is missing or names another recipe is made again. A lock in the cache
# lets one run make the root while any other waits for it. The root is made
# in a scratch directory and moved into place only when it is complete.
#
# Exit codes: 0 ready; 1 the root could not be made (reason on stderr);
# 4 not root; 5 no aarch64 binfmt handler (or it cannot serve in a chroot);
# 6 the Debian mirror cannot be reached.
set -eu

suite=bookworm
# Wine; the X libraries that Wine's X11 driver loads for a screen's modes and
# outputs (libwine only recommends them); OpenGL with Mesa's software
# renderer, without which Wine's DXGI lists no adapter on a screen.
packages="wine64 libwine"
packages="$packages libxrandr2 libxrender1 libxinerama1 libxi6 libxcursor1 libxcomposite1"
packages="$packages libxfixes3 libxxf86vm1 libgl1 libgl1-mesa-dri"
# Bump when the way the root is made changes, so that old roots are redone.
recipe="3 arm64 $suite minbase +$packages"

cache=${HALCORE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halcore}
root=$cache/arm64-root
marker=$root/.halcore-root
binfmt=/proc/sys/fs/binfmt_misc

say() { echo "arm64-root: $*" >&2; }

# fail <exit code> <reason>: says why the root could not be made and keeps
# the reason for --why.
fail() {
  code=$1
  shift
  say "$*"
  mkdir -p "$cache" 2>/dev/null && echo "$*" >"$cache/arm64-root.failed" 2>/dev/null
  exit "$code"
}

ready() {
  [ -f "$marker" ] && [ "$(cat "$marker")" = "$recipe" ] && [ -x "$root/usr/lib/wine/wine64" ]
}

# binfmt_ok: the kernel hands aarch64 programs to qemu, and does so inside a
# chroot (flag F: the interpreter is opened when the handler is registered).
binfmt_ok() {
  [ -f "$binfmt/qemu-aarch64" ] || return 1
  grep -qx enabled "$binfmt/qemu-aarch64" || return 1
  grep -q '^flags:.*F' "$binfmt/qemu-aarch64"
}

# enable_binfmt: mounts binfmt_misc and enables the handler of
# qemu-user-static, where this machine lets us.
enable_binfmt() {
  binfmt_ok && return 0
  [ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
  if command -v update-binfmts >/dev/null 2>&1; then
    update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
  fi
  # Registered but switched off behind update-binfmts' back.
  [ -f "$binfmt/qemu-aarch64" ] && ! binfmt_ok && echo 1 >"$binfmt/qemu-aarch64" 2>/dev/null
  binfmt_ok
}

# mirror: $HAL_DEBIAN_MIRROR, else the Debian archive of this machine's apt
# sources (deb822 or one-line), else deb.debian.org.
mirror() {
  if [ -n "${HAL_DEBIAN_MIRROR:-}" ]; then
    echo "$HAL_DEBIAN_MIRROR"
    return
  fi
  url=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }
         /^deb / && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /^https?:.*\/debian\/?$/) { print $i; exit } }')
  echo "${url:-http://deb.debian.org/debian}"
}

# why: one line on what stops the programs from running here; nothing when
# they can run. The last check starts one of the root's own programs the way
# the runner does (a mount namespace of its own, chroot, qemu-user).
why() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root (the root's programs run in a chroot)"
  elif ! binfmt_ok; then
    echo "no binfmt handler for aarch64 with flag F (binfmt_misc, qemu-user-static)"
  elif ! ready; then
    reason=$(cat "$cache/arm64-root.failed" 2>/dev/null || echo "run scripts/arm64-root.sh")
    echo "no arm64 root in $cache ($reason)"
  elif ! out=$(unshare -m --propagation private chroot "$root" /bin/true 2>&1); then
    echo "cannot start the root's programs: $(echo "$out" | head -n 1)"
  fi
}

case "${1:-}" in
--path)
  if ready; then
    echo "$root"
    exit 0
  fi
  say "no arm64 root in $cache (run scripts/arm64-root.sh as root)"
  exit 1
  ;;
--why)
  why
  exit 0
  ;;
"") ;;
*)
  say "usage: arm64-root.sh [--path | --why]"
  exit 2
  ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  ready && exit 0
  say "not root: cannot make the arm64 root"
  exit 4
fi
# The handler goes with the machine (a restart drops it), the root stays.
if ! enable_binfmt; then
  fail 5 "no binfmt handler for aarch64 with flag F (install qemu-user-static and binfmt-support; mount binfmt_misc)"
fi
ready && exit 0
for tool in debootstrap flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    fail 1 "$tool is not installed"
  fi
done

mkdir -p "$cache"
exec 9>"$cache/arm64-root.lock"
if ! flock -n 9; then
  say "another run is making the root; waiting"
  flock 9
fi
ready && exit 0

url=$(mirror)
if ! wget -q -T 20 -t 2 -O /dev/null "$url/dists/$suite/Release" 2>/dev/null &&
  ! curl -fsS -m 20 -o /dev/null "$url/dists/$suite/Release" 2>/dev/null; then
  fail 6 "cannot reach the Debian mirror $url"
fi

work=$(mktemp -d "$cache/.arm64-root.XXXXXX")
cleanup() {
  for m in "$work/proc" "$work/dev/pts"; do
    mountpoint -q "$m" 2>/dev/null && umount -l "$m"
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

start=$(date +%s)
say "making the arm64 $suite root from $url (debootstrap, then $packages)"
if ! debootstrap --arch=arm64 --variant=minbase "$suite" "$work" "$url" >"$work.log" 2>&1; then
  tail -n 20 "$work.log" >&2
  fail 1 "debootstrap failed (log: $work.log)"
fi
say "debootstrap done in $(($(date +%s) - start)) s"

cp /etc/resolv.conf "$work/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$work/proc"
if ! chroot "$work" /usr/bin/env DEBIAN_FRONTEND=noninteractive sh -c \
  "apt-get update -q && apt-get install -y -q --no-install-recommends $packages && apt-get clean" \
  </dev/null >>"$work.log" 2>&1; then
  tail -n 20 "$work.log" >&2
  fail 1 "installing $packages in the root failed (log: $work.log)"
fi
umount -l "$work/proc"
if [ ! -x "$work/usr/lib/wine/wine64" ]; then
  fail 1 "the root has no /usr/lib/wine/wine64"
fi
# Mount points for the devices of the Wine step (see tests/win/run-wine-arm64.sh).
mkdir -p "$work/tmp/.X11-unix" "$work/halcore"
chmod 1777 "$work/tmp" "$work/tmp/.X11-unix"

echo "$recipe" >"$work/.halcore-root"
rm -rf --one-file-system "$root"
mv "$work" "$root"
rm -f "$work.log" "$cache/arm64-root.failed"
trap - EXIT
say "arm64 root ready in $root after $(($(date +%s) - start)) s"
