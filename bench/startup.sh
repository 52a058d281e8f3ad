#!/usr/bin/env bash
# Start-up overhead of a packed tiny application (the tests' application
# library alone, whose run_code returns at once) against a plain console
# program that returns at once, both under Wine with a persistent server.
# Prints the median of BENCH_RUNS runs (default 30) of each, with the ratios
# and the largest peak resident set of one process of the run (measure.py's),
# and the runs that take the packed one apart, and the same application in
# the cache mode, its first run (cold) and a later one (warm); bench/phases.sh
# splits one start into its phases. The cache mode's payload of many files is
# unpack.sh's. Beside them, a program packed as it is (--main plain.exe):
# per run against the same program run directly, and its warm start in the
# cache mode against the floor of two processes (the starter program
# starting the same program and waiting for it); and the whole run of a
# program of about 1.5 MB with a library of its own, per run, against the
# program run directly.
set -euo pipefail
. "$(dirname "$0")/common.sh"

bench_runs 30

bench_need_command python3 python3
bench_need_wine_programs

# Three launchers, made afresh each run (they take a second): the tiny
# application; the same with the signature's first byte changed, which ends
# at the Header failure before anything is unpacked (one process, no unpack);
# and the same without its frame's last block, which ends at the Decode
# failure after writing the library (one process and the unpack, no child,
# no clean-up).
scratch=$(mktemp -d "$bench_work/startup-run.XXXXXX")
bench_scratch+=("$scratch")
"$archive_tool" --level 19 "$scratch/tiny.jor" "$bench_main_name" "$app_dll"
{ printf 'X'; tail -c +2 "$scratch/tiny.jor"; } >"$scratch/bad-header.jor"
python3 "$bench_repo/bench/archive_cut.py" cut-last "$scratch/tiny.jor" "$scratch/cut.jor"
for name in tiny bad-header cut; do
    sh "$make_launcher" "$scratch/$name.jor" "$scratch/$name.exe"
done
# The tiny application in the cache mode: the same entries, a seal of the
# cache mode and the cache record naming its folder.
cache_name=tiny
"$archive_tool" --level 19 --seal "$scratch/cache.seal" --seal-mode cache \
    --cache-record "$cache_name" "$scratch/cache.record" "$scratch/cache.jor" "$bench_main_name" "$app_dll"
sh "$make_launcher" "$scratch/cache.jor" "$scratch/cache.exe" "$scratch/cache.seal" "$scratch/cache.record"
cache_key=$(bench_cache_key "$scratch/cache.exe")
# The programs packed as they are, by the packer, whose template follows
# their subsystem (the console template here): the plain program per run and
# in the cache mode, and the large program beside its library.
mkdir -p "$scratch/plain-program" "$scratch/large-program"
cp "$plain" "$scratch/plain-program/plain.exe"
cp "$large" "$large_library" "$scratch/large-program/"
"$packer" --quiet --main plain.exe --output "$scratch/program.exe" "$scratch/plain-program"
"$packer" --quiet --cache --main plain.exe --output "$scratch/program-cache.exe" "$scratch/plain-program"
"$packer" --quiet --main "$(basename "$large")" --output "$scratch/large.exe" "$scratch/large-program"
program_name=program-cache
program_key=$(bench_cache_key "$scratch/program-cache.exe")
# Two bases: the cold runs' is removed before each of them; the warm runs'
# holds the version installed once, before the rounds. Any other run that
# looked for a cache would find the third.
cold_base="$scratch/cache-cold"
warm_base="$scratch/cache-warm"
export TOVRAS_ONEFILE_CACHE
TOVRAS_ONEFILE_CACHE=$(bench_wine_path "$scratch/cache-other")
status_file="$scratch/status"
temp_dir="$scratch/temp"
mkdir -p "$temp_dir"

bench_start_wine

# Run directly, the packed application unpacks into the prefix's own
# temporary folder and removes its folder itself; it is checked that no
# folder of its kind is left there.
bench_find_wine_temp
count_left() { find "$bench_wine_temp" -mindepth 1 -maxdepth 1 -name 'onefile_*' 2>/dev/null | wc -l; }
left_before=$(count_left)

record() { # KEY EXPECTED_STATUS "NS PEAK STATUS"
    local ns peak status
    read -r ns peak status <<<"$3"
    [ "$status" = "$2" ] ||
        bench_die "$1 ended with status $status, not $2: $(cat "$bench_work/last.out" "$bench_work/last.err")"
    bench_times[$1]+="$ns "
    bench_peaks[$1]+="$peak "
}

# Through the harness, with TMP set to a folder of this run; the harness
# writes the program's full status. Prints measure.py's line.
through_harness() { # PROGRAM EXPECTED_STATUS
    rm -f "$status_file"
    local line
    line=$(bench_measure wine "$harness" run --status "$(bench_wine_path "$status_file")" \
        --env "TMP=$(bench_wine_path "$temp_dir")" -- "$(bench_wine_path "$1")")
    [ -f "$status_file" ] || bench_die "the harness wrote no status; its output: $(cat "$bench_work/last.err")"
    [ "$(cat "$status_file")" = "$2" ] ||
        bench_die "$(basename "$1") under the harness ended with status $(cat "$status_file"), not $2"
    echo "$line"
}

warm_app="$warm_base/$cache_name"
bench_check_cache_runs "the cache-mode tiny app" "$warm_app" "$cache_key" "$scratch/report" \
    env TEST_APP=report "TOVRAS_ONEFILE_CACHE=$(bench_wine_path "$warm_base")" wine "$scratch/cache.exe"
warm_state=$bench_state
# The program in the cache mode: the first run installs it, the second leaves it as it was.
warm_program="$warm_base/$program_name"
for run in first second; do
    bench_run_cached "$warm_base" "$scratch/program-cache.exe" >/dev/null
    if [ "$run" = first ]; then
        bench_check_installed "the first run of the cache-mode program" "$warm_program" "$program_key" plain.exe
        program_state=$(bench_cache_state "$warm_program/$program_key")
    else
        bench_check_warm "the second run of the cache-mode program" "$warm_program" "$program_key" "$program_state" plain.exe
    fi
done

echo "bench: $runs rounds" >&2
for round in $(seq "$runs"); do
    # The warm start right after the plain program: the goal pairs them.
    record plain 0 "$(bench_measure wine "$plain")"
    line=$(bench_run_cached "$warm_base" "$scratch/cache.exe")
    record warm 0 "$line"
    bench_check_warm "a warm cache-mode run" "$warm_app" "$cache_key" "$warm_state"
    record tiny 0 "$(bench_measure wine "$scratch/tiny.exe")"
    record header 2 "$(bench_measure wine "$scratch/bad-header.exe")"
    rm -rf "$cold_base"
    line=$(bench_run_cached "$cold_base" "$scratch/cache.exe")
    record cold 0 "$line"
    bench_check_installed "a cold cache-mode run" "$cold_base/$cache_name" "$cache_key"
    record h_plain 0 "$(through_harness "$plain" 00000000)"
    record h_tiny 0 "$(through_harness "$scratch/tiny.exe" 00000000)"
    [ -z "$(ls -A "$temp_dir")" ] || bench_die "the packed application left files in $temp_dir"
    record h_header 2 "$(through_harness "$scratch/bad-header.exe" 00000002)"
    record h_cut 2 "$(through_harness "$scratch/cut.exe" 00000002)"
    rm -rf "${temp_dir:?}"/*

    # The program packed as it is, per run, right after the same program run
    # directly; its warm start and the floor of two processes one after the
    # other, which goes first alternating from round to round.
    record program_plain 0 "$(bench_measure wine "$plain")"
    record program 0 "$(bench_measure wine "$scratch/program.exe")"
    floor_first=$((round % 2))
    for turn in 0 1; do
        if [ "$turn" = "$floor_first" ]; then
            record floor 0 "$(bench_measure wine "$starter" "$(bench_wine_path "$plain")")"
        else
            line=$(bench_run_cached "$warm_base" "$scratch/program-cache.exe")
            record program_warm 0 "$line"
            bench_check_warm "a warm run of the cache-mode program" "$warm_program" "$program_key" "$program_state" plain.exe
        fi
    done
    # The large program: run directly, and packed, per run.
    record large_direct 0 "$(bench_measure wine "$large")"
    record large_per_run 0 "$(bench_measure wine "$scratch/large.exe")"
done
left_after=$(count_left)
[ "$left_after" -le "$left_before" ] ||
    echo "bench: warning: $((left_after - left_before)) more onefile_ folders in $bench_wine_temp than before" >&2

plain_ns=$(bench_median_of plain)
h_plain_ns=$(bench_median_of h_plain)
row() { # KEY BASE_NS LABEL
    local ns
    ns=$(bench_median_of "$1")
    printf '%-64s %8s %8s %9s\n' "$3" "$(bench_ms "$ns")" "$(bench_ratio "$ns" "$2")" \
        "$(bench_mib $(($(bench_peak_of "$1") * 1024)))"
}

echo
echo "Start-up under Wine, persistent server; median of $runs runs"
echo
printf '%-64s %8s %8s %9s\n' "wine PROGRAM" "ms" "x plain" "peak MiB"
row plain "$plain_ns" "tovras-test-plain.exe (one process, returns at once)"
row tiny "$plain_ns" "packed tiny app (launcher, unpack 1 file, child, clean-up)"
row header "$plain_ns" "launcher ending at the Header failure (one process)"
row cold "$plain_ns" "cache mode, cold (first run): unpack 1 file, run, one process"
row warm "$plain_ns" "cache mode, warm (later runs): the index check, run from it"
echo
printf '%-64s %8s %8s %9s\n' "wine tovras-harness.exe run -- PROGRAM" "ms" "x plain" "peak MiB"
row h_plain "$h_plain_ns" "tovras-test-plain.exe (two processes: harness, program)"
row h_tiny "$h_plain_ns" "packed tiny app (harness, launcher, child)"
row h_header "$h_plain_ns" "launcher ending at the Header failure"
row h_cut "$h_plain_ns" "launcher ending at the Decode failure after the unpack"
echo
tiny_ns=$(bench_median_of tiny)
echo "overhead of the packed app over the plain program: $(bench_ms $((tiny_ns - plain_ns))) ms," \
    "$(bench_ratio "$tiny_ns" "$plain_ns") x (two processes plus the unpack: about 2 is the floor)"
warm_ns=$(bench_median_of warm)
cold_ns=$(bench_median_of cold)
echo "overhead of a warm cache-mode start over the plain program: $(bench_ms $((warm_ns - plain_ns))) ms"
bench_paired_goal "a warm start of the tiny app within 1.15 x the plain program" warm plain 1.15
bench_goal "a cold start of the tiny app within 1.1 x its per-run whole run" "$cold_ns" "$tiny_ns" 1.1
echo "(a warm start of the 600-file payload against the tiny app's: bench/unpack.sh)"

program_plain_ns=$(bench_median_of program_plain)
floor_ns=$(bench_median_of floor)
large_ns=$(bench_median_of large_direct)
echo
echo "A program packed as it is (--main plain.exe, the console template), beside the same runs"
echo
printf '%-64s %8s %8s %9s\n' "wine PROGRAM" "ms" "x plain" "peak MiB"
row program_plain "$program_plain_ns" "tovras-test-plain.exe, run directly (beside the packed one)"
row program "$program_plain_ns" "packed plain.exe, per run (unpack, the program, clean-up)"
row floor "$program_plain_ns" "floor of two processes: the starter starting plain.exe"
row program_warm "$program_plain_ns" "packed plain.exe, cache mode, warm (the check, the program)"
row large_direct "$large_ns" "$(basename "$large") with its library, run directly ($(($(stat -c %s "$large") / 1024)) KiB)"
row large_per_run "$large_ns" "the same packed, per run (the whole run)"
echo
bench_paired_goal "a packed program per run within 2.5 x the program run directly" program program_plain 2.5
bench_paired_difference_goal "a warm start of a packed program at most 5 ms over the floor of two processes" \
    program_warm floor 5
echo "the large program packed, per run, over the program run directly: $(bench_ms $(($(bench_median_of large_per_run) - large_ns))) ms," \
    "$(bench_ratio "$(bench_median_of large_per_run)" "$large_ns") x"
echo "(the library mode's figures above: the packed tiny app per run $(bench_ms "$tiny_ns") ms," \
    "its warm start $(bench_ms "$warm_ns") ms)"
