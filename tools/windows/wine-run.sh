#!/usr/bin/env bash
# Runs one Windows test program under Wine, as CTest's emulator for the
# Windows build: in a Wine prefix of its own (a copy of a template made once
# beside the program's build), on a virtual display, with QtTest's report
# printed here, ending with the program's own status.
set -uo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
program="$1"; shift
template="${LOOMI_WINE_TEMPLATE:?the Windows build sets LOOMI_WINE_TEMPLATE}"

work="$(mktemp -d)"
source "$top/tools/windows/wine-env.sh"
wine_env "$work/home"
export WINEPREFIX="$work/prefix"
# shellcheck disable=SC2317 # run by the trap
cleanup() { wineserver -k >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
bash "$top/tools/windows/wine-template.sh" "$template" "${LOOMI_WINE_TASKLIST:-}" "$WINEPREFIX" || exit 1

# QtTest writes its report through the Windows console, which a pipe does not
# reach: it goes to a file instead.
report="$work/report.txt"
timeout 280 xvfb-run -a -s "-screen 0 1280x1024x24" wine "$program" "$@" -o "$report,txt" >/dev/null 2>&1
status=$?
cat "$report" 2>/dev/null || echo "no report from $program (status $status)"
exit $status
