#!/bin/sh
# consumer_test.sh CMAKE PREFIX CONSUMER_SOURCE TOOLCHAIN WORK WINE_PREFIX
# Builds a copy of the consumer project against the installed package, runs
# the packed greeter.exe (windowed template) and greeter-console.exe (console
# template) under Wine, and checks that the pack is made again when, and only
# when, something it is made of changes.
set -eu
cmake=$1 prefix=$2 source=$3 toolchain=$4 work=$5 wine_prefix=$6
src=$work/src bin=$work/bin
exe=$bin/greeter.exe
console_exe=$bin/greeter-console.exe
fail() { echo "consumer_test.sh: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cp -R "$source" "$src"

# The emulator, as a project that runs its tests under Wine sets it, must
# not be put in front of the host's tovras-pack.
"$cmake" -S "$src" -B "$bin" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR=wine >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "the consumer does not configure"; }

build() {
    "$cmake" --build "$bin" >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; fail "the consumer does not build ($1)"; }
    [ -f "$exe" ] || fail "no greeter.exe after the build ($1)"
}

# The entry names of the packed exe, in archive order.
entries() {
    "$prefix/bin/tovras-pack" --list "$exe" | awk 'NF == 2 { print $2 }'
}

expect_entries() {
    got=$(entries)
    [ "$got" = "$1" ] || fail "greeter.exe holds [$got], not [$1] ($2)"
}

# expect_run LINE STATUS [EXE]: EXE (greeter.exe) run with one argument prints exactly LINE.
expect_run() {
    run_exe=${3:-$exe}
    printf '%s\n' "$1" >"$work/expected.out"
    set +e
    WINEPREFIX=${WINEPREFIX:-$wine_prefix} WINEDEBUG=-all timeout 120 wine "$run_exe" world \
        </dev/null >"$work/wine.out" 2>"$work/wine.err"
    status=$?
    set -e
    cmp -s "$work/expected.out" "$work/wine.out" ||
        fail "$(basename "$run_exe") printed [$(cat "$work/wine.out")], not [$1]; its errors: [$(cat "$work/wine.err")]"
    [ "$status" -eq "$2" ] || fail "$(basename "$run_exe") ended with status $status, not $2"
}

# expect_template EXE LINE: tovras-pack --list names the template EXE was made from.
expect_template() {
    got=$("$prefix/bin/tovras-pack" --list "$1" | grep '^template: ')
    [ "$got" = "$2" ] || fail "$(basename "$1") lists [$got], not [$2]"
}

stamp() { stat -c %y "$exe"; }

# expect_version KEY VALUE: the string KEY of greeter.exe's version
# information, as wrestool extracts it, is VALUE. Made text, each key ends
# a line that its block's type (U+0001) starts, and its value is the next.
expect_version() {
    got=$(wrestool -x --raw --type=16 "$exe" | iconv -c -f UTF-16LE -t UTF-8 | tr -s '\000' '\n' |
        grep -A1 -- "$(printf '\001')$1\$" | tail -n 1)
    [ "$got" = "$2" ] || fail "greeter.exe's $1 is [$got], not [$2]"
}

build "first build"
expect_entries "greeter.dll
data\\note.txt
readme.txt" "first build"
expect_run "greeter: hello world, the note says first" 5
expect_template "$exe" "template: windowed (subsystem 2, Windows GUI)"
# The version options, given to tovras_add_onefile; the fixed part's
# FileVersionMS and LS (bytes 48 to 55) as 16-bit words: 2 1 4 3 for 1.2.3.4.
expect_version ProductName "Greeter Deluxe"
expect_version ProductVersion "1.2 preview"
expect_version FileVersion "1.2.3.4"
expect_version FileDescription "Greets the world"
expect_version CompanyName "Consumer Works"
expect_version LegalCopyright "(c) 2026 Consumer Works"
expect_version OriginalFilename "greeter.exe"
fixed=$(wrestool -x --raw --type=16 "$exe" | od -An -tu2 -j48 -N16 | tr -s ' \n' ' ')
[ "$fixed" = " 2 1 4 3 2 1 0 0 " ] || fail "greeter.exe's fixed file and product versions are [$fixed]"
expect_template "$console_exe" "template: console (subsystem 3, Windows CUI)"
expect_run "greeter: hello world, the note says first" 5 "$console_exe"
# The cache-mode greeter: its seal says so and names the folder CACHE_NAME gave.
got=$("$prefix/bin/tovras-pack" --list "$bin/greeter-cache.exe" | grep '^seal: ')
case "$got" in
"seal: one folder per version, kept between runs (cache name Greeter Cache); "*) ;;
*) fail "greeter-cache.exe lists [$got], not the cache mode named Greeter Cache" ;;
esac
# The C++ greeter: the compiler's runtime and the project's helper DLL
# collected, its folder holding only the main library.
cxx_exe=$bin/cxx-greeter.exe
got=$("$prefix/bin/tovras-pack" --list "$cxx_exe" | awk 'NF == 2 { print $2 }' | tr '\n' ' ')
case "$got" in
"cxx_greeter.dll helper.dll libgcc_s_seh-1.dll libstdc++-6.dll "*) ;;
*) fail "cxx-greeter.exe holds [$got], not the main library, helper.dll and the compiler's runtime" ;;
esac
# Its console's C runtime ends the line with CR LF.
expect_run "$(printf 'cxx greeter: helper says 7\r')" 2 "$cxx_exe"
# The console program: packed as a program into the console template that
# its subsystem chose, its note beside it.
tool_exe=$bin/greeter-tool.exe
expect_template "$tool_exe" "template: console (subsystem 3, Windows CUI)"
got=$("$prefix/bin/tovras-pack" --list "$tool_exe" | grep '^main: ')
[ "$got" = "main: program greeter_tool.exe (started in a process of its own)" ] ||
    fail "greeter-tool.exe lists [$got], not the program greeter_tool.exe"
got=$("$prefix/bin/tovras-pack" --list "$tool_exe" | awk 'NF == 2 { print $2 }' | tr '\n' ' ')
[ "$got" = "greeter_tool.exe data\\note.txt " ] || fail "greeter-tool.exe holds [$got]"

before=$(stamp)
build "nothing changed"
[ "$(stamp)" = "$before" ] || fail "greeter.exe was packed again although nothing changed"
rm "$exe"
build "greeter.exe deleted"
before=$(stamp)

echo second >"$src/app/data/note.txt"
build "the note changed"
[ "$(stamp)" != "$before" ] || fail "greeter.exe was not packed again after the note changed"
expect_run "greeter: hello world, the note says second" 5

sed -i 's/const int status = 5;/const int status = 6;/' "$src/greeter.cpp"
grep -q 'status = 6;' "$src/greeter.cpp" || fail "cannot change greeter.cpp"
build "the DLL changed"
expect_run "greeter: hello world, the note says second" 6

# A file added to the folder and one removed from it: the configure step
# runs again and the application folder holds exactly what is left.
mkdir -p "$src/app/data/extra"
echo more >"$src/app/data/extra/more.txt"
rm "$src/app/data/note.txt"
build "a file added and one removed"
expect_entries "greeter.dll
data\\extra\\more.txt
readme.txt" "a file added and one removed"
