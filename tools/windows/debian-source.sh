# Sourced, not run, by the Windows build scripts.
# shellcheck shell=bash
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    echo "$0 is sourced by other scripts, not run by itself" >&2
    exit 2
fi

# Defined here for the scripts that source this one: windows_cache, the
# folder outside the clone where Qt for Windows and the Debian sources are kept.
# shellcheck disable=SC2034 # for the scripts that source this one
windows_cache="${LOOMI_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/loomi-windows}"

# debian_mirror SUITE: the address of the Debian mirror this machine's own
# apt configuration uses for SUITE's main component (a deb822 stanza in
# /etc/apt/sources.list.d/*.sources, or a one-line entry), so that a machine
# behind a mirror of its own fetches from it; empty when there is none.
debian_mirror() {
    local suite="$1" file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Stanzas are separated by blank lines; a field's name ends in ":".
        awk -v suite="$suite" '
            function flush() {
                if (uris != "" && (" " suites " ") ~ (" " suite " ") && (" " components " ") ~ / main / && !found) {
                    split(uris, first, " "); print first[1]; found = 1
                }
                uris = ""; suites = ""; components = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            tolower($1) == "uris:" { $1 = ""; uris = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "components:" { $1 = ""; components = $0 }
            END { flush() }
        ' "$file"
    done | head -n1 | grep . && return
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
        | sed 's/\[[^]]*\]//' \
        | awk -v suite="$suite" '$1 ~ /^deb(-src)?$/ && $3 == suite { for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit } }'
}

# debian_source PACKAGE CACHE: fetches
# Debian's source package PACKAGE into CACHE/src with a private apt state
# (so the machine's own apt configuration stays untouched), unpacks it with
# its Debian patches applied into CACHE/src/PACKAGE, and prints that folder.
debian_source() {
    local package="$1" cache="$2"
    local apt="$cache/apt" suite mirror
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/src"
    local aptopts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
    if ! ls "$cache/src/${package}"_*.dsc >/dev/null 2>&1; then
        # shellcheck source=/dev/null
        suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
        mirror="$(debian_mirror "$suite")"
        if [ -z "$mirror" ]; then
            echo "no Debian mirror for $suite main in this machine's apt configuration" >&2
            return 1
        fi
        echo "deb-src $mirror $suite main" > "$apt/sources.list"
        apt-get "${aptopts[@]}" update >&2
        (cd "$cache/src" && apt-get "${aptopts[@]}" source --download-only "$package" >&2)
    fi
    local dscs=("$cache/src/${package}"_*.dsc) unpacked="$cache/src/$package"
    local dsc="${dscs[0]}"
    if [ ! -f "$unpacked/.unpacked" ]; then
        rm -rf "$unpacked"
        dpkg-source --no-check -x "$dsc" "$unpacked" >&2
        touch "$unpacked/.unpacked"
    fi
    echo "$unpacked"
}
