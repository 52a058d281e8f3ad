#!/bin/sh
# function_test.sh CMAKE PREFIX REFUSALS_SOURCE TOOLCHAIN WORK
# tovras_add_onefile's checks of its arguments, when the project is
# configured, and the assembly of the application folder, when it is built
# (the installed tovras_onefile_assemble.cmake, run on its own).
set -eu
cmake=$1 prefix=$2 source=$3 toolchain=$4 work=$5
assemble=$prefix/lib/cmake/TovrasOnefile/tovras_onefile_assemble.cmake
failures=0
fail() { echo "function_test.sh: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"

# CMake wraps long messages: compare with all runs of blanks made one space.
flat() { tr -s ' \n' '  ' <"$1"; }

# configure CASE TOOLCHAIN EXPECTED ARGS [OPTION...]: configures the refusals
# project with TOVRAS_ARGS=ARGS and the prefix in CMAKE_PREFIX_PATH (unless
# the options say otherwise); EXPECTED is the error it must stop with, or ""
# for success.
configure() {
    case_name=$1 case_toolchain=$2 expected=$3 args=$4
    shift 4
    dir=$work/configure-$case_name
    set +e
    "$cmake" -S "$source" -B "$dir" -G "Unix Makefiles" ${case_toolchain:+-DCMAKE_TOOLCHAIN_FILE="$case_toolchain"} \
        -DCMAKE_PREFIX_PATH="$prefix" -DTOVRAS_ARGS="$args" "$@" >"$dir.log" 2>&1
    status=$?
    set -e
    if [ -z "$expected" ]; then
        [ "$status" -eq 0 ] || fail "$case_name: the configure step failed: $(cat "$dir.log")"
    elif [ "$status" -eq 0 ]; then
        fail "$case_name: the configure step passed, expected [$expected]"
    elif ! flat "$dir.log" | grep -qF "$expected"; then
        fail "$case_name: expected [$expected] in: $(cat "$dir.log")"
    fi
}

# expect_rule CASE WORD: the build rules of the configured CASE hold WORD.
expect_rule() {
    flat "$work/configure-$1/CMakeFiles/app.dir/build.make" | grep -qF -- "$2" ||
        fail "$1: no [$2] in the generated build rules"
}

where="tovras_add_onefile(app)"
configure accepted "$toolchain" "" "MAIN;fake_dll;FOLDER;.;FILES;CMakeLists.txt;LEVEL;3"
# The pack command it generates, with the options passed on.
for word in "bin/tovras-pack --main fake.dll --output $work/configure-accepted/app.exe --launcher $prefix/share/tovras/tovras-launcher.exe --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-accepted/app.onefile/app" \
    "-DFILES=$source/CMakeLists.txt"; do
    expect_rule accepted "$word"
done
# CONSOLE packs into the console template, with the same options otherwise.
configure console "$toolchain" "" "MAIN;fake_dll;CONSOLE;LEVEL;3"
expect_rule console "bin/tovras-pack --main fake.dll --output $work/configure-console/app.exe --launcher $prefix/share/tovras/tovras-launcher-console.exe --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-console/app.onefile/app"
# WINDOWED names the windowed template, the default of a library.
configure windowed "$toolchain" "" "MAIN;fake_dll;WINDOWED;LEVEL;3"
expect_rule windowed "bin/tovras-pack --main fake.dll --output $work/configure-windowed/app.exe --launcher $prefix/share/tovras/tovras-launcher.exe --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-windowed/app.onefile/app"
# An executable MAIN is a program: without CONSOLE or WINDOWED its subsystem
# chooses the template, and no --launcher is given; with one, that template.
configure program "$toolchain" "" "MAIN;fake_exe;LEVEL;3"
expect_rule program "bin/tovras-pack --main fake.exe --output $work/configure-program/app.exe --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-program/app.onefile/app"
for word in "app.exe: $prefix/share/tovras/tovras-launcher.exe" "app.exe: $prefix/share/tovras/tovras-launcher-console.exe"; do
    expect_rule program "$word"
done
configure console_program "$toolchain" "" "MAIN;fake_exe;CONSOLE;LEVEL;3"
expect_rule console_program "bin/tovras-pack --main fake.exe --output $work/configure-console_program/app.exe --launcher $prefix/share/tovras/tovras-launcher-console.exe --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-console_program/app.onefile/app"
configure console_and_windowed "$toolchain" \
    "$where: CONSOLE and WINDOWED ask for different templates: give one" "MAIN;fake_exe;CONSOLE;WINDOWED"
# Without LEVEL a Debug configuration packs fast, and any other at the packer's default (19).
configure debug_level "$toolchain" "" "MAIN;fake_dll" -DCMAKE_BUILD_TYPE=Debug
expect_rule debug_level "--launcher $prefix/share/tovras/tovras-launcher.exe --toolchain x86_64-w64-mingw32-g++-posix --level=3 $work/configure-debug_level/app.onefile/app"
configure release_level "$toolchain" "" "MAIN;fake_dll" -DCMAKE_BUILD_TYPE=Release
expect_rule release_level "--launcher $prefix/share/tovras/tovras-launcher.exe --toolchain x86_64-w64-mingw32-g++-posix --level=19 $work/configure-release_level/app.onefile/app"
configure debug_with_a_level "$toolchain" "" "MAIN;fake_dll;LEVEL;12" -DCMAKE_BUILD_TYPE=Debug
expect_rule debug_with_a_level "--launcher $prefix/share/tovras/tovras-launcher.exe --toolchain x86_64-w64-mingw32-g++-posix --level 12 $work/configure-debug_with_a_level/app.onefile/app"
# The version fields, the manifest (also a dependency), STRICT and each
# EXCLUDE pattern reach the packer as its options, one argument each.
configure metadata "$toolchain" "" "MAIN;fake_dll;LEVEL;3;PRODUCT_NAME;Demo App;PRODUCT_VERSION;2.0 beta;FILE_VERSION;2.0.1.7;FILE_DESCRIPTION;The demo;COMPANY;Demo Works;COPYRIGHT;(c) 2026 Demo;MANIFEST;CMakeLists.txt;STRICT;EXCLUDE;*.pdb;docs/**"
for word in "--launcher $prefix/share/tovras/tovras-launcher.exe --product-name \"Demo App\" --product-version \"2.0 beta\" --file-version 2.0.1.7 --file-description \"The demo\" --company \"Demo Works\" --copyright \"(c) 2026 Demo\" --manifest $source/CMakeLists.txt --strict --exclude \"*.pdb\" --exclude \"docs/**\" --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-metadata/app.onefile/app" \
    "app.exe: $source/CMakeLists.txt"; do
    expect_rule metadata "$word"
done
configure uac_admin "$toolchain" "" "MAIN;fake_dll;UAC_ADMIN;LEVEL;3"
expect_rule uac_admin "--launcher $prefix/share/tovras/tovras-launcher.exe --uac-admin --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-uac_admin/app.onefile/app"
# CACHE and CACHE_NAME reach the packer as --cache and --cache-name, the
# name one argument; without CACHE_NAME the packer names the folder after
# the output.
configure cache "$toolchain" "" "MAIN;fake_dll;CACHE;CACHE_NAME;Demo Cache;LEVEL;3"
expect_rule cache "--launcher $prefix/share/tovras/tovras-launcher.exe --cache --cache-name \"Demo Cache\" --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-cache/app.onefile/app"
configure cache_default_name "$toolchain" "" "MAIN;fake_dll;CACHE;LEVEL;3"
expect_rule cache_default_name "--launcher $prefix/share/tovras/tovras-launcher.exe --cache --toolchain x86_64-w64-mingw32-g++-posix --level 3 $work/configure-cache_default_name/app.onefile/app"
configure cache_name_without_cache "$toolchain" \
    "$where: CACHE_NAME names the folder of the cache mode: give CACHE too" "MAIN;fake_dll;CACHE_NAME;demo"
configure cache_and_uac_admin "$toolchain" \
    "$where: CACHE and UAC_ADMIN exclude each other: an elevated run never uses the cache" "MAIN;fake_dll;CACHE;UAC_ADMIN"
# The toolchain's runtime is collected by default with the project's
# compiler (the toolchain file's); NO_COLLECT leaves it out.
configure no_collect "$toolchain" "" "MAIN;fake_dll;NO_COLLECT;LEVEL;3"
expect_rule no_collect "--launcher $prefix/share/tovras/tovras-launcher.exe --level 3 $work/configure-no_collect/app.onefile/app"
configure uac_admin_and_manifest "$toolchain" \
    "$where: UAC_ADMIN sets the level in the built-in manifest, which MANIFEST replaces: give requestedExecutionLevel level=\"requireAdministrator\" in m.xml instead" \
    "MAIN;fake_dll;UAC_ADMIN;MANIFEST;m.xml"
configure console_with_a_value "$toolchain" "$where: unknown arguments: yes" "MAIN;fake_dll;CONSOLE;yes"
# A toolchain that keeps package searches inside the target's root: the
# prefix is then named by TovrasOnefile_DIR, as the package's notes say.
configure root_path_only "$toolchain" "" "MAIN;fake_dll" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -UCMAKE_PREFIX_PATH -DTovrasOnefile_DIR="$prefix/lib/cmake/TovrasOnefile"
configure no_main "$toolchain" "$where: MAIN <dll or executable target> is required" "FOLDER;."
configure unknown_target "$toolchain" "$where: MAIN nothing is not a target" "MAIN;nothing"
configure static_main "$toolchain" "$where: MAIN fake_static is a STATIC_LIBRARY, not a SHARED library or an executable" "MAIN;fake_static"
configure missing_folder "$toolchain" "$where: FOLDER $source/missing is not a folder" "MAIN;fake_dll;FOLDER;missing"
configure unknown_argument "$toolchain" "$where: unknown arguments: COLOUR;red" "MAIN;fake_dll;COLOUR;red"
configure no_level "$toolchain" "$where: no value given for LEVEL" "MAIN;fake_dll;LEVEL"
configure host_project "" "$where: the launcher runs x86-64 Windows programs and DLLs, and this project builds for Linux" "MAIN;fake_dll"

# The assembly: a folder with a nested file and a link, a file for the top,
# the main library, and a stale file left in the application folder.
inputs=$work/inputs
mkdir -p "$inputs/folder/data" "$inputs/other" "$inputs/lib"
echo nested >"$inputs/folder/data/nested.txt"
ln -s data/nested.txt "$inputs/folder/link.txt"
echo top >"$inputs/other/top.txt"
echo library >"$inputs/lib/main.dll"
echo readme >"$inputs/folder/readme.txt"
echo clash >"$inputs/other/README.TXT"

# assemble NAME EXPECTED -D...: EXPECTED as for configure.
assemble() {
    case_name=$1 expected=$2
    shift 2
    set +e
    "$cmake" -DAPP_DIR="$work/app-$case_name" "$@" -P "$assemble" >"$work/assemble-$case_name.log" 2>&1
    status=$?
    set -e
    if [ -z "$expected" ]; then
        [ "$status" -eq 0 ] || fail "assemble $case_name failed: $(cat "$work/assemble-$case_name.log")"
    elif [ "$status" -eq 0 ]; then
        fail "assemble $case_name passed, expected [$expected]"
    elif ! flat "$work/assemble-$case_name.log" | grep -qF "$expected"; then
        fail "assemble $case_name: expected [$expected] in: $(cat "$work/assemble-$case_name.log")"
    fi
}

mkdir -p "$work/app-tree"
echo stale >"$work/app-tree/stale.txt"
assemble tree "" -DMAIN="$inputs/lib/main.dll" -DFOLDER="$inputs/folder" -DFILES="$inputs/other/top.txt"
got=$(cd "$work/app-tree" && find . -type f | sort | tr '\n' ' ')
[ "$got" = "./data/nested.txt ./link.txt ./main.dll ./readme.txt ./top.txt " ] ||
    fail "assemble tree made [$got]"
[ -L "$work/app-tree/link.txt" ] && fail "assemble tree kept link.txt as a link"
[ "$(cat "$work/app-tree/link.txt")" = nested ] || fail "assemble tree: link.txt does not hold what it led to"
[ "$(cat "$work/app-tree/main.dll")" = library ] || fail "assemble tree: main.dll is not the main library"

app=$work/app-clash
assemble clash "tovras_add_onefile: $inputs/other/README.TXT and $inputs/folder/readme.txt would both be README.TXT in $app" \
    -DMAIN="$inputs/lib/main.dll" -DFOLDER="$inputs/folder" -DFILES="$inputs/other/top.txt;$inputs/other/README.TXT"
echo inside >"$inputs/folder/main.dll"
app=$work/app-main_clash
assemble main_clash "tovras_add_onefile: the main entry $inputs/lib/main.dll and $inputs/folder/main.dll would both be main.dll in $app" \
    -DMAIN="$inputs/lib/main.dll" -DFOLDER="$inputs/folder"
app=$work/app-missing_file
assemble missing_file "tovras_add_onefile: cannot copy $inputs/other/gone.txt into $app:" \
    -DMAIN="$inputs/lib/main.dll" -DFILES="$inputs/other/gone.txt"
assemble no_main "tovras_add_onefile: MAIN is not set" -DFOLDER="$inputs/folder"

[ "$failures" -eq 0 ] || { echo "function_test.sh: $failures failed" >&2; exit 1; }
