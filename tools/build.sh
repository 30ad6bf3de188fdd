#!/usr/bin/env bash
# Configures and builds the project out of tree, in ./build unless BUILD_DIR
# says otherwise: everything, or only the targets named.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
# Further CMake settings (the signing keys, for one) come from LOOMI_CMAKE_OPTIONS.
read -r -a options <<< "${LOOMI_CMAKE_OPTIONS:-}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
