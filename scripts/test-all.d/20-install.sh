# Install check: installs the native build into a temporary prefix and uses
# the installed tree as its users do. A host built with find_package(halcore)
# and hosts built with pkg-config's flags must build against the installed
# headers, run without LD_LIBRARY_PATH on the installed libraries and print
# the processor name of the machine they run on; the installed halctl runs
# from the prefix and prints the package's version; the man page and the bash
# completion know every subcommand that halctl lists.
set -eu

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH

fail() {
  echo "install check: $*" >&2
  exit 1
}

# run <log> <command...>: runs quietly, shows the log when it fails.
run() {
  log=$1
  shift
  "$@" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "failed: $*"
  }
}

run "$work/install.log" cmake --install "$BUILD_NATIVE" --prefix "$prefix"

pc=$(find "$prefix" -name halcore.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || fail "no halcore.pc under the prefix"
export PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
version=$(pkg-config --modversion halcore)

# A machine of our own over the built-in one: the hosts must report its name.
expected="Tailspin T1 Test Processor"
cat >"$work/machine.json" <<JSON
{
  "base": "default",
  "registry": {
    "HKEY_LOCAL_MACHINE": {
      "HARDWARE\\\\DESCRIPTION\\\\System\\\\CentralProcessor\\\\0": {
        "ProcessorNameString": "$expected"
      }
    }
  }
}
JSON

# check_host <program>: runs it on that machine; it must print the name and
# load the library from the prefix.
check_host() {
  out=$(WINSIM_MACHINE="$work/machine.json" "$1") || fail "$1 failed"
  [ "$out" = "$expected" ] || fail "$1 printed '$out', not '$expected'"
  ldd "$1" | grep -q "libhalcore\.so.* => $prefix/" || fail "$1 does not load libhalcore from $prefix"
}

# The CMake package, asked for this version; a later major version is refused.
run "$work/cmake.log" cmake -S "$ROOT/tests/install" -B "$work/cmake-host" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DHALCORE_REQUIRED_VERSION="$version"
run "$work/cmake-build.log" cmake --build "$work/cmake-host"
check_host "$work/cmake-host/processor_name"
if cmake -S "$ROOT/tests/install" -B "$work/cmake-later" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DHALCORE_REQUIRED_VERSION="$((${version%%.*} + 1)).0" >"$work/cmake-later.log" 2>&1; then
  fail "find_package(halcore $((${version%%.*} + 1)).0) accepted version $version"
fi

# pkg-config: a C host with halcore, a C++ host with halcore and its logger.
# shellcheck disable=SC2046
run "$work/cc.log" cc -std=c99 -Wall -Wextra -Werror -o "$work/processor_name_c" \
  "$ROOT/tests/install/processor_name.c" $(pkg-config --cflags --libs halcore)
check_host "$work/processor_name_c"
# shellcheck disable=SC2046
run "$work/cxx.log" c++ -std=c++17 -Wall -Wextra -Werror -o "$work/processor_name_cxx" \
  "$ROOT/tests/install/processor_name.cpp" $(pkg-config --cflags --libs halcore halcore-logconfig)
check_host "$work/processor_name_cxx"

# halctl from the prefix.
halctl=$prefix/bin/halctl
[ "$("$halctl" --version)" = "halctl $version" ] || fail "halctl --version does not print halctl $version"
WINSIM_MACHINE="$work/machine.json" "$halctl" info >"$work/info.txt" 2>&1 || {
  cat "$work/info.txt" >&2
  fail "the installed halctl info failed"
}
grep -qF "$expected" "$work/info.txt" || fail "the installed halctl info does not name the processor"

# The man page and the completion cover every subcommand halctl lists, at
# every depth.
man=$(find "$prefix" -path '*/man1/halctl.1')
[ -n "$man" ] || fail "no man page halctl.1"
grep -q '^\.TH HALCTL "\{0,1\}1"\{0,1\} ' "$man" || fail "$man is no man page of halctl"
completion=$(find "$prefix" -path '*/bash-completion/completions/halctl')
[ -n "$completion" ] || fail "no bash completion for halctl"

# subcommands <words...>: what `halctl <words> --help` lists.
subcommands() {
  "$halctl" "$@" --help | awk '/^Subcommands:/ { on = 1; next } !/^ / { on = 0 } on && /^  [^ ]/ { print $1 }'
}
# offered <words...>: what the completion offers after `halctl <words> `.
offered() {
  PATH="$prefix/bin:$PATH" bash -c '
    . "$1"
    shift
    COMP_WORDS=(halctl "$@" ""); COMP_CWORD=$(($# + 1)); _halctl; printf "%s\n" "${COMPREPLY[@]}"' \
    sh "$completion" "$@"
}
# check_commands <words...>: the man page and the completion know every
# subcommand below `halctl <words>`.
check_commands() {
  for sub in $(subcommands "$@"); do
    grep -q "^\.SS \"halctl${*:+ $*} $sub\"" "$man" || fail "the man page lacks halctl $* $sub"
    offered "$@" | grep -qx -- "$sub" || fail "the completion does not offer $sub after halctl $*"
    check_commands "$@" "$sub"
  done
}
[ -n "$(subcommands)" ] || fail "halctl --help lists no subcommands"
check_commands
PATH="$prefix/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(halctl --j); COMP_CWORD=1; _halctl; echo "${COMPREPLY[*]}"' \
  sh "$completion" | grep -qx -- --json || fail "the completion does not complete --j to --json"

echo "install check: halcore $version installs, builds its hosts and runs from $prefix"
