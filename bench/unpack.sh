#!/usr/bin/env bash
# The launcher's unpack of a realistic payload under Wine, against extracting
# the same tree from a tar of the same compression natively, and against the
# bare decode of the launcher's frame; and the same payload in the cache
# mode, its first run (cold) and a later one (warm), beside a warm run of
# the tiny application (the tests' application library alone). Prints the
# median of BENCH_RUNS runs (default 5) of each (six times as many of the
# cache mode's short runs), side by side, with the ratios and the peak
# memory.
set -euo pipefail
. "$(dirname "$0")/common.sh"

bench_runs 5
level=19
warm_repeats=6

bench_need_command zstd zstd
bench_need_command tar tar
bench_need_command python3 python3
bench_need_wine_programs

bench_make_payload
read -r files bytes dirs < <(bench_payload_summary)

# The cached inputs: they go when the payload is rebuilt (BENCH_FRESH=1).
cache="$bench_work/cache-unpack"
mkdir -p "$cache"
archive="$cache/payload-$level.jor"
seal="$cache/payload-$level.seal"
if [ ! -s "$archive" ] || [ ! -s "$seal" ]; then
    echo "bench: compressing the payload with the writer at level $level (takes a while)" >&2
    mapfile -t pairs < <(bench_archive_pairs)
    "$archive_tool" --level "$level" --seal "$seal.tmp" "$archive.tmp" "${pairs[@]}"
    mv "$seal.tmp" "$seal"
    mv "$archive.tmp" "$archive"
fi
tarball="$cache/payload-$level.tar.zst"
if [ ! -s "$tarball" ]; then
    echo "bench: making the tar peer (zstd -$level --long=27)" >&2
    tar -C "$bench_payload" -cf - . | zstd -q -"$level" -T0 --long=27 -o "$tarball.tmp"
    mv "$tarball.tmp" "$tarball"
fi
plain_tar="$cache/payload.tar"
if [ ! -s "$plain_tar" ]; then
    tar -C "$bench_payload" -cf "$plain_tar.tmp" .
    mv "$plain_tar.tmp" "$plain_tar"
fi
frame="$cache/payload-$level.zst"
[ -s "$frame" ] && [ "$frame" -nt "$archive" ] || python3 "$bench_repo/bench/archive_cut.py" frame "$archive" "$frame"
# The cache mode's: the same entries with a seal of the cache mode and the
# cache record naming the application's folder; and the tiny application's.
cache_archive="$cache/payload-$level-cache.jor"
cache_seal="$cache/payload-$level-cache.seal"
cache_record="$cache/payload-$level-cache.record"
if [ ! -s "$cache_archive" ] || [ ! -s "$cache_seal" ] || [ ! -s "$cache_record" ]; then
    echo "bench: compressing the payload for the cache mode at level $level (takes a while)" >&2
    mapfile -t pairs < <(bench_archive_pairs)
    "$archive_tool" --level "$level" --seal "$cache_seal.tmp" --seal-mode cache --cache-record payload "$cache_record.tmp" \
        "$cache_archive.tmp" "${pairs[@]}"
    mv "$cache_seal.tmp" "$cache_seal"
    mv "$cache_record.tmp" "$cache_record"
    mv "$cache_archive.tmp" "$cache_archive"
fi
tiny_archive="$cache/tiny-cache.jor"
if [ ! -s "$tiny_archive" ]; then
    "$archive_tool" --level "$level" --seal "$cache/tiny-cache.seal" --seal-mode cache \
        --cache-record tiny "$cache/tiny-cache.record" "$tiny_archive.tmp" "$bench_main_name" "$app_dll"
    mv "$tiny_archive.tmp" "$tiny_archive"
fi
# Both with the signature's first byte changed: each ends at the Header
# failure, before it reads anything else, which prices the start of the
# exe alone.
for name in payload-$level-cache tiny-cache; do
    [ -s "$cache/$name-bad-header.jor" ] && [ "$cache/$name-bad-header.jor" -nt "$cache/$name.jor" ] || {
        { printf 'X'; tail -c +2 "$cache/$name.jor"; } >"$cache/$name-bad-header.jor.tmp"
        mv "$cache/$name-bad-header.jor.tmp" "$cache/$name-bad-header.jor"
    }
done
cut_archive="$cache/payload-$level-cut.jor"
[ -s "$cut_archive" ] && [ "$cut_archive" -nt "$archive" ] ||
    python3 "$bench_repo/bench/archive_cut.py" cut-last "$archive" "$cut_archive"

# The launchers are relinked whenever the launcher's code is newer than they
# are: the objects and libraries the linker script names, and the script.
mapfile -t launcher_inputs < <(grep -oE "/[^' \"]+\.(a|obj|res)" "$make_launcher")
[ "${#launcher_inputs[@]}" -gt 0 ] || bench_die "no objects or libraries named in $make_launcher"
launcher_inputs+=("$make_launcher")
link_launcher() { # ARCHIVE EXE [SEAL [CACHE_RECORD]]; an empty SEAL for none
    local input fresh=1
    [ -s "$2" ] && [ "$2" -nt "$1" ] || fresh=0
    [ -z "${3:-}" ] || [ "$2" -nt "$3" ] || fresh=0
    [ -z "${4:-}" ] || [ "$2" -nt "$4" ] || fresh=0
    for input in "${launcher_inputs[@]}"; do
        [ "$fresh" = 1 ] && [ "$input" -nt "$2" ] && fresh=0
    done
    if [ "$fresh" = 0 ]; then
        echo "bench: linking $(basename "$2")" >&2
        sh "$make_launcher" "$1" "$2.tmp.exe" "${@:3}"
        mv "$2.tmp.exe" "$2"
    fi
}
# Each with the seal and without, as another writer would place the archive:
# the seal's check is all that differs. The cut archive's seal is the whole
# one's, which it never reaches.
whole_exe="$cache/unpack-whole.exe"
cut_exe="$cache/unpack-only.exe"
sealed_whole_exe="$cache/unpack-whole-sealed.exe"
sealed_cut_exe="$cache/unpack-only-sealed.exe"
link_launcher "$archive" "$whole_exe"
link_launcher "$cut_archive" "$cut_exe"
link_launcher "$archive" "$sealed_whole_exe" "$seal"
link_launcher "$cut_archive" "$sealed_cut_exe" "$seal"
cache_exe="$cache/unpack-cache.exe"
tiny_exe="$cache/tiny-cache.exe"
link_launcher "$cache_archive" "$cache_exe" "$cache_seal" "$cache_record"
link_launcher "$tiny_archive" "$tiny_exe" "$cache/tiny-cache.seal" "$cache/tiny-cache.record"
header_exe="$cache/unpack-cache-bad-header.exe"
tiny_header_exe="$cache/tiny-cache-bad-header.exe"
link_launcher "$cache/payload-$level-cache-bad-header.jor" "$header_exe" "$cache_seal" "$cache_record"
link_launcher "$cache/tiny-cache-bad-header.jor" "$tiny_header_exe" "$cache/tiny-cache.seal" "$cache/tiny-cache.record"
payload_key=$(bench_cache_key "$cache_exe")
tiny_key=$(bench_cache_key "$tiny_exe")

scratch=$(mktemp -d "$bench_work/unpack-run.XXXXXX")
bench_scratch+=("$scratch")
status_file="$scratch/status"
temp_dir="$scratch/temp"
decode_failure="couldn't decode attached data"
header_failure="couldn't find attached data header"
# The cache-mode runs go straight under wine, as startup.sh's do: the
# harness's own start would pad every figure that the goals compare. Their
# caches' bases: the cold runs' is removed before each of them; the warm
# runs' holds both versions, installed once before the rounds; any other
# run that looked for a cache would find the third.
cold_base="$scratch/cache-cold"
warm_base="$scratch/cache-warm"
export TOVRAS_ONEFILE_CACHE
TOVRAS_ONEFILE_CACHE=$(bench_wine_path "$scratch/cache-other")

bench_start_wine
bench_find_wine_temp

# Once, outside the figures: the whole run unpacks the payload byte for byte.
bench_check_unpack "$harness" "$whole_exe" "$bench_payload" "$scratch/check"
bench_check_unpack "$harness" "$sealed_whole_exe" "$bench_payload" "$scratch/check"
# And the cache mode's: the payload byte for byte in its version's folder.
cache_check() { # EXE
    env TEST_APP=report "TOVRAS_ONEFILE_CACHE=$(bench_wine_path "$warm_base")" wine "$1"
}
bench_check_cache_runs "the cache-mode payload" "$warm_base/payload" "$payload_key" "$scratch/report" cache_check "$cache_exe"
diff -r "$bench_payload" "$warm_base/payload/$payload_key" >"$scratch/diff" 2>&1 ||
    bench_die "the cache-mode version's folder differs from $bench_payload: $(head -n 5 "$scratch/diff")"
payload_state=$bench_state
bench_check_cache_runs "the cache-mode tiny app" "$warm_base/tiny" "$tiny_key" "$scratch/report" cache_check "$tiny_exe"
tiny_state=$bench_state

# One launcher run through the harness, with TMP set on the Windows side;
# prints measure.py's line.
run_launcher() { # EXE [MEASURE_OPTION]...
    local exe=$1
    shift
    rm -rf "$temp_dir" "$status_file"
    mkdir -p "$temp_dir"
    sync
    python3 "$bench_measure" --stdout "$bench_work/last.out" --stderr "$bench_work/last.err" "$@" -- \
        wine "$harness" run --status "$(bench_wine_path "$status_file")" \
        --env "TMP=$(bench_wine_path "$temp_dir")" -- "$(bench_wine_path "$exe")"
}

status_of_run() {
    [ -f "$status_file" ] || bench_die "the harness wrote no status; its output: $(cat "$bench_work/last.err")"
    cat "$status_file"
}

record() { # KEY "NS PEAK STATUS"
    local ns peak status
    read -r ns peak status <<<"$2"
    bench_times[$1]+="$ns "
    bench_peaks[$1]+="$peak "
}

for round in $(seq "$runs"); do
    echo "bench: round $round of $runs" >&2

    # Which of the two goes first alternates from round to round: what a
    # run leaves the file system to do (its removal's writes) falls on the
    # run after it.
    order=("" sealed_)
    [ $((round % 2)) = 0 ] && order=(sealed_ "")
    for sealing in "${order[@]}"; do
        # The unpack alone: the cut archive ends with the Decode failure after
        # the last whole file, with no child. The figure runs from the start to
        # the first deletion in the folder, or to the exit without one: a
        # launcher that removes what it unpacked after a failure does so last.
        cut_run=$cut_exe whole_run=$whole_exe
        [ -z "$sealing" ] || cut_run=$sealed_cut_exe whole_run=$sealed_whole_exe
        read -r ns peak status removal < <(run_launcher "$cut_run" --deletions "$temp_dir")
        status=$(status_of_run)
        [ "$status" = 00000002 ] && grep -q "$decode_failure" "$bench_work/last.out" "$bench_work/last.err" ||
            bench_die "the unpack-only run ended with status $status, not the Decode failure: $(cat "$bench_work/last.out" "$bench_work/last.err")"
        [ "$removal" != - ] || removal=0
        record "${sealing}unpack" "$((ns - removal)) $peak"
        record "${sealing}failed_removal" "$removal $peak"
        rm -rf "$temp_dir"

        # The whole run: unpack, the child (run_code returns at once), clean-up.
        line=$(run_launcher "$whole_run")
        status=$(status_of_run)
        [ "$status" = 00000000 ] || bench_die "the whole run ended with status $status: $(cat "$bench_work/last.out" "$bench_work/last.err")"
        [ -z "$(ls -A "$temp_dir")" ] || bench_die "the whole run left files in $temp_dir"
        record "${sealing}whole" "$line"
    done

    # The cache mode: a first run, with nothing in the cache, and a later
    # run of the payload and of the tiny application.
    rm -rf "$cold_base"
    sync
    line=$(bench_run_cached "$cold_base" "$cache_exe")
    record cold "$line"
    bench_check_installed "a cold run" "$cold_base/payload" "$payload_key"
    got=$(find "$cold_base/payload/$payload_key" -type f | wc -l)
    [ "$got" = "$files" ] || bench_die "a cold run installed $got files, the payload has $files"
    # The short runs, a tenth of a second or less, go warm_repeats times
    # a round, in turn: the check's figure is a difference of their medians.
    sync
    for repeat in $(seq "$warm_repeats"); do
        line=$(bench_run_cached "$warm_base" "$cache_exe")
        record warm "$line"
        bench_check_warm "a warm run" "$warm_base/payload" "$payload_key" "$payload_state"
        line=$(bench_run_cached "$warm_base" "$tiny_exe")
        record tiny_warm "$line"
        bench_check_warm "a warm run of the tiny application" "$warm_base/tiny" "$tiny_key" "$tiny_state"
        for exe in "$header_exe" "$tiny_header_exe"; do
            line=$(bench_run_cached "$warm_base" "$exe" 2)
            grep -q "$header_failure" "$bench_work/last.out" "$bench_work/last.err" ||
                bench_die "$(basename "$exe") ended with status 2 but not at the Header failure: $(cat "$bench_work/last.out" "$bench_work/last.err")"
            key=header
            [ "$exe" = "$header_exe" ] || key=tiny_header
            record "$key" "$line"
        done
    done

    # The tar peer, natively, into a fresh folder.
    out="$scratch/tar-out"
    rm -rf "$out"
    mkdir -p "$out"
    sync
    line=$(bench_measure tar -I 'zstd -d' -xf "$tarball" -C "$out")
    [ "${line##* }" = 0 ] || bench_die "tar failed: $(cat "$bench_work/last.err")"
    record tar "$line"
    if [ "$round" = 1 ]; then
        got=$(find "$out" -type f | wc -l)
        [ "$got" = "$files" ] || bench_die "tar unpacked $got files, the payload has $files"
    fi
    # What a clean-up costs natively: rm -rf of the tree tar wrote.
    sync
    line=$(bench_measure rm -rf "$out")
    [ "${line##* }" = 0 ] && [ ! -e "$out" ] || bench_die "rm -rf failed: $(cat "$bench_work/last.err")"
    record rm "$line"

    # The writing alone: the same tree from an uncompressed tar.
    rm -rf "$out"
    mkdir -p "$out"
    sync
    line=$(bench_measure tar -xf "$plain_tar" -C "$out")
    [ "${line##* }" = 0 ] || bench_die "tar failed: $(cat "$bench_work/last.err")"
    record write "$line"
    rm -rf "$out"

    # The decode limit: the launcher's own frame, decoded and thrown away.
    line=$(python3 "$bench_measure" --stdout /dev/null --stderr "$bench_work/last.err" -- zstd -d -c "$frame")
    [ "${line##* }" = 0 ] || bench_die "zstd -d failed: $(cat "$bench_work/last.err")"
    record decode "$line"

    # One Wine program that does nothing, through the same harness.
    rm -f "$status_file"
    record floor "$(bench_measure wine "$harness" run --status "$(bench_wine_path "$status_file")" -- "$(bench_wine_path "$plain")")"
done

tar_ns=$(bench_median_of tar)

archive_bytes=$(stat -c %s "$archive")
tar_bytes=$(stat -c %s "$tarball")
echo
echo "Unpack: $files files, $(bench_mib "$bytes") MiB in $dirs folders (Wine's x86-64 PE files); median of $runs runs" \
    "($((runs * warm_repeats)) of the cache mode's warm runs and Header failures)"
echo "archive (writer, level $level): $(bench_mib "$archive_bytes") MiB, ratio $(bench_ratio "$bytes" "$archive_bytes");" \
    "tar.zst (zstd -$level --long=27): $(bench_mib "$tar_bytes") MiB, ratio $(bench_ratio "$bytes" "$tar_bytes")"
echo
printf '%-58s %9s %8s %10s\n' "run" "seconds" "x tar" "peak MiB"
row() { # KEY LABEL
    local ns
    ns=$(bench_median_of "$1")
    printf '%-58s %9s %8s %10s\n' "$2" "$(bench_seconds "$ns")" "$(bench_ratio "$ns" "$tar_ns")" \
        "$(bench_mib "$(($(bench_peak_of "$1") * 1024))")"
}
row sealed_unpack "launcher, unpack only (ends at the Decode failure), sealed"
row unpack "launcher, unpack only, without a seal"
row sealed_whole "launcher, whole run (unpack, child, clean-up), sealed"
row whole "launcher, whole run, without a seal"
row tar "tar -I 'zstd -d' -xf, fresh folder (native)"
row decode "zstd -d -c > /dev/null, the launcher's frame (native)"
row write "tar -xf of an uncompressed tar, fresh folder (native)"
row sealed_failed_removal "launcher, after the Decode failure: removal (if any), exit"
row floor "Wine floor: harness starting a program that returns"
row rm "rm -rf of the tar's tree (native)"
echo
printf '%-58s %9s %8s %10s\n' "the cache mode, wine EXE (no harness)" "seconds" "x tar" "peak MiB"
row cold "cold (first run): unpack into the cache, run"
row warm "warm (later runs): the index check, run"
row tiny_warm "warm, the tiny application (1 file)"
row header "the payload's exe ending at the Header failure"
row tiny_header "the tiny app's exe ending at the Header failure"
echo
echo "child and clean-up under Wine (whole run less unpack only):" \
    "$(bench_seconds $(($(bench_median_of sealed_whole) - $(bench_median_of sealed_unpack)))) s"
bench_goal "the launcher's unpack within 1.3 x the tar peer" "$(bench_median_of sealed_unpack)" "$tar_ns" 1.3
seal_cost=$(awk -v a="$(bench_median_of sealed_unpack)" -v b="$(bench_median_of unpack)" 'BEGIN { printf "%+.1f", 100 * (a - b) / b }')
goal=$(awk -v c="$seal_cost" 'BEGIN { print (c <= 2) ? "met" : "not met" }')
echo "goal: the seal's check within 2 % of the unpack: $seal_cost %, $goal"
warm_ns=$(bench_median_of warm)
tiny_warm_ns=$(bench_median_of tiny_warm)
echo
exe_load_ns=$(($(bench_median_of header) - $(bench_median_of tiny_header)))
echo "a warm run of the payload less one of the tiny app: $(bench_ms $((warm_ns - tiny_warm_ns))) ms" \
    "(payload $(bench_ms "$warm_ns") ms, tiny app $(bench_ms "$tiny_warm_ns") ms; the same main library):" \
    "the check and the larger exe's load"
echo "  the larger exe's start (the Header failure's runs, the payload's exe less the tiny app's): $(bench_ms "$exe_load_ns") ms"
echo "  the rest: the check ($files files in $dirs folders) and what else the larger exe costs a run: $(bench_ms $((warm_ns - tiny_warm_ns - exe_load_ns))) ms"
bench_goal "a warm start of the payload within 1.5 x the tiny app's" "$warm_ns" "$tiny_warm_ns" 1.5
bench_goal "a cold start of the payload within 1.1 x its per-run whole run (sealed)" "$(bench_median_of cold)" "$(bench_median_of sealed_whole)" 1.1
