#!/usr/bin/env bash
# Measures an update between two real consecutive builds over a shaped link
# (50 Mbit/s each way, 20 ms round trip by default): the project's own
# Windows programs built at two commits, about 20 MiB of files that do not
# change (this machine's shared libraries) and a few new files, published as
# 1.0 and, from the later build, as 2.0 with patches, 2.1 with gzip copies
# only and 2.2 with raw files only. Cases, in turn, RUNS times, each from
# the 1.0 installation:
#   patches  the update engine, 1.0 to 2.0
#   gzip     the update engine, 1.0 to 2.1
#   raw      the update engine, 1.0 to 2.2
#   rsync    rsync -a -z of the later tree over a copy of the earlier one, for reference
# Each engine result is checked against the later tree byte for byte. Prints
# each case's median wall time and bytes on the link (both ways), and their
# ratios to the gzip case's bytes and to rsync's time. Then, for one large
# file changed in places (--large-mib), what bsdiff takes to make its patch
# and, on loopback, what the engine takes to apply it.
#
#   bench/patches.sh [--old REV] [--new REV] [--mbit 50] [--rtt-ms 20] [--runs 3] [--large-mib 64] [--work DIR]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
source "$top/tools/server/start-reference-server.sh"
build="${BUILD_DIR:-$top/build}"
# Two commits a session apart: the release before the overlapping downloads and the one with them.
old=89f6894 new=7e73ac3 mbit=50 rtt=20 runs=3 large=64 work="$build/patches-work"
while [ $# -gt 0 ]; do
    case "$1" in
        --old) old=$2 ;; --new) new=$2 ;; --mbit) mbit=$2 ;; --rtt-ms) rtt=$2 ;;
        --runs) runs=$2 ;; --large-mib) large=$2 ;; --work) work=$2 ;;
        *) echo "unknown option $1"; exit 2 ;;
    esac
    shift 2
done

bash "$top/tools/setup.sh" rsync time >/dev/null
bash "$top/tools/build.sh" updatebench loomi-publish loomi-server >/dev/null
source "$top/bench/shaped-link.sh"
rm -rf "$work"
mkdir -p "$work"

# The shipped programs at a commit, built for Windows as tools/build-windows.sh builds them.
programs_at() { # REV FOLDER
    local source="$work/source-$1"
    mkdir -p "$source" "$2"
    git -C "$top" archive "$1" | tar -x -C "$source"
    LOOMI_SOURCE_DIR="$source" WINDOWS_BUILD_DIR="$work/build-$1" LOOMI_CMAKE_OPTIONS=-DBUILD_TESTING=OFF \
        bash "$top/tools/build-windows.sh" --target updater uninstall > "$work/build-$1.log" 2>&1 \
        || { cat "$work/build-$1.log"; exit 1; }
    cp "$work/build-$1/code/install/update/updater.exe" "$work/build-$1/code/install/uninstall/uninstall.exe" "$2/"
}
echo "Building the Windows programs at $old and $new ..."
programs_at "$old" "$work/old"
programs_at "$new" "$work/new"
/usr/bin/python3 "$top/bench/makedata.py" system "$work/old/lib" 20
cp -a "$work/old/lib" "$work/new/lib"
mkdir -p "$work/new/notes"
git -C "$top" log --format='%h %s' "$old..$new" > "$work/new/notes/changes.txt"
git -C "$top" show "$new:README.md" > "$work/new/notes/readme.md"
git -C "$top" show "$new:code/install/update/icons/ZQ-TAV.ico" > "$work/new/notes/logo.ico"

start_reference_server "$build" "$work/releases" "$work/server.log"
pids+=("$reference_server_pid")
start_rsync_daemon "$work" "$work/new"
start_shaped_link "$work" "$mbit" "$rtt" "$reference_server_port" "$rsync_port"
link_server="http://127.0.0.1:$(link_port "$reference_server_port")/"
link_rsync=$(link_port "$rsync_port")

prefix=$link_server
publish() { # VERSION SOURCE [OPTION...]: a release whose files are fetched from $prefix
    local version=$1 source=$2
    shift 2
    "$build/tools/publish/loomi-publish" --releases "$work/releases" --create --version "$version" --source "$source" \
        --prefix "$prefix" --signing-key "$top/tests/fixtures/signing/test-signing-key.pem" "$@" \
        > "$work/publish-$version.log"
}
publish 1.0 "$work/old"
publish 2.0 "$work/new"
publish 2.1 "$work/new" --patch-from 0 --copies gzip
publish 2.2 "$work/new" --patch-from 0 --copies none

engine() { # VERSION
    rm -rf "$work/out"
    LOOMI_UPDATE_SERVER="$link_server" "$build/bench/updatebench" "$1" "$work/old" "$work/out" > "$work/engine.out" 2>"$work/engine.err"
}
rsync_baseline() {
    rsync -a -z --delete "rsync://127.0.0.1:$link_rsync/data/" "$work/out/"
}
check() { # the result is the later tree, byte for byte
    diff -r "$work/out" "$work/new" > /dev/null || { echo "the result differs from the later tree"; exit 1; }
}

: > "$work/results"
for run in $(seq "$runs"); do
    echo "run $run of $runs ..."
    measure "$work/results" patches engine 2.0 && check
    measure "$work/results" gzip engine 2.1 && check
    measure "$work/results" raw engine 2.2 && check
    rm -rf "$work/out" && cp -a "$work/old" "$work/out"
    measure "$work/results" rsync rsync_baseline && check
done

changed=$(cd "$work/new" && find . -type f | while read -r f; do cmp -s "$f" "$work/old/$f" || echo "$f"; done | wc -l)
echo
echo "$old to $new: $(find "$work/new" -type f | wc -l) files, $changed of them changed or new;" \
     "$(sed -n 's/.*patches: \([0-9]*\), \([0-9]*\) bytes.*/\1 patches of \2 bytes/p' "$work/publish-2.0.log");" \
     "link ${mbit} Mbit/s each way, ${rtt} ms round trip; medians of $runs"
gzip_bytes=$(median_of "$work/results" gzip 3)
rsync_ns=$(median_of "$work/results" rsync 2)
printf '%-8s %10s %12s %14s %10s\n' case wall_s wire_KiB bytes_vs_gzip vs_rsync
for c in patches gzip raw rsync; do
    ns=$(median_of "$work/results" "$c" 2)
    bytes=$(median_of "$work/results" "$c" 3)
    printf '%-8s %10.2f %12.0f %14.3f %10.2f\n' "$c" "$(awk -v n="$ns" 'BEGIN { print n / 1e9 }')" \
        "$(awk -v b="$bytes" 'BEGIN { print b / 1024 }')" "$(awk -v b="$bytes" -v g="$gzip_bytes" 'BEGIN { print b / g }')" \
        "$(awk -v n="$ns" -v r="$rsync_ns" 'BEGIN { print n / r }')"
done

# One large file changed in a few places: what patching it takes.
echo
echo "Patching one file of $large MiB ..."
/usr/bin/python3 "$top/bench/makedata.py" system "$work/large-data" "$large"
mkdir -p "$work/large-old" "$work/large-new"
/usr/bin/python3 - "$work/large-data" "$((large * 1048576))" "$work/large-old/large.bin" "$work/large-new/large.bin" <<'PY'
import os, random, sys
# The shared libraries one after another, again from the first while short.
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(sys.argv[1]) for f in fs)
size, data = int(sys.argv[2]), bytearray()
while len(data) < size:
    for path in paths:
        data += open(path, "rb").read()
del data[size:]
open(sys.argv[3], "wb").write(data)
rng = random.Random(26)
for _ in range(200):  # a rebuild: many small changes and a few insertions
    at = rng.randrange(len(data) - 4096)
    data[at:at + 64] = rng.randbytes(64)
for _ in range(5):
    at = rng.randrange(len(data))
    data[at:at] = rng.randbytes(4096)
open(sys.argv[4], "wb").write(data)
PY
# What the publisher's bsdiff takes for it, then the update on loopback.
/usr/bin/time -f '%e %M' -o "$work/bsdiff.time" bsdiff "$work/large-old/large.bin" "$work/large-new/large.bin" "$work/large.patch"
prefix=$reference_server
publish 3.0 "$work/large-old" --without-uninstaller
publish 3.1 "$work/large-new" --without-uninstaller
rm -rf "$work/out"
LOOMI_UPDATE_SERVER="$reference_server" "$build/bench/updatebench" 3.1 "$work/large-old" "$work/out" > "$work/engine.out" 2>"$work/engine.err"
cmp "$work/out/large.bin" "$work/large-new/large.bin"
grep -q "patched" "$work/engine.err" || { echo "the large file was not patched"; exit 1; }
echo "$(sed -n 's/.*patches: \([0-9]*\), \([0-9]*\) bytes.*/patch of \2 bytes/p' "$work/publish-3.1.log");" \
     "bsdiff: $(awk '{ printf "%.1f s, %.0f MiB", $1, $2 / 1024 }' "$work/bsdiff.time");" \
     "engine: $(sed -n 's/^wall_ms //p' "$work/engine.out") ms," \
     "peak $(awk '/^peak_rss_kib/ { printf "%.0f", $2 / 1024 }' "$work/engine.out") MiB"
echo "machine: $(nproc) cores; work folder $work"
