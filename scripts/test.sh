#!/usr/bin/env bash
# The whole test suite: set-up, both builds, the payload fuzzer and the
# packer readers' fuzzer for a bounded time, then every test: the unit tests
# on the fake world, the stress test under ThreadSanitizer, the tests of the
# host tools, the unit and host-tool suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer (tests/sanitized/) and the integration tests of
# the real programs under Wine, all in one run of ctest, so that the
# sanitized suites run while the Wine tests do.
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

# Every test's line and every failing test's output go to the log; here
# one line per failing test (its name, without the bytes of a parameter that
# has no name of its own) and the summary.
cd "$repo/build"
log="$repo/build/ctest.log"
total=$(ctest -N | sed -n 's/^Total Tests: //p')
echo "tests: running ${total:-all} tests on $(nproc) cores (under a minute on a built tree; the whole log goes to build/ctest.log)"
set +e
ctest --output-on-failure -j "$(nproc)" >"$log" 2>&1
status=$?
set -e
sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
    sed -E 's/^[[:space:]]+[0-9]+ - ([^ ]+).*\(([^)]*)\)$/tests: failed: \1 (\2)/' || true
grep -E '^[0-9]+% tests passed|^Total Test time' "$log" | sed 's/^/tests: /' || true
if [ "$status" -ne 0 ]; then
    echo "tests: the failing tests' output is in build/ctest.log" >&2
    exit "$status"
fi
