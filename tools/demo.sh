#!/usr/bin/env bash
# The main job on a sample: sets everything up and builds; publishes two
# releases of a sample client and serves them with the reference server on
# 127.0.0.1; registers an installation of the older one in a private
# registry store; updates it with the real updater, on your display or on a
# virtual one; leaves a screenshot of the finished window and a report,
# with what the vendor's dashboard says of the update (its outcome report).
# Everything it writes lies under build/demo/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/tools/server/start-reference-server.sh"
bash "$top/tools/setup.sh" imagemagick curl
bash "$top/tools/build.sh" updater loomi-publish loomi-server
build="${BUILD_DIR:-$top/build}"
demo="$build/demo"

server_pid="" xvfb_pid="" updater_pid=""
cleanup() {
    for pid in $updater_pid $server_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

rm -rf "$demo"
mkdir -p "$demo/home/Desktop" "$demo/home/data/applications/KestravaLoomi" "$demo/home/config" \
         "$demo/tmp" "$demo/registry"

# Two builds of a sample client: some files unchanged, some changed, some new.
sample() {
    local out="$1" version="$2"
    mkdir -p "$out/data" "$out/plugins/max" "$out/res/lang"
    printf '#!/bin/sh\necho "KestravaLoomi %s started" >> "%s/client.log"\n' "$version" "$demo" > "$out/loomi.exe"
    chmod +x "$out/loomi.exe"
    printf 'uninstaller\n' > "$out/uninstall.exe"
    printf '[client]\nserver=local\n' > "$out/data/config.ini"
    head -c 3000000 /dev/zero | tr '\0' 'm' > "$out/res/models.bin"
    printf 'KestravaLoomi %s\n' "$version" > "$out/readme.txt"
    # A program that changes a little between the builds: 2.1.0 gets a patch for it.
    cp "$(command -v bash)" "$out/engine.dll"
    printf 'KestravaLoomi engine %s' "$version" | dd of="$out/engine.dll" bs=1 seek=4096 conv=notrunc 2>/dev/null
}
sample "$demo/build-2.0.4" 2.0.4
sample "$demo/build-2.1.0" 2.1.0
printf 'macroScript KestravaMenu 2.1\n' > "$demo/build-2.1.0/plugins/max/kestravaMenu.ms"
printf 'zh\n' > "$demo/build-2.1.0/res/lang/zh.qm"

# The vendor keeps what updaters report in the server's state folder, and
# reads it on the dashboard with this password.
mkdir -p "$demo/state"
(umask 077 && head -c 18 /dev/urandom | base64 > "$demo/dashboard-password")
start_reference_server "$build" "$demo/releases" "$demo/server.log" \
    --state "$demo/state" --dashboard-password-file "$demo/dashboard-password"
server_pid=$reference_server_pid server=$reference_server

for version in 2.0.4 2.1.0; do
    "$build/tools/publish/loomi-publish" --releases "$demo/releases" --create --version "$version" \
        --source "$demo/build-$version" --prefix "$server" --note "KestravaLoomi $version: faster start, new language files" \
        --signing-key "$top/tests/fixtures/signing/test-signing-key.pem"
done

# The installed 2.0.4, registered as the updater would have left it.
installed="$demo/apps/KestravaLoomi/2.0.4"
mkdir -p "$(dirname "$installed")"
cp -a "$demo/build-2.0.4" "$installed"
cat > "$demo/registry/HKEY_LOCAL_MACHINE.ini" <<INI
[Software]
Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi\\installDir=$installed
Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi\\DisplayVersion=2.0.4
Microsoft\\Windows\\CurrentVersion\\Run\\loomi.exe=$installed/loomi.exe RegAutoRun
INI
cat > "$demo/registry/HKEY_CURRENT_USER.ini" <<'INI'
[Software]
Velquist\KestravaLoomi\Settings\info="{\"exe\":\"loomi.exe\",\"name\":\"KestravaLoomi\",\"nameEN\":\"KestravaLoomi\",\"lang\":\"en_us\",\"reports\":true}"
INI
ln -s "$installed/loomi.exe" "$demo/home/data/applications/KestravaLoomi/start KestravaLoomi.lnk"
ln -s "$installed/loomi.exe" "$demo/home/Desktop/KestravaLoomi.lnk"

headless=""
if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    headless=yes
    exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -noreset -nolisten tcp 2>/dev/null)
    xvfb_pid=$!
    read -r number <&3
    export DISPLAY=":$number"
    echo "No display: using a virtual one ($DISPLAY)."
fi

export LOOMI_REGISTRY="$demo/registry" HOME="$demo/home" XDG_DATA_HOME="$demo/home/data" \
       XDG_CONFIG_HOME="$demo/home/config" TMPDIR="$demo/tmp" LOOMI_UPDATE_SERVER="$server"
"$build/code/install/update/updater" 2.1.0 > "$demo/updater.log" 2>&1 &
updater_pid=$!

echo "Updating $installed to 2.1.0 from $server ..."
for _ in $(seq 600); do
    grep -q 'DisplayVersion=2.1.0' "$demo/registry/HKEY_LOCAL_MACHINE.ini" 2>/dev/null && break
    kill -0 "$updater_pid" 2>/dev/null || break
    sleep 0.2
done
sleep 1
window=$(xdotool search --name '^Widget$' | head -n 1)
import -window "$window" "$demo/finished.png"

if [ -n "$headless" ]; then
    xdotool mousemove --window "$window" 293 333 click 1   # "Finish"
else
    echo "Click \"Finish\" in the updater's window to start the sample client."
fi
wait "$updater_pid" || true
updater_pid=""
sleep 0.5

new=$(sed -n 's/^Microsoft\\Windows\\CurrentVersion\\Uninstall\\KestravaLoomi\\installDir=//p' \
      "$demo/registry/HKEY_LOCAL_MACHINE.ini")
{
    echo "KestravaLoomi updated from 2.0.4 to 2.1.0"
    echo "  release signed with the tests' key $(sed -n 's/.*<signature key="\([0-9a-f]*\)".*/\1/p' "$demo/releases/2.1.0/manifest.xml");" \
         "the updater $(grep -q 'trusted signing keys:' "$demo/updater.log" && echo "trusts only: $(sed -n 's/.*trusted signing keys: \([0-9a-f ]*\).*/\1/p' "$demo/updater.log")" || echo "trusts no key")"
    echo "  current installation (untouched): $installed"
    echo "  new installation:                 $new"
    echo "  downloaded from the server:"
    sed -n 's|^GET /getVersionStream.htm?path=files/\([^&]*\)&.* 200 .*$|    \1|p' "$demo/server.log" \
        | sed 's|%5C|/|g; s|//*|/|g; s|^    /|    |'
    echo "  made from the installed file and a patch:"
    sed -n "s|^.*patched \"$new/*\(.*\)\"\$|    \1|p" "$demo/updater.log" | sed 's|//*|/|g'
    echo "  files in the new installation:"
    (cd "$new" && find . -type f | sort | sed 's|^\./|    |')
    echo "  registry:"
    sed -n 's/^\(Microsoft\\Windows\\CurrentVersion\\[A-Za-z]*\\[^=]*\)=/    HKLM\\Software\\\1 = /p' \
        "$demo/registry/HKEY_LOCAL_MACHINE.ini"
    echo "  shortcuts:"
    find "$demo/home" -name '*.lnk' -printf '    %p -> %l\n' | sort
    echo "  client started: $(cat "$demo/client.log" 2>/dev/null || echo no)"
    echo "  screenshot of the finished window: $demo/finished.png"
    echo "  the vendor's dashboard, ${server}dashboard (any user, the password in $demo/dashboard-password):"
    curl -s -u "vendor:$(cat "$demo/dashboard-password")" "${server}dashboard/updates.csv" | sed 's/^/    /'
} | tee "$demo/report.txt"
