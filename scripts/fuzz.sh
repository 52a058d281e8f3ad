#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, ASan, UBSan) in their own build
# directory and runs each for a bounded time from a generated seed corpus:
# the payload fuzzer (seeds the writer makes), then the packer readers'
# fuzzer (seeds from the host build's templates, fixtures, icons and the
# manifest, so the host build comes first: scripts/build.sh).
#   FUZZ_SECONDS         how long to run the payload fuzzer (default 60)
#   FUZZ_PACKER_SECONDS  how long to run the packer fuzzer (default 30)
#   FUZZ_BUILD_DIR       the build directory (default build/fuzz)
#   FUZZ_JOBS            parallel fuzzing processes (default 1)
# Further arguments go to both fuzzers as they are (e.g. -max_len=65536).
# An input that crashes, leaks, times out or runs out of memory is left in
# the build directory's artifacts/ (payload) or packer_artifacts/ and the
# script fails; make it a unit test.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
packer_seconds=${FUZZ_PACKER_SECONDS:-30}
build=${FUZZ_BUILD_DIR:-$repo/build/fuzz}
jobs=${FUZZ_JOBS:-1}

# The packer fuzzer's seeds: the project's own files, built by the host build.
packer_inputs=("$repo/build/windows/tovras-launcher.exe" "$repo/build/windows/tovras-launcher-console.exe"
               "$repo/build/packer/tests/fixtures/fixture_app.exe" "$repo/build/packer/tests/fixtures/fixture_main.dll"
               "$repo/build/packer/tests/fixtures/fixture_versioned.dll"
               "$repo/build/packer/tests/fixtures/fixture.ico" "$repo/resources/tovras.manifest")
for input in "${packer_inputs[@]}"; do
    if [ ! -f "$input" ]; then
        echo "fuzz: $input is missing: build first (scripts/build.sh)" >&2
        exit 1
    fi
done

CC=clang CXX=clang++ cmake -S "$repo/tests/fuzz" -B "$build" -G "Unix Makefiles" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target payload_fuzz payload_fuzz_seeds packer_fuzz packer_fuzz_seeds >/dev/null

# Runs fuzzer $1 for $2 seconds from seeds $3, its finds in corpus $4 and
# failing inputs in $5; fails when it fails or leaves a failing input.
run_fuzzer() {
    local fuzzer=$1 time=$2 seeds=$3 corpus=$4 artifacts=$5
    shift 5
    mkdir -p "$corpus"
    rm -rf "$artifacts"
    mkdir -p "$artifacts"
    # Leak checks stay on: every run frees what it allocated.
    local args=(-max_total_time="$time" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1
                -artifact_prefix="$artifacts/" "$@")
    if [ "$jobs" -gt 1 ]; then
        args+=(-jobs="$jobs" -workers="$jobs")
    fi
    local status=0
    (cd "$build" && "./$fuzzer" "${args[@]}" "$corpus" "$seeds") || status=$?
    if [ -n "$(ls -A "$artifacts")" ]; then
        echo "fuzz: $fuzzer: failing inputs in $artifacts:" >&2
        ls "$artifacts" >&2
        return 1
    fi
    return "$status"
}

rm -rf "$build/seeds" "$build/packer_seeds"
mkdir -p "$build/seeds" "$build/packer_seeds"
"$build/payload_fuzz_seeds" "$build/seeds"
"$build/packer_fuzz_seeds" "$build/packer_seeds" "${packer_inputs[@]}"

echo "payload fuzzer: ${seconds} s"
run_fuzzer payload_fuzz "$seconds" "$build/seeds" "$build/corpus" "$build/artifacts" "$@"
echo "packer fuzzer: ${packer_seconds} s"
run_fuzzer packer_fuzz "$packer_seconds" "$build/packer_seeds" "$build/packer_corpus" "$build/packer_artifacts" "$@"
