#!/usr/bin/env bash
# wine-template.sh TEMPLATE [TASKLIST] [COPY]
# Makes the template Wine prefix at TEMPLATE once (wine-prefix.sh), for the
# tests that copy it; those that start together wait for the first to make
# it. With TASKLIST, that program (the tests' tasklist.exe, which lists
# processes where Wine's own lists none) takes the place of Wine's
# tasklist.exe in the template, for 32-bit programs and 64-bit ones alike.
# With COPY, it then makes a prefix of the test's own there.
set -euo pipefail
template="$1"
tasklist="${2:-}"
copy="${3:-}"

# Wine's own programs and libraries in the prefix, which nothing here writes:
# more than a gigabyte that every copy shares through hard links.
wine_binaries=(-path "*/drive_c/windows/*" "(" -name "*.dll" -o -name "*.exe" -o -name "*.nls" -o -name "*.drv"
               -o -name "*.sys" -o -name "*.vxd" -o -name "*.ocx" -o -name "*.cpl" -o -name "*.acm" -o -name "*.tlb"
               -o -name "*.com" -o -name "*.ax" -o -name "*.mod" -o -name "*.msstyles" ")")

(
    flock 9
    if [ ! -f "$template/.ready" ]; then
        rm -rf "$template"
        bash "$(dirname "$0")/wine-prefix.sh" "$template"
        touch "$template/.ready"
    fi
    if [ -n "$tasklist" ]; then
        for folder in system32 syswow64; do
            [ -d "$template/drive_c/windows/$folder" ] \
                && cp --remove-destination "$tasklist" "$template/drive_c/windows/$folder/tasklist.exe"
        done
    fi
    # A shared file that a run opened for writing would change every copy:
    # read-only, such a run fails instead (unless it runs as root).
    find "$template" -type f "${wine_binaries[@]}" -exec chmod a-w {} +
) 9>"$template.lock"

if [ -n "$copy" ]; then
    cp -al "$template" "$copy"
    # Everything else, the registry and the user's folders among it, is a copy of the test's own.
    find "$copy" -type f ! "(" "${wine_binaries[@]}" ")" \
        -exec sh -c 'for f; do cp -p "$f" "$f.own" && mv -f "$f.own" "$f"; done' sh {} +
fi
