#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently: Debian's
# packages, the zstd library source (from Debian's own source package, for
# the static Windows build) and the tests' own Wine prefix.
# Run as root on Debian 12. A second run finds everything in place.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deps="$repo/.deps"
. "$repo/scripts/wine-env.sh"

packages=(
    cmake make g++ pkg-config
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64
    libzstd-dev zstd libxxhash-dev
    libgtest-dev libgmock-dev
    clang libclang-rt-14-dev
    icoutils osslsigncode openssl
    dpkg-dev xz-utils
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${#missing[@]} Debian packages (a few minutes on a fresh machine): ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "setup: the ${#packages[@]} Debian packages are installed"
fi

# zstd's source, pinned: the security suite lists a newer source whose files
# cannot be fetched here, so an unpinned request fails.
zstd_version=1.5.4+dfsg2-5
zstd_orig=libzstd_1.5.4+dfsg2.orig.tar.xz
zstd_orig_sha256=8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
zstd_dir="$deps/zstd"
if [ ! -f "$zstd_dir/lib/zstd.h" ]; then
    echo "setup: fetching the zstd source package $zstd_version into .deps/zstd (under a minute)"
    src_list=/etc/apt/sources.list.d/tovras-zstd-src.sources
    uri=$(awk '/^URIs:/ && $2 ~ /debian$/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    key=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
        "${uri:-http://deb.debian.org/debian}" "${key:-/usr/share/keyrings/debian-archive-keyring.gpg}" > "$src_list"
    trap 'rm -f "$src_list"' EXIT
    apt-get update -qq
    work="$deps/zstd-src"
    rm -rf "$work" && mkdir -p "$work"
    # apt fetches as its own user where it may write
    id _apt >/dev/null 2>&1 && chown _apt "$work"
    (cd "$work" && apt-get source -qq "libzstd=$zstd_version" >/dev/null)
    rm -f "$src_list"
    trap - EXIT
    echo "$zstd_orig_sha256  $work/$zstd_orig" | sha256sum -c --quiet -
    extracted=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' | head -n 1)
    [ -f "$extracted/lib/zstd.h" ] || { echo "setup: the zstd source has no lib/zstd.h" >&2; exit 1; }
    rm -rf "$zstd_dir"
    mv "$extracted" "$zstd_dir"
    rm -rf "$work"
fi

# The tests' own Wine prefix. A program started in a prefix that does not
# exist yet writes Wine's own lines to its standard error, so it is made once
# here and waited for.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "setup: creating the tests' Wine prefix in .deps/wine-prefix (about 15 s)"
    mkdir -p "$WINEPREFIX"
    wineboot -i </dev/null >/dev/null 2>&1 || true
    wineserver -w
    # No crash dialog or dump for a test program that faults on purpose.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
        </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d '0' /f \
        </dev/null >/dev/null 2>&1
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "setup: the Wine prefix was not created" >&2; exit 1; }
fi
echo "setup: the zstd source and the Wine prefix are in place"
