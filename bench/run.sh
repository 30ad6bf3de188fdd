#!/usr/bin/env bash
# Measures the update engine and the tree deletion against the tools a user
# would use instead, on this machine, in one run:
#   unchanged  all files unchanged: the engine's whole run    vs  sha1sum of every file + cp -r
#   changed    every file changed: the engine's whole run     vs  curl fetching the files one by one + sha1sum
#   big        one large file: the engine's peak resident memory
#   delete     veryDel on a tree of small files               vs  rm -rf
#   copies     about SYSTEM_MIB MiB of this machine's libraries and programs,
#              installed afresh from their zstd copies, from their gzip
#              copies and as they are: the decoders' cost where the link
#              costs nothing
# Each case and its baseline run in turn, RUNS times; the median wall times
# and their ratio are printed. Everything is written under --work.
# With --other TREE (another source tree of the project, a git worktree of
# an earlier commit, say), that tree's engine and deletion are built into
# TREE/build-bench and run right after this tree's on the same data, and
# their medians and this tree's ratio to them are printed beside.
#
#   bench/run.sh [--files 2000] [--size-mib 500] [--big-mib 1024] [--tree-files 20000]
#                [--tree-folders 2000] [--system-mib 100] [--runs 3] [--work DIR] [--other TREE]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/tools/server/start-reference-server.sh"
build="${BUILD_DIR:-$top/build}"
files=2000 size=500 big=1024 tree_files=20000 tree_folders=2000 system=100 runs=3 work="$build/bench-work" other=""
while [ $# -gt 0 ]; do
    case "$1" in
        --files) files=$2 ;; --size-mib) size=$2 ;; --big-mib) big=$2 ;;
        --tree-files) tree_files=$2 ;; --tree-folders) tree_folders=$2 ;; --system-mib) system=$2 ;;
        --runs) runs=$2 ;; --work) work=$2 ;; --other) other=$(cd "$2" && pwd) ;;
        *) echo "unknown option $1"; exit 2 ;;
    esac
    shift 2
done

bash "$top/tools/setup.sh" curl >/dev/null
bash "$top/tools/build.sh" updatebench deletebench loomi-publish loomi-server >/dev/null
if [ -n "$other" ]; then
    BUILD_DIR="$other/build-bench" bash "$other/tools/build.sh" updatebench deletebench >/dev/null
fi

server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; true' EXIT
rm -rf "$work"
mkdir -p "$work"
publish() { # VERSION SOURCE [COPIES]
    "$build/tools/publish/loomi-publish" --releases "$work/releases" --create --version "$1" --source "$2" --prefix "$server" \
        --signing-key "$top/tests/fixtures/signing/test-signing-key.pem" --without-uninstaller \
        --copies "${3:-zstd,gzip}" >/dev/null
}
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }

echo "Preparing: $files files / $size MiB, one $big MiB file, $tree_files files in $tree_folders folders," \
     "$system MiB from /usr/lib ..."
/usr/bin/python3 "$top/bench/makedata.py" tree "$work/v1" "$files" "$size" 1
/usr/bin/python3 "$top/bench/makedata.py" tree "$work/v2" "$files" "$size" 2
mkdir -p "$work/big"
head -c "$((big * 1024 * 1024))" /dev/urandom > "$work/big/large.bin"
/usr/bin/python3 "$top/bench/makedata.py" system "$work/system" "$system"

start_reference_server "$build" "$work/releases" "$work/server.log"
server_pid=$reference_server_pid server=$reference_server
# Random bytes never give a copy worth keeping: asking for none spares
# minutes of compressing them only to drop the result.
publish 1.0 "$work/v1" none
publish 2.0 "$work/v2" none
publish 3.0 "$work/big" none
# The same files, with zstd and gzip copies, with gzip copies, without copies.
publish 4.0 "$work/system" zstd,gzip
publish 4.1 "$work/system" gzip
publish 4.2 "$work/system" none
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
engine() { # VERSION CURRENT CASE [BUILD]; keeps the peak memory in $work/rss-CASE
    LOOMI_UPDATE_SERVER="$server" "${4:-$build}/bench/updatebench" "$1" "$2" "$work/new" > "$work/engine.out" 2>"$work/engine.err"
    [ "${4:-$build}" != "$build" ] || sed -n 's/^peak_rss_kib //p' "$work/engine.out" >> "$work/rss-$3"
}
copy_baseline() {
    (cd "$work/v1" && find . -type f -print0 | xargs -0 sha1sum > /dev/null)
    cp -r "$work/v1" "$work/copy"
}
fetch_baseline() {
    curl -s --create-dirs -K "$work/curl.config"
    (cd "$work/curl" && find . -type f -print0 | xargs -0 sha1sum > /dev/null)
}
delete_engine() { # [BUILD]; its log of every entry goes nowhere, as it would in a window
    "${1:-$build}/bench/deletebench" "$work/tree" > /dev/null 2>&1
}
build_of() { # engine|other: the build whose programs run
    if [ "$1" = engine ]; then echo "$build"; else echo "$other/build-bench"; fi
}
settle() { # [FOLDER...]: the last run's folder gone, the disk written back and FOLDERs read
    rm -rf "$work/new"
    sync
    # The files a run reads come from memory, as on loopback they would:
    # a system may page out what it has not read for a while (Debian's
    # DAMON reclaim does after a minute), and a run that found them on the
    # disk would measure the disk.
    [ $# -eq 0 ] || find "$@" -type f -exec cat {} + > /dev/null
}
fresh_tree() {
    rm -rf "$work/tree"
    /usr/bin/python3 "$top/bench/makedata.py" sparse "$work/tree" "$tree_files" "$tree_folders"
    sync
}

: > "$work/times"
for run in $(seq "$runs"); do
    echo "run $run of $runs ..."
    rm -rf "$work/copy" "$work/curl"
    # The two trees take turns at going first, each after the disk has
    # settled: what one leaves to write back must not slow the other.
    order=engine
    if [ -n "$other" ]; then
        order="engine other"
        [ $((run % 2)) -eq 1 ] || order="other engine"
    fi
    for who in $order; do
        settle "$work/v1"
        echo "unchanged $who $(timed engine 1.0 "$work/v1" unchanged "$(build_of "$who")")" >> "$work/times"
    done
    settle "$work/v1"
    echo "unchanged baseline $(timed copy_baseline)" >> "$work/times"
    for who in $order; do
        settle "$work/v1" "$work/releases/2.0"
        echo "changed $who $(timed engine 2.0 "$work/v1" changed "$(build_of "$who")")" >> "$work/times"
    done
    settle "$work/releases/2.0"
    echo "changed baseline $(timed fetch_baseline)" >> "$work/times"
    for who in $order; do
        fresh_tree
        echo "delete $who $(timed delete_engine "$(build_of "$who")")" >> "$work/times"
    done
    fresh_tree
    echo "delete baseline $(timed rm -rf "$work/tree")" >> "$work/times"
    for version in 4.0 4.1 4.2; do
        settle "$work/releases/$version"
        echo "copies $version $(timed engine "$version" "$work/empty" "copies-$version")" >> "$work/times"
    done
done
settle
engine 3.0 "$work/empty" big

ratio() { awk -v e="$1" -v b="$2" 'BEGIN { printf "%.2f", e / b }'; }
printf '\n%-10s %12s %12s %7s %16s' case engine_s baseline_s ratio engine_peak_MiB
[ -z "$other" ] || printf ' %10s %9s' other_s vs_other
printf '\n'
for c in unchanged changed delete; do
    e=$(awk -v c=$c '$1 == c && $2 == "engine" { print $3 }' "$work/times" | median)
    b=$(awk -v c=$c '$1 == c && $2 == "baseline" { print $3 }' "$work/times" | median)
    rss="-"
    [ -f "$work/rss-$c" ] && rss=$(awk '{ printf "%.0f\n", $1 / 1024 }' "$work/rss-$c" | sort -n | tail -n 1)
    printf '%-10s %12s %12s %7s %16s' "$c" "$(seconds "$e")" "$(seconds "$b")" "$(ratio "$e" "$b")" "$rss"
    if [ -n "$other" ]; then
        o=$(awk -v c=$c '$1 == c && $2 == "other" { print $3 }' "$work/times" | median)
        printf ' %10s %9s' "$(seconds "$o")" "$(ratio "$e" "$o")"
    fi
    printf '\n'
done
printf '%-10s %12s %12s %7s %16s\n' big - - - "$(awk '{ printf "%.0f", $1 / 1024 }' "$work/rss-big")"
copies_of() { awk -v v="$1" '$1 == "copies" && $2 == v { print $3 }' "$work/times" | median; }
peak_of() { awk '{ printf "%.0f\n", $1 / 1024 }' "$work/rss-copies-$1" | sort -n | tail -n 1; }
zstd_ns=$(copies_of 4.0) gzip_ns=$(copies_of 4.1) raw_ns=$(copies_of 4.2)
echo
echo "copies: $(find "$work/system" -type f | wc -l) files, $(du -sm "$work/system" | cut -f1) MiB installed afresh on loopback:" \
     "zstd $(seconds "$zstd_ns") s, gzip $(seconds "$gzip_ns") s, as they are $(seconds "$raw_ns") s;" \
     "zstd/gzip $(ratio "$zstd_ns" "$gzip_ns"); peak memory $(peak_of 4.0), $(peak_of 4.1), $(peak_of 4.2) MiB"
echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/ { print $2 }') GiB; work folder $work"
[ -z "$other" ] || echo "other tree: $other ($(git -C "$other" log -1 --format='%h %s' 2>/dev/null || echo 'not a git tree'))"
