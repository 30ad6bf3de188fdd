#!/usr/bin/env bash
# Builds Qt for 32-bit Windows from Debian's own qtbase source with Debian's
# MinGW-w64, static with the static runtime and OpenSSL linked in (built by
# tools/windows/build-openssl.sh), configured for size, into a cache outside
# the clone. Prints the Qt prefix. A prefix that is complete already is
# reused; its name holds a digest of both sources' Debian versions, the
# options and the patches, so changing any of them makes a new one.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"

source "$top/tools/windows/debian-source.sh"
cache="$windows_cache"
cross=i686-w64-mingw32

bash "$top/tools/setup.sh" g++-mingw-w64-i686-posix dpkg-dev xz-utils perl python3 patch >&2
openssl="$(bash "$top/tools/windows/build-openssl.sh")"

# For size: Qt's size optimisation, every function and datum in a section of
# its own for the programs' linker to drop when unused, and what the programs
# never use left out (pictures they do not show, networking they do not do,
# widgets and dialogs they do not have). The big text codecs stay: ZQ.ini is
# read as GB2312.
options=(-xplatform win32-g++ -device-option "CROSS_COMPILE=$cross-" -static -static-runtime -release
         -optimize-size -gc-binaries
         -opensource -confirm-license -nomake examples -nomake tests -no-opengl -qt-zlib -qt-libpng
         -no-libjpeg -no-gif -qt-pcre -no-freetype -qt-harfbuzz -no-icu -no-dbus
         -openssl-linked "OPENSSL_INCDIR=$openssl/include" "OPENSSL_LIBDIR=$openssl/lib"
         "OPENSSL_LIBS=-lssl -lcrypto -lws2_32 -lcrypt32 -luser32 -ladvapi32"
         -no-feature-sql -no-feature-tabletevent -no-feature-dtls -no-feature-ocsp -no-feature-networkdiskcache
         -no-feature-ftp -no-feature-bearermanagement -no-feature-textodfwriter -no-feature-sessionmanager
         -no-feature-systemtrayicon -no-feature-movie -no-feature-colordialog -no-feature-fontdialog
         -no-feature-filedialog -no-feature-errormessage -no-feature-wizard -no-feature-mdiarea
         -no-feature-calendarwidget -no-feature-dial -no-feature-lcdnumber -no-feature-undoview
         -no-feature-undogroup -no-feature-undostack -no-feature-fontcombobox -no-feature-splashscreen
         -no-feature-toolbox -no-feature-dockwidget -no-feature-keysequenceedit)
patches=("$top"/tools/windows/qt-patches/*.patch)

# Debian's source package, unpacked with its patches, and ours on top.
src="$(debian_source qtbase-opensource-src "$cache")"
for p in "${patches[@]}"; do
    patch -d "$src" -p1 -R --dry-run -s -f < "$p" >/dev/null 2>&1 || patch -d "$src" -p1 -s -f < "$p" >&2
done
version="$(sed -n 's/^MODULE_VERSION = //p' "$src/.qmake.conf")"
digest="$( (printf '%s\n' "$(basename "$src")" "$(basename "$openssl")" "${options[@]}"; cat "${patches[@]}") \
          | sed "s|$cache||g" | sha1sum | cut -c1-10)"
prefix="$cache/qt-$version-win32-$digest"

if [ ! -f "$prefix/.complete" ]; then
    echo "building Qt $version for 32-bit Windows into $prefix (about 25 minutes on 2 cores)" >&2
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
