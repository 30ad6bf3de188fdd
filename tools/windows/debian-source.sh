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

# debian_source_lines: one "deb-src [signed-by=Debian's key] URI SUITE main"
# line for each of this release's suites (CODENAME, -updates, -security)
# that this machine's own apt configuration fetches with a main component
# (deb822 stanzas in /etc/apt/sources.list.d/*.sources, and one-line
# entries), so that the sources come from the mirrors the machine uses, its
# security suite included (a security update of a source changes its
# version), and are taken only when Debian's archive key signed them: no
# other repository the machine trusts can hand in a source.
debian_source_lines() {
    local codename file
    # shellcheck source=/dev/null
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    {
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            # Stanzas are separated by blank lines; a field's name ends in ":".
            awk '
                function flush(   first, n, all, i) {
                    if (uris != "" && (" " components " ") ~ / main /) {
                        split(uris, first, " "); n = split(suites, all, " ")
                        for (i = 1; i <= n; i++) print first[1] " " all[i]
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
        done
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
            | sed 's/\[[^]]*\]//' \
            | awk '$1 ~ /^deb(-src)?$/ { for (i = 4; i <= NF; i++) if ($i == "main") { print $2 " " $3; next } }'
    } | awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security" {
            print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " $1 " " $2 " main"
        }'
}

# debian_source PACKAGE CACHE: fetches the newest version of Debian's source
# package PACKAGE that the machine's suites hold into CACHE/src with a private
# apt state (the machine's own apt configuration stays untouched), unpacks it
# with its Debian patches applied into CACHE/src/PACKAGE_VERSION, and prints
# that folder, so that a folder's name changes with the version. The lists are
# renewed on every call; without a network the newest version fetched before
# is used.
debian_source() {
    local package="$1" cache="$2"
    local apt="$cache/apt" version
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/src"
    local aptopts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$(id -un)")
    debian_source_lines | sort -u > "$apt/sources.list.new"
    if [ ! -s "$apt/sources.list.new" ]; then
        echo "no Debian mirror with a main component in this machine's apt configuration" >&2
        return 1
    fi
    mv "$apt/sources.list.new" "$apt/sources.list"
    # Once per call of the build script, not per package.
    if [ "${LOOMI_DEBIAN_SOURCES_FRESH:-}" != "$apt" ]; then
        apt-get "${aptopts[@]}" -q update >&2 || echo "could not renew Debian's source lists; using what was fetched before" >&2
        export LOOMI_DEBIAN_SOURCES_FRESH="$apt"
    fi
    # The newest version the mirrors hand out (a mirror may list a version
    # whose files it lacks), else, offline, the newest fetched before.
    local candidates upstream="" dsc unpacked
    candidates="$(apt-cache "${aptopts[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vr -u)"
    for version in $candidates; do
        if [ -f "$cache/src/${package}_${version#*:}.dsc" ] \
            || (cd "$cache/src" && apt-get "${aptopts[@]}" -q source --download-only "$package=$version" >&2); then
            upstream="${version#*:}"
            break
        fi
        # A mirror that lists a version it does not hold yet: said loudly,
        # as the build then lacks what that version fixed.
        echo "WARNING: the newest $package, $version, could not be fetched; building an older one" >&2
    done
    if [ -z "$upstream" ]; then
        upstream="$(find "$cache/src" -maxdepth 1 -name "${package}_*.dsc" -printf '%f\n' \
                    | sed "s/^${package}_//; s/\.dsc\$//" | sort -V | tail -n1)"
        [ -n "$upstream" ] || { echo "no source of $package to be had" >&2; return 1; }
    fi
    dsc="$cache/src/${package}_${upstream}.dsc"
    unpacked="$cache/src/${package}_${upstream}"
    if [ ! -f "$unpacked/.unpacked" ]; then
        rm -rf "$unpacked"
        dpkg-source --no-check -x "$dsc" "$unpacked" >&2
        touch "$unpacked/.unpacked"
    fi
    echo "$unpacked"
}
