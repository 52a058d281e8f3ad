#!/bin/sh
# Writes a delay-load import library for a system DLL: every function that
# mingw-w64's import library IMPORT_LIB names, bound at its first call
# through the delay-load helper instead of at the process's start.
#   delay_import_library.sh NM DLLTOOL IMPORT_LIB DLL_NAME OUTPUT
set -eu
[ $# -eq 5 ] || { echo 'usage: delay_import_library.sh NM DLLTOOL IMPORT_LIB DLL_NAME OUTPUT' >&2; exit 2; }
def="$5.def"
{
    echo "LIBRARY $4"
    echo EXPORTS
    "$1" "$3" | awk '$2 == "I" && $3 ~ /^__imp_/ { print substr($3, 7) }' | LC_ALL=C sort -u
} >"$def"
[ "$(wc -l <"$def")" -gt 2 ] || { echo "delay_import_library.sh: no functions in $3" >&2; exit 1; }
"$2" --input-def "$def" --output-delaylib "$5"
