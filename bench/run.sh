#!/usr/bin/env bash
# Measures the update engine and the tree deletion against the tools a user
# would use instead, on this machine, in one run:
#   unchanged  all files unchanged: the engine's whole run    vs  sha1sum of every file + cp -r
#   changed    every file changed: the engine's whole run     vs  curl fetching the files one by one + sha1sum
#   big        one large file: the engine's peak resident memory
#   delete     veryDel on a tree of small files               vs  rm -rf
# Each case and its baseline run in turn, RUNS times; the median wall times
# and their ratio are printed. Everything is written under --work.
#
#   bench/run.sh [--files 2000] [--size-mib 500] [--big-mib 1024] [--tree-files 20000]
#                [--tree-folders 2000] [--runs 3] [--work DIR]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/tools/server/start-reference-server.sh"
build="${BUILD_DIR:-$top/build}"
files=2000 size=500 big=1024 tree_files=20000 tree_folders=2000 runs=3 work="$build/bench-work"
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2 ;; --size-mib) size=$2 ;; --big-mib) big=$2 ;;
        --tree-files) tree_files=$2 ;; --tree-folders) tree_folders=$2 ;;
        --runs) runs=$2 ;; --work) work=$2 ;;
        *) echo "unknown option $1"; exit 2 ;;
    esac
    shift 2
done

bash "$top/tools/setup.sh" curl >/dev/null
bash "$top/tools/build.sh" updatebench deletebench loomi-publish loomi-server >/dev/null

server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; true' EXIT
rm -rf "$work"
mkdir -p "$work"
publish() {
    "$build/tools/publish/loomi-publish" --releases "$work/releases" --version "$1" --source "$2" --prefix "$server" \
        --signing-key "$top/tests/fixtures/signing/test-signing-key.pem" --without-uninstaller >/dev/null
}
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }

echo "Preparing: $files files / $size MiB, one $big MiB file, $tree_files files in $tree_folders folders ..."
/usr/bin/python3 "$top/bench/makedata.py" tree "$work/v1" "$files" "$size" 1
/usr/bin/python3 "$top/bench/makedata.py" tree "$work/v2" "$files" "$size" 2
mkdir -p "$work/big"
head -c "$((big * 1024 * 1024))" /dev/urandom > "$work/big/large.bin"

start_reference_server "$build" "$work/releases" "$work/server.log"
server_pid=$reference_server_pid server=$reference_server
publish 1.0 "$work/v1"
publish 2.0 "$work/v2"
publish 3.0 "$work/big"
mkdir -p "$work/empty"

# curl's list of every file of release 2.0, fetched one after another over one connection.
(cd "$work/v2" && find . -type f | sort) | while read -r f; do
    f=${f#./}; dir=$(dirname "$f"); name=$(basename "$f")
    printf 'url = "%sgetVersionStream.htm?path=files/%%5C%s%%5C/%s&version=2.0"\noutput = "%s"\n' \
        "$server" "${dir//\//%5C}" "$name" "$work/curl/$f"
done > "$work/curl.config"

timed() { # COMMAND... -> prints its wall time in ns
    local start
    start=$(now)
    "$@"
    echo $(($(now) - start))
}
engine() { # VERSION CURRENT CASE; keeps the peak memory in $work/rss-CASE
    LOOMI_UPDATE_SERVER="$server" "$build/bench/updatebench" "$1" "$2" "$work/new" > "$work/engine.out" 2>"$work/engine.err"
    sed -n 's/^peak_rss_kib //p' "$work/engine.out" >> "$work/rss-$3"
}
copy_baseline() {
    (cd "$work/v1" && find . -type f -print0 | xargs -0 sha1sum > /dev/null)
    cp -r "$work/v1" "$work/copy"
}
fetch_baseline() {
    curl -s --create-dirs -K "$work/curl.config"
    (cd "$work/curl" && find . -type f -print0 | xargs -0 sha1sum > /dev/null)
}
delete_engine() { # its log of every entry goes nowhere, as it would in a window
    "$build/bench/deletebench" "$work/tree" > /dev/null 2>&1
}
fresh_tree() {
    rm -rf "$work/tree"
    /usr/bin/python3 "$top/bench/makedata.py" sparse "$work/tree" "$tree_files" "$tree_folders"
    sync
}

: > "$work/times"
for run in $(seq "$runs"); do
    echo "run $run of $runs ..."
    rm -rf "$work/new" "$work/copy" "$work/curl"
    echo "unchanged engine $(timed engine 1.0 "$work/v1" unchanged)" >> "$work/times"
    echo "unchanged baseline $(timed copy_baseline)" >> "$work/times"
    rm -rf "$work/new"
    echo "changed engine $(timed engine 2.0 "$work/v1" changed)" >> "$work/times"
    echo "changed baseline $(timed fetch_baseline)" >> "$work/times"
    fresh_tree
    echo "delete engine $(timed delete_engine)" >> "$work/times"
    fresh_tree
    echo "delete baseline $(timed rm -rf "$work/tree")" >> "$work/times"
done
rm -rf "$work/new"
engine 3.0 "$work/empty" big

printf '\n%-10s %12s %12s %7s %16s\n' case engine_s baseline_s ratio engine_peak_MiB
for c in unchanged changed delete; do
    e=$(awk -v c=$c '$1 == c && $2 == "engine" { print $3 }' "$work/times" | median)
    b=$(awk -v c=$c '$1 == c && $2 == "baseline" { print $3 }' "$work/times" | median)
    rss="-"
    [ -f "$work/rss-$c" ] && rss=$(awk '{ printf "%.0f\n", $1 / 1024 }' "$work/rss-$c" | sort -n | tail -n 1)
    printf '%-10s %12s %12s %7s %16s\n' "$c" "$(seconds "$e")" "$(seconds "$b")" \
        "$(awk -v e="$e" -v b="$b" 'BEGIN { printf "%.2f", e / b }')" "$rss"
done
printf '%-10s %12s %12s %7s %16s\n' big - - - "$(awk '{ printf "%.0f", $1 / 1024 }' "$work/rss-big")"
echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/ { print $2 }') GiB; work folder $work"
