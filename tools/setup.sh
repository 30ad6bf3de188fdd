#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and any
# further packages named on the command line.
set -euo pipefail

packages=(build-essential cmake pkg-config qtbase5-dev qtbase5-private-dev qtbase5-dev-tools libcpp-httplib-dev libssl-dev zlib1g-dev libzstd-dev libbz2-dev bsdiff nginx
          python3-pefile xvfb xauth xdotool fonts-wqy-microhei socat util-linux
          osslsigncode softhsm2 libengine-pkcs11-openssl libqt5sql5-sqlite libqt5sql5-psql postgresql chromium "$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
