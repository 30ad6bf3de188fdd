#!/usr/bin/env bash
# Installs Debian's Wine with its 32-bit side (wine32:i386), which runs the
# Windows programs on this machine, the virtual display they show on,
# liblnk's lnkinfo, which the tests read shell links with, and Samba's
# ntlm_auth (winbind), through which Wine's SSPI speaks NTLM.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    $sudo apt-get update
fi
top="$(cd "$(dirname "$0")/../.." && pwd)"
bash "$top/tools/setup.sh" wine wine64 wine32:i386 xvfb xauth xdotool python3-pefile fonts-wqy-microhei liblnk-utils winbind
