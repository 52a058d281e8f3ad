#!/usr/bin/env bash
# The whole test suite: set-up, both builds, the unit tests on the fake
# world, the tests of the host tools and the integration tests of the real
# .exe under Wine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"
. "$repo/scripts/wine-env.sh"

# A persistent server takes a Wine start from about half a second to a few
# hundredths; it is stopped when the tests end.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

cd "$repo/build"
ctest --output-on-failure -j "$(nproc)"
