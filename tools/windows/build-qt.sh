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

# For size: every function and datum in a section of its own for the
# programs' linker to drop when unused, and what the programs
# never use left out (pictures they do not show, networking they do not do,
# widgets and dialogs they do not have, MIME types; and by the patches, the
# big text codecs but the Chinese mainland's and the styles' pictures of
# standard icons). No unwind tables where Qt has no exceptions: for Windows'
# linker every table entry is a use of its function, so that no function
# could ever be dropped (the parts built with exceptions keep theirs). Not
# Qt's size optimisation: with it, GCC 12 drops stores that Qt's raw-data
# byte arrays need (QByteArray::replace(char, ...) replaced nothing).
options=(-xplatform win32-g++ -device-option "CROSS_COMPILE=$cross-"
         -device-option "QMAKE_CFLAGS=-fno-asynchronous-unwind-tables" -static -static-runtime -release
         -gc-binaries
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
         -no-feature-toolbox -no-feature-dockwidget -no-feature-keysequenceedit -no-feature-graphicsview
         -no-feature-graphicseffect -no-feature-statemachine -no-feature-topleveldomain -no-feature-mimetype)
patches=("$top"/tools/windows/qt-patches/*.patch)

# Debian's source package, unpacked with its patches; ours go on top of a
# copy of it, made for the build.
src="$(debian_source qtbase-opensource-src "$cache")"
version="$(sed -n 's/^MODULE_VERSION = //p' "$src/.qmake.conf")"
digest="$( (printf '%s\n' "$(basename "$src")" "$(basename "$openssl")" "${options[@]}"; cat "${patches[@]}") \
          | sed "s|$cache||g" | sha1sum | cut -c1-10)"
prefix="$cache/qt-$version-win32-$digest"

if [ ! -f "$prefix/.complete" ]; then
    echo "building Qt $version for 32-bit Windows into $prefix (about 15 minutes on 2 cores)" >&2
    rm -rf "$prefix" "$cache/qt-build" "$cache/qt-source"
    cp -a "$src" "$cache/qt-source"
    for p in "${patches[@]}"; do
        patch -d "$cache/qt-source" -p1 -s -f < "$p" >&2
    done
    mkdir -p "$cache/qt-build"
    # configure runs host tools too (qmake, moc); a few minutes of it print a lot.
    (cd "$cache/qt-build" && "$cache/qt-source/configure" -prefix "$prefix" "${options[@]}" > "$cache/qt-configure.log" 2>&1) \
        || { tail -n 40 "$cache/qt-configure.log" >&2; exit 1; }
    # One make with install: a separate install step rebuilds much of Qt on one core.
    (cd "$cache/qt-build" && make -j"$(nproc)" install > "$cache/qt-make.log" 2>&1) \
        || { tail -n 40 "$cache/qt-make.log" >&2; exit 1; }
    touch "$prefix/.complete"
    rm -rf "$cache/qt-build" "$cache/qt-source"
    # Builds for older sources or options are of no more use: the cache
    # keeps one Qt and one OpenSSL.
    find "$cache" -mindepth 1 -maxdepth 1 \( -name 'qt-*-win32-*' -o -name 'openssl-*-win32-*' \) \
        ! -path "$prefix" ! -path "$openssl" -exec rm -rf {} +
fi
echo "$prefix"
