#!/usr/bin/env bash
# The whole test suite: set-up, both builds, the payload fuzzer and the
# packer readers' fuzzer for a bounded time, then every test: the unit tests
# on the fake world, the stress test under ThreadSanitizer, the tests of the
# host tools and the integration tests of the real programs under Wine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"
. "$repo/scripts/wine-env.sh"

# The fuzzer's own log is long; its last lines say how it went.
mkdir -p "$repo/build"
echo "fuzzing the payload for ${FUZZ_SECONDS:-60} s and the packer's readers for ${FUZZ_PACKER_SECONDS:-30} s" \
     "(scripts/fuzz.sh; log in build/fuzz.log)"
if ! bash "$repo/scripts/fuzz.sh" >"$repo/build/fuzz.log" 2>&1; then
    tail -n 40 "$repo/build/fuzz.log" >&2
    echo "fuzz: failed" >&2
    exit 1
fi
grep -E '^(payload fuzzer|packer fuzzer|Done|stat::number_of_executed_units)' "$repo/build/fuzz.log" || true

# A persistent server takes a Wine start from about half a second to a few
# hundredths; it is stopped when the tests end. One already running for the
# prefix serves as well.
if wineserver -p 2>/dev/null; then
    trap 'wineserver -k 2>/dev/null || true' EXIT
fi

cd "$repo/build"
ctest --output-on-failure -j "$(nproc)"
