#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with Debian's clang into
# ./build-fuzz and runs each, seeded from the test fixtures:
#   bash tools/fuzz.sh              a short run: 20000 inputs a harness
#   bash tools/fuzz.sh --minutes N  a long one: N minutes a harness
# New inputs found go to build-fuzz/corpus/<harness>; a crash stops the run
# with the input that caused it in build-fuzz/.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
limit=(-runs=20000)
if [ "${1:-}" = "--minutes" ]; then
    limit=(-max_total_time=$(( ${2:?minutes} * 60 )))
fi

bash "$top/tools/setup.sh" clang libclang-rt-dev >&2
cmake -S "$top/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

seed() {
    local corpus="$build/corpus/$1"; shift
    mkdir -p "$corpus"
    for file in "$@"; do cp -n "$file" "$corpus/" 2>/dev/null || true; done
    echo "$corpus"
}
fixtures="$top/tests/fixtures/pe"
icons=("$top"/code/install/update/icons/*.ico "$top"/code/install/uninstall/images/*.ico)
declare -A seeds=(
    [fuzz_peimage]="$(seed fuzz_peimage "$fixtures"/*.exe)"
    [fuzz_iconfile]="$(seed fuzz_iconfile "${icons[@]}")"
    [fuzz_manifest]="$(seed fuzz_manifest "$top"/tests/fuzz/seeds/*.xml "$top"/tests/fixtures/signing/*.xml)"
    [fuzz_releasecontent]="$(seed fuzz_releasecontent "$top"/tests/fuzz/seeds/release-content*.txt)"
    [fuzz_gzipinflater]="$(seed fuzz_gzipinflater "$top"/tests/fuzz/seeds/*.gz)"
    [fuzz_acceptencoding]="$(seed fuzz_acceptencoding "$top"/tests/fuzz/seeds/accept-encoding.txt)"
    [fuzz_binarypatch]="$(seed fuzz_binarypatch "$top"/tests/fuzz/seeds/*.bsdiff)"
)
status=0
for harness in fuzz_peimage fuzz_iconfile fuzz_manifest fuzz_releasecontent fuzz_gzipinflater fuzz_acceptencoding fuzz_binarypatch; do
    log="$build/$harness.log"
    code=0
    (cd "$build" && "./$harness" "${limit[@]}" -rss_limit_mb=4096 -max_len=262144 "${seeds[$harness]}" >"$log" 2>&1) || code=$?
    echo "$harness: $(grep -aE '^Done|^#[0-9]+.*(DONE|pulse)' "$log" | tail -n1) (exit $code)"
    if [ "$code" -ne 0 ]; then
        grep -aE 'ERROR|SUMMARY|Test unit written' "$log" || tail -n 20 "$log"
        status=1
    fi
done
exit $status
