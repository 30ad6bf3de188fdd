#!/usr/bin/env bash
# Makes the template Wine prefix at $1 once (wine-prefix.sh), for the tests
# that copy it; those that start together wait for the first to make it.
set -euo pipefail
template="$1"
(
    flock 9
    [ -f "$template/.ready" ] || { rm -rf "$template" && bash "$(dirname "$0")/wine-prefix.sh" "$template" && touch "$template/.ready"; }
) 9>"$template.lock"
