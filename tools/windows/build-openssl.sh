#!/usr/bin/env bash
# Builds OpenSSL's libraries for 32-bit Windows, static, from Debian's own
# openssl source with Debian's MinGW-w64, into a cache outside the clone, for
# Qt for Windows to link in (tools/windows/build-qt.sh). Prints the prefix.
# The prefix's name holds the source's Debian version and a digest of the
# options, so that a security update of the source, or a changed option,
# builds a new one.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"

source "$top/tools/windows/debian-source.sh"
cache="$windows_cache"
cross=i686-w64-mingw32
# The programs run elevated, so this OpenSSL loads nothing at run time: no
# configuration file (OPENSSL_CONF or the default one), no engines, no
# provider modules, no shared objects at all. Its default folder, read by
# nothing then, is still one that only administrators may write (the default,
# /usr/local/ssl, is a folder on the current drive that any user may create);
# Configure takes no Windows path, so make gets it.
windows_folders=(OPENSSLDIR=C:/Windows/System32/OpenSSL ENGINESDIR=C:/Windows/System32/OpenSSL/engines
                 MODULESDIR=C:/Windows/System32/OpenSSL/modules)
# What the programs never speak is left out, for size: TLS 1.2 and 1.3 with
# today's ciphers is what they need. No assembly: Debian's source makes ELF
# assembly only, and hashing speed is not what TLS costs here.
options=(mingw "--cross-compile-prefix=$cross-" no-asm no-shared no-module no-dso no-engine no-autoload-config no-legacy no-tests no-ui-console
         no-comp no-ssl3 no-weak-ssl-ciphers no-dtls no-srtp no-srp no-idea no-mdc2 no-rc5
         no-whirlpool no-seed no-sm2 no-sm3 no-sm4 no-camellia no-aria no-bf no-cast no-rmd160
         no-des no-rc2 no-rc4 no-md4 no-siphash no-ct no-cms no-ts no-ocsp
         no-ec2m -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables)

bash "$top/tools/setup.sh" gcc-mingw-w64-i686 make perl dpkg-dev >&2

src="$(debian_source openssl "$cache")"
version="$(basename "$src")"
digest="$(printf '%s\n' "$version" "${options[@]}" "${windows_folders[@]}" | sha1sum | cut -c1-10)"
prefix="$cache/openssl-${version#openssl_}-win32-$digest"

if [ ! -f "$prefix/.complete" ]; then
    echo "building OpenSSL ($version) for 32-bit Windows into $prefix (a few minutes)" >&2
    rm -rf "$prefix" "$cache/openssl-build"
    mkdir -p "$cache/openssl-build"
    log="$cache/openssl-build.log"
    (cd "$cache/openssl-build" && perl "$src/Configure" --prefix="$prefix" --libdir=lib "${options[@]}" \
        && make -j"$(nproc)" "${windows_folders[@]}" build_libs && make "${windows_folders[@]}" install_dev) > "$log" 2>&1 \
        || { tail -n 40 "$log" >&2; exit 1; }
    touch "$prefix/.complete"
    rm -rf "$cache/openssl-build"
fi
echo "$prefix"
