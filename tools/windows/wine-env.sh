# Sourced, not run, by the Wine scripts: the environment every Wine run here gets.
# shellcheck shell=bash
# wine_env HOME_FOLDER: Wine quiet, no Mono or Gecko installer, no menu
# entries written for the desktop, and HOME (with the XDG folders) in a
# folder of the caller's, so that nothing Wine does reaches the real home.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    echo "$0 is sourced by other scripts, not run by itself" >&2
    exit 2
fi

wine_env() {
    export WINEDEBUG="${LOOMI_WINEDEBUG:--all}"
    # tasklist.exe: the tests' own in the prefix is a native program, not Wine's builtin one.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;tasklist.exe=n"
    export HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_DATA_HOME="$1/.local/share" XDG_CACHE_HOME="$1/.cache"
    mkdir -p "$HOME"
}
