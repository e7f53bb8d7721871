#!/bin/sh
# systemd-analyze verify on the boot units, in a root where the programs sit
# where the units expect them.  Any complaint fails the test.
# Usage: verify_units.sh SOURCE_DIR VELQUIST VELQUISTD VELQUIST_WRITE
set -eu
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze missing: skipped"; exit 77; }
source_dir=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/opt/velquist" "$root/etc/systemd/system" "$root/etc/default"
cp "$2" "$3" "$4" "$root/opt/velquist/"
cp "$source_dir/boot/velquist.service" "$source_dir/boot/velquistd.service" "$root/etc/systemd/system/"
cp "$source_dir/boot/default-velquist" "$root/etc/default/velquist"
out=$(systemd-analyze verify --root="$root" "$root/etc/systemd/system/velquist.service" \
      "$root/etc/systemd/system/velquistd.service" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
# The start script is plain POSIX sh.
sh -n "$source_dir/boot/S05velquist"
echo "units accepted"
