# The stand-in against Wine: halcapture.exe records Wine's machine in each
# environment of tests/win/with-env.sh that this machine can give, after
# wine_devices.exe added the devices a laptop has to Wine's tree; the
# native library then answers every type and class on that profile, the DLL
# answers the same under Wine, and tests/roundtrip/compare.py holds the two
# equal and prints the table of what was compared. Each capture must also
# load back (halctl --machine FILE info). A second comparison runs the
# native library on the capture without the recorded classes that the
# stand-in makes from its own sections (tests/roundtrip/unrecord.py), so
# that those are held against Wine too; there a type may differ only for the
# Wine limit that compare.py writes beside it. In the first environment,
# halcapture.exe --anonymize captures once more: that profile must load and
# hold none of the plain capture's MAC addresses and serial numbers
# (tests/roundtrip/identifying.py). The environments run side by side.
set -u

out="$BUILD_NATIVE/roundtrip"
rm -rf "$out"
mkdir -p "$out"
capture="$BUILD_WIN64/bin/halcapture.exe"
answers="$BUILD_WIN64/bin/hal_answers.exe"
native="$BUILD_NATIVE/tests/roundtrip/hal_answers"
halctl="$BUILD_NATIVE/tools/halctl/halctl"
# The schema validator runs on Debian's python3, which python3-jsonschema
# serves; a python3 earlier on PATH may lack the module.
schema_python=/usr/bin/python3
[ -x "$schema_python" ] || schema_python=python3
prefix="$BUILD_WIN64/wineprefix"
for f in "$capture" "$answers" "$native" "$halctl"; do
  if [ ! -e "$f" ]; then
    echo "roundtrip: $f is missing (are both builds there?)" >&2
    exit 1
  fi
done
if ! command -v wine >/dev/null 2>&1; then
  echo "roundtrip: skipped here: no Wine"
  exit 0
fi
sh "$ROOT/tests/win/run-wine.sh" "$prefix" --init || exit 1

# The programs and the DLLs they load, in a folder of their own: no
# enclave service library of the test build beside them.
bin="$out/bin"
mkdir -p "$bin"
cp "$capture" "$answers" "$BUILD_WIN64"/bin/wine_devices.exe "$BUILD_WIN64"/bin/halcore.dll \
  "$BUILD_WIN64"/bin/logconfig.dll "$BUILD_WIN64"/bin/log4cxx.dll "$bin"/ || exit 1
cmd="$prefix/drive_c/windows/system32/cmd.exe"

# A path as Wine's drive Z: names it.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# name | environments
runs="plain|
screen-sound-discharging|screen=1920x1080x24 sound battery=discharging
screen-charging|screen=1280x1024x24 battery=charging
full|battery=full
aconly|battery=ac-only"

# run_env <name> <first> <environments...>: one environment's capture,
# answers and comparisons, in $out/<name>; 1 when any of them failed. The
# Windows side runs in a prefix copy with a wineserver of its own, so the
# environments run side by side (most of their time is Wine starting up).
run_env() {
  name=$1
  first=$2
  shift 2
  envs="$*"
  failed=0
  dir="$out/$name"
  mkdir -p "$dir"
  # In one copy of the prefix with a wineserver of its own: the devices a
  # laptop has added to Wine's tree, the capture, the DLL's answers; in
  # the first environment, an anonymized capture beside the plain one.
  b=$(winpath "$bin") d=$(winpath "$dir")
  anonymized=""
  [ "$first" = 1 ] &&
    anonymized="$b\\halcapture.exe --anonymize $d\\anonymized-capture.json 2>$d\\anonymized.log"
  printf '%s\r\n' "@echo off" \
    "$b\\wine_devices.exe 2>$d\\devices.log" "if errorlevel 1 exit /b 1" \
    "$b\\halcapture.exe $d\\machine.json 2>$d\\capture.log" "if errorlevel 1 exit /b 2" \
    ${anonymized:+"$anonymized" "if errorlevel 1 exit /b 4"} \
    "$b\\hal_answers.exe $d\\wine.jsonl 2>$d\\answers.log" "if errorlevel 1 exit /b 3" \
    >"$dir/run.bat"
  # Once more when it fails: Wine's cmd.exe has been seen, rarely, not to
  # find the first program of a fresh wineserver.
  for attempt in 1 2; do
    # shellcheck disable=SC2086
    sh "$ROOT/tests/win/with-env.sh" $envs -- sh "$ROOT/tests/win/run-wine.sh" --own-prefix \
      "$prefix" "$cmd" /c "$d\\run.bat" >"$dir/wine.log" 2>&1
    status=$?
    [ $status -eq 0 ] && break
    [ $attempt -eq 1 ] && echo "roundtrip: $name: the Windows side failed ($status); once more:" &&
      cat "$dir/wine.log"
  done
  if [ $status -ne 0 ]; then
    echo "roundtrip: $name: the Windows side failed ($status):" >&2
    cat "$dir/wine.log" "$dir"/*.log >&2 2>/dev/null
    return 1
  fi
  if ! "$halctl" --machine "$dir/machine.json" info >"$dir/info.txt" 2>&1; then
    echo "roundtrip: $name: the capture does not load back:" >&2
    cat "$dir/info.txt" >&2
    return 1
  fi
  # The capture holds to the profile check and to the profile schema, and
  # its anonymized copy loads too.
  "$halctl" machine check "$dir/machine.json" >"$dir/check.txt" 2>&1 ||
    { echo "roundtrip: $name: machine check:" >&2; cat "$dir/check.txt" >&2; failed=1; }
  "$schema_python" "$ROOT/tests/checks/validate_profile.py" "$ROOT/docs/machine-profile.schema.json" \
    "$dir/machine.json" >&2 || { echo "roundtrip: $name: the capture fails the schema" >&2; failed=1; }
  "$halctl" machine anonymize "$dir/machine.json" "$dir/anonymized.json" >"$dir/anonymize.txt" 2>&1 ||
    { echo "roundtrip: $name: machine anonymize:" >&2; cat "$dir/anonymize.txt" >&2; failed=1; }
  # halcapture.exe --anonymize: its profile loads and holds none of the
  # MAC addresses and serial numbers of the plain capture.
  if [ -n "$anonymized" ]; then
    "$halctl" --machine "$dir/anonymized-capture.json" info >"$dir/anonymized-info.txt" 2>&1 ||
      { echo "roundtrip: $name: the anonymized capture does not load:" >&2
        cat "$dir/anonymized-info.txt" >&2; failed=1; }
    python3 "$ROOT/tests/roundtrip/identifying.py" "$dir/machine.json" \
      "$dir/anonymized-capture.json" || failed=1
  fi
  if ! WINSIM_MACHINE="$dir/machine.json" "$native" "$dir/native.jsonl"; then
    echo "roundtrip: $name: the native answers failed" >&2
    return 1
  fi
  python3 "$ROOT/tests/roundtrip/compare.py" --label "$name ($envs)" "$dir/wine.jsonl" \
    "$dir/native.jsonl" || failed=1
  echo
  python3 "$ROOT/tests/roundtrip/unrecord.py" "$dir/machine.json" "$dir/made.json" &&
    WINSIM_MACHINE="$dir/made.json" "$native" "$dir/made.jsonl" &&
    python3 "$ROOT/tests/roundtrip/compare.py" --made --label "$name ($envs)" \
      "$dir/wine.jsonl" "$dir/made.jsonl" || failed=1
  echo
  return $failed
}

# The environments this machine can give, each started at once; their
# reports are printed in order.
started=""
first=1
while IFS='|' read -r name envs; do
  # shellcheck disable=SC2086
  if [ -n "$envs" ] && ! why=$(sh "$ROOT/tests/win/with-env.sh" --probe $envs); then
    echo "roundtrip: $name skipped here ($why)"
    continue
  fi
  mkdir -p "$out/$name"
  # shellcheck disable=SC2086
  (run_env "$name" $first $envs >"$out/$name/report.txt" 2>&1; echo $? >"$out/$name/status") &
  started="$started $name"
  first=0
done <<EOF_RUNS
$runs
EOF_RUNS
wait
[ -n "$started" ] || { echo "roundtrip: no environment ran" >&2; exit 1; }
status=0
for name in $started; do
  cat "$out/$name/report.txt"
  [ "$(cat "$out/$name/status" 2>/dev/null)" = 0 ] || status=1
done
exit $status
