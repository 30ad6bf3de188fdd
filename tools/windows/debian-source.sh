# Sourced by the Windows build scripts. windows_cache is the folder outside
# the clone where Qt for Windows and the Debian sources are kept.
windows_cache="${LOOMI_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/loomi-windows}"

# debian_source PACKAGE CACHE: fetches
# Debian's source package PACKAGE into CACHE/src with a private apt state
# (so the machine's own apt configuration stays untouched), unpacks it with
# its Debian patches applied into CACHE/src/PACKAGE, and prints that folder.
debian_source() {
    local package="$1" cache="$2"
    local apt="$cache/apt" suite
    suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/src"
    echo "deb-src http://deb.debian.org/debian $suite main" > "$apt/sources.list"
    local aptopts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
    if ! ls "$cache/src/${package}"_*.dsc >/dev/null 2>&1; then
        apt-get "${aptopts[@]}" update >&2
        (cd "$cache/src" && apt-get "${aptopts[@]}" source --download-only "$package" >&2)
    fi
    local dsc unpacked="$cache/src/$package"
    dsc="$(ls "$cache/src/${package}"_*.dsc | head -n1)"
    if [ ! -f "$unpacked/.unpacked" ]; then
        rm -rf "$unpacked"
        dpkg-source --no-check -x "$dsc" "$unpacked" >&2
        touch "$unpacked/.unpacked"
    fi
    echo "$unpacked"
}
