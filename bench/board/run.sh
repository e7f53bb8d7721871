#!/bin/sh
# The board benchmark: instructions executed on the board's CPU (qemu-arm
# -cpu arm926, counted by our plugin insn_count.so) to show three 480 x 272
# PNGs with velquist, against our floor programs built for the board with the
# same toolchain and static libraries: an empty program and libpng's own
# row-by-row decode of the same file.  Prints the board program's size too.
# The board has no framebuffer here: velquist and velquistd are measured as
# the board build has them, linked with a stand-in of its framebuffers
# (board_fb.c: /dev/fb/N are plain files), as the peer is.  For velquist's
# decode a run with a missing image is subtracted (start-up and the device
# set-up are the same in both runs; the missing image's two error lines are
# all the difference leaves out).
#
# Usage: bench/board/run.sh PC_BUILD BOARD_BUILD
#   PC_BUILD        the PC build: plugin, picture writers
#   BOARD_BUILD     the board build (make board): the programs, the floors
#                   and the programs on the stand-in
set -eu

pc=$1
board=$2
stand_in=$board/bench/board
work=$pc/bench-board
plugin=$pc/bench/board/insn_count.so
# With pages=FILE, the counted runs also write the pages they touched.
pages=
rm -rf "$work"
mkdir -p "$work"

# Prints the instructions executed by the armel program given with its
# arguments; its output goes to $work/output.
count() {
    rm -f "$work/count.log"
    if ! qemu-arm -cpu arm926 -plugin "$plugin" -d plugin -D "$work/count.log" "$@" \
            > "$work/output" 2>&1; then
        echo "bench-board: $* failed:" >&2
        cat "$work/output" >&2
        exit 1
    fi
    n=$(sed -n 's/^instructions //p' "$work/count.log")
    if [ -z "$n" ]; then
        echo "bench-board: no count for $*" >&2
        exit 1
    fi
    echo "$n"
}

# A fresh stand-in of the board's framebuffers in $work/fb: the OSD window
# (two pages), the attribute window, the video windows, the display mode.
fresh_fb() {
    rm -rf "$work/fb"
    mkdir -p "$work/fb"
    truncate -s $((960 * 544)) "$work/fb/fb0" "$work/fb/fb1" "$work/fb/fb3"
    truncate -s $((256 * 272)) "$work/fb/fb2"
    echo LCD480x272 > "$work/fb/mode"
}

# velquist on a fresh stand-in.
count_velquist() {
    fresh_fb
    BOARD_FB_DIR=$work/fb count "$stand_in/bench-velquist" "$1" 0 0 P 0 0
}

millions() { awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; }

# The counter itself: a loop of two instructions per round, run 1000001 and
# 3000001 times, must count exactly 4000000 instructions more.
one=$(count "$board/bench/board/bench-loop" 1)
three=$(count "$board/bench/board/bench-loop" 3)
if [ $((three - one)) -ne 4000000 ]; then
    echo "bench-board: the counter is off: 2000000 loop rounds counted as $((three - one))" >&2
    exit 1
fi

"$pc/tools/velquist-splash" "$work/splash.png"
"$pc/bench/board/velquist-bench-pictures" "$work"

program=$board/velquist/velquist
echo "board program $program (stripped, static): $(stat -c %s "$program") bytes"
[ -f "$board/velquist.map" ] && python3 "$(dirname "$0")/composition.py" "$board/velquist.map"
echo "counter check: 2000000 rounds of a 2-instruction loop counted as $((three - one)): ok"
arm-linux-gnueabi-strip -o "$work/empty" "$board/bench/board/bench-empty"
empty=$(count "$work/empty")
missing=$(count_velquist "$work/missing.png")
echo "empty static program (stripped): $(stat -c %s "$work/empty") bytes, $empty instructions"
echo "velquist with a missing image: $missing instructions"
echo
echo "| 480 × 272 PNG | file bytes | velquist shows it | libpng decodes it | velquist / libpng |"
echo "|---|---:|---:|---:|---:|"
for picture in splash photo logo; do
    file=$work/$picture.png
    run=$(count_velquist "$file")
    grep -q "^Interface Error\|^PNG Error" "$work/output" && {
        echo "bench-board: velquist failed on $file:" >&2
        cat "$work/output" >&2
        exit 1
    }
    decode=$(count "$board/bench/board/bench-png-decode" "$file")
    shown=$((run - missing))
    decoded=$((decode - empty))
    ratio=$(awk -v a="$shown" -v b="$decoded" 'BEGIN { printf "%.2f×", a / b }')
    echo "| $picture | $(stat -c %s "$file") | $(millions "$shown") | $(millions "$decoded") | $ratio |"
done

# The resident splash showing its own picture: velquistd --picture from its
# start to the first picture with the bar drawn (then QUIT, sent once its
# FIFO is there, ends it), without a prepared frame (the frame directory
# cannot be written: no frame is read or made) and with one (made as at
# install time, --make-frame board), beside velquist then velquistd.
# count_daemon [-u N] ARGS: with -u, N PROGRESS updates first, each written
# once the one before is drawn (a tenth of a second apart).
count_daemon() {
    updates=0
    if [ "${1:-}" = -u ]; then
        updates=$2
        shift 2
    fi
    rm -rf "$work/run"
    mkdir -p "$work/run"
    fresh_fb
    rm -f "$work/count.log"
    BOARD_FB_DIR=$work/fb VELQUIST_FIFO_DIR=$work/run \
        qemu-arm -cpu arm926 -plugin "$plugin${pages:+,pages=$pages}" -d plugin -D "$work/count.log" \
        "$stand_in/bench-velquistd" "$@" > "$work/output" 2>&1 &
    daemon=$!
    tries=0
    while [ ! -p "$work/run/velquist_fifo" ] && [ $tries -lt 600 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    n=0
    while [ $n -lt $updates ]; do
        n=$((n + 1))
        printf 'PROGRESS %d\n' $((n % 100)) > "$work/run/velquist_fifo"
        sleep 0.1
    done
    printf 'QUIT\n' > "$work/run/velquist_fifo"
    wait $daemon || { echo "bench-board: velquistd $* failed:" >&2; cat "$work/output" >&2; exit 1; }
    sed -n 's/^instructions //p' "$work/count.log"
}
# velquistd over the picture velquist left (no picture of its own).
count_daemon_alone() { count_daemon; }

echo
echo "| 480 × 272 PNG | velquist then velquistd | velquistd --picture, no frame | velquistd --picture, prepared frame |"
echo "|---|---:|---:|---:|"
resident=$(count_daemon_alone)
mkdir -p "$work/frames"
for picture in splash photo logo; do
    file=$work/$picture.png
    run=$(count_velquist "$file")
    both=$((run + resident))
    plain=$(count_daemon --picture "$file" --frame-dir "$work/no-such-dir")
    cp "$work/fb/fb0" "$work/decoded.fb"
    rm -f "$work/frames/$picture.png.frame"
    qemu-arm -cpu arm926 "$stand_in/bench-velquistd" --picture "$file" \
        --frame-dir "$work/frames" --make-frame board
    [ -f "$work/frames/$picture.png.frame" ] || { echo "bench-board: no frame made for $file" >&2; exit 1; }
    framed=$(count_daemon --picture "$file" --frame-dir "$work/frames")
    grep -q "velquistd:" "$work/output" && { cat "$work/output" >&2; exit 1; }
    cmp -s "$work/fb/fb0" "$work/decoded.fb" ||
        { echo "bench-board: $picture through its frame is not the decoded picture" >&2; exit 1; }
    echo "| $picture | $(millions "$both") | $(millions "$plain") | $(millions "$framed") |"
done

# The cost of a PROGRESS update on a splash with a prepared frame: the first
# four, then forty more, each counted as the difference of two whole runs.
file=$work/splash.png
none=$(count_daemon --picture "$file" --frame-dir "$work/frames")
four=$(count_daemon -u 4 --picture "$file" --frame-dir "$work/frames")
more=$(count_daemon -u 44 --picture "$file" --frame-dir "$work/frames")
first=$(( (four - none) / 4 ))
steady=$(( (more - four) / 40 ))
echo
echo "a PROGRESS update: $first instructions each for the first four, $steady each for the next forty"

# --------------------------------------------------------------------------
# Side by side with the peer, busybox's fbsplash (bench/board/fbsplash.sh),
# on the same pictures as PPM and the same bar: start to the first picture
# with the bar drawn, then the cost of an update.  What each reads from
# storage: the pages of its program file that it touched (code and data of
# its loaded segments, 4 KB each) and the bytes its reads brought in.
peer_dir=$pc/bench-board-peer
"$(dirname "$0")/fbsplash.sh" "$peer_dir"
peer=$peer_dir/busybox
printf 'BAR_LEFT=40\nBAR_TOP=214\nBAR_WIDTH=400\nBAR_HEIGHT=14\nBAR_R=250\nBAR_G=190\nBAR_B=40\nIMG_LEFT=0\nIMG_TOP=0\n' \
    > "$work/fbsplash.cfg"

# program_bytes PROGRAM PAGES: the bytes of the program file's loaded
# segments that the touched pages cover.
program_bytes() {
    python3 - "$1" "$2" <<'PY'
import struct, sys
elf = open(sys.argv[1], "rb").read()
phoff, = struct.unpack_from("<I", elf, 28)
phentsize, phnum = struct.unpack_from("<HH", elf, 42)
loads = []
for i in range(phnum):
    kind, _, vaddr, _, filesz = struct.unpack_from("<IIIII", elf, phoff + i * phentsize)
    if kind == 1:  # PT_LOAD
        loads.append((vaddr, vaddr + filesz))
touched = [int(line, 16) * 4096 for line in open(sys.argv[2]) if line.strip()]
print(4096 * sum(1 for page in touched if any(page < hi and page + 4096 > lo for lo, hi in loads)))
PY
}
read_bytes() { sed -n 's/^read //p' "$work/count.log"; }

# count_peer [-u N] PICTURE: fbsplash on a fresh stand-in, N updates, exit.
count_peer() {
    updates=0
    if [ "$1" = -u ]; then
        updates=$2
        shift 2
    fi
    rm -f "$work/peer_fifo" "$work/count.log"
    fresh_fb
    mkfifo "$work/peer_fifo"
    BOARD_FB_DIR=$work/fb \
        qemu-arm -cpu arm926 -plugin "$plugin${pages:+,pages=$pages}" -d plugin -D "$work/count.log" \
        "$peer" fbsplash -s "$1" -d /dev/fb/0 -i "$work/fbsplash.cfg" -f "$work/peer_fifo" \
        > "$work/output" 2>&1 &
    splash=$!
    {
        n=0
        while [ $n -lt $updates ]; do
            n=$((n + 1))
            printf '%d\n' $((n % 100))
            sleep 0.1
        done
        printf 'exit\n'
    } > "$work/peer_fifo"
    wait $splash || { echo "bench-board: fbsplash $* failed:" >&2; cat "$work/output" >&2; exit 1; }
    sed -n 's/^instructions //p' "$work/count.log"
}

kib() { awk -v n="$1" 'BEGIN { printf "%.0f KB", n / 1000 }'; }
echo
echo "Side by side with busybox's fbsplash (PPM pictures of the same pixels, the same bar; start to"
echo "the first picture with the bar drawn, on the board's CPU; what is read from storage: the"
echo "program file's pages touched and the bytes read):"
echo
echo "| 480 × 272 picture | fbsplash | velquistd --picture, prepared frame | velquistd --picture, no frame | frame / fbsplash |"
echo "|---|---:|---:|---:|---:|"
for picture in splash photo logo; do
    python3 "$(dirname "$0")/png_to_ppm.py" "$work/$picture.png" "$work/$picture.ppm"
    pages=$work/pages-peer
    theirs=$(count_peer "$work/$picture.ppm")
    their_bytes=$(($(program_bytes "$peer" "$pages") + $(read_bytes)))
    pages=$work/pages-frame
    framed=$(count_daemon --picture "$work/$picture.png" --frame-dir "$work/frames")
    frame_bytes=$(($(program_bytes "$stand_in/bench-velquistd" "$pages") + $(read_bytes)))
    pages=$work/pages-plain
    plain=$(count_daemon --picture "$work/$picture.png" --frame-dir "$work/no-such-dir")
    plain_bytes=$(($(program_bytes "$stand_in/bench-velquistd" "$pages") + $(read_bytes)))
    pages=
    ratio=$(awk -v a="$framed" -v b="$theirs" 'BEGIN { printf "%.2f×", a / b }')
    echo "| $picture | $(millions "$theirs"), $(kib "$their_bytes") | $(millions "$framed"), $(kib "$frame_bytes") | $(millions "$plain"), $(kib "$plain_bytes") | $ratio |"
done
none=$(count_peer "$work/splash.ppm")
four=$(count_peer -u 4 "$work/splash.ppm")
more=$(count_peer -u 44 "$work/splash.ppm")
echo
echo "fbsplash: an update $(( (four - none) / 4 )) instructions each for the first four, $(( (more - four) / 40 )) each for the next forty"
arm-linux-gnueabi-strip -o "$work/fbsplash-stripped" "$peer"
echo "stripped sizes: fbsplash (busybox with that applet alone) $(stat -c %s "$work/fbsplash-stripped") bytes, velquistd $(stat -c %s "$board/velquist/velquistd") bytes"
