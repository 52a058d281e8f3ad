#!/usr/bin/env bash
# Configures (once) and builds both builds: the host tree in build/ and, from
# it, the Windows programs in build/windows/. The compiler's output goes to
# build/build.log; what it is doing is shown here every 20 s.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build"
log="$build/build.log"
start=$SECONDS
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "build: configuring build/ (log in build/configure.log)"
    mkdir -p "$build"
    cmake -S "$repo" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release >"$build/configure.log" 2>&1 ||
        { tail -n 40 "$build/configure.log" >&2; exit 1; }
fi
echo "build: the host tools, the tests and the Windows programs, $(nproc) jobs" \
     "(about 2 min on a fresh tree; log in build/build.log)"
cmake --build "$build" -j "$(nproc)" >"$log" 2>&1 &
pid=$!
ticks=0
while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    ticks=$((ticks + 1))
    if [ $((ticks % 20)) -eq 0 ]; then
        compiled=$(grep -c -E '^\[ *[0-9]+%\] Building (CXX|C|RC) object' "$log" || true)
        echo "build: $((SECONDS - start)) s, $compiled files compiled so far"
    fi
done
if ! wait "$pid"; then
    tail -n 60 "$log" >&2
    echo "build: failed (the whole log is build/build.log)" >&2
    exit 1
fi
echo "build: done in $((SECONDS - start)) s"
