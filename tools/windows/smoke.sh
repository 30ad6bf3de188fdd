#!/usr/bin/env bash
# Checks the Windows programs in a Windows build folder ($1, default
# ./build-windows): what their files hold, and that under Wine, with nothing
# installed, each ends at once with status 0 as it does on Windows.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build-windows}"
updater="$build/code/install/update/updater.exe"
uninstall="$build/code/install/uninstall/uninstall.exe"

/usr/bin/python3 "$top/tools/windows/check-programs.py" "$updater" "$uninstall"

work="$(mktemp -d)"
source "$top/tools/windows/wine-env.sh"
wine_env "$work/home"
export WINEPREFIX="$work/prefix"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
bash "$top/tools/windows/wine-prefix.sh" "$WINEPREFIX"

status=0
run() {
    local name="$1"; shift
    local code=0
    timeout 60 xvfb-run -a wine "$@" >/dev/null 2>&1 || code=$?
    if [ "$code" -eq 0 ]; then
        echo "$name: ended with status 0"
    else
        echo "$name: ended with status $code (124: still running after 60 s)"
        status=1
    fi
}
run "wine updater.exe (no version)" "$updater"
run "wine uninstall.exe (nothing installed)" "$uninstall"
exit $status
