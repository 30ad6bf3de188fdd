# Sourced, not run, by the benchmarks over a shaped link (bench/link.sh,
# bench/patches.sh).
# shellcheck shell=bash
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    echo "$0 is sourced by other scripts, not run by itself" >&2
    exit 2
fi

# Defined here for the scripts that source this one:
#   pids         the processes started here, ended by the EXIT trap set here
#   rsync_port   the rsync daemon's port (start_rsync_daemon)
#   link_pid     the shaped link's process (start_shaped_link)
pids=()
end_started() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap end_started EXIT

wait_for_line() { # FILE PATTERN
    for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return; sleep 0.1; done
    echo "no \"$2\" in $1:"; cat "$1"; exit 1
}
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_rsync_daemon WORK FOLDER: serves FOLDER read-only as rsync's module "data".
start_rsync_daemon() {
    local work="$1" folder="$2"
    rsync_port=$(free_port)
    cat > "$work/rsyncd.conf" <<CONF
use chroot = no
uid = $(id -u)
gid = $(id -g)
pid file = $work/rsyncd.pid
log file = $work/rsyncd.log
[data]
path = $folder
read only = yes
CONF
    rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" --config="$work/rsyncd.conf" &
    pids+=($!)
}

# start_shaped_link WORK MBIT RTT_MS PORT...: one link of MBIT each way and
# RTT_MS round trip in front of each local PORT; link_port PORT then tells
# where to reach PORT through it, and link_bytes the bytes that crossed it.
start_shaped_link() {
    local work="$1" mbit="$2" rtt="$3" port
    shift 3
    local targets=()
    for port in "$@"; do targets+=(--to "127.0.0.1:$port"); done
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/shapedlink.py" "${targets[@]}" \
        --mbit "$mbit" --rtt-ms "$rtt" --stats "$work/link.stats" > "$work/link.log" 2>&1 &
    link_pid=$!
    pids+=("$link_pid")
    link_work="$work"
    for port in "$@"; do wait_for_line "$work/link.log" "for 127.0.0.1:$port$"; done
}
link_port() { sed -n "s/^listening on \([0-9]*\) for 127.0.0.1:$1$/\1/p" "$link_work/link.log"; }
link_bytes() { # the bytes that crossed the link so far, both ways
    kill -USR1 "$link_pid"
    sleep 0.2
    awk '{ print $2 + $4 }' "$link_work/link.stats"
}

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# median_of RESULTS CASE COLUMN: the median of a case's times (2) or bytes (3).
median_of() { awk -v c="$2" -v f="$3" '$1 == c { print $f }' "$1" | median; }

# measure RESULTS CASE COMMAND...: runs COMMAND, appending "CASE ns bytes" to RESULTS.
measure() {
    local results=$1 name=$2 start before
    shift 2
    sync
    before=$(link_bytes)
    start=$(now)
    "$@"
    echo "$name $(($(now) - start)) $(($(link_bytes) - before))" >> "$results"
}
