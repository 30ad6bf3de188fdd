#!/usr/bin/env bash
# Makes a fresh Wine prefix at $1 for the Windows programs: booted, quiet,
# with "Microsoft Yahei" and its Chinese name mapped to Debian's WenQuanYi,
# which Wine lacks, so that Chinese texts show, and with Qt programs' debug output on stderr.
# Wine links the user's folders (Desktop, Documents, ...) to the home
# folder; here they are folders of the prefix's own. A prefix takes some ten
# seconds to make.
set -euo pipefail
prefix="$1"
# shellcheck source=tools/windows/wine-env.sh
source "$(dirname "$0")/wine-env.sh"
wine_env "$prefix.home"
export WINEPREFIX="$prefix"
mkdir -p "$prefix"
wineboot --init >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
     /v 'Microsoft Yahei' /t REG_SZ /d 'WenQuanYi Micro Hei' /f /reg:64 >/dev/null 2>&1
# Qt chooses among the fonts Wine enumerates, which FontSubstitutes does not
# add to; Wine's own replacements do. Both of the family's names, the
# English one and the Chinese one the style sheets use, through a UTF-16
# .reg file, which carries the Chinese letters whatever the locale.
python3 - "$prefix/drive_c/loomi-fonts.reg" <<'PY'
import sys
text = ('Windows Registry Editor Version 5.00\r\n\r\n'
        '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
        '"Microsoft Yahei"="WenQuanYi Micro Hei"\r\n'
        '"\u5fae\u8f6f\u96c5\u9ed1"="WenQuanYi Micro Hei"\r\n')
open(sys.argv[1], 'wb').write(b'\xff\xfe' + text.encode('utf-16-le'))
PY
wine regedit /S 'C:\loomi-fonts.reg' >/dev/null 2>&1
rm -f "$prefix/drive_c/loomi-fonts.reg"
# Focus frames and shortcut underlines only once a key has been used, as
# Windows ships: Wine's default mask (30 00 02 80 ...) without its keyboard
# cues bit (0x20 of the first byte).
wine reg add 'HKCU\Control Panel\Desktop' /v UserPreferencesMask /t REG_BINARY /d 1000028012000000 /f >/dev/null 2>&1
# A GUI program's qDebug goes to the debugger, which Wine does not show; Qt
# writes it to stderr instead when told so. Wine does not pass QT_ variables
# from the host, so the prefix's own environment says it.
wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
wineserver --wait
find "$prefix/drive_c/users" -type l | while read -r link; do
    rm "$link" && mkdir "$link"
done
rm -rf "$prefix.home"
