#!/usr/bin/env bash
# Makes the template Wine prefix at $1 once (wine-prefix.sh), for the tests
# that copy it; those that start together wait for the first to make it.
# With a second argument, that program (the tests' tasklist.exe, which lists
# processes where Wine's own lists none) takes the place of Wine's
# tasklist.exe in the template, for 32-bit programs and 64-bit ones alike.
set -euo pipefail
template="$1"
tasklist="${2:-}"
(
    flock 9
    [ -f "$template/.ready" ] || { rm -rf "$template" && bash "$(dirname "$0")/wine-prefix.sh" "$template" && touch "$template/.ready"; }
    if [ -n "$tasklist" ]; then
        for folder in system32 syswow64; do
            [ -d "$template/drive_c/windows/$folder" ] && cp "$tasklist" "$template/drive_c/windows/$folder/tasklist.exe"
        done
    fi
) 9>"$template.lock"
