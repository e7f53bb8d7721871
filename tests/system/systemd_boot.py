"""A real systemd boot in the guest of run.py: the README's recipe on Debian 12.

The root is a Debian 12 minbase with systemd and udev, made once per machine
with debootstrap from Debian's packages into an ext4 image (mke2fs -d), kept
in ${XDG_CACHE_HOME:-~/.cache}/velquist/debian-root-DIGEST/ (DIGEST: of the
package list and the way it is made).  Each case boots it as a virtio disk
(snapshot=on: the image is never written) with a small initramfs that loads
the modules of the disk, its file system, the 9p share and the display
driver, copies the case's files into the root and hands over to /sbin/init.

Installed as the README's table says: boot/70-velquist.rules, velquistd.service
and velquist-quit.service, the static programs with a splash picture and
data/fonts/ in /opt/velquist, velquistd.service enabled (sysinit.target).  Beside
them an application unit (tests/boot/velquist-app.service), three units that
write MSG and PROGRESS as they start (After=velquistd.service, the first one
records the screen before it writes), and velquist-report.service, which waits
for the boot's jobs to end (60 s at most; started as it runs, so its own
job is not one of them), writes what systemctl and the journal
say to the 9p share and powers the guest off.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")

# What the root holds besides minbase, and how it is made: a change makes a
# new root.
PACKAGES = ["systemd", "systemd-sysv", "udev"]
SUITE = "bookworm"
MIRROR = "http://deb.debian.org/debian"
IMAGE_MB = 1024
RECIPE = "debootstrap --variant=minbase %s %s; mke2fs ext4 %d MiB; " % (SUITE, MIRROR, IMAGE_MB)

# The modules that the initramfs loads for the root (besides run.py's 9p).
ROOT_MODULES = [("virtio_blk", ""), ("ext4", "")]

# The README's kernel command line, with the name of the case's connector
# (cirrus: VGA-1; bochs: Virtual-1) and depth (bochs has no 16 bpp: its
# framebuffer is not made at all when the mode asks for it).
def readme_cmdline(connector, bpp=16):
    return "video=%s:480x272M-%d fbcon=map:9 vt.global_cursor_default=0" % (connector, bpp)

STEPS = [("Starting network", 30), ("Starting storage", 60), ("Starting services", 90)]

image_path = None  # the root image, once make_root has run


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    digest = hashlib.sha256((RECIPE + " ".join(PACKAGES)).encode()).hexdigest()[:12]
    return os.path.join(base, "velquist", "debian-root-" + digest)


def root_unavailable():
    """Why the root cannot be had on this run, or None: debootstrap needs
    root, so an ordinary user can only use a root made before."""
    if os.path.exists(os.path.join(cache_dir(), "ready")) or os.geteuid() == 0:
        return None
    return "the Debian root with systemd, which only root can make: run the system test once as root"


def make_root():
    """The root image, made on the first run of a machine."""
    global image_path
    cache = cache_dir()
    image = os.path.join(cache, "root.ext4")
    if os.path.exists(os.path.join(cache, "ready")):
        image_path = image
        return
    started = time.monotonic()
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache)
    root = os.path.join(cache, "root")
    subprocess.run(["debootstrap", "--variant=minbase", "--include=" + ",".join(PACKAGES),
                    SUITE, root, MIRROR], check=True, stdout=subprocess.DEVNULL)
    # No console login on the serial line that the test reads.
    for unit in ("serial-getty@.service", "getty@.service"):
        os.symlink("/dev/null", os.path.join(root, "etc", "systemd", "system", unit))
    subprocess.run(["mke2fs", "-q", "-t", "ext4", "-d", root, "-L", "root", image,
                    "%dM" % IMAGE_MB], check=True)
    shutil.rmtree(root)
    open(os.path.join(cache, "ready"), "w").close()
    image_path = image
    print("Debian root made in %.1f s (%s)" % (time.monotonic() - started, cache))


def qemu_args():
    return ["-m", "512", "-drive", "file=%s,format=raw,if=virtio,snapshot=on" % image_path]


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module params; do
    insmod "/modules/$module" $params || echo "system-test: insmod $module failed"
done < /modules/load
mkdir -p /newroot
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
mount -t ext4 /dev/vda /newroot || { echo "system-test: no root"; poweroff -f; }
cp -a /payload/. /newroot/
umount /proc /sys /dev
exec switch_root /newroot /sbin/init
"""

STEP_UNIT = """[Unit]
Description=Boot step %(n)d
After=velquistd.service %(after)s
Before=velquist-quit.service

[Service]
Type=oneshot
RemainAfterExit=yes
%(pre)sExecStart=/opt/velquist/velquist-write MSG "%(msg)s"
ExecStart=/opt/velquist/velquist-write PROGRESS %(value)d

[Install]
WantedBy=multi-user.target
"""

# The screen as the first step finds it: the shown page and its offset.
RECORD_SCREEN = ("ExecStartPre=/bin/sh -c 'mkdir -p /run/velquist-test; "
                 "systemctl is-active velquistd.service > /run/velquist-test/active-before; "
                 "cat /sys/class/graphics/fb0/pan > /run/velquist-test/before.pan; "
                 "cat /dev/fb0 > /run/velquist-test/before.bin'\n")

REPORT_UNIT = """[Unit]
Description=Report of the boot to the system test
After=velquist-app.service velquist-step-3.service

[Service]
# Started as soon as it runs: its job is not one of those it waits for.
Type=simple
ExecStart=/opt/velquist-test/report.sh

[Install]
WantedBy=multi-user.target
"""

REPORT = r"""#!/bin/sh
mkdir -p /out
mount -t 9p -o trans=virtio,version=9p2000.L out /out || echo "system-test: no 9p share"
# The boot's jobs end (60 s at most).
end=$(($(date +%s) + 60))
while systemctl list-jobs --no-legend | grep -q . && [ "$(date +%s)" -lt $end ]; do
    sleep 0.2
done
systemctl list-jobs --no-legend > /out/jobs
for unit in velquistd velquist-quit velquist-app velquist-step-1 velquist-step-2 velquist-step-3; do
    echo "$unit $(systemctl is-active $unit.service)" >> /out/active
done
systemctl show -p Result --value velquistd.service > /out/velquistd.result
journalctl -b -u velquistd.service -o cat --no-pager > /out/velquistd.journal
journalctl -b -o cat --no-pager > /out/journal
cp /run/velquist-test/* /out/
cat /sys/class/graphics/fb0/stride > /out/fb0.stride
cat /sys/class/graphics/fb0/bits_per_pixel > /out/fb0.bits_per_pixel
cat /sys/class/graphics/fb0/virtual_size > /out/fb0.virtual_size
cat /sys/class/graphics/fb0/pan > /out/fb0.pan
cat /dev/fb0 > /out/fb0.bin
# Where the host asks for it, QEMU's own screen dump of what the display
# shows now, taken while this waits on the console (30 s at most).
if grep -qw system-test.screen /proc/cmdline; then
    echo "system-test: screen" > /dev/ttyS0
    read -r -t 30 reply < /dev/ttyS0
fi
echo 0 > /out/status
umount /out
sync
systemctl poweroff --force --force
"""


def prepare(stage, programs, png):
    """The payload that the initramfs copies into the root; gives the init."""
    payload = os.path.join(stage, "payload")
    units = os.path.join(payload, "etc", "systemd", "system")
    os.makedirs(os.path.join(payload, "etc", "udev", "rules.d"))
    os.makedirs(os.path.join(payload, "etc", "default"))
    for wants in ("sysinit.target.wants", "multi-user.target.wants"):
        os.makedirs(os.path.join(units, wants))
    shutil.copy(os.path.join(TOP, "boot", "70-velquist.rules"),
                os.path.join(payload, "etc", "udev", "rules.d", "70-velquist.rules"))
    for unit in ("velquistd.service", "velquist-quit.service"):
        shutil.copy(os.path.join(TOP, "boot", unit), units)
    shutil.copy(os.path.join(TOP, "tests", "boot", "velquist-app.service"), units)
    with open(os.path.join(payload, "etc", "default", "velquist"), "w") as f:
        f.write("VELQUISTD_OPTIONS=-v\n")
    enabled = {"sysinit.target.wants": ["velquistd.service"],
               "multi-user.target.wants": ["velquist-app.service", "velquist-report.service"]}
    for n, (msg, value) in enumerate(STEPS, 1):
        name = "velquist-step-%d.service" % n
        with open(os.path.join(units, name), "w") as f:
            f.write(STEP_UNIT % dict(n=n, msg=msg, value=value,
                                     after="velquist-step-%d.service" % (n - 1) if n > 1 else "",
                                     pre=RECORD_SCREEN if n == 1 else ""))
        enabled["multi-user.target.wants"].append(name)
    with open(os.path.join(units, "velquist-report.service"), "w") as f:
        f.write(REPORT_UNIT)
    for wants, names in enabled.items():
        for name in names:
            os.symlink("../" + name, os.path.join(units, wants, name))
    bundle = os.path.join(payload, "opt", "velquist")
    os.makedirs(os.path.join(bundle, "data", "fonts"))
    shutil.copy(os.path.join(TOP, "data", "fonts", "decker.ttf"),
                os.path.join(bundle, "data", "fonts"))
    shutil.copy(programs["splash"], os.path.join(bundle, "velquist"))
    for name in ("velquistd", "velquist-write"):
        shutil.copy(programs[name], os.path.join(bundle, name))
    shutil.copy(png, os.path.join(bundle, "splash.png"))
    report = os.path.join(payload, "opt", "velquist-test", "report.sh")
    os.makedirs(os.path.dirname(report))
    with open(report, "w") as f:
        f.write(REPORT)
    os.chmod(report, 0o755)
    return INIT


# --------------------------------------------------------------------------
# Checks

def page_rgb565(memory, pan, stride, bpp, width, height):
    """The shown page as rows of RGB565 values, whatever the depth."""
    yoffset = int(pan.strip().split(",")[1])
    rows = []
    step = bpp // 8
    for y in range(height):
        start = (yoffset + y) * stride
        line = memory[start:start + width * step]
        if bpp == 16:
            rows.append(list(struct.unpack("<%dH" % width, line)))
        else:
            rows.append([((line[i + 2] >> 3) << 11) | ((line[i + 1] >> 2) << 5) | (line[i] >> 3)
                         for i in range(0, width * step, step)])
    return rows


def check(result, case, expect, tools):
    """tools: rgb565, test_card, PNG_W, PNG_H and the bar's layout from run.py."""
    log = result.text("velquistd.journal")
    jobs = result.text("jobs")
    expect(jobs.strip() == "", "jobs left at the end: %r" % jobs)
    active = dict(line.split() for line in result.text("active").splitlines())
    # velquistd ended by QUIT; velquist-quit is a oneshot without
    # RemainAfterExit: both inactive once done, neither failed.
    want = {"velquistd": "inactive", "velquist-quit": "inactive", "velquist-app": "active",
            "velquist-step-1": "active", "velquist-step-2": "active", "velquist-step-3": "active"}
    expect(active == want, "units %r; velquistd's journal %r" % (active, log))
    expect(result.text("velquistd.result").strip() == "success",
           "velquistd result %r" % result.text("velquistd.result"))
    expect(result.text("active-before").strip() == "active",
           "velquistd %r before the first step" % result.text("active-before"))
    lines = log.splitlines()
    acks = [l for l in lines if l in ["MSG " + m for m, _ in STEPS] + ["QUIT"] +
            ["PROGRESS %d" % v for _, v in STEPS]]
    want_acks = []
    for msg, value in STEPS:
        want_acks += ["MSG " + msg, "PROGRESS %d" % value]
    expect(acks == want_acks + ["QUIT"], "velquistd's journal %r" % log)
    expect(any(l.startswith("Started ") for l in lines), "never ready: %r" % log)
    expect(not any("rror" in l for l in lines), "velquistd's journal %r" % log)
    app = result.text("journal")
    expect("the application has the LCD" in app, "the application did not run")

    stride = int(result.text("fb0.stride"))
    bpp = int(result.text("fb0.bits_per_pixel"))
    expect(bpp == case.scene_bpp, "%d bits per pixel" % bpp)
    width, height = 480, 272
    x0, y0 = (width - tools["PNG_W"]) // 2, (height - tools["PNG_H"]) // 2
    card = [tools["rgb565"](*p) for p in tools["test_card"](tools["PNG_W"], tools["PNG_H"])]
    bar_x, bar_y, bar_w, bar_h = tools["bar"]
    fill, empty, edge = tools["bar_colours"]

    def check_page(rows, value, what):
        for y in range(tools["PNG_H"]):
            got = rows[y0 + y][x0:x0 + tools["PNG_W"]]
            expect(got == card[y * tools["PNG_W"]:(y + 1) * tools["PNG_W"]],
                   "%s: picture row %d" % (what, y))
        expect(rows[0][0] == 0 and rows[height - 1][width - 1] == 0, "%s: not on black" % what)
        filled = (bar_w - 2) * value // 100
        for y in range(bar_y, bar_y + bar_h):
            for i in range(bar_w):
                inside = 0 < i < bar_w - 1 and bar_y < y < bar_y + bar_h - 1
                want = (fill if i - 1 < filled else empty) if inside else edge
                got = rows[y][bar_x + i]
                expect(got == want, "%s: bar pixel (%d, %d) is 0x%04x, not 0x%04x"
                       % (what, bar_x + i, y, got, want))

    with open(os.path.join(result.dir, "before.bin"), "rb") as f:
        before = f.read()
    check_page(page_rgb565(before, result.text("before.pan"), stride, bpp, width, height), 0,
               "before the first step")
    with open(os.path.join(result.dir, "fb0.bin"), "rb") as f:
        after = f.read()
    check_page(page_rgb565(after, result.text("fb0.pan"), stride, bpp, width, height),
               STEPS[-1][1], "at the end")
