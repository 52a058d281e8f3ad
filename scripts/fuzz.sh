#!/usr/bin/env bash
# Builds the payload fuzzer with clang (libFuzzer, ASan, UBSan) in its own
# build directory and runs it for a bounded time from a generated seed corpus.
#   FUZZ_SECONDS   how long to run (default 60)
#   FUZZ_BUILD_DIR the build directory (default build/fuzz)
#   FUZZ_JOBS      parallel fuzzing processes (default 1)
# Further arguments go to the fuzzer as they are (e.g. -max_len=65536).
# An input that crashes, leaks, times out or runs out of memory is left in
# the build directory's artifacts/ and the script fails; make it a unit test.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-$repo/build/fuzz}
jobs=${FUZZ_JOBS:-1}

CC=clang CXX=clang++ cmake -S "$repo/tests/fuzz" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target payload_fuzz payload_fuzz_seeds >/dev/null

mkdir -p "$build/seeds" "$build/corpus"
rm -rf "$build/artifacts"
mkdir -p "$build/artifacts"
"$build/payload_fuzz_seeds" "$build/seeds"

# Leak checks stay on: every run frees what it allocated.
cd "$build"
args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1
      -artifact_prefix="$build/artifacts/" "$@")
if [ "$jobs" -gt 1 ]; then
    args+=(-jobs="$jobs" -workers="$jobs")
fi
status=0
./payload_fuzz "${args[@]}" corpus seeds || status=$?
if [ -n "$(ls -A "$build/artifacts")" ]; then
    echo "fuzz: failing inputs in $build/artifacts:" >&2
    ls "$build/artifacts" >&2
    exit 1
fi
exit "$status"
