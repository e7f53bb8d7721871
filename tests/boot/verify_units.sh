#!/bin/sh
# Checks of the boot files, in a root where the programs sit where the units
# expect them.  Any complaint fails the check.
# Usage: verify_units.sh CHECK SOURCE_DIR VELQUIST VELQUISTD VELQUIST_WRITE
#   CHECK "analyze": systemd-analyze verify on every unit of boot/ and on the
#                    example application's unit beside this script (status
#                    77, a skip, where systemd-analyze is missing);
#   CHECK "files":   what needs no service manager: the commands that the
#                    units run with the settings of /etc/default/velquist,
#                    and the start script's syntax.
set -eu
check=$1
source_dir=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/opt/velquist" "$root/etc/systemd/system" "$root/etc/default" "$root/bin"
cp "$3" "$4" "$5" "$root/opt/velquist/"
# The units start the programs through /bin/sh.
cp -L /bin/sh "$root/bin/sh"
units="$source_dir/boot/velquistd.service $source_dir/boot/velquist-quit.service
       $source_dir/tests/boot/velquist-app.service"
# shellcheck disable=SC2086
cp $units "$root/etc/systemd/system/"
cp "$source_dir/boot/default-velquist" "$root/etc/default/velquist"

case "$check" in
analyze)
    command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze missing: skipped"; exit 77; }
    # The system's own units, which the application's unit depends on.
    if [ -d /usr/lib/systemd/system ]; then
        mkdir -p "$root/usr/lib/systemd"
        cp -R /usr/lib/systemd/system "$root/usr/lib/systemd/"
    fi
    out=$(cd "$root/etc/systemd/system" &&
          systemd-analyze verify --root="$root" velquistd.service velquist-quit.service \
              velquist-app.service 2>&1) || { echo "$out"; exit 1; }
    [ -z "$out" ] || { echo "$out"; exit 1; }
    echo "units accepted"
    ;;
files)
    # The settings of /etc/default/velquist are the ones the units use, as the
    # start script's: each ExecStart run as the service manager runs it
    # (Environment=, then the file overriding it; $$ a plain $), with stubs of
    # the programs that say where they run and what they are given.
    stubs="$root/srv/velquist programs"
    mkdir -p "$stubs"
    # The client's stub: no daemon listens.
    for program in velquistd velquist-write; do
        printf '#!/bin/sh\necho "$PWD|$*"\n[ "$1" != --listening ]\n' >"$stubs/$program"
        chmod +x "$stubs/$program"
    done
    run_unit() { # UNIT DEFAULTS-TEXT
        printf '%s\n' "$2" >"$root/etc/default/velquist"
        (
            eval "$(sed -n 's/^Environment=\([A-Za-z_][A-Za-z0-9_]*\)=\(.*\)$/export \1="\2"/p' "$1")"
            set -a
            . "$root/etc/default/velquist"
            set +a
            eval "$(sed -n 's/^ExecStart=//p' "$1" | sed 's/[$][$]/$/g')"
        )
    }
    expect() { # WHAT GOT WANT
        [ "$2" = "$3" ] || { echo "$1 runs: $2 (wanted $3)"; exit 1; }
    }
    boot=$source_dir/boot
    got=$(run_unit "$boot/velquistd.service" "VELQUIST_DIR=\"$stubs\"")
    expect velquistd.service "$got" "$stubs|--picture $stubs/splash.png"
    got=$(run_unit "$boot/velquistd.service" "VELQUIST_DIR=\"$stubs\"
VELQUIST_PICTURE=\"/srv/boot pictures/board.png\"
VELQUISTD_OPTIONS=\"--bar 40,214,400,14 --message 40,204\"")
    expect velquistd.service "$got" \
        "$stubs|--picture /srv/boot pictures/board.png --bar 40,214,400,14 --message 40,204"
    got=$(run_unit "$boot/velquist-quit.service" "VELQUIST_DIR=\"$stubs\"")
    expect velquist-quit.service "$got" "$stubs|QUIT
$stubs|--listening"
    # What the service manager needs of each: the splash is a notifying
    # service that is started again when it fails, and waits for the
    # framebuffer's device, which the udev rule gives to systemd.
    for line in Type=notify Restart=on-failure BindsTo=dev-fb0.device After=dev-fb0.device; do
        grep -qx "$line" "$boot/velquistd.service" || { echo "velquistd.service lacks $line"; exit 1; }
    done
    grep -q 'KERNEL=="fb\[0-9\]\*".*TAG+="systemd"' "$boot/70-velquist.rules" ||
        { echo "70-velquist.rules does not tag the framebuffers for systemd"; exit 1; }
    # The start script is plain POSIX sh.
    sh -n "$source_dir/boot/S05velquist"
    echo "boot files consistent"
    ;;
*)
    echo "verify_units.sh: unknown check $check" >&2
    exit 2
    ;;
esac
