#!/usr/bin/env bash
# Measures a first install of a new version over a link like a user's, not
# loopback: every transfer goes through bench/shapedlink.py (50 Mbit/s each
# way, 20 ms round trip by default) to the reference server or an rsync
# daemon. The data is about 200 MiB of this machine's own shared libraries
# and programs, so it compresses as a real client's files do. Cases, in turn,
# RUNS times:
#   engine-gzip  the update engine, the release with its gzip copies
#   engine-raw   the same engine and files, the release without gzip copies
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

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/empty"
wait_for_line() { # FILE PATTERN
    for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return; sleep 0.1; done
    echo "no \"$2\" in $1:"; cat "$1"; exit 1
}
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

echo "Preparing about $size MiB from /usr/lib ..."
/usr/bin/python3 "$top/bench/makedata.py" system "$work/data" "$size"
file_count=$(find "$work/data" -type f | wc -l)
data_bytes=$(find "$work/data" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

start_reference_server "$build" "$work/releases" "$work/server.log"
pids+=("$reference_server_pid")
server_port=$reference_server_port

rsync_port=$(free_port)
cat > "$work/rsyncd.conf" <<EOF
use chroot = no
uid = $(id -u)
gid = $(id -g)
pid file = $work/rsyncd.pid
log file = $work/rsyncd.log
[data]
path = $work/data
read only = yes
EOF
rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" --config="$work/rsyncd.conf" &
pids+=($!)

/usr/bin/python3 "$top/bench/shapedlink.py" --to "127.0.0.1:$server_port" --to "127.0.0.1:$rsync_port" \
    --mbit "$mbit" --rtt-ms "$rtt" --stats "$work/link.stats" > "$work/link.log" 2>&1 &
link_pid=$!
pids+=("$link_pid")
wait_for_line "$work/link.log" "for 127.0.0.1:$rsync_port"
link_server="http://127.0.0.1:$(sed -n "s/^listening on \([0-9]*\) for 127.0.0.1:$server_port$/\1/p" "$work/link.log")/"
link_rsync=$(sed -n "s/^listening on \([0-9]*\) for 127.0.0.1:$rsync_port$/\1/p" "$work/link.log")

# The same files as two versions: 2.0 with its gzip copies, 2.1 without.
for version in 2.0 2.1; do
    "$build/tools/publish/loomi-publish" --releases "$work/releases" --version "$version" --source "$work/data" \
        --prefix "$link_server" --signing-key "$top/tests/fixtures/signing/test-signing-key.pem" --without-uninstaller \
        > "$work/publish-$version.log"
done
rm -rf "$work/releases/2.1/gzip"
gzip_bytes=$(find "$work/releases/2.0/gzip" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')

(cd "$work/data" && find . -type f | sort) | while read -r f; do
    f=${f#./}; dir=$(dirname "$f"); name=$(basename "$f")
    folder="%5C"                                   # the manifest's "\sub\dir\" form
    [ "$dir" = . ] || folder="%5C${dir//\//%5C}%5C"
    printf 'url = "%sgetVersionStream.htm?path=files/%s/%s&version=2.1"\noutput = "%s"\n' \
        "$link_server" "$folder" "$name" "$work/curl/$f"
done > "$work/curl.config"

link_bytes() { # the bytes that crossed the link so far, both ways
    kill -USR1 "$link_pid"
    sleep 0.2
    awk '{ print $2 + $4 }' "$work/link.stats"
}
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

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
measure() { # CASE COMMAND...; appends "CASE ns bytes" to the results
    local name=$1 start before
    shift
    rm -rf "$work/new" "$work/curl" "$work/rsync"
    sync
    before=$(link_bytes)
    start=$(now)
    "$@"
    echo "$name $(($(now) - start)) $(($(link_bytes) - before))" >> "$work/results"
}

: > "$work/results"
for run in $(seq "$runs"); do
    echo "run $run of $runs ..."
    measure engine-gzip engine 2.0
    measure engine-raw engine 2.1
    measure curl curl_baseline
    measure rsync rsync_baseline
done

echo
echo "$file_count files, $((data_bytes / 1048576)) MiB; gzip copies $((gzip_bytes / 1048576)) MiB;" \
     "link ${mbit} Mbit/s each way, ${rtt} ms round trip; medians of $runs"
curl_ns=$(awk '$1 == "curl" { print $2 }' "$work/results" | median)
rsync_ns=$(awk '$1 == "rsync" { print $2 }' "$work/results" | median)
printf '%-12s %10s %14s %10s %10s\n' case wall_s wire_MiB vs_curl vs_rsync
for c in engine-gzip engine-raw curl rsync; do
    ns=$(awk -v c=$c '$1 == c { print $2 }' "$work/results" | median)
    bytes=$(awk -v c=$c '$1 == c { print $3 }' "$work/results" | median)
    printf '%-12s %10.2f %14.1f %10.2f %10.2f\n' "$c" "$(awk -v n="$ns" 'BEGIN { print n / 1e9 }')" \
        "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$(awk -v n="$ns" -v c="$curl_ns" 'BEGIN { print n / c }')" \
        "$(awk -v n="$ns" -v r="$rsync_ns" 'BEGIN { print n / r }')"
done
echo "machine: $(nproc) cores; work folder $work"
