# Install check: installs the native build into a temporary prefix, moves
# the whole prefix elsewhere (a relocated install must work as it is) and uses
# the installed tree as its users do. A host built with find_package(halcore)
# and hosts built with pkg-config's flags must build against the installed
# headers, run without LD_LIBRARY_PATH on the installed libraries and print
# the processor name of the machine they run on; the public headers compile
# alone in a consumer's strict build (-pedantic -Werror, C99 and C++17); the
# installed halctl runs from the prefix, prints the package's version and
# finds the installed example machines by name; the man page and the bash,
# zsh and fish completions know every subcommand that halctl lists.
set -eu

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
installed=$work/installed
prefix=$work/moved/prefix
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

run "$work/install.log" cmake --install "$BUILD_NATIVE" --prefix "$installed"
mkdir -p "$(dirname "$prefix")"
mv "$installed" "$prefix"
# Nothing that a consumer reads names the prefix it was installed under.
stale=$(grep -rlF "$installed" "$prefix" --include='*.pc' --include='*.cmake' || true)
[ -z "$stale" ] || fail "these files name the prefix they were installed under: $stale"
# logconfig's header stays out of the include/log4cxx/ of a real log4cxx.
[ ! -e "$prefix/include/log4cxx" ] || fail "the install writes into include/log4cxx/, log4cxx's own directory"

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

# The public headers (and the stand-in Windows headers they bring) in a
# consumer's strict build: each one alone and all together, C99 (wmi.h is
# C++ only) and C++17.
platform_headers=$(cd "$prefix/include/halcore/platform" && find . -name '*.h' | sed 's|^\./||' | sort)
for header in $(cd "$prefix/include" && ls hal/*.h) all; do
  if [ "$header" = all ]; then
    (cd "$prefix/include" && ls hal/*.h) | sed 's/.*/#include <&>/' >"$work/strict.h"
    for h in $platform_headers; do echo "#include <$h>"; done >>"$work/strict.h"
  else
    echo "#include <$header>" >"$work/strict.h"
  fi
  grep -v 'hal/wmi\.h' "$work/strict.h" >"$work/strict.c" || true
  cp "$work/strict.h" "$work/strict.cpp"
  # shellcheck disable=SC2046
  [ ! -s "$work/strict.c" ] ||
    run "$work/strict-c.log" cc -std=c99 -pedantic -Werror -Wall -Wextra -fsyntax-only \
      $(pkg-config --cflags halcore) "$work/strict.c"
  # shellcheck disable=SC2046
  run "$work/strict-cxx.log" c++ -std=c++17 -pedantic -Werror -Wall -Wextra -fsyntax-only \
    $(pkg-config --cflags halcore halcore-logconfig) "$work/strict.cpp"
done

# halctl from the prefix.
halctl=$prefix/bin/halctl
[ "$("$halctl" --version)" = "halctl $version" ] || fail "halctl --version does not print halctl $version"
WINSIM_MACHINE="$work/machine.json" "$halctl" info >"$work/info.txt" 2>&1 || {
  cat "$work/info.txt" >&2
  fail "the installed halctl info failed"
}
grep -qF "$expected" "$work/info.txt" || fail "the installed halctl info does not name the processor"
# The example machines, by name, with the SMBIOS tables they refer to.
for example in "$prefix"/share/halcore/examples/*/; do
  name=$(basename "$example")
  (cd "$work" && env -u WINSIM_MACHINE "$halctl" --machine "$name" --json info >"$work/example.json" 2>&1) || {
    cat "$work/example.json" >&2
    fail "halctl --machine $name (an installed example) failed"
  }
done
[ "$name" = "${name#\*}" ] || fail "no example machines under $prefix/share/halcore/examples"
(cd "$work" && env -u WINSIM_MACHINE "$halctl" --machine intel-laptop smbios) >"$work/example.txt" 2>&1 &&
  grep -q 'Fabrikam' "$work/example.txt" || {
  cat "$work/example.txt" >&2
  fail "halctl --machine intel-laptop did not read that example's SMBIOS table"
}

# The man page and the completion cover every subcommand halctl lists, at
# every depth.
man=$(find "$prefix" -path '*/man1/halctl.1')
[ -n "$man" ] || fail "no man page halctl.1"
grep -q '^\.TH HALCTL "\{0,1\}1"\{0,1\} ' "$man" || fail "$man is no man page of halctl"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS ENVIRONMENT FILES EXAMPLES '"SEE ALSO"'; do
  grep -q "^\.SH $section\$" "$man" || fail "the man page has no $section section"
done
grep -q 'WINSIM_MACHINE' "$man" || fail "the man page does not name WINSIM_MACHINE"
completion=$(find "$prefix" -path '*/bash-completion/completions/halctl')
[ -n "$completion" ] || fail "no bash completion for halctl"
zsh_completion=$(find "$prefix" -path '*/zsh/site-functions/_halctl')
[ -n "$zsh_completion" ] || fail "no zsh completion for halctl"
fish_completion=$(find "$prefix" -path '*/fish/vendor_completions.d/halctl.fish')
[ -n "$fish_completion" ] || fail "no fish completion for halctl"

# subcommands <words...>: what `halctl <words> --help` lists.
subcommands() {
  "$halctl" "$@" --help | awk '/^Subcommands:/ { on = 1; next } !/^ / { on = 0 } on && /^  [^ ]/ { print $1 }'
}
# offered_<shell> <words...>: what that shell's completion offers after
# `halctl <words> `, one word a line.
offered_bash() {
  PATH="$prefix/bin:$PATH" bash -c '
    . "$1"
    shift
    COMP_WORDS=(halctl "$@" ""); COMP_CWORD=$(($# + 1)); _halctl; printf "%s\n" "${COMPREPLY[@]}"' \
    sh "$completion" "$@"
}
# zsh: the function autoloaded as zsh's completion system loads it, with
# compadd (which only works inside a completion widget) printing its words.
offered_zsh() {
  PATH="$prefix/bin:$PATH" zsh -f -c '
    fpath=("$1" $fpath)
    shift
    autoload -U _halctl
    compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@"; }
    words=(halctl "$@" ""); CURRENT=${#words}; _halctl' \
    zsh "$(dirname "$zsh_completion")" "$@"
}
# fish: its own completion of the command line, from the prefix's share/.
offered_fish() {
  HOME=$work XDG_DATA_DIRS="$prefix/share" PATH="$prefix/bin:$PATH" \
    fish -c 'complete -C "halctl $argv "' "$@" | cut -f1
}
shells="bash zsh fish"
for shell in $shells; do
  command -v "$shell" >/dev/null 2>&1 || fail "$shell is not installed (scripts/install-deps.sh installs it)"
done
# check_commands <words...>: the man page and the completions know every
# subcommand below `halctl <words>`.
check_commands() {
  for sub in $(subcommands "$@"); do
    grep -q "^\.SS \"halctl${*:+ $*} $sub\"" "$man" || fail "the man page lacks halctl $* $sub"
    for shell in $shells; do
      "offered_$shell" "$@" | grep -qx -- "$sub" || fail "the $shell completion does not offer $sub after halctl $*"
    done
    check_commands "$@" "$sub"
  done
}
[ -n "$(subcommands)" ] || fail "halctl --help lists no subcommands"
check_commands
# Values: actions and their words, setup classes, device types.
for shell in $shells; do
  for case in "audio:mute" "audio mute:microphone" "audio mute speaker:toggle" "audio volume:down" \
    "devices --class:DiskDrive" "call --type:netadapter" "call query --type:wifi" "wifi:toggle"; do
    words=${case%%:*}
    # shellcheck disable=SC2086
    "offered_$shell" $words | grep -qx -- "${case#*:}" ||
      fail "the $shell completion does not offer ${case#*:} after halctl $words"
  done
  # shellcheck disable=SC2086
  [ -z "$("offered_$shell" audio volume set)" ] || fail "the $shell completion offers words for a free value (audio volume set)"
done
PATH="$prefix/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(halctl --j); COMP_CWORD=1; _halctl; echo "${COMPREPLY[*]}"' \
  sh "$completion" | grep -qx -- --json || fail "the completion does not complete --j to --json"

echo "install check: halcore $version installs, builds its hosts and runs from $prefix"
