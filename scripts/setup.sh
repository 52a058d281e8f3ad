#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently: Debian's
# packages, the zstd and expat library sources (from Debian's own source
# packages, for the static Windows build) and the tests' own Wine prefix.
# Run as root on Debian 12. A second run finds everything in place.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
deps="$repo/.deps"
. "$repo/scripts/wine-env.sh"

packages=(
    cmake make g++ pkg-config
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64
    libzstd-dev zstd libxxhash-dev libexpat1-dev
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

# debian_source PACKAGE VERSION ORIG SHA256 DIR MARKER: fetches Debian's
# source package PACKAGE=VERSION (its patches applied) into .deps/DIR, once:
# a tree that holds MARKER is kept. The upstream tarball ORIG is checked
# against SHA256. Versions are pinned: the security suite lists newer
# sources whose files cannot be fetched here, so an unpinned request fails.
debian_source() {
    local package=$1 version=$2 orig=$3 sha256=$4 dir="$deps/$5" marker=$6
    [ -f "$dir/$marker" ] && return 0
    echo "setup: fetching the $package source package $version into .deps/$5 (under a minute)"
    local src_list=/etc/apt/sources.list.d/tovras-$package-src.sources
    local uri key
    uri=$(awk '/^URIs:/ && $2 ~ /debian$/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    key=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
        "${uri:-http://deb.debian.org/debian}" "${key:-/usr/share/keyrings/debian-archive-keyring.gpg}" > "$src_list"
    trap "rm -f '$src_list'" EXIT
    apt-get update -qq
    local work="$deps/$5-src"
    rm -rf "$work" && mkdir -p "$work"
    # apt fetches as its own user where it may write
    id _apt >/dev/null 2>&1 && chown _apt "$work"
    (cd "$work" && apt-get source -qq "$package=$version" >/dev/null)
    rm -f "$src_list"
    trap - EXIT
    echo "$sha256  $work/$orig" | sha256sum -c --quiet -
    local extracted
    extracted=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
    [ -f "$extracted/$marker" ] || { echo "setup: the $package source has no $marker" >&2; exit 1; }
    rm -rf "$dir"
    mv "$extracted" "$dir"
    rm -rf "$work"
}

# zstd for the launcher's decoder and the packer's Windows build, expat for
# the packer's Windows build (the host build links Debian's libraries).
debian_source libzstd 1.5.4+dfsg2-5 libzstd_1.5.4+dfsg2.orig.tar.xz \
    8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953 zstd lib/zstd.h
debian_source expat 2.5.0-1+deb12u2 expat_2.5.0.orig.tar.gz \
    ab00ee05c7067fd10a35c5d2a4922ebba746ddd50ff83b79c828da17bbdf1757 expat expat/lib/expat.h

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
echo "setup: the zstd and expat sources and the Wine prefix are in place"
