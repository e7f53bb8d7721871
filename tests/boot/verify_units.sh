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
# A picture set in /etc/default/velquist is the one velquist.service shows:
# its ExecStart expanded as the service manager does, from Environment= and
# then (overriding them) the environment file.
picture="/srv/boot pictures/board.png"
printf 'VELQUIST_PICTURE="%s"\n' "$picture" >"$root/etc/default/velquist"
command=$(awk '
    FNR == NR { if (match($0, /^[A-Za-z_][A-Za-z0-9_]*=/)) {
                    v = substr($0, RLENGTH + 1); gsub(/^"|"$/, "", v)
                    file[substr($0, 1, RLENGTH - 1)] = v }
                next }
    /^Environment=/ { kv = substr($0, 13); k = substr(kv, 1, index(kv, "=") - 1)
                      env[k] = substr(kv, index(kv, "=") + 1) }
    /^ExecStart=/ { line = substr($0, 11) }
    END { for (k in file) env[k] = file[k]
          for (k in env) gsub("\\$\\{" k "\\}", env[k], line)
          print line }' "$root/etc/default/velquist" "$source_dir/boot/velquist.service")
[ "$command" = "/opt/velquist/velquist $picture 0 0 P 0 0" ] ||
    { echo "velquist.service runs: $command"; exit 1; }
# The start script is plain POSIX sh.
sh -n "$source_dir/boot/S05velquist"
echo "units accepted"
