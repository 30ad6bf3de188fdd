#!/usr/bin/env bash
# Makes a fresh Wine prefix at $1 for the Windows programs: booted, quiet,
# and with "Microsoft Yahei" mapped to Debian's WenQuanYi, which Wine lacks,
# so that Chinese texts show. A prefix takes some ten seconds to make.
set -euo pipefail
prefix="$1"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
wineboot --init >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
     /v 'Microsoft Yahei' /t REG_SZ /d 'WenQuanYi Micro Hei' /f /reg:64 >/dev/null 2>&1
wineserver --wait
