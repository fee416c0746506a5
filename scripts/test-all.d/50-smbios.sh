# SMBIOS benchmark smoke run: the benchmark once, briefly.
set -e
"$BUILD_NATIVE/bench/bench_smbios" --benchmark_min_time=0
