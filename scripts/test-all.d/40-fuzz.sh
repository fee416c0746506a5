# Fuzz smoke runs: every libFuzzer target of fuzz/ at once for a short while
# over its corpus (a clang build of its own in build-fuzz/), one summary line
# per target; a crash, leak or timeout fails the step and shows the report.
# scripts/fuzz.sh NAME SECONDS runs one for longer.
exec bash "$ROOT/scripts/fuzz.sh" all "${FUZZ_SECONDS:-40}"
