"""The ARM guest of the system test: the board's CPU and an ARM kernel together.

A kernel for QEMU's versatilepb machine (an ARM926 core and a PL111 display
controller) is built from Debian's linux-source package with the options
below, once per machine: the image, the device tree and a static busybox for
armel are kept under ${XDG_CACHE_HOME:-~/.cache}/velquist/, in a directory
named by the kernel's version and a digest of the option list, so a change of
either builds anew and the old build stays until it is deleted.

The guest boots with a serial console on QEMU's standard input and output and
its human monitor on a socket; the init script prints a line for each scene
it has set up and waits for a line back, while the host reads the picture with
the monitor's screendump.  `Monitor` and `read_ppm` serve any guest.
"""
import base64
import hashlib
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_read import read_png  # noqa: E402  (the project's PNG reader)

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")

SOURCE_PACKAGE = "linux-source-6.1"
CROSS = "arm-linux-gnueabi-"
# On top of versatile_defconfig: device nodes, the PL111's DRM driver with
# fbdev emulation and memory for two pages, a virtual framebuffer for the
# attribute window, fbcon, evdev and uinput for the demo, tmpfs for the mode
# file; and what the guest does without.  Each must read back so from the
# final .config.
KERNEL_OPTIONS = [
    "CONFIG_BLK_DEV_INITRD=y",
    "CONFIG_DEVTMPFS=y",
    "CONFIG_TMPFS=y",
    "CONFIG_DRM=y",
    "CONFIG_DRM_PL111=y",
    "CONFIG_DRM_FBDEV_EMULATION=y",
    "CONFIG_DRM_FBDEV_OVERALLOC=200",
    "CONFIG_FB=y",
    "CONFIG_FB_VIRTUAL=y",
    "CONFIG_VT=y",
    "CONFIG_FRAMEBUFFER_CONSOLE=y",
    "CONFIG_INPUT_EVDEV=y",
    "CONFIG_INPUT_MISC=y",
    "CONFIG_INPUT_UINPUT=y",
    # Left out, for a shorter build: the guest has no network, flash, cards,
    # sound or disks.
    "# CONFIG_NET is not set",
    "# CONFIG_MTD is not set",
    "# CONFIG_MMC is not set",
    "# CONFIG_SOUND is not set",
    "# CONFIG_SPI is not set",
    "# CONFIG_EXT2_FS is not set",
    "# CONFIG_CRAMFS is not set",
    "# CONFIG_MINIX_FS is not set",
    "# CONFIG_ROMFS_FS is not set",
]
DEVICE_TREE = "versatile-pb.dtb"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def cache_root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "velquist")


def source_version():
    """The version of the kernel source package that apt would fetch."""
    out = subprocess.run(["apt-cache", "policy", SOURCE_PACKAGE],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        words = line.split()
        if words[:1] == ["Candidate:"] and len(words) == 2 and words[1] != "(none)":
            return words[1]
    return None


def kernel_dir(version):
    digest = hashlib.sha256("\n".join(KERNEL_OPTIONS).encode()).hexdigest()[:12]
    return os.path.join(cache_root(), "arm-kernel-%s-%s" % (version, digest))


class Kernel:
    def __init__(self, path):
        self.dir = path
        self.image = os.path.join(path, "zImage")
        self.dtb = os.path.join(path, DEVICE_TREE)
        self.busybox = os.path.join(path, "busybox")
        with open(os.path.join(path, "version")) as f:
            self.version = f.read().strip()


def kernel(jobs):
    """The cached ARM kernel, built first when this machine has none."""
    version = source_version()
    if version is None and os.geteuid() == 0:
        run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "update", "-q"], stdout=subprocess.DEVNULL)
        version = source_version()
    if version is None:
        sys.exit("armguest: apt knows no %s (apt-get update?)" % SOURCE_PACKAGE)
    path = kernel_dir(version)
    if os.path.exists(os.path.join(path, "ready")):
        return Kernel(path)
    started = time.monotonic()
    os.makedirs(cache_root(), exist_ok=True)
    # Built beside its final place and renamed in, so the cache holds whole
    # kernels only, whatever stops a build half-way.
    work = tempfile.mkdtemp(prefix="arm-kernel-build-", dir=cache_root())
    try:
        build_kernel(version, work, jobs)
        busybox_armel(work)
        with open(os.path.join(work, "version"), "w") as f:
            f.write(version + "\n")
        with open(os.path.join(work, "options"), "w") as f:
            f.write("\n".join(KERNEL_OPTIONS) + "\n")
        open(os.path.join(work, "ready"), "w").close()
        shutil.rmtree(path, ignore_errors=True)
        os.rename(work, path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ARM kernel %s built in %.0f s, cached in %s" % (version, time.monotonic() - started, path))
    return Kernel(path)


def build_kernel(version, work, jobs):
    download = os.path.join(work, "download")
    os.makedirs(download)
    run(["apt-get", "-q", "-o", "APT::Sandbox::User=root", "download",
         "%s=%s" % (SOURCE_PACKAGE, version)], cwd=download, stdout=subprocess.DEVNULL)
    deb = os.path.join(download, os.listdir(download)[0])
    tarball = "./usr/src/%s.tar.xz" % SOURCE_PACKAGE
    unpack = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    inner = subprocess.Popen(["tar", "-xO", tarball], stdin=unpack.stdout, stdout=subprocess.PIPE)
    unpack.stdout.close()
    run(["tar", "-xJ", "-C", work], stdin=inner.stdout)
    inner.stdout.close()
    if inner.wait() != 0 or unpack.wait() != 0:
        sys.exit("armguest: cannot unpack %s" % deb)
    shutil.rmtree(download)
    tree = os.path.join(work, SOURCE_PACKAGE)
    make = ["make", "-C", tree, "ARCH=arm", "CROSS_COMPILE=" + CROSS, "-j", str(jobs), "-s"]
    run(make + ["versatile_defconfig"], stdout=subprocess.DEVNULL)
    config = os.path.join(tree, ".config")
    with open(config, "a") as f:
        f.write("\n".join(KERNEL_OPTIONS) + "\n")
    run(make + ["olddefconfig"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(config) as f:
        lines = set(f.read().splitlines())
    missing = [o for o in KERNEL_OPTIONS if o not in lines]
    if missing:
        sys.exit("armguest: the kernel's configuration dropped %s" % " ".join(missing))
    run(make + ["zImage", DEVICE_TREE], stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(tree, "arch", "arm", "boot", "zImage"), work)
    shutil.copy(os.path.join(tree, "arch", "arm", "boot", "dts", DEVICE_TREE), work)
    shutil.rmtree(tree)


def busybox_armel(work):
    """Debian's static busybox for armel, through the armel sysroot script."""
    sysroot = os.path.join(work, "busybox-sysroot")
    run([os.path.join(SOURCE, "tools", "armel-sysroot.sh"), sysroot, "busybox-static"],
        stdout=subprocess.DEVNULL)
    shutil.copy(os.path.join(sysroot, "root", "bin", "busybox"), os.path.join(work, "busybox"))
    shutil.rmtree(sysroot)


# --------------------------------------------------------------------------
# Screen dumps

class Monitor:
    """QEMU's human monitor on a Unix socket (-monitor unix:PATH,server,nowait)."""

    def __init__(self, path, seconds=30):
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self._until_prompt()

    def _until_prompt(self, seconds=60):
        data = b""
        deadline = time.monotonic() + seconds
        while not data.endswith(b"(qemu) "):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise TimeoutError("QEMU monitor: no prompt")
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("QEMU monitor closed")
            data += chunk
        return data.decode("latin-1")

    def command(self, line):
        self.sock.sendall(line.encode() + b"\n")
        return self._until_prompt()

    def screendump(self, path):
        """The guest's display as RGB rows (see read_ppm)."""
        if os.path.exists(path):
            os.remove(path)
        self.command("screendump " + path)
        return read_ppm(path)

    def close(self):
        self.sock.close()


def read_ppm(path):
    """(width, height, rows): each row a bytes object of RGB triples."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("%s: not a binary 8-bit PPM" % path)
    width, height = int(fields[1]), int(fields[2])
    pos += 1
    rows = [data[pos + y * width * 3:pos + (y + 1) * width * 3] for y in range(height)]
    if len(rows[-1]) != width * 3:
        raise ValueError("%s: cut short" % path)
    return width, height, rows


def compare_pictures(got, want, bits=(8, 8, 8), region=None):
    """'' when equal, else the first difference: size or pixel and both colours.

    bits: how many high bits of each channel count (5, 6, 5 for a display of
    RGB565 pixels, which two tools may widen to 8 bits in different ways);
    region: (width, height) at the top-left corner, when only that part is to
    be compared (both pictures must hold it)."""
    (gw, gh, grows), (ww, wh, wrows) = got, want
    if region is None:
        if (gw, gh) != (ww, wh):
            return "size %dx%d, expected %dx%d" % (gw, gh, ww, wh)
        region = (gw, gh)
    width, height = region
    if min(gw, ww) < width or min(gh, wh) < height:
        return "size %dx%d and %dx%d, expected both to hold %dx%d" % (gw, gh, ww, wh, width, height)
    masks = bytes(0xFF & ~((1 << (8 - b)) - 1) for b in bits) * width

    def cut(row):
        return bytes(a & m for a, m in zip(row[:width * 3], masks))
    differ = [y for y in range(height) if cut(grows[y]) != cut(wrows[y])]
    if not differ:
        return ""
    count = 0
    first = None
    for y in differ:
        g, w = cut(grows[y]), cut(wrows[y])
        for x in range(width):
            if g[x * 3:x * 3 + 3] != w[x * 3:x * 3 + 3]:
                count += 1
                if first is None:
                    first = (x, y)
    x, y = first
    return "pixel (%d, %d) is %s, expected %s (%d pixels differ)" % (
        x, y, tuple(grows[y][x * 3:x * 3 + 3]), tuple(wrows[y][x * 3:x * 3 + 3]), count)


# --------------------------------------------------------------------------
# The board's programs on the ARM guest

# The board bundle's programs that the guest runs.
BUNDLE_PROGRAMS = ["velquist", "velquistd", "velquist-write", "velquist-demo"]


def missing_option(programs, arm_tools):
    """The run.py option that the ARM cases need and that was not given, or
    None: the bundle, the display tool, and the PC's programs for the
    emulated display's pictures."""
    if "velquist" not in arm_tools:
        return "--board-bundle"
    if "velquist-display" not in arm_tools:
        return "--display-tool"
    if "velquistd" not in programs:
        return "--progress"
    if "demo" not in programs:
        return "--demo"
    return None


class ArmCase:
    """One boot: the board bundle's velquist, velquistd and velquist-demo in
    turn on the PL111 at the mode that the kernel command line gives, each
    picture read with screendump and compared with the emulated display's
    screenshot of the same scene on an LCD of that size."""

    def __init__(self, name, cmdline, lcd, fbcon_bound=False, wrong_size=False):
        self.name = name
        self.cmdline = cmdline
        self.lcd = lcd  # (width, height): the mode the PL111 comes up in
        self.fbcon_bound = fbcon_bound
        # velquist's request refused: the PL111's fbdev cannot change the
        # mode, and hands back the 480 x 272 asked for on lines of the
        # display's own width, which the second request cannot change
        # either; it cannot pan.  The emulated display is given the same
        # answers, and the pictures are compared where the programs drew
        # (the emulated LCD shows only the window's 480 x 272 on it).
        self.wrong_size = wrong_size
        self.faults = ""
        self.region = None
        if wrong_size:
            self.faults = ("put /dev/fb/0 xres=480 yres=272 xres_virtual=%d yres_virtual=%d\n"
                           "ioctl /dev/fb/0 FBIOPAN_DISPLAY ENOSPC\n" % (lcd[0], lcd[1]))
            self.region = (480, 272)


# The PL111's fbdev is fb1: the vfb (the attribute window, enabled by
# video=vfb: on every command line) registers first.
PL111_FB = 1
ARM_CASES = [
    # The README's command line: no console on the display, so no mode set
    # at boot; velquist must switch the display on itself.
    ArmCase("arm-pl111-480x272", "video=VGA-1:480x272M-16 fbcon=map:9 vt.global_cursor_default=0",
            (480, 272)),
    ArmCase("arm-pl111-480x272-fbcon",
            "video=VGA-1:480x272M-16 fbcon=map:%d vt.global_cursor_default=0" % PL111_FB,
            (480, 272), fbcon_bound=True),
    # No mode given: the PL111 comes up at 800 x 600, velquist's request is
    # refused (two geometry lines), velquistd draws in place.
    ArmCase("arm-pl111-wrong-size", "fbcon=map:9 vt.global_cursor_default=0", (800, 600),
            wrong_size=True),
]

SCENES = ["splash", "progress", "demo"]
RGB565 = (5, 6, 5)  # the PL111 shows the OSD's RGB565 pixels
PROGRESS_STEPS = [["MSG", "Starting network"], ["PROGRESS", "30"], ["PROGRESS", "75"], ["QUIT"]]

ARM_INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/fb /run /tmp
tries=0
until [ -e /dev/fb/0 ] && [ -e /dev/fb/2 ] || [ $tries -ge 200 ]; do
    for dir in /sys/class/graphics/fb[0-9]*; do
        [ -e "$dir/name" ] || continue
        index=${dir##*/fb}
        case "$(cat $dir/name)" in
        pl111*) [ -e /dev/fb/0 ] || { mknod /dev/fb/0 c 29 $index; echo "system-test: pl111 fb$index"; } ;;
        "Virtual FB") [ -e /dev/fb/2 ] || mknod /dev/fb/2 c 29 $index ;;
        esac
    done
    sleep 0.05; tries=$((tries + 1))
done
grep -qs "frame buffer" /sys/class/vtconsole/vtcon*/name && echo "system-test: fbcon"
# The display driver's mode file: /sys becomes a tmpfs holding only that.
mount -t tmpfs tmpfs /sys
mkdir -p /sys/class/davinci_display/ch0
cp /work/mode /sys/class/davinci_display/ch0/mode
scene() { echo "system-test: scene $1"; read -r reply; }
emit() { echo "system-test: file $1 $(base64 -w 0 < /tmp/$1)"; }
cd /work
/opt/velquist/velquist image.png 0 0 P 0 0 > /tmp/velquist.out 2> /tmp/velquist.err
echo $? > /tmp/velquist.status
scene splash
export VELQUIST_FIFO_DIR=/run
/opt/velquist/velquistd -v > /tmp/daemon.out 2> /tmp/daemon.err &
daemon=$!
tries=0
until grep -q '^velquistd:' /tmp/daemon.out || [ $tries -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
@STEPS@
wait $daemon
echo $? > /tmp/daemon.status
scene progress
mkfifo /tmp/steps
./uinput-touch "velquist system touchscreen" 4095 4095 < /tmp/steps > /tmp/uinput.log 2>&1 &
exec 3> /tmp/steps
tries=0
until grep -q created /tmp/uinput.log || [ $tries -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
/opt/velquist/velquist-demo > /tmp/demo.out 2> /tmp/demo.err &
demo=$!
tries=0
until [ "$(grep -c '^button' /tmp/demo.out)" -ge 4 ] || [ $tries -ge 600 ]; do sleep 0.1; tries=$((tries + 1)); done
cat /work/taps >&3
tries=0
until grep -q '^count @COUNT@$' /tmp/demo.out || [ $tries -ge 600 ]; do sleep 0.1; tries=$((tries + 1)); done
kill -TERM $demo
wait $demo
echo $? > /tmp/demo.status
exec 3>&-
wait
scene demo
for f in velquist.out velquist.err velquist.status daemon.out daemon.err daemon.status demo.out demo.err demo.status uinput.log; do
    emit $f
done
echo "system-test: done"
reboot -f
"""


def shell_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


def read_line(stream, seconds):
    """One line from a pipe, or b"" at its end or after the time."""
    line = b""
    deadline = time.monotonic() + seconds
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return b""
        byte = os.read(stream.fileno(), 1)
        if not byte:
            return b""
        line += byte
    return line


class Emulated:
    """The same scenes on the emulated display, by the host's programs."""

    def __init__(self, tools, workdir, lcd, faults=""):
        self.tools = tools  # {"velquist": path, ..., "velquist-display": path}
        self.dir = os.path.join(workdir, "emulated")
        self.outputs = {}
        self.pictures = {}
        shutil.rmtree(self.dir, ignore_errors=True)
        run([tools["velquist-display"], "init", self.dir, "--lcd", "%dx%d" % lcd],
            stdout=subprocess.DEVNULL)
        if faults:
            with open(os.path.join(self.dir, "faults"), "w") as f:
                f.write(faults)
        self.env = dict(os.environ, VELQUIST_EMULATOR=self.dir,
                        VELQUIST_FIFO_DIR=os.path.join(workdir, "fifo"))
        os.makedirs(self.env["VELQUIST_FIFO_DIR"], exist_ok=True)

    def mode(self):
        with open(os.path.join(self.dir, "mode")) as f:
            return f.read()

    def screenshot(self, scene):
        path = os.path.join(self.dir, "..", "emulated-%s.png" % scene)
        run([self.tools["velquist-display"], "screenshot", self.dir, path],
            stdout=subprocess.DEVNULL)
        self.pictures[scene] = read_png(path)

    def run_all(self, image, taps, count):
        """taps: the touch helper's steps, "tap RX RY" in raw units of a
        0..4095 touchscreen and "wait MS"."""
        # Run beside its picture, named as on the guest, for the same lines.
        shutil.copy(image, os.path.join(self.dir, "..", "image.png"))
        got = subprocess.run([self.tools["velquist"], "image.png", "0", "0", "P", "0", "0"],
                             env=self.env, cwd=os.path.join(self.dir, ".."),
                             capture_output=True, timeout=60)
        self.outputs["velquist.out"], self.outputs["velquist.err"] = got.stdout, got.stderr
        self.screenshot("splash")
        daemon = subprocess.Popen([self.tools["velquistd"], "-v"], env=self.env, cwd=SOURCE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = read_line(daemon.stdout, 30)
        for step in PROGRESS_STEPS:
            run([self.tools["velquist-write"]] + step, env=self.env, timeout=60)
        out, err = daemon.communicate(timeout=60)
        self.outputs["daemon.out"], self.outputs["daemon.err"] = first + out, err
        self.screenshot("progress")
        demo = subprocess.Popen([self.tools["velquist-demo"]], env=self.env, cwd=SOURCE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            for _ in range(4):
                line = read_line(demo.stdout, 30)
                if not line.startswith(b"button "):
                    raise AssertionError("emulated demo: %r, not a button line" % line)
            # The guest's taps in the same raw units: a press and a release
            # each, in the records of an evdev touchscreen.
            fd = os.open(os.path.join(self.dir, "input", "event0.fifo"), os.O_WRONLY | os.O_NONBLOCK)
            try:
                for line in taps.splitlines():
                    words = line.split()
                    if words[:1] == ["tap"]:
                        rx, ry = int(words[1]), int(words[2])
                        records = [(3, 0, rx), (3, 1, ry), (1, 330, 1), (0, 0, 0),
                                   (1, 330, 0), (0, 0, 0)]
                        os.write(fd, b"".join(struct.pack("qqHHi", 0, 0, *r) for r in records))
                    elif words[:1] == ["wait"]:
                        time.sleep(int(words[1]) / 1000)
            finally:
                os.close(fd)
            want = b"count %d\n" % count
            while True:
                line = read_line(demo.stdout, 30)
                if line == b"":
                    raise AssertionError("the emulated demo did not reach %r" % want)
                if line == want:
                    break
        finally:
            demo.terminate()
            demo.wait(30)
        self.screenshot("demo")


def build_arm_initramfs(kernel, case, bundle, helper, inputs, path):
    stage = path + ".d"
    shutil.rmtree(stage, ignore_errors=True)
    for d in ("bin", "dev", "proc", "sys", "work", "opt"):
        os.makedirs(os.path.join(stage, d))
    shutil.copy(kernel.busybox, os.path.join(stage, "bin", "busybox"))
    shutil.copytree(bundle, os.path.join(stage, "opt", "velquist"))
    shutil.copy(helper, os.path.join(stage, "work", "uinput-touch"))
    for name, data in inputs.items():
        with open(os.path.join(stage, "work", name), "wb") as f:
            f.write(data)
    steps = "\n".join("/opt/velquist/velquist-write " + " ".join(shell_quote(w) for w in step)
                      for step in PROGRESS_STEPS)
    init = ARM_INIT.replace("@STEPS@", steps).replace("@COUNT@", inputs["count"].decode().strip())
    with open(os.path.join(stage, "init"), "w") as f:
        f.write(init)
    os.chmod(os.path.join(stage, "init"), 0o755)
    files = subprocess.run(["find", "."], cwd=stage, check=True, capture_output=True).stdout
    with open(path, "wb") as f:
        run(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=stage, input=files, stdout=f)
    shutil.rmtree(stage)


_helper_lock = threading.Lock()


def uinput_helper(workdir):
    """The touchscreen helper, static for armel; built once for the cases that
    run at the same time, and again when its source changed."""
    helper = os.path.join(workdir, "uinput-touch-armel")
    source = os.path.join(HERE, "uinput_touch.c")
    with _helper_lock:
        if not os.path.exists(helper) or os.path.getmtime(helper) < os.path.getmtime(source):
            run([CROSS + "gcc", "-static", "-O2", "-Wall", "-Wextra", "-march=armv5te",
                 "-mfloat-abi=soft", "-o", helper + ".new", source])
            os.replace(helper + ".new", helper)
    return helper


class Guest:
    """A running versatilepb guest: its console lines, its monitor."""

    def __init__(self, kernel, initramfs, cmdline, casedir):
        self.monitor_path = os.path.join(casedir, "monitor.sock")
        self.log = open(os.path.join(casedir, "console.log"), "wb")
        cmd = ["qemu-system-arm", "-M", "versatilepb", "-cpu", "arm926", "-m", "128",
               "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
               "-kernel", kernel.image, "-dtb", kernel.dtb, "-initrd", initramfs,
               "-append", "console=ttyAMA0 panic=-1 quiet video=vfb:480x272-16 " + cmdline,
               "-serial", "stdio", "-monitor", "unix:%s,server,nowait" % self.monitor_path,
               "-audiodev", "none,id=silent"]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.monitor = Monitor(self.monitor_path)
        self.buffer = b""

    def line(self, seconds):
        """The next console line, or None at the end or after the time."""
        deadline = time.monotonic() + seconds
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.log.write(chunk)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def reply(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def close(self):
        self.monitor.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def run_arm_case(kernel, case, work, programs, image, taps_text, count):
    """(case, passed, why, seconds): one boot of the case, checked."""
    casedir = os.path.join(work, "cases", case.name)
    shutil.rmtree(casedir, ignore_errors=True)
    os.makedirs(casedir)
    started = time.monotonic()
    try:
        emulated = Emulated(programs, casedir, case.lcd, case.faults)
        emulated.run_all(image, taps_text, count)
        with open(image, "rb") as f:
            inputs = {"image.png": f.read(), "taps": taps_text.encode(),
                      "mode": emulated.mode().encode(), "count": b"%d\n" % count}
        initramfs = os.path.join(casedir, "initramfs.cpio")
        build_arm_initramfs(kernel, case, programs["bundle"], uinput_helper(work), inputs,
                            initramfs)
        guest = Guest(kernel, initramfs, case.cmdline, casedir)
        try:
            pictures, files, notes = {}, {}, []
            while True:
                line = guest.line(300)
                if line is None or line == "system-test: done":
                    break
                if line.startswith("system-test: scene "):
                    scene = line.split()[2]
                    pictures[scene] = guest.monitor.screendump(
                        os.path.join(casedir, "guest-%s.ppm" % scene))
                    guest.reply("go")
                elif line.startswith("system-test: file "):
                    words = line.split(" ", 3)
                    files[words[2]] = base64.b64decode(words[3] if len(words) > 3 else "")
                elif line.startswith("system-test: "):
                    notes.append(line[len("system-test: "):])
        finally:
            guest.close()
        check_arm_case(case, emulated, pictures, files, notes)
    except (AssertionError, subprocess.SubprocessError, OSError, ValueError) as e:
        return case, False, str(e), time.monotonic() - started
    return case, True, "", time.monotonic() - started


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def check_arm_case(case, emulated, pictures, files, notes):
    expect("pl111 fb%d" % PL111_FB in notes, "the PL111 is not fb%d: %r" % (PL111_FB, notes))
    expect(("fbcon" in notes) == case.fbcon_bound, "fbcon %s" %
           ("not bound" if case.fbcon_bound else "bound"))
    for scene in SCENES:
        expect(scene in pictures, "no %s scene; the guest said %r" % (scene, notes))
    for name in ("velquist.status", "daemon.status", "demo.status"):
        expect(files.get(name, b"").strip() == b"0", "%s %r" % (name, files.get(name)))
    # The same lines on the board as on the emulated display (velquistd's
    # own lines name its FIFO, which is elsewhere on the host).
    def acks(text):
        return [l for l in text.splitlines() if not l.startswith(b"velquistd:")]
    for name, part in (("velquist.out", bytes), ("velquist.err", bytes), ("daemon.out", acks)):
        got, want = part(files.get(name, b"")), part(emulated.outputs[name])
        expect(got == want, "%s: %r on the board, %r emulated" % (name, got, want))
    err = files["velquist.err"].decode("latin-1")
    expect(("Failed to get the requested screen size" in err) == case.wrong_size,
           "velquist stderr %r" % err)
    daemon_err = files["daemon.err"].decode("latin-1")
    expect(daemon_err.startswith("velquistd: drawing in place: ") == case.wrong_size,
           "velquistd stderr %r" % daemon_err)
    for scene in SCENES:
        width, height, _ = pictures[scene]
        expect((width, height) == case.lcd, "%s: the guest shows %dx%d, not %dx%d"
               % (scene, width, height, case.lcd[0], case.lcd[1]))
        why = compare_pictures(pictures[scene], emulated.pictures[scene], RGB565, case.region)
        expect(why == "", "%s: the guest's screen dump against the emulated display's: %s"
               % (scene, why))
