#!/usr/bin/env bash
# One start of the packed tiny application split into its phases (see
# phases.py for the marks), the median of BENCH_RUNS runs (default 30), then
# the reaper's part of the exit with 0 and with 1,000 entries in TEMP, and
# with 10,000 folders named as unpack directories (of runs that look dead).
set -euo pipefail
. "$(dirname "$0")/common.sh"

bench_runs 30

bench_need_command python3 python3
bench_need_wine_programs
phases="$bench_repo/bench/phases.py"

scratch=$(mktemp -d "$bench_work/phases-run.XXXXXX")
bench_scratch+=("$scratch")
"$archive_tool" --level 19 "$scratch/tiny.jor" "$bench_main_name" "$app_dll"
sh "$make_launcher" "$scratch/tiny.jor" "$scratch/tiny.exe"

bench_start_wine

wine_temp=$(winepath -u "$(wine cmd /c 'echo %TMP%' </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null) ||
    bench_die "cannot find the Wine prefix's temporary folder"

run_phases() { # RESULTS TEMP COMMAND...
    local results=$1 temp=$2
    shift 2
    local line
    line=$(python3 "$phases" run --temp "$temp" --exe tiny.exe -- "$@") || bench_die "phases.py failed"
    [ "$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["status"])' "$line")" = 0 ] ||
        bench_die "the packed application ended with a status other than 0: $line"
    echo "$line" >>"$results"
}

# Through the harness, with TMP set to a folder of this run, empty or with
# 1,000 files: the reaper reads the folder after the clean-up.
harness_temp="$scratch/temp"
with_harness() { # RESULTS
    run_phases "$1" "$harness_temp" wine "$harness" run --env "TMP=$(bench_wine_path "$harness_temp")" \
        -- "$(bench_wine_path "$scratch/tiny.exe")"
}
fill_temp() { # COUNT
    rm -rf "$harness_temp"
    mkdir -p "$harness_temp"
    local i
    for ((i = 0; i < $1; i++)); do : >"$harness_temp/tmp$i.tmp"; done
}
fill_unpack_dirs() { # COUNT
    rm -rf "$harness_temp"
    mkdir -p "$harness_temp"
    python3 -c 'import os, sys
for i in range(int(sys.argv[2])):
    os.mkdir(os.path.join(sys.argv[1], f"onefile_{100000 + i}_133537590000000000"))' "$harness_temp" "$1"
}

echo "bench: $runs rounds" >&2
for round in $(seq "$runs"); do
    run_phases "$scratch/direct" "$wine_temp" wine "$scratch/tiny.exe"
    fill_temp 0
    with_harness "$scratch/empty"
    fill_temp 1000
    with_harness "$scratch/full"
    fill_unpack_dirs 10000
    with_harness "$scratch/unpack_dirs"
done

echo
echo "wine tiny.exe: one start of the packed tiny application"
echo
python3 "$phases" table "$scratch/direct"
reaper_row() { # RESULTS LABEL
    python3 - "$1" "$2" <<'EOF'
import json, sys
spans = sorted(r["marks"]["end"] - r["marks"]["dir_gone"] for r in map(json.loads, open(sys.argv[1]))
               if "dir_gone" in r["marks"])
print(f"{sys.argv[2]:<66} {spans[(len(spans) - 1) // 2] / 1e6:8.1f}" if spans else f"{sys.argv[2]:<66}        -")
EOF
}
echo
echo "Through the harness with TMP of its own: from the directory's removal to the harness's exit"
echo "(the reaper's scan of TEMP, the exits of the first instance and of the harness), median"
reaper_row "$scratch/empty" "TEMP empty"
reaper_row "$scratch/full" "TEMP with 1,000 files"
reaper_row "$scratch/unpack_dirs" "TEMP with 10,000 onefile_* folders (32 examined, 2 removed at most)"
