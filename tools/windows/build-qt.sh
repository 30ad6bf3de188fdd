#!/usr/bin/env bash
# Builds Qt for 32-bit Windows from Debian's own qtbase source with Debian's
# MinGW-w64, static with the static runtime, into a cache outside the clone.
# Prints the Qt prefix. A prefix that is complete already is reused; its name
# holds the Qt version and a digest of the options, so changing either makes
# a new one.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"

source "$top/tools/windows/debian-source.sh"
cache="$windows_cache"
cross=i686-w64-mingw32
options=(-xplatform win32-g++ -device-option "CROSS_COMPILE=$cross-" -static -static-runtime -release
         -opensource -confirm-license -nomake examples -nomake tests -no-opengl -qt-zlib -qt-libpng
         -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -no-icu -no-dbus -no-openssl -no-feature-sql
         -no-feature-tabletevent)

bash "$top/tools/setup.sh" g++-mingw-w64-i686-posix dpkg-dev xz-utils perl python3 >&2

# Debian's source package, unpacked with its patches.
src="$(debian_source qtbase-opensource-src "$cache")"
version="$(sed -n 's/^MODULE_VERSION = //p' "$src/.qmake.conf")"
digest="$(printf '%s\n' "$version" "${options[@]}" | sha1sum | cut -c1-10)"
prefix="$cache/qt-$version-win32-$digest"

if [ ! -f "$prefix/.complete" ]; then
    echo "building Qt $version for 32-bit Windows into $prefix (about 20 minutes on 2 cores)" >&2
    rm -rf "$prefix" "$cache/qt-build"
    mkdir -p "$cache/qt-build"
    # configure runs host tools too (qmake, moc); a few minutes of it print a lot.
    (cd "$cache/qt-build" && "$src/configure" -prefix "$prefix" "${options[@]}" > "$cache/qt-configure.log" 2>&1) \
        || { tail -n 40 "$cache/qt-configure.log" >&2; exit 1; }
    # One make with install: a separate install step rebuilds much of Qt on one core.
    (cd "$cache/qt-build" && make -j"$(nproc)" install > "$cache/qt-make.log" 2>&1) \
        || { tail -n 40 "$cache/qt-make.log" >&2; exit 1; }
    touch "$prefix/.complete"
    rm -rf "$cache/qt-build"
fi
echo "$prefix"
