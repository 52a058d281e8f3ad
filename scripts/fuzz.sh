#!/usr/bin/env bash
# Builds the payload fuzzer with clang (libFuzzer, ASan, UBSan) in its own
# build directory and runs it for a bounded time from a generated seed corpus.
#   FUZZ_SECONDS   how long to run (default 60)
#   FUZZ_BUILD_DIR the build directory (default build/fuzz)
#   FUZZ_JOBS      parallel fuzzing processes (default 1)
# Further arguments go to the fuzzer as they are (e.g. -max_len=65536).
# A crash leaves its input as crash-* in the build directory and fails.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-$repo/build/fuzz}
jobs=${FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S "$repo/tests/fuzz" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target payload_fuzz payload_fuzz_seeds >/dev/null

mkdir -p "$build/seeds" "$build/corpus"
"$build/payload_fuzz_seeds" "$build/seeds"

# Leak checks stay on: every run frees what it allocated.
cd "$build"
args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 "$@")
if [ "$jobs" -gt 1 ]; then
    args+=(-jobs="$jobs" -workers="$jobs")
fi
./payload_fuzz "${args[@]}" corpus seeds
