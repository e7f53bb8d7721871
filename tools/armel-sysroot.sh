#!/bin/sh
# Makes a private armel sysroot for cross builds and for running the armel
# programs under qemu-arm: the -dev packages of our libraries and everything
# they need at run time, downloaded with apt under a state directory of its
# own (the host's package database is left alone) and unpacked with dpkg-deb.
# Usage: tools/armel-sysroot.sh DIR [PACKAGE...]
#   (leaves DIR/root; does nothing when ready).  Without packages: the
#   toolchain's sysroot; with them, those packages alone (the system test's
#   ARM guest takes its busybox so).
set -eu

dir=$(mkdir -p "$1" && cd "$1" && pwd)
shift

packages="libc6-dev libstdc++6 libgcc-s1 libpng-dev libjpeg62-turbo-dev libfreetype-dev
          zlib1g-dev liblz4-dev libgtest-dev libgmock-dev"
[ $# -gt 0 ] && packages="$*"
# The marker names the packages it was made of: a sysroot made of others (an
# older list) is made again.
# shellcheck disable=SC2086
wanted=$(echo $packages)
[ -f "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$wanted" ] && exit 0

state="$dir/apt"
rm -rf "$state" "$dir/root"
mkdir -p "$state/lists/partial" "$state/archives/partial"
: > "$state/status"

apt_armel() {
    apt-get -q -o APT::Architecture=armel -o APT::Architectures=armel \
        -o Dir::State="$state" -o Dir::State::Lists="$state/lists" \
        -o Dir::State::status="$state/status" -o Dir::Cache="$state" \
        -o Dir::Cache::archives="$state/archives" -o Dir::Cache::pkgcache= \
        -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root "$@"
}

apt_armel update >/dev/null
# shellcheck disable=SC2086
apt_armel install -y --download-only --no-install-recommends $packages >/dev/null
for deb in "$state"/archives/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
done
count=$(ls "$state"/archives/*.deb | wc -l)
size=$(du -cb "$state"/archives/*.deb | tail -1 | cut -f1)
rm -rf "$state"
echo "armel sysroot: $count packages, $((size / 1024)) KiB, in $dir/root"
echo "$wanted" > "$dir/ready"
