#!/usr/bin/env bash
# The main job: set-up, both builds, then the sample applications packed
# into one .exe each by tovras-pack and run under Wine: hello into the
# windowed template, count (a command-line program, packed as it is) into
# the console one.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/setup.sh"
bash "$repo/scripts/build.sh"
. "$repo/scripts/wine-env.sh"
build="$repo/build"
app_folder="$build/windows/examples/hello/app"
packed="$build/demo/hello.exe"
mkdir -p "$build/demo"

echo "== packing the sample application ($app_folder)"
"$build/packer/tovras-pack" --main hello.dll --output "$packed" "$app_folder"
"$build/packer/tovras-pack" --list "$packed"

echo
echo "== running: hello.exe one \"two words\" 3"
set +e
wine "$packed" one "two words" 3 </dev/null >"$build/demo/out.txt" 2>"$build/demo/err.txt"
status=$?
set -e
sed 's/\r$//; s/^/  | /' "$build/demo/out.txt"
if [ -s "$build/demo/err.txt" ]; then sed 's/^/  stderr | /' "$build/demo/err.txt"; fi
echo "exit status: $status (the application returns its argument count)"

unpacked=$(sed -n 's/^  running from \(.*\)\r\?$/\1/p' "$build/demo/out.txt" | tr -d '\r')
if [ -n "$unpacked" ]; then
    host_dir=$(winepath -u "$unpacked" 2>/dev/null || true)
    if [ -z "$host_dir" ]; then
        echo "unpack directory $unpacked: cannot map it to a host path to check"
    elif [ -e "$host_dir" ]; then
        echo "unpack directory $unpacked is still there"
        exit 1
    fi
    echo "unpack directory $unpacked: gone after the run"
fi

count_folder="$build/windows/examples/count/app"
count="$build/demo/count.exe"
echo
echo "== packing the console program ($count_folder) as it is: its subsystem picks the console template"
"$build/packer/tovras-pack" --main count.exe --output "$count" "$count_folder"
"$build/packer/tovras-pack" --list "$count"

printf 'one two three\nfour five\n' >"$build/demo/words.txt"
echo
echo "== running: count.exe words.txt missing.txt (from the demo folder), then count.exe < words.txt"
set +e
(cd "$build/demo" && wine "$count" words.txt missing.txt </dev/null >"$build/demo/out.txt" 2>"$build/demo/err.txt")
status=$?
set -e
sed 's/\r$//; s/^/  | /' "$build/demo/out.txt"
if [ -s "$build/demo/err.txt" ]; then sed 's/\r$//; s/^/  stderr | /' "$build/demo/err.txt"; fi
echo "exit status: $status (1: one of the files could not be read)"
set +e
wine "$count" <"$build/demo/words.txt" >"$build/demo/out.txt" 2>"$build/demo/err.txt"
status=$?
set -e
sed 's/\r$//; s/^/  | /' "$build/demo/out.txt"
if [ -s "$build/demo/err.txt" ]; then sed 's/\r$//; s/^/  stderr | /' "$build/demo/err.txt"; fi
echo "exit status: $status"

cached="$build/demo/hello-cache.exe"
cache="$build/demo/cache"
rm -rf "$cache"
echo
echo "== packing the sample application again with --cache: unpacked once, run from there"
"$build/packer/tovras-pack" --cache --main hello.dll --output "$cached" "$app_folder"
"$build/packer/tovras-pack" --list "$cached" | grep '^seal:'
export TOVRAS_ONEFILE_CACHE
TOVRAS_ONEFILE_CACHE=$(winepath -w "$cache" 2>/dev/null)
for run in first second; do
    set +e
    wine "$cached" "$run" </dev/null >"$build/demo/out.txt" 2>"$build/demo/err.txt"
    status=$?
    set -e
    echo "-- the $run run (exit status $status):"
    grep 'running from' "$build/demo/out.txt" | sed 's/\r$//; s/^/  | /'
    if [ -s "$build/demo/err.txt" ]; then sed 's/^/  stderr | /' "$build/demo/err.txt"; fi
done
echo "the cache folder ($TOVRAS_ONEFILE_CACHE), kept for the next run:"
(cd "$cache" && find . | sort | sed 's/^/  /')
