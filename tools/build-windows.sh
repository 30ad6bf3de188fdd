#!/usr/bin/env bash
# Builds updater.exe and uninstall.exe, and the tests with a Windows side, as
# self-contained 32-bit Windows programs into ./build-windows (or
# $WINDOWS_BUILD_DIR), from this tree (or the source tree $LOOMI_SOURCE_DIR,
# another commit's, say). Installs what it needs and builds Qt for Windows once
# into a cache outside the clone (tools/windows/build-qt.sh); later runs reuse it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$top/build-windows}"

qt="$(bash "$top/tools/windows/build-qt.sh")"
# cpp-httplib, header-only from Debian's source, for the tests' fake server.
source "$top/tools/windows/debian-source.sh"
httplib="$(debian_source cpp-httplib "$windows_cache")"
# bzip2, from Debian's source, built into the updater: it decodes the patches.
bzip2="$(debian_source bzip2 "$windows_cache")"
# zstd's decoder, from Debian's source, built into the updater: it decodes the zstd copies.
zstd="$(debian_source libzstd "$windows_cache")"
# A build against another Qt (the cache rebuilt for a new source) starts
# afresh: CMake would keep the old Qt's folders.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_PREFIX_PATH:UNINITIALIZED=$qt" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
# Further CMake settings (the signing keys, for one) come from LOOMI_CMAKE_OPTIONS.
read -r -a options <<< "${LOOMI_CMAKE_OPTIONS:-}"
cmake -S "${LOOMI_SOURCE_DIR:-$top}" -B "$build" -DCMAKE_BUILD_TYPE=Release "${options[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$top/tools/windows/mingw-w64-i686.cmake" \
      -DCMAKE_PREFIX_PATH="$qt" -DLOOMI_HTTPLIB_DIR="$httplib" -DLOOMI_BZIP2_DIR="$bzip2" \
      -DLOOMI_ZSTD_DIR="$zstd" >/dev/null
cmake --build "$build" -j"$(nproc)" "$@"
echo "Windows programs: $build/code/install/update/updater.exe $build/code/install/uninstall/uninstall.exe"
