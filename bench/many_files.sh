#!/usr/bin/env bash
# Many small files: the launcher's whole run (unpack, child, removal) of a
# tree of 20,000 small text files in 2,000 folders under Wine, against
# `tar -I 'zstd -d' -xf` plus `rm -rf` of the same tree natively; then the
# two halves apart: the unpack alone and the removal alone. Prints the
# median of BENCH_RUNS runs (default 3) of each, side by side.
set -euo pipefail
. "$(dirname "$0")/common.sh"

bench_runs 3
level=19

bench_need_command zstd zstd
bench_need_command tar tar
bench_need_command python3 python3
bench_need_wine_programs

# The tree and its archives, kept in a folder of their own: made once, and
# again when the generator or the main library changes (or BENCH_FRESH=1).
many="$bench_work/many-files"
tree="$many/tree"
archive="$many/tree-$level.jor"
tarball="$many/tree-$level.tar.zst"
stamp_new="$bench_work/many-files.stamp.new"
{
    echo "generator $(sha256sum <"$bench_repo/bench/text_tree.py" | cut -d' ' -f1)"
    echo "main $(sha256sum <"$app_dll" | cut -d' ' -f1)"
    echo "level $level"
} >"$stamp_new"
if [ "${BENCH_FRESH:-0}" = 1 ] || [ ! -s "$archive" ] || [ ! -s "$tarball" ] ||
    ! cmp -s "$stamp_new" "$many/stamp"; then
    echo "bench: making the many-files tree in $tree" >&2
    rm -rf "$many"
    mkdir -p "$many"
    python3 "$bench_repo/bench/text_tree.py" "$tree"
    cp "$app_dll" "$tree/$bench_main_name"
    echo "bench: compressing it with the writer at level $level (takes a while)" >&2
    # Names and files relative to the tree, main library first: 20,000 pairs
    # of absolute paths would not fit on one command line.
    mapfile -t pairs < <(
        printf '%s\n%s\n' "$bench_main_name" "$bench_main_name"
        (cd "$tree" && find . -type f ! -path "./$bench_main_name" -printf '%P\n' | LC_ALL=C sort) |
            while read -r rel; do printf '%s\n%s\n' "${rel//\//\\}" "$rel"; done
    )
    (cd "$tree" && "$archive_tool" --level "$level" "$archive.tmp" "${pairs[@]}")
    mv "$archive.tmp" "$archive"
    echo "bench: making the tar peer (zstd -$level --long=27)" >&2
    tar -C "$tree" -cf - . | zstd -q -"$level" -T0 --long=27 -o "$tarball.tmp"
    mv "$tarball.tmp" "$tarball"
    mv "$stamp_new" "$many/stamp"
fi
rm -f "$stamp_new"
files=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }')
dirs=$(find "$tree" -mindepth 1 -type d | wc -l)

# The launchers, linked afresh each run (a second each): the tree; the tree
# without its frame's last block, which ends at the Decode failure after
# writing all but the last 128 KiB of the stream (the unpack alone); and the
# main library alone, whose removal is the fixed part of any removal.
scratch=$(mktemp -d "$bench_work/many-files-run.XXXXXX")
bench_scratch+=("$scratch")
python3 "$bench_repo/bench/archive_cut.py" cut-last "$archive" "$scratch/cut.jor"
"$archive_tool" --level "$level" "$scratch/one.jor" "$bench_main_name" "$app_dll"
sh "$make_launcher" "$archive" "$scratch/whole.exe"
sh "$make_launcher" "$scratch/cut.jor" "$scratch/cut.exe"
sh "$make_launcher" "$scratch/one.jor" "$scratch/one.exe"
status_file="$scratch/status"
temp_dir="$scratch/temp"
out="$scratch/tar-out"

bench_start_wine

# Once, outside the figures: the whole run unpacks the tree byte for byte.
bench_check_unpack "$harness" "$scratch/whole.exe" "$tree" "$scratch/check"

# The child's library (TEST_APP report;note-exit) writes its report, which
# begins with the first line below, as run_code starts, and the second as its
# process ends: from then on the launcher removes the folder and exits. Both
# go straight to the output handle, unbuffered.
child_line="argc="
exit_note="detach: normal exit"
decode_failure="couldn't decode attached data"

# One launcher run through the harness, with TMP (and TEST_APP) set on the
# Windows side; prints measure.py's line, which for --mark has a fourth
# figure: the child's end to the harness's exit.
run_launcher() { # EXE [MEASURE_OPTION]...
    local exe=$1
    shift
    rm -rf "$temp_dir" "$status_file"
    mkdir -p "$temp_dir"
    sync
    python3 "$bench_measure" --stdout "$bench_work/last.out" --stderr "$bench_work/last.err" --timeout 3600 "$@" -- \
        wine "$harness" run --status "$(bench_wine_path "$status_file")" \
        --env "TMP=$(bench_wine_path "$temp_dir")" --env "TEST_APP=report;note-exit" -- "$(bench_wine_path "$exe")"
}

check_status() { # WHAT EXPECTED
    local status
    [ -f "$status_file" ] || bench_die "$1: the harness wrote no status; its output: $(cat "$bench_work/last.err")"
    status=$(cat "$status_file")
    [ "$status" = "$2" ] || bench_die "$1 ended with status $status, not $2: $(cat "$bench_work/last.out" "$bench_work/last.err")"
}

record() { # KEY NS [PEAK_KIB]
    bench_times[$1]+="$2 "
    [ -z "${3:-}" ] || bench_peaks[$1]+="$3 "
}

for round in $(seq "$runs"); do
    echo "bench: round $round of $runs" >&2

    # The whole run: unpack, the child (which returns at once), removal.
    read -r ns peak status child removal deleting < <(run_launcher "$scratch/whole.exe" \
        --mark "$child_line" --mark "$exit_note" --deletions "$temp_dir")
    check_status "the whole run" 00000000
    [ -z "$(ls -A "$temp_dir")" ] || bench_die "the whole run left files in $temp_dir"
    [ "$child" != - ] && [ "$removal" != - ] && [ "$deleting" != - ] ||
        bench_die "the child's lines or the removal never came: $(cat "$bench_work/last.out")"
    record whole "$ns" "$peak"
    record to_child "$((ns - child))"
    record removal "$removal"
    record before_deleting "$((removal - deleting))"

    # The same for a folder holding the main library alone.
    read -r ns peak status child removal < <(run_launcher "$scratch/one.exe" --mark "$child_line" --mark "$exit_note")
    check_status "the one-file run" 00000000
    [ "$child" != - ] && [ "$removal" != - ] ||
        bench_die "the child's lines never came: $(cat "$bench_work/last.out")"
    record to_child_one "$((ns - child))"
    record removal_one "$removal"

    # The unpack alone: the cut archive ends with the Decode failure, from
    # the start to the first deletion in the folder, or to the exit without
    # one: a launcher that removes what it unpacked after a failure does so last.
    read -r ns peak status removal < <(run_launcher "$scratch/cut.exe" --deletions "$temp_dir")
    check_status "the unpack-only run" 00000002
    grep -q "$decode_failure" "$bench_work/last.out" "$bench_work/last.err" ||
        bench_die "the unpack-only run did not end at the Decode failure: $(cat "$bench_work/last.out" "$bench_work/last.err")"
    [ "$removal" != - ] || removal=0
    record unpack "$((ns - removal))" "$peak"
    record failed_removal "$removal"
    rm -rf "$temp_dir"

    # The peer, natively: tar into a fresh folder, then rm -rf of it.
    rm -rf "$out"
    mkdir -p "$out"
    sync
    read -r ns peak status < <(bench_measure tar -I 'zstd -d' -xf "$tarball" -C "$out")
    [ "$status" = 0 ] || bench_die "tar failed: $(cat "$bench_work/last.err")"
    record tar "$ns" "$peak"
    tar_ns=$ns
    if [ "$round" = 1 ]; then
        got=$(find "$out" -type f | wc -l)
        [ "$got" = "$files" ] || bench_die "tar unpacked $got files, the tree has $files"
    fi
    sync
    read -r ns peak status < <(bench_measure rm -rf "$out")
    [ "$status" = 0 ] && [ ! -e "$out" ] || bench_die "rm -rf failed: $(cat "$bench_work/last.err")"
    record rm "$ns" "$peak"
    record peer $((tar_ns + ns))

    # One Wine program that does nothing, through the same harness.
    rm -f "$status_file"
    read -r ns peak status < <(bench_measure wine "$harness" run --status "$(bench_wine_path "$status_file")" -- "$(bench_wine_path "$plain")")
    record floor "$ns" "$peak"
done

secs() { bench_seconds "$(bench_median_of "$1")"; }

archive_bytes=$(stat -c %s "$archive")
tar_bytes=$(stat -c %s "$tarball")
echo
echo "Many files: $files files, $(bench_mib "$bytes") MiB in $dirs folders (made-up text, app.dll at the top); median of $runs runs"
echo "archive (writer, level $level): $(bench_mib "$archive_bytes") MiB, ratio $(bench_ratio "$bytes" "$archive_bytes");" \
    "tar.zst (zstd -$level --long=27): $(bench_mib "$tar_bytes") MiB, ratio $(bench_ratio "$bytes" "$tar_bytes")"
echo
printf '%-44s %14s %14s %9s\n' "seconds" "launcher/Wine" "native peer" "x native"
side() { # LABEL OURS PEER
    printf '%-44s %14s %14s %9s\n' "$1" "$(secs "$2")" "$(secs "$3")" "$(bench_ratio "$(bench_median_of "$2")" "$(bench_median_of "$3")")"
}
side "whole run: unpack, child, removal" whole peer
side "unpack alone" unpack tar
side "removal alone" removal rm
echo
echo "native peer: tar -I 'zstd -d' -xf into a fresh folder, then rm -rf of it (the whole run: their sum, per round)"
echo "unpack alone: the archive without its frame's last block, from the start to the Decode failure;" \
    "after it, a removal (where the launcher does one) and the exit: $(secs failed_removal) s"
echo "removal alone: from the child's exit (its library's last line) to the harness's exit;" \
    "the same for a folder of one file: $(secs removal_one) s; from the child's exit to the first deletion: $(secs before_deleting) s"
echo "start to the child's first line (unpack, the child's start): $(secs to_child) s; for a folder of one file: $(secs to_child_one) s"
echo "whole run less unpack alone (child and removal): $(bench_seconds $(($(bench_median_of whole) - $(bench_median_of unpack)))) s;" \
    "Wine floor (harness starting a program that returns): $(secs floor) s"
echo "peak MiB: launcher whole run $(bench_mib "$(($(bench_peak_of whole) * 1024))"), unpack alone $(bench_mib "$(($(bench_peak_of unpack) * 1024))");" \
    "tar $(bench_mib "$(($(bench_peak_of tar) * 1024))")"
