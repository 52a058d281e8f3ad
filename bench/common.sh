# Sourced by the benchmarks: where the build and the work folder are, the
# realistic payload tree, Wine with a persistent server, and the figures.
#
# TOVRAS_BUILD names the build tree (default: build/ of the repository); the
# payload, the archives and every scratch folder live in its bench/ folder,
# which a second run reuses. BENCH_FRESH=1 throws the cached files away.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_build=$(cd "${TOVRAS_BUILD:-$bench_repo/build}" 2>/dev/null && pwd) || {
    echo "bench: no build tree at ${TOVRAS_BUILD:-$bench_repo/build}; build first (scripts/build.sh) or set TOVRAS_BUILD" >&2
    exit 1
}
bench_work="$bench_build/bench"
bench_windows="$bench_build/windows"
bench_measure="$bench_repo/bench/measure.py"
mkdir -p "$bench_work"

# The payload: the smallest x86-64 Windows PE files of Wine's own build, in
# order of size and then name, until they add up to this many bytes.
bench_payload_bytes=260000000
bench_payload="$bench_work/payload"
bench_main_name=app.dll

bench_die() {
    echo "bench: $*" >&2
    exit 1
}

bench_need_file() {
    [ -f "$1" ] || bench_die "missing $1 ($2)"
}

bench_need_command() {
    command -v "$1" >/dev/null 2>&1 || bench_die "missing the command $1 (Debian package $2)"
}

# bench_runs DEFAULT: sets runs to BENCH_RUNS, or DEFAULT without it.
bench_runs() {
    runs=${BENCH_RUNS:-$1}
    [[ "$runs" =~ ^[1-9][0-9]*$ ]] || bench_die "BENCH_RUNS must be a positive count, not '$runs'"
}

# Sets and checks the build's programs that the Wine benchmarks run: the
# archive writer, the packer, the launcher linker, the harness, the plain
# program, the starter (the floor of two processes), the large program with
# its library and the tests' application library.
bench_need_wine_programs() {
    archive_tool="$bench_build/archive/tovras-archive"
    packer="$bench_build/packer/tovras-pack"
    make_launcher="$bench_windows/make-test-launcher.sh"
    harness="$bench_windows/tests/harness/tovras-harness.exe"
    plain="$bench_windows/tests/fixtures/tovras-test-plain.exe"
    starter="$bench_windows/tests/fixtures/tovras-test-starter.exe"
    large="$bench_windows/tests/fixtures/tovras-bench-large.exe"
    large_library="$bench_windows/tests/fixtures/tovras-bench-large-library.dll"
    app_dll="$bench_windows/tests/fixtures/tovras-test-app.dll"
    bench_need_file "$archive_tool" "the archive writer; build first"
    bench_need_file "$packer" "the packer; build first"
    bench_need_file "$make_launcher" "the Windows build's launcher linker; build first"
    bench_need_file "$harness" "the Windows-side harness; build first"
    bench_need_file "$plain" "the tests' plain program; build first"
    bench_need_file "$starter" "the tests' starter program; build first"
    bench_need_file "$large" "the benchmark's large program; build first"
    bench_need_file "$large_library" "the large program's library; build first"
    bench_need_file "$app_dll" "the tests' application library; build first"
}

# The folder of Wine's x86-64 PE files: listed by the package that ships them
# (wine64 or, on Debian 12, libwine).
bench_wine_pe_dir() {
    local dir
    dir=$(dpkg -L wine64 libwine 2>/dev/null | grep -m1 '/x86_64-windows$' || true)
    [ -n "$dir" ] || dir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
    [ -d "$dir" ] || bench_die "no x86_64-windows folder of Wine's packages (install wine64)"
    echo "$dir"
}

# Builds the payload tree once: the main library app.dll at the top, the
# DLLs in lib/<first letter>/, the programs in bin/, everything else in
# drivers/<extension>/. The stamp lists what went in; a tree whose stamp
# matches is reused.
bench_make_payload() {
    local source main stamp_new
    source=$(bench_wine_pe_dir)
    main="$bench_windows/tests/fixtures/tovras-test-app.dll"
    bench_need_file "$main" "the tests' application library; build first"
    stamp_new="$bench_work/payload.stamp.new"
    {
        echo "main $(sha256sum <"$main" | cut -d' ' -f1)"
        find "$source" -maxdepth 1 -type f -printf '%s %f\n' | LC_ALL=C sort -k1,1n -k2,2 |
            awk -v limit="$bench_payload_bytes" '{ print; total += $1; if (total >= limit) exit }'
    } >"$stamp_new"
    if [ "${BENCH_FRESH:-0}" != 1 ] && [ -d "$bench_payload" ] && cmp -s "$stamp_new" "$bench_work/payload.stamp"; then
        rm -f "$stamp_new"
        return
    fi
    echo "bench: building the payload tree in $bench_payload" >&2
    rm -rf "$bench_payload" "$bench_work/payload.stamp" "$bench_work"/cache-*
    mkdir -p "$bench_payload"
    cp "$main" "$bench_payload/$bench_main_name"
    local size name group
    while read -r size name; do
        [ "$size" = main ] && continue
        case "$name" in
        *.dll) group="lib/${name:0:1}" ;;
        *.exe) group=bin ;;
        *) group="drivers/${name##*.}" ;;
        esac
        mkdir -p "$bench_payload/$group"
        cp "$source/$name" "$bench_payload/$group/$name"
    done <"$stamp_new"
    mv "$stamp_new" "$bench_work/payload.stamp"
}

# Prints "FILES BYTES DIRECTORIES" of the payload tree.
bench_payload_summary() {
    local files bytes dirs
    files=$(find "$bench_payload" -type f | wc -l)
    bytes=$(find "$bench_payload" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }')
    dirs=$(find "$bench_payload" -mindepth 1 -type d | wc -l)
    echo "$files $bytes $dirs"
}

# The archive's NAME FILE pairs for tovras-archive, main library first, the
# rest sorted, names with backslashes; one argument per line.
bench_archive_pairs() {
    printf '%s\n%s\n' "$bench_main_name" "$bench_payload/$bench_main_name"
    (cd "$bench_payload" && find . -type f ! -path "./$bench_main_name" -printf '%P\n' | LC_ALL=C sort) |
        while read -r rel; do
            printf '%s\n%s\n' "${rel//\//\\}" "$bench_payload/$rel"
        done
}

# Wine with the project's prefix and one persistent server for the whole run,
# stopped on exit. The scratch folders listed in bench_scratch go with it.
bench_scratch=()
bench_cleanup() {
    if [ "${bench_wine_started:-0}" = 1 ]; then
        wineserver -k 2>/dev/null || true
        # Gone before the script ends: a script started right after would
        # otherwise take the dying server for one that runs.
        wineserver -w 2>/dev/null || true
    fi
    local dir
    for dir in "${bench_scratch[@]}"; do
        rm -rf "$dir"
    done
}
trap bench_cleanup EXIT

bench_start_wine() {
    bench_need_command wine wine
    . "$bench_repo/scripts/wine-env.sh"
    [ -f "$WINEPREFIX/system.reg" ] || bench_die "no Wine prefix at $WINEPREFIX (run scripts/setup.sh)"
    # wineserver -p fails when a server of the prefix runs already: then
    # that one serves, and it is not this script's to stop.
    if wineserver -p 2>/dev/null; then
        bench_wine_started=1
    else
        echo "bench: using the Wine server that already runs for $WINEPREFIX" >&2
    fi
    # The first program after a server start also starts Wine's services:
    # not part of any figure.
    wine "$bench_windows/tests/fixtures/tovras-test-plain.exe" </dev/null >/dev/null 2>&1 || true
}

# Sets bench_wine_temp to the prefix's temporary folder, a Linux path: where
# a launcher started straight under wine unpacks in the per-run mode.
bench_find_wine_temp() {
    bench_wine_temp=$(winepath -u "$(wine cmd /c 'echo %TMP%' </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null) ||
        bench_die "cannot find the Wine prefix's temporary folder"
}

# A Linux path as Wine's Z: drive sees it.
bench_wine_path() {
    local path="Z:$1"
    echo "${path//\//\\}"
}

# Checks a launcher's unpack byte for byte, outside the figures. The whole
# run goes through the harness with TMP of its own and the child told to
# report and then wait for a file; while it waits, the unpacked folder is
# compared with TREE. Then the file is made, and the run must end with
# status 0 and its folder removed. WORK is a scratch folder of the caller's.
bench_check_unpack() { # HARNESS EXE TREE WORK
    local harness=$1 exe=$2 tree=$3 work=$4 pid waited unpacked differing=0
    rm -rf "$work"
    mkdir -p "$work/temp"
    wine "$harness" run --status "$(bench_wine_path "$work/status")" --env "TMP=$(bench_wine_path "$work/temp")" \
        --env "TEST_APP=report;wait=$(bench_wine_path "$work/go")" -- "$(bench_wine_path "$exe")" \
        </dev/null >"$work/out" 2>"$work/err" &
    pid=$!
    # The child reports once the unpack is done: ten minutes at most.
    for ((waited = 0; waited < 6000; waited++)); do
        grep -qs '^argc=' "$work/out" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -qs '^argc=' "$work/out"; then
        touch "$work/go"
        wait "$pid" || true
        bench_die "the check run of $(basename "$exe") never reached its child: $(cat "$work/out" "$work/err")"
    fi
    unpacked=$(find "$work/temp" -mindepth 1 -maxdepth 1 -name 'onefile_*' -type d)
    [ -n "$unpacked" ] && diff -r "$tree" "$unpacked" >"$work/diff" 2>&1 || differing=1
    touch "$work/go"
    wait "$pid" || true
    [ "$differing" = 0 ] || bench_die "the unpacked tree of $(basename "$exe") differs from $tree: $(head -n 5 "$work/diff")"
    [ "$(cat "$work/status" 2>/dev/null)" = 00000000 ] ||
        bench_die "the check run of $(basename "$exe") ended with status $(cat "$work/status" 2>/dev/null): $(cat "$work/err")"
    [ -z "$(ls -A "$work/temp")" ] || bench_die "the check run of $(basename "$exe") left files in its TMP"
    rm -rf "$work"
}

# The cache mode. A cache-mode launcher unpacks once into BASE\NAME\KEY
# and runs from there later; BASE is TOVRAS_ONEFILE_CACHE, which the
# benchmarks always set to a folder of their own scratch area, so that
# nothing goes into the Wine prefix.

# bench_cache_key EXE: prints the version's KEY, the content key that
# tovras-pack --list shows for a launcher that keeps its folder.
bench_cache_key() {
    local pack="$bench_build/packer/tovras-pack" key
    bench_need_file "$pack" "the packer, which lists a launcher's content key; build first"
    key=$("$pack" --list "$1" | sed -n 's/^seal: one folder per version, kept between runs .* content key \([0-9a-f]\{32\}\)$/\1/p')
    [ -n "$key" ] || bench_die "tovras-pack --list shows no cache-mode seal in $1"
    echo "$key"
}

# bench_run_cached BASE EXE [STATUS]: one run of a cache-mode launcher
# straight under wine with the cache in BASE, which must end with STATUS
# (default 0) and never fall back to the per-run mode: that would unpack
# into the prefix's temporary folder and remove what it put there, which the
# deletion watch sees. Prints "NANOSECONDS PEAK_KIB STATUS".
bench_run_cached() {
    local ns peak status deleted
    read -r ns peak status deleted < <(TOVRAS_ONEFILE_CACHE=$(bench_wine_path "$1") python3 "$bench_measure" \
        --stdout "$bench_work/last.out" --stderr "$bench_work/last.err" --deletions "$bench_wine_temp" -- wine "$2")
    [ "$status" = "${3:-0}" ] ||
        bench_die "$(basename "$2") ended with status $status, not ${3:-0}: $(cat "$bench_work/last.out" "$bench_work/last.err")"
    [ "$deleted" = - ] || bench_die "$(basename "$2") unpacked into $bench_wine_temp: it fell back to the per-run mode"
    echo "$ns $peak $status"
}

# bench_cache_state DIR: a line for each entry below DIR, with its type,
# size, last-write and change times: what a warm run must leave as it was.
bench_cache_state() {
    find "$1" -mindepth 1 -printf '%y %P %s %T@ %C@\n' | LC_ALL=C sort
}

# bench_check_installed LABEL APP_FOLDER KEY [MAIN]: dies unless the run left
# the version's folder KEY with the main entry MAIN (default the main
# library), the index beside it and no staging folder or file (*.tmp) in the
# application's folder.
bench_check_installed() {
    local label=$1 app=$2 key=$3 main=${4:-$bench_main_name} left
    [ -f "$app/$key/$main" ] || bench_die "$label left no $main in the version's folder $app/$key"
    [ -f "$app/$key.index" ] || bench_die "$label left no index $app/$key.index"
    left=$(find "$app" -mindepth 1 -maxdepth 1 -name '*.tmp' -printf '%f ')
    [ -z "$left" ] || bench_die "$label left staging entries in $app: $left"
}

# bench_check_warm LABEL APP_FOLDER KEY STATE [MAIN]: as
# bench_check_installed, and the version's folder must be as STATE
# (bench_cache_state) has it.
bench_check_warm() {
    local label=$1 app=$2 key=$3 state=$4
    bench_check_installed "$label" "$app" "$key" "${5:-$bench_main_name}"
    [ "$(bench_cache_state "$app/$key")" = "$state" ] ||
        bench_die "$label wrote into the version's folder $app/$key: $(diff <(echo "$state") <(bench_cache_state "$app/$key") | head -n 6)"
}

# bench_check_cache_runs LABEL APP_FOLDER KEY OUTPUT COMMAND...: once,
# outside the figures, runs COMMAND twice: a cache-mode launcher whose
# application reports (TEST_APP=report) into OUTPUT. Both runs must end
# with status 0 and load the main library from the version's folder KEY,
# which the first must install and the second leave as it was. Sets
# bench_state to that folder's state.
bench_check_cache_runs() {
    local label=$1 app=$2 key=$3 output=$4 run
    shift 4
    for run in first second; do
        "$@" </dev/null >"$output" 2>&1 || bench_die "the $run run of $label failed: $(cat "$output")"
        grep -qxF "module=$(bench_wine_path "$app/$key/$bench_main_name")" "$output" ||
            bench_die "the $run run of $label did not run the library from $app/$key: $(grep -m1 '^module=' "$output" || echo "no report")"
        if [ "$run" = first ]; then
            bench_check_installed "the first run of $label" "$app" "$key"
            bench_state=$(bench_cache_state "$app/$key")
        else
            bench_check_warm "the second run of $label" "$app" "$key" "$bench_state"
        fi
    done
}

# Runs a command once through measure.py; prints "NANOSECONDS PEAK_KIB STATUS".
# Its output goes to $bench_work/last.out and last.err.
bench_measure() {
    python3 "$bench_measure" --stdout "$bench_work/last.out" --stderr "$bench_work/last.err" -- "$@"
}

# Median of the numbers on standard input (the lower middle of an even count).
# Each run's figures by the key of its case: nanoseconds and peak KiB, a
# space after each; the scripts' record functions fill them.
declare -A bench_times bench_peaks

# bench_median_of KEY, bench_peak_of KEY: the median time of a case's runs,
# and the largest peak.
bench_median_of() { tr ' ' '\n' <<<"${bench_times[$1]}" | grep . | bench_median; }
bench_peak_of() { tr ' ' '\n' <<<"${bench_peaks[$1]}" | grep . | sort -n | tail -n 1; }

bench_median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[int((NR + 1) / 2)] }'
}

bench_mib() {
    awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'
}

# Seconds and milliseconds from nanoseconds.
bench_seconds() {
    awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'
}

bench_ms() {
    awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'
}

# bench_goal TEXT A B LIMIT: prints the goal's line: A / B and whether it is
# at most LIMIT.
bench_goal() {
    echo "goal: $1: $(bench_ratio "$2" "$3" 3) x, $(awk -v a="$2" -v b="$3" -v l="$4" 'BEGIN { print (a <= l * b) ? "met" : "not met" }')"
}

# bench_paired_goal TEXT KEY BASE_KEY LIMIT: the goal's line for KEY's runs
# against BASE_KEY's, taken as the median of the rounds' own ratios (each
# round's KEY run over its BASE_KEY run, the two run one after the other): a
# slow spell of the machine moves both runs of a round and drops out, where
# it can move one median and not the other. The ratio of the two medians
# follows in brackets.
bench_paired_goal() {
    local paired
    paired=$(paste <(tr ' ' '\n' <<<"${bench_times[$2]}" | grep .) <(tr ' ' '\n' <<<"${bench_times[$3]}" | grep .) |
        awk '{ print $1 / $2 }' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[int((NR + 1) / 2)] }')
    echo "goal: $1: $(awk -v r="$paired" 'BEGIN { printf "%.3f", r }') x (the median of the rounds' ratios;" \
        "of the medians $(bench_ratio "$(bench_median_of "$2")" "$(bench_median_of "$3")" 3) x)," \
        "$(awk -v r="$paired" -v l="$4" 'BEGIN { print (r <= l) ? "met" : "not met" }')"
}

# bench_paired_difference_goal TEXT KEY BASE_KEY LIMIT_MS: the goal's line
# for what KEY's runs add to BASE_KEY's, taken as the median of the rounds'
# own differences (as bench_paired_goal pairs them); the difference of the
# two medians follows in brackets.
bench_paired_difference_goal() {
    local paired
    paired=$(paste <(tr ' ' '\n' <<<"${bench_times[$2]}" | grep .) <(tr ' ' '\n' <<<"${bench_times[$3]}" | grep .) |
        awk '{ print $1 - $2 }' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; print v[int((NR + 1) / 2)] }')
    echo "goal: $1: $(bench_ms "$paired") ms (the median of the rounds' differences;" \
        "of the medians $(bench_ms $(($(bench_median_of "$2") - $(bench_median_of "$3")))) ms)," \
        "$(awk -v d="$paired" -v l="$4" 'BEGIN { print (d <= l * 1e6) ? "met" : "not met" }')"
}

# A / B with two decimals, or as many as the third argument says.
bench_ratio() {
    awk -v a="$1" -v b="$2" -v d="${3:-2}" 'BEGIN { if (b == 0) print "-"; else printf "%.*f", d, a / b }'
}
