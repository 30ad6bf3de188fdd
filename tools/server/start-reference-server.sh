# Sourced, not run, by the demo and the benchmarks.
# shellcheck shell=bash
# start_reference_server BUILD_FOLDER RELEASES LOG starts the reference
# server of BUILD_FOLDER over RELEASES (made if missing) on a free port of
# 127.0.0.1, its output going to LOG, and waits for its "listening on" line.
# It sets, for the caller, who ends the server:
#   reference_server       its address, http://127.0.0.1:PORT/
#   reference_server_port  its port
#   reference_server_pid   its process
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    echo "$0 is sourced by other scripts, not run by itself" >&2
    exit 2
fi

start_reference_server() { # BUILD RELEASES LOG [more options of loomi-server]
    local build_folder="$1" releases="$2" log="$3"
    shift 3
    mkdir -p "$releases"
    "$build_folder/tools/server/loomi-server" --releases "$releases" --port 0 "$@" > "$log" 2>&1 &
    reference_server_pid=$!
    for _ in $(seq 100); do
        grep -q '^listening on' "$log" 2>/dev/null && break
        kill -0 "$reference_server_pid" 2>/dev/null || break
        sleep 0.1
    done
    reference_server=$(sed -n 's|^listening on \(http://127\.0\.0\.1:[0-9]*/\).*|\1|p' "$log")
    # shellcheck disable=SC2034 # for the caller
    reference_server_port=$(sed -n 's|^listening on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$log")
    if [ -z "$reference_server" ]; then
        echo "the reference server did not start:" >&2
        cat "$log" >&2
        return 1
    fi
}
