#!/bin/sh
# Installs the Debian packages that a build step needs, when any is missing.
# Usage: tools/deps.sh GROUP...   (groups: build, test, ...)
# As root the missing packages are installed with apt-get; otherwise the
# apt-get line to run is printed and the script fails.
set -eu

packages_of() {
    case "$1" in
    build) echo "cmake ninja-build g++ pkg-config libpng-dev libjpeg62-turbo-dev libfreetype-dev liblz4-dev" ;;
    test) echo "libgtest-dev libgmock-dev systemd" ;;
    bench) echo "libbenchmark-dev" ;;
    fuzz) echo "clang libclang-rt-14-dev dpkg-dev" ;;
    fixtures) echo "python3 python3-fonttools" ;;
    static) echo "zlib1g-dev libbrotli-dev" ;;
    system) echo "qemu-system-x86 busybox-static kmod cpio python3 debootstrap e2fsprogs" ;;
    armel) echo "g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user dpkg-dev" ;;
    armguest) echo "qemu-system-arm gcc-arm-linux-gnueabi gcc libc6-dev make flex bison bc xz-utils" ;;
    startup) echo "hyperfine" ;;
    # The board benchmark's peer, busybox built from its source package.
    peer) echo "bzip2 gcc libc6-dev make dpkg-dev" ;;
    # The live viewer (SDL2) and its tests: an X server, mouse and keys, and
    # xwd (x11-apps) to read back the window's pixels.
    viewer) echo "libsdl2-dev xvfb xdotool x11-apps" ;;
    *) echo "tools/deps.sh: unknown group $1" >&2; exit 2 ;;
    esac
}

wanted=""
for group in "$@"; do
    wanted="$wanted $(packages_of "$group")"
done

missing=""
for pkg in $wanted; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        case " $missing " in *" $pkg "*) ;; *) missing="$missing $pkg" ;; esac
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends$missing" >&2
    exit 1
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
# shellcheck disable=SC2086
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $missing
