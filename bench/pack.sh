#!/usr/bin/env bash
# Packing the realistic payload folder with tovras-pack against the tar
# pipeline `tar -cf - DIR | zstd -19 -T0 --long=27` of the same folder:
# time and size, side by side, as ratios; the goals are at most 0.6 x its
# time and an archive at most 1 % larger than its output. Then both
# tovras-pack's thread counts, --threads 1 and all cores, on that payload
# and on a small one: a folder of one large DLL (the mingw-w64 toolchain's
# libstdc++-6.dll, about 24 MB) beside the main library. Prints the median
# of BENCH_RUNS runs (default 3) of each; level 19 takes a while.
set -euo pipefail
. "$(dirname "$0")/common.sh"

bench_runs 3
level=19

bench_need_command zstd zstd
bench_need_command tar tar
bench_need_command python3 python3
packer="$bench_build/packer/tovras-pack"
template="$bench_windows/tovras-launcher.exe"
archive_tool="$bench_build/archive/tovras-archive"
bench_need_file "$template" "the launcher template; build first"
if [ -x "$packer" ]; then
    tool=pack
else
    # Without the packer the writer alone stands in: the same compression,
    # no executable around it.
    bench_need_file "$archive_tool" "the archive writer; build first"
    echo "bench: no $packer; measuring the archive writer tovras-archive in its place" >&2
    tool=archive
fi

bench_make_payload
read -r files bytes dirs < <(bench_payload_summary)
mapfile -t pairs < <(bench_archive_pairs)

scratch=$(mktemp -d "$bench_work/pack-run.XXXXXX")
bench_scratch+=("$scratch")
ours="$scratch/packed.exe"
peer="$scratch/payload.tar.zst"

record() { # KEY "NS PEAK STATUS"
    local ns peak status
    read -r ns peak status <<<"$2"
    [ "$status" = 0 ] || bench_die "$1 failed with status $status: $(cat "$bench_work/last.err")"
    bench_times[$1]+="$ns "
    bench_peaks[$1]+="$peak "
}

# The small payload: the main library and the toolchain's libstdc++.
small="$bench_work/payload-one-dll"
if [ "$tool" = pack ]; then
    bench_need_command x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
    big_dll=$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)
    bench_need_file "$big_dll" "the mingw-w64 toolchain's libstdc++"
    rm -rf "$small"
    mkdir -p "$small"
    cp "$bench_payload/$bench_main_name" "$small/$bench_main_name"
    cp "$big_dll" "$small/"
    small_bytes=$(find "$small" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }')
fi
ours_one="$scratch/packed-one-thread.exe"
small_all="$scratch/small-all.exe"
small_one="$scratch/small-one-thread.exe"

for round in $(seq "$runs"); do
    echo "bench: round $round of $runs" >&2
    rm -f "$ours" "$peer"
    sync
    if [ "$tool" = pack ]; then
        record ours "$(bench_measure "$packer" --main "$bench_main_name" --output "$ours" --launcher "$template" \
            --level "$level" --quiet "$bench_payload")"
    else
        record ours "$(bench_measure "$archive_tool" --level "$level" "$ours" "${pairs[@]}")"
    fi
    if [ "$tool" = pack ]; then
        rm -f "$ours_one" "$small_all" "$small_one"
        sync
        record ours_one "$(bench_measure "$packer" --main "$bench_main_name" --output "$ours_one" \
            --launcher "$template" --level "$level" --threads 1 --quiet "$bench_payload")"
        record small_all "$(bench_measure "$packer" --main "$bench_main_name" --output "$small_all" \
            --launcher "$template" --level "$level" --quiet "$small")"
        record small_one "$(bench_measure "$packer" --main "$bench_main_name" --output "$small_one" \
            --launcher "$template" --level "$level" --threads 1 --quiet "$small")"
    fi
    sync
    record peer "$(bench_measure sh -c 'tar -C "$1" -cf - . | zstd -q -'"$level"' -T0 --long=27 >"$2"' sh \
        "$bench_payload" "$peer")"
done

# The peer's output must hold the whole tree.
got=$(tar -I 'zstd -d' -tf "$peer" | grep -vc '/$' || true)
[ "$got" = "$files" ] || bench_die "the tar peer holds $got files, the payload has $files"
archive_bytes=$(stat -c %s "$ours")
if [ "$tool" = pack ]; then
    # The exe's archive, as the packer lists it: every file, and its size.
    totals=$("$packer" --list "$ours" | tail -n 1)
    [[ "$totals" =~ ^$files\ files,\ $bytes\ bytes\;\ archive\ ([0-9]+)\ bytes ]] ||
        bench_die "tovras-pack --list ends with '$totals', not the payload's $files files, $bytes bytes"
    archive_bytes=${BASH_REMATCH[1]}
fi

ours_ns=$(bench_median_of ours)
peer_ns=$(bench_median_of peer)
ours_bytes=$(stat -c %s "$ours")
peer_bytes=$(stat -c %s "$peer")

echo
echo "Pack: $files files, $(bench_mib "$bytes") MiB in $dirs folders (Wine's x86-64 PE files), level $level;" \
    "median of $runs runs on $(nproc) cores"
echo
printf '%-50s %9s %8s %12s %8s %10s\n' "run" "seconds" "x tar" "bytes" "x tar" "peak MiB"
if [ "$tool" = pack ]; then
    label="tovras-pack (default threads: all cores)"
else
    label="tovras-archive (tovras-pack not built)"
fi
printf '%-50s %9s %8s %12s %8s %10s\n' "$label" "$(bench_seconds "$ours_ns")" "$(bench_ratio "$ours_ns" "$peer_ns")" \
    "$ours_bytes" "$(bench_ratio "$ours_bytes" "$peer_bytes" 4)" "$(bench_mib "$(($(bench_peak_of ours) * 1024))")"
printf '%-50s %9s %8s %12s %8s %10s\n' "tar -cf - DIR | zstd -$level -T0 --long=27" "$(bench_seconds "$peer_ns")" "1.00" \
    "$peer_bytes" "1.0000" "$(bench_mib "$(($(bench_peak_of peer) * 1024))")"
echo
if [ "$tool" = pack ]; then
    echo "the packed exe holds the launcher besides its archive of $archive_bytes bytes:" \
        "the archive alone is $(bench_ratio "$archive_bytes" "$peer_bytes" 4) x the tar's size"
fi
speed=$(awk -v a="$ours_ns" -v b="$peer_ns" 'BEGIN { print (a <= 0.6 * b) ? "met" : "not met" }')
# The size goal is the archive's: the launcher around it is the same for every archive.
size_bytes=$ours_bytes
[ "$tool" = pack ] && size_bytes=$archive_bytes
size=$(awk -v a="$size_bytes" -v b="$peer_bytes" 'BEGIN { print (a <= 1.01 * b) ? "met" : "not met" }')
echo "goal: at most 0.6 x the tar pipeline's time: $(bench_ratio "$ours_ns" "$peer_ns") x, $speed;" \
    "an archive at most 1% larger: $(bench_ratio "$size_bytes" "$peer_bytes" 4) x, $size"

if [ "$tool" = pack ]; then
    # The same bytes for any thread count.
    cmp -s "$ours" "$ours_one" || bench_die "the payload packs to other bytes with --threads 1"
    cmp -s "$small_all" "$small_one" || bench_die "the one-DLL payload packs to other bytes with --threads 1"
    echo
    echo "Threads: tovras-pack at level $level, all $(nproc) cores against --threads 1 (the same bytes);" \
        "median of $runs runs"
    echo
    printf '%-50s %9s %9s %8s %12s\n' "payload" "all s" "1 thread" "x 1" "bytes"
    printf '%-50s %9s %9s %8s %12s\n' "the payload, $(bench_mib "$bytes") MiB in $files files" \
        "$(bench_seconds "$ours_ns")" "$(bench_seconds "$(bench_median_of ours_one)")" \
        "$(bench_ratio "$ours_ns" "$(bench_median_of ours_one)")" "$ours_bytes"
    small_ns=$(bench_median_of small_all)
    printf '%-50s %9s %9s %8s %12s\n' "one DLL, $(bench_mib "$small_bytes") MiB in 2 files" \
        "$(bench_seconds "$small_ns")" "$(bench_seconds "$(bench_median_of small_one)")" \
        "$(bench_ratio "$small_ns" "$(bench_median_of small_one)")" "$(stat -c %s "$small_all")"
fi
