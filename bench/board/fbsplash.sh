#!/bin/sh
# The board benchmark's peer: busybox's fbsplash built for the board's CPU
# from Debian 12's busybox source package, static, with fbsplash as its only
# applet, and linked with the board's framebuffer stand-in board_fb.c (the
# one our programs are measured on: /dev/fb/0 is a plain file).
# Usage: bench/board/fbsplash.sh DIR   (DIR/busybox, unstripped; nothing is
# done when DIR holds one built as this script builds it)
set -eu

dir=$(mkdir -p "$1" && cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
config="busybox fbsplash: allnoconfig + FBSPLASH, static, armv5te, stand-in $(cat "$here/board_fb.c" "$here/board_fb.wraps" | cksum)"
[ -f "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$config" ] && exit 0
rm -rf "$dir/src" "$dir/standin" "$dir/ready" "$dir/busybox"
mkdir -p "$dir/standin"

arm-linux-gnueabi-gcc -march=armv5te -mtune=arm926ej-s -O2 -c "$here/board_fb.c" \
    -o "$dir/standin/board_fb.o"
arm-linux-gnueabi-ar rcs "$dir/standin/libfbstandin.a" "$dir/standin/board_fb.o"
wraps=$(cat "$here/board_fb.wraps")

"$here/../../tools/debian-source.sh" "$dir/src" busybox
tree=$(ls -d "$dir"/src/busybox-*/)
echo "bench-board: building the peer, busybox's fbsplash, in $tree"
(
    cd "$tree"
    make allnoconfig > "$dir/build.log" 2>&1
    sed -i -e 's/^# CONFIG_FBSPLASH is not set/CONFIG_FBSPLASH=y/' \
        -e 's/^# CONFIG_STATIC is not set/CONFIG_STATIC=y/' \
        -e 's/^CONFIG_CROSS_COMPILER_PREFIX=""/CONFIG_CROSS_COMPILER_PREFIX="arm-linux-gnueabi-"/' \
        -e 's/^CONFIG_EXTRA_CFLAGS=""/CONFIG_EXTRA_CFLAGS="-march=armv5te -mtune=arm926ej-s"/' \
        -e "s|^CONFIG_EXTRA_LDFLAGS=\"\"|CONFIG_EXTRA_LDFLAGS=\"$wraps -L$dir/standin\"|" \
        -e 's/^CONFIG_EXTRA_LDLIBS=""/CONFIG_EXTRA_LDLIBS="fbstandin"/' .config
    yes "" | make oldconfig >> "$dir/build.log" 2>&1
    make -j "$(nproc)" >> "$dir/build.log" 2>&1
) || { echo "bench-board: building busybox failed, see $dir/build.log" >&2; exit 1; }
cp "$tree/busybox_unstripped" "$dir/busybox"
arm-linux-gnueabi-nm "$dir/busybox" | grep -q " T __wrap_ioctl$" ||
    { echo "bench-board: busybox was linked without the framebuffer stand-in" >&2; exit 1; }
rm -rf "$dir/src"
echo "$config" > "$dir/ready"
