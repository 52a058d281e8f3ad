#!/usr/bin/env bash
# Fails when a source file includes a layer above its own, or a system
# header that its layer may not use. Every project include is written from
# the repository's root ("paths/bounded_text.h"), so the folder of the
# included file names its layer.
#
# The launcher, bottom first:
#   platform/        the seam; platform/win32/ alone includes <windows.h>
#   removal/         the removal walk, which failure reporting calls
#   state/           what every layer shares of the run, and failure reporting
#   paths/           path templates, canonical paths, environment variables
#   payload/         the archive's signature, stream reader, entries,
#                    extraction; payload/stream_reader.cpp alone includes <zstd.h>
#   launcher/        the modes and what they share, the cache mode in
#                    launcher/cache/ among them
#   launcher/entry/  the entry points
# The host tools stand beside it and take from the launcher only the
# archive format's constants (payload/archive_format.h, which includes
# nothing of the project):
#   archive/         the archive library (writer, reader, listing, name rules) and tovras-archive
#   pe/              the PE library, which knows nothing of the archive
#   packer/          tovras-pack over both, in folders by a pack's flow; packer/os/
#                    alone includes <windows.h>; its command (packer/command/) is
#                    seen only from itself, its entry points (packer/entry/) and
#                    the tests, and the entry points by no one
# Within a layer the includes may run either way, but never in a circle:
# every circle of the include graph is printed too.
# Run from anywhere; prints every offending line and exits 1, or prints
# nothing and exits 0.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

# The layer of a file: the longest prefix of its path among the rules.
# Prints the include prefixes that it may use, one per line.
allowed_for() {
    local file=$1
    case "$file" in
        platform/*)        echo platform/ ;;
        removal/*)         printf '%s\n' platform/ removal/ ;;
        state/*)           printf '%s\n' platform/ removal/ state/ ;;
        paths/*)           printf '%s\n' platform/ removal/ state/ paths/ ;;
        payload/*)         printf '%s\n' platform/ removal/ state/ paths/ payload/ ;;
        launcher/entry/*)  printf '%s\n' launcher/ ;;
        launcher/*)        printf '%s\n' platform/ removal/ state/ paths/ payload/ launcher/ ;;
        archive/*)         printf '%s\n' archive/ payload/archive_format.h ;;
        pe/*)              echo pe/ ;;
        packer/*)          printf '%s\n' packer/ pe/ archive/ payload/archive_format.h ;;
        *)                 echo '*' ;;
    esac
}

# The folders where <windows.h> and the other system headers of Windows may
# be included: the seam's Windows side, the host tools' Windows edge and the
# Windows programs of the tests and the example.
windows_allowed() {
    case "$1" in
        platform/win32/*|packer/os/*|tests/harness/*|tests/fixtures/*|tests/packer/fixtures/*|tests/package/*|examples/*) return 0 ;;
        *) return 1 ;;
    esac
}

# The launcher's decoder is the stream reader's alone; the host tools and
# the tests decode for themselves.
zstd_forbidden() {
    case "$1" in
        platform/*|removal/*|state/*|paths/*|payload/*|launcher/*) [ "$1" != payload/stream_reader.cpp ] ;;
        *) return 1 ;;
    esac
}

# The two sides of the seam are seen only from themselves (and the fake
# world from the tests); the packer's command from itself, its entry points
# and the tests; the entry points by no one.
hidden_from() {
    local file=$1 target=$2
    case "$target" in
        platform/win32/*) [[ $file != platform/win32/* ]] ;;
        platform/fake/*)  [[ $file != platform/fake/* && $file != tests/* ]] ;;
        launcher/entry/*) true ;;
        packer/command/*) [[ $file != packer/command/* && $file != packer/entry/* && $file != tests/* ]] ;;
        packer/entry/*)   true ;;
        *) false ;;
    esac
}

status=0
while IFS= read -r file; do
    [ -f "$file" ] || continue  # deleted in the work tree, not yet in the index
    mapfile -t allowed < <(allowed_for "$file")
    lineno=0
    while IFS= read -r line; do
        lineno=$((lineno + 1))
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
        kind=${BASH_REMATCH[1]}
        target=${BASH_REMATCH[2]}
        if [ "$kind" = "<" ]; then
            if [ "$target" = zstd.h ] && zstd_forbidden "$file"; then
                echo "$file:$lineno: <zstd.h> outside the stream reader"
                status=1
            fi
            case "$target" in
                windows.h|winbase.h|winnt.h|psapi.h|shellapi.h|shlobj.h|tlhelp32.h|aclapi.h|sddl.h|processthreadsapi.h)
                    windows_allowed "$file" || {
                        echo "$file:$lineno: <$target> outside the Windows edge"
                        status=1
                    } ;;
            esac
            continue
        fi
        if hidden_from "$file" "$target"; then
            echo "$file:$lineno: includes \"$target\", which is not for its layer"
            status=1
            continue
        fi
        [ "${allowed[0]}" = '*' ] && continue
        ok=0
        for prefix in "${allowed[@]}"; do
            if [[ $prefix == */ ]]; then
                [[ $target == "$prefix"* ]] && ok=1
            else
                [[ $target == "$prefix" ]] && ok=1
            fi
            [ $ok = 1 ] && break
        done
        if [ $ok = 0 ]; then
            echo "$file:$lineno: includes \"$target\", which is not below its layer"
            status=1
        fi
    done <"$file"
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.inc')

# Circles: a unit is a source file and its header (x.cpp with x.h); a
# depth-first walk over the units' includes prints each circle once,
# starting from its unit that sorts first.
circles=$(
    while IFS= read -r file; do
        [ -f "$file" ] || continue
        sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file" |
            while IFS= read -r target; do
                [ -f "$target" ] && printf '%s %s\n' "${file%.*}" "${target%.*}"
            done
    done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.inc') |
    sort -u |
    awk '
        $1 != $2 { edges[$1] = edges[$1] " " $2; nodes[$1] = 1; nodes[$2] = 1 }
        function visit(node,    list, count, i, next_node, j, start, least, cycle) {
            state[node] = 1
            stack[++depth] = node
            count = split(edges[node], list, " ")
            for (i = 1; i <= count; ++i) {
                next_node = list[i]
                if (state[next_node] == 1) {
                    for (start = depth; stack[start] != next_node; --start) {}
                    least = start
                    for (j = start; j <= depth; ++j) if (stack[j] < stack[least]) least = j
                    cycle = ""
                    for (j = least; j <= depth; ++j) cycle = cycle stack[j] " -> "
                    for (j = start; j < least; ++j) cycle = cycle stack[j] " -> "
                    cycle = cycle stack[least]
                    if (!(cycle in printed)) {
                        printed[cycle] = 1
                        print "include circle: " cycle
                    }
                } else if (state[next_node] == 0) {
                    visit(next_node)
                }
            }
            --depth
            state[node] = 2
        }
        END { for (node in nodes) if (state[node] == 0) visit(node) }'
)
if [ -n "$circles" ]; then
    echo "$circles"
    status=1
fi
exit $status
