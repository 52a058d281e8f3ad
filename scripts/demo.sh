#!/usr/bin/env bash
# The main job: set-up, both builds, then the launcher under Wine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"
. "$repo/scripts/wine-env.sh"
launcher="$repo/build/windows/tovras-launcher.exe"

echo "== the template launcher, which carries no archive, under Wine"
set +e
wine "$launcher" </dev/null >"$repo/build/demo.out" 2>"$repo/build/demo.err"
status=$?
set -e
echo "standard output: $(od -An -c "$repo/build/demo.out" | tr -s ' ' | tr -d '\n')"
echo "standard error:  $(wc -c <"$repo/build/demo.err") bytes"
echo "exit status:     $status"
