#!/bin/sh
# make run-progress: the sample splash on a fresh emulated display, the
# resident splash over it, a few boot steps sent as an init script would, and
# screenshots of two of them.
# Usage: tools/run-progress.sh BUILD_DIR RUN_DIR
set -eu
build=$1
run=$2
display=$run/display-progress
fifo_dir=$run/progress-fifo
acks=$run/velquistd.out
mkdir -p "$run"
rm -rf "$display" "$fifo_dir"
mkdir -p "$fifo_dir"
"$build/tools/velquist-splash" "$run/splash.png"
"$build/tools/velquist-display" init "$display"
export VELQUIST_EMULATOR="$display" VELQUIST_FIFO_DIR="$fifo_dir"

"$build/application/velquist" "$run/splash.png" 0 0 P 0 0
"$build/application/velquistd" -v >"$acks" &
daemon=$!
trap 'kill $daemon 2>/dev/null || true' EXIT

# Waits until the daemon has shown N commands (one line each with -v).
shown() {
    tries=0
    while [ "$(grep -vc '^velquistd:' "$acks" || true)" -lt "$1" ]; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || { echo "velquistd did not answer" >&2; exit 1; }
        sleep 0.05
    done
}
step() {
    "$build/application/velquist-write" "$@"
    count=$((count + 1))
    shown $count
}

# Ready when its status line is out (after the FIFO is open).
tries=0
until grep -q '^velquistd:' "$acks"; do
    tries=$((tries + 1))
    [ $tries -lt 200 ] || { echo "velquistd did not start" >&2; exit 1; }
    sleep 0.05
done
count=0
step MSG "Mounting file systems"
step PROGRESS 20
step MSG "Starting network"
step PROGRESS 45
"$build/tools/velquist-display" screenshot "$display" "$run/progress-45.png"
step MSG "Starting the application"
step PROGRESS 90
"$build/tools/velquist-display" screenshot "$display" "$run/progress-90.png"
"$build/application/velquist-write" QUIT
wait $daemon
trap - EXIT
echo "Screenshots: $run/progress-45.png $run/progress-90.png"
