#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite: the Linux
# build's tests, then the checks of the Windows programs.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
stage_start=$SECONDS
stage_done() { # NAME: how long the stage took, for the README's figures
    echo "== $1: $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
}
bash "$top/tools/setup.sh"
# Every C++ source in the project's format, every script clean under shellcheck.
bash "$top/tools/format.sh" --check
bash "$top/tools/build.sh"
(cd "${BUILD_DIR:-$top/build}" && ctest -LE windows --output-on-failure -j"$(nproc)")
stage_done "Linux build and tests"

# Every reader of outside data, fuzzed for a short while (a long run:
# bash tools/fuzz.sh --minutes 10).
bash "$top/tools/fuzz.sh"
stage_done "fuzzers"

# The Windows programs: built with MinGW against Qt for Windows (built once
# into a cache outside the clone), checked, run under Wine, the Windows
# build's tests that hold under Wine run there, and both programs driven
# from end to end under Wine by the Linux build's "windows" tests.
windows_build="${WINDOWS_BUILD_DIR:-$top/build-windows}"
bash "$top/tools/windows/setup-wine.sh"
bash "$top/tools/build-windows.sh"
stage_done "Windows build (with Qt for Windows when its cache is empty)"
bash "$top/tools/windows/smoke.sh" "$windows_build"
(cd "$windows_build" && ctest -L wine --output-on-failure -j"$(nproc)")
(cd "${BUILD_DIR:-$top/build}" && LOOMI_WINDOWS_BUILD="$windows_build" ctest -L windows --output-on-failure)
stage_done "Windows checks and tests under Wine"
echo "== all: $SECONDS s"
