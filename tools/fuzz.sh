#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with Debian's clang (the
# project configured with LOOMI_FUZZERS into ./build-fuzz, or
# $FUZZ_BUILD_DIR) and runs each, starting from its corpus in
# tests/fuzz/corpus and the fixtures named in tests/fuzz/CMakeLists.txt:
#   bash tools/fuzz.sh                     a short run: 20000 inputs a harness
#   bash tools/fuzz.sh --minutes N         a long one: N minutes a harness
#   bash tools/fuzz.sh --minutes N --keep  and then keeps, in tests/fuzz/corpus,
#                                          the new inputs that reach code no
#                                          input there reaches (to commit)
# New inputs go to build-fuzz/corpus/<harness>; a crash stops the harness
# with the input that caused it in build-fuzz/ (once fixed, copy it into
# tests/fuzz/corpus/<harness>, where every build's tests replay it).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
limit=(-runs=20000)
keep=false
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) limit=(-max_total_time=$(( ${2:?minutes} * 60 ))); shift 2 ;;
        --keep) keep=true; shift ;;
        *) echo "usage: bash tools/fuzz.sh [--minutes N] [--keep]" >&2; exit 2 ;;
    esac
done

bash "$top/tools/setup.sh" clang libclang-rt-dev >&2
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLOOMI_FUZZERS=ON >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)" >/dev/null

status=0
for list in "$build"/tests/fuzz/fuzz_*.inputs; do
    harness="$(basename "$list" .inputs)"
    mapfile -t inputs < "$list"
    corpus="$build/corpus/$harness"
    mkdir -p "$corpus"
    log="$build/$harness.log"
    code=0
    (cd "$build" && "tests/fuzz/$harness" "${limit[@]}" -rss_limit_mb=4096 -max_len=262144 \
        "$corpus" "${inputs[@]}" >"$log" 2>&1) || code=$?
    echo "$harness: $(grep -aE '^Done|^#[0-9]+.*(DONE|pulse)' "$log" | tail -n1) (exit $code)"
    if [ "$code" -ne 0 ]; then
        grep -aE 'ERROR|SUMMARY|Test unit written' "$log" || tail -n 20 "$log"
        status=1
    elif $keep; then
        "$build/tests/fuzz/$harness" -merge=1 "${inputs[0]}" "$corpus" >>"$log" 2>&1
        echo "$harness: $(find "${inputs[0]}" -type f | wc -l) inputs kept in ${inputs[0]#"$top"/}"
    fi
done
exit $status
