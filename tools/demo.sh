#!/usr/bin/env bash
# Sets everything up, builds, lays out a sample installation in a folder of
# its own (registry store, home and installation, nothing of the machine's)
# and starts the updater on it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/tools/setup.sh"
bash "$top/tools/build.sh"
build="${BUILD_DIR:-$top/build}"

demo="$build/demo"
rm -rf "$demo"
install_dir="$demo/apps/KestravaLoomi/2.0.4"
mkdir -p "$install_dir" "$demo/home" "$demo/tmp" "$demo/registry"
printf 'sample client\n' > "$install_dir/loomi.exe"
cat > "$demo/registry/HKEY_LOCAL_MACHINE.ini" <<INI
[Software]
Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi\\installDir=$install_dir
INI
cat > "$demo/registry/HKEY_CURRENT_USER.ini" <<'INI'
[Software]
Velquist\KestravaLoomi\Settings\info="{\"exe\":\"loomi.exe\",\"name\":\"KestravaLoomi\",\"nameEN\":\"KestravaLoomi\",\"lang\":\"en_us\"}"
INI

export LOOMI_REGISTRY="$demo/registry" HOME="$demo/home" TMPDIR="$demo/tmp"
echo "Sample installation: $install_dir"
if [ -n "${DISPLAY:-}" ]; then
    "$build/code/install/update/updater" 2.1.0
else
    echo "No display: running on a virtual one for 10 seconds."
    timeout 10 xvfb-run -a "$build/code/install/update/updater" 2.1.0 || true
fi
