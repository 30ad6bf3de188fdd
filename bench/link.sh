#!/usr/bin/env bash
# Measures a first install of a new version over a link like a user's, not
# loopback: every transfer goes through bench/shapedlink.py (50 Mbit/s each
# way, 20 ms round trip by default) to the reference server or an rsync
# daemon. The data is about 200 MiB of this machine's own shared libraries
# and programs, so it compresses as a real client's files do. Cases, in turn,
# RUNS times:
#   engine-zstd  the update engine, the release with its zstd and gzip copies
#   engine-gzip  the same engine and files, the release with gzip copies only
#   engine-raw   the same engine and files, the release without copies
#   curl         curl fetching the raw files one by one + sha1sum
#   rsync        rsync -a -z from an rsync daemon, for reference
# Prints each case's median wall time, the bytes that crossed the link
# (both ways) and the time's ratios to curl's and to rsync's. A weaker link:
#   bench/link.sh --mbit 10 --rtt-ms 80 --size-mib 50
#
#   bench/link.sh [--size-mib 200] [--mbit 50] [--rtt-ms 20] [--runs 3] [--work DIR]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/tools/server/start-reference-server.sh"
build="${BUILD_DIR:-$top/build}"
size=200 mbit=50 rtt=20 runs=3 work="$build/link-work"
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mib) size=$2 ;; --mbit) mbit=$2 ;; --rtt-ms) rtt=$2 ;;
        --runs) runs=$2 ;; --work) work=$2 ;;
        *) echo "unknown option $1"; exit 2 ;;
    esac
    shift 2
done

bash "$top/tools/setup.sh" curl rsync >/dev/null
bash "$top/tools/build.sh" updatebench loomi-publish loomi-server >/dev/null

source "$top/bench/shaped-link.sh"
rm -rf "$work"
mkdir -p "$work/empty"

echo "Preparing about $size MiB from /usr/lib ..."
/usr/bin/python3 "$top/bench/makedata.py" system "$work/data" "$size"
file_count=$(find "$work/data" -type f | wc -l)
data_bytes=$(find "$work/data" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

start_reference_server "$build" "$work/releases" "$work/server.log"
pids+=("$reference_server_pid")
server_port=$reference_server_port

start_rsync_daemon "$work" "$work/data"
start_shaped_link "$work" "$mbit" "$rtt" "$server_port" "$rsync_port"
link_server="http://127.0.0.1:$(link_port "$server_port")/"
link_rsync=$(link_port "$rsync_port")

# The same files as three versions: 2.0 with zstd and gzip copies, 2.1 with
# gzip copies only, 2.2 without copies.
publish() { # VERSION COPIES
    "$build/tools/publish/loomi-publish" --releases "$work/releases" --create --version "$1" --source "$work/data" \
        --prefix "$link_server" --signing-key "$top/tests/fixtures/signing/test-signing-key.pem" --without-uninstaller \
        --copies "$2" > "$work/publish-$1.log"
}
publish 2.0 zstd,gzip
publish 2.1 gzip
publish 2.2 none
copy_bytes() { find "$work/releases/2.0/$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }'; }
gzip_bytes=$(copy_bytes gzip)
zstd_bytes=$(copy_bytes zstd)

(cd "$work/data" && find . -type f | sort) | while read -r f; do
    f=${f#./}; dir=$(dirname "$f"); name=$(basename "$f")
    folder="%5C"                                   # the manifest's "\sub\dir\" form
    [ "$dir" = . ] || folder="%5C${dir//\//%5C}%5C"
    printf 'url = "%sgetVersionStream.htm?path=files/%s/%s&version=2.1"\noutput = "%s"\n' \
        "$link_server" "$folder" "$name" "$work/curl/$f"
done > "$work/curl.config"

engine() { # VERSION
    LOOMI_UPDATE_SERVER="$link_server" "$build/bench/updatebench" "$1" "$work/empty" "$work/new" > "$work/engine.out" 2>"$work/engine.err"
}
curl_baseline() {
    curl -s --create-dirs -K "$work/curl.config"
    (cd "$work/curl" && find . -type f -print0 | xargs -0 sha1sum > /dev/null)
}
rsync_baseline() {
    rsync -a -z "rsync://127.0.0.1:$link_rsync/data/" "$work/rsync/"
}
fresh() { # CASE COMMAND...: measures COMMAND into an empty target
    rm -rf "$work/new" "$work/curl" "$work/rsync"
    measure "$work/results" "$@"
}

: > "$work/results"
for run in $(seq "$runs"); do
    echo "run $run of $runs ..."
    fresh engine-zstd engine 2.0
    fresh engine-gzip engine 2.1
    fresh engine-raw engine 2.2
    fresh curl curl_baseline
    fresh rsync rsync_baseline
done

echo
echo "$file_count files, $((data_bytes / 1048576)) MiB; zstd copies $((zstd_bytes / 1048576)) MiB," \
     "gzip copies $((gzip_bytes / 1048576)) MiB;" \
     "link ${mbit} Mbit/s each way, ${rtt} ms round trip; medians of $runs"
curl_ns=$(median_of "$work/results" curl 2)
rsync_ns=$(median_of "$work/results" rsync 2)
printf '%-12s %10s %14s %10s %10s\n' case wall_s wire_MiB vs_curl vs_rsync
for c in engine-zstd engine-gzip engine-raw curl rsync; do
    ns=$(median_of "$work/results" "$c" 2)
    bytes=$(median_of "$work/results" "$c" 3)
    printf '%-12s %10.2f %14.1f %10.2f %10.2f\n' "$c" "$(awk -v n="$ns" 'BEGIN { print n / 1e9 }')" \
        "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$(awk -v n="$ns" -v c="$curl_ns" 'BEGIN { print n / c }')" \
        "$(awk -v n="$ns" -v r="$rsync_ns" 'BEGIN { print n / r }')"
done
echo "machine: $(nproc) cores; work folder $work"
