#!/bin/sh
# install_prefix.sh CMAKE BUILD_DIR WORK: installs the build into WORK/staged,
# then moves it to WORK/prefix, so that the tests use a relocated install.
set -eu
cmake=$1 build=$2 work=$3
rm -rf "$work/staged" "$work/prefix"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/staged"
mv "$work/staged" "$work/prefix"
for file in bin/tovras-pack bin/tovras-archive share/tovras/tovras-launcher.exe share/tovras/tovras-launcher-console.exe \
    lib/cmake/TovrasOnefile/TovrasOnefileConfig.cmake lib/cmake/TovrasOnefile/TovrasOnefileConfigVersion.cmake; do
    [ -f "$work/prefix/$file" ] || { echo "install_prefix.sh: $file was not installed" >&2; exit 1; }
done
