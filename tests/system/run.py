#!/usr/bin/env python3
"""Runs the statically linked program on real Linux framebuffer drivers.

usage: run.py --work DIR --splash PROGRAM --diagram PROGRAM
              [--board-splash PROGRAM --board-diagram PROGRAM]
              [--progress VELQUISTD,VELQUIST_WRITE] [--board-progress VELQUISTD,VELQUIST_WRITE]
              [--jobs N] [CASE...]

Each case boots Debian's amd64 kernel under qemu-system-x86_64 (TCG, serial
console, no display) with a small initramfs: busybox, the driver modules of the
case and the program, which the init script runs once.  The script makes the
device nodes "/dev/fb/0", "/dev/fb/2" and "/dev/fb/3" of the framebuffers that
the case names, and after the run it copies the program's output, its exit
status and every framebuffer's memory and geometry to a 9p share, where the
checks below read them back.

The progress cases run the resident splash velquistd after the program, send
it steps and QUIT with velquist-write, and check the bar on the shown page.

The board's armel programs, when given, run in the guest under qemu-arm
(copied in from the host with the libraries it loads) on an ARM926 core.

The demo, when given, runs in the guest against a touchscreen that the
guest's kernel makes through uinput (a small static helper built here writes
taps to it); the demo finds it by what it can do, and the page it shows must
hold what the same program shows on the emulated display after the same taps.

The kernel comes from the Debian package that linux-image-amd64 depends on,
unpacked (not installed) into DIR/kernel together with the modules we load.

A case named that does not exist, a case named whose programs were not given,
or a given program that is not there is an error; without names, the cases
whose programs were not given are listed as skipped.  A run in which no case
ran fails.

The board bundle, when given, runs natively on an ARM guest: armguest.py.
"""
import argparse
import concurrent.futures
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import time

import armguest
import busybox_boot
import systemd_boot

HERE = os.path.dirname(os.path.abspath(__file__))

# Modules loaded by some case; their dependencies are resolved on the host.
MODULES = ["virtio_pci", "9pnet_virtio", "9p", "vfb", "cirrus", "bochs", "virtio-gpu",
           "evdev", "uinput", "virtio_blk", "ext4"]

SCREEN_BYTES = 480 * 272 * 2
FILL = 0x77


# --------------------------------------------------------------------------
# Kernel and modules

def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def sbin(name):
    """A system tool such as depmod, found in /usr/sbin or /sbin whatever PATH says."""
    path = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
    found = shutil.which(name, path=path)
    if found is None:
        sys.exit("run.py: %s not found (tools/deps.sh system)" % name)
    return found


def kernel_package():
    def lookup():
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"],
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            words = line.split()
            if len(words) == 2 and words[0] == "Depends:" and words[1].startswith("linux-image-"):
                return words[1]
        return None

    name = lookup()
    if name is None and os.geteuid() == 0:
        run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "update", "-q"])
        name = lookup()
    if name is None:
        sys.exit("run.py: cannot find the package of the amd64 kernel (apt-get update?)")
    return name


def fetch_kernel(cache):
    """Leaves DIR/vmlinux and DIR/modules/NAME.list (insmod order) behind."""
    done = os.path.join(cache, "ready")
    if os.path.exists(done) and all(os.path.exists(os.path.join(cache, "modules", m + ".list"))
                                    for m in MODULES):
        return
    started = time.monotonic()
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache)
    package = kernel_package()
    download = ["apt-get", "-q", "-o", "APT::Sandbox::User=root", "download"]
    if subprocess.run(download + [package], cwd=cache, stdout=subprocess.DEVNULL).returncode != 0:
        # Old package lists can name a kernel that the archive no longer has.
        run(["apt-get", "-o", "DPkg::Lock::Timeout=600", "update", "-q"], stdout=subprocess.DEVNULL)
        package = kernel_package()
        run(download + [package], cwd=cache, stdout=subprocess.DEVNULL)
    version = package[len("linux-image-"):]
    deb = [f for f in os.listdir(cache) if f.endswith(".deb")][0]
    root = os.path.join(cache, "root")
    run(["dpkg-deb", "-x", os.path.join(cache, deb), root])
    run([sbin("depmod"), "-b", root, version])
    run([sys.executable, os.path.join(HERE, "extract-vmlinux.py"),
         os.path.join(root, "boot", "vmlinuz-" + version), os.path.join(cache, "vmlinux")])
    # Keep only the modules we load, with their load order.
    moddir = os.path.join(cache, "modules")
    os.makedirs(moddir)
    for module in MODULES:
        out = subprocess.run([sbin("modprobe"), "-d", root, "-S", version, "--show-depends", module],
                             check=True, capture_output=True, text=True).stdout
        order = []
        for line in out.splitlines():
            words = line.split()
            if words[:1] == ["insmod"]:
                path = words[1]
                base = os.path.basename(path)
                shutil.copy(path, os.path.join(moddir, base))
                order.append(base)
        with open(os.path.join(moddir, module + ".list"), "w") as f:
            f.write("\n".join(order) + "\n")
    shutil.rmtree(root)
    os.remove(os.path.join(cache, deb))
    with open(os.path.join(cache, "version"), "w") as f:
        f.write(version + "\n")
    open(done, "w").close()
    print("kernel %s fetched and unpacked in %.1f s" % (version, time.monotonic() - started))


# --------------------------------------------------------------------------
# Test data

def test_card(width, height):
    """RGB triples of a picture whose every pixel differs from its neighbours."""
    pixels = []
    for y in range(height):
        for x in range(width):
            pixels.append(((x * 7 + y) & 0xFF, (y * 5 + x * 3) & 0xFF, (x * y + 31) & 0xFF))
    return pixels


def write_png(writer, path, width, height, pixels):
    """The picture written by the project's own PNG writer (velquist-png)."""
    raw = path + ".rgb"
    with open(raw, "wb") as f:
        f.write(bytes(c for p in pixels for c in p))
    run([writer, "%dx%d" % (width, height), raw, path])


def rgb565(r, g, b):
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def diagram_bytes():
    """A raw diagram: 272 rows of 480 little-endian 16-bit values, each distinct per row."""
    out = bytearray()
    for y in range(272):
        out += b"".join(struct.pack("<H", (y * 480 + x * 37) & 0xFFFF) for x in range(480))
    return bytes(out)


# --------------------------------------------------------------------------
# Cases

class Case:
    def __init__(self, name, program, modules, nodes, qemu=(), cmdline="", checks=(),
                 mode="LCD480x272", board=False, progress=False, scene_bpp=0,
                 scene_line_length=0, scene_pages=0, prepare=None,
                 root=False, screen=False):
        self.name = name
        self.program = program  # "splash" or "diagram"
        self.modules = modules  # [(module, "param=value ...")] in load order
        self.nodes = nodes  # {"0": fb index, "2": ..., "3": ...}
        self.qemu = list(qemu)
        self.cmdline = cmdline
        self.checks = list(checks)
        self.mode = mode  # first word of the display driver's mode file; None: no file
        self.board = board  # the board's (armel) program, run under qemu-arm in the guest
        self.progress = progress  # velquistd after the program, driven by velquist-write
        self.scene_bpp = scene_bpp  # the "scene" program: the depth the window must have
        self.scene_line_length = scene_line_length  # and its line_length (0: any)
        self.scene_pages = scene_pages  # and the pages the display finds (0: any)
        self.prepare = prepare  # (stage, programs) -> the run lines, for cases of a module
        self.root = root  # the Debian root with systemd (systemd_boot.py)
        self.screen = screen  # QEMU's screen dump of the display after the run


VFB_16 = ("vfb", "vfb_enable=1 mode_option=480x272-16 videomemorysize=1048576")
VFB_WIDE = ("vfb", "vfb_enable=1 mode_option=640x480-16 videomemorysize=1048576")
VFB_8 = ("vfb", "vfb_enable=1 mode_option=640x480-8 videomemorysize=1048576")
CIRRUS = ("cirrus", "")
CIRRUS_ARGS = dict(qemu=["-device", "cirrus-vga"],
                   cmdline="video=VGA-1:480x272M-16 drm_kms_helper.drm_fbdev_overalloc=200")

PNG_W, PNG_H = 97, 61


class Result:
    def __init__(self, outdir):
        self.dir = outdir

    def text(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read().decode("latin-1")

    def fb(self, index):
        with open(os.path.join(self.dir, "fb%d.bin" % index), "rb") as f:
            memory = f.read()
        geometry = {}
        for key in ("stride", "bits_per_pixel", "virtual_size"):
            with open(os.path.join(self.dir, "fb%d.%s" % (index, key))) as f:
                geometry[key] = f.read().strip()
        return memory, geometry


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def first_difference(got, want):
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b:
            return "byte %d is 0x%02x, expected 0x%02x" % (i, a, b)
    return "lengths %d and %d" % (len(got), len(want))


def check_exit_zero(result, case):
    status = result.text("status").strip()
    expect(status == "0", "exit status %s" % status)


def check_progress(result, case):
    out = result.text("stdout")
    name = "image.png" if case.program == "splash" else "diagram.raw"
    if case.mode is None:
        mode = "Fail on /sys/class/davinci_display/ch0/mode READ\n\r"
    else:
        mode = "Mode=%s\n\r" % case.mode
    want = "FN=%s\n" % name + mode + "ScreenSize=261120\n\r"
    expect(out.startswith(want), "stdout %r" % out)


def check_no_errors(result, case):
    err = result.text("stderr")
    expect(err == "", "stderr %r" % err)


def splash_memory(prefix_fill, length):
    """What an OSD window of 480-pixel rows holds after the splash."""
    memory = bytearray([prefix_fill]) * length
    pixels = test_card(PNG_W, PNG_H)
    for y in range(PNG_H):
        row = b"".join(struct.pack("<H", rgb565(*p)) for p in pixels[y * PNG_W:(y + 1) * PNG_W])
        start = y * 960
        memory[start:start + len(row)] = row
    return bytes(memory)


def check_splash_shared(result, case):
    """OSD and attribute window on one device: 0x77 over line_length x yres, the
    picture on top of it at the top-left, the second page untouched."""
    memory, geometry = result.fb(case.nodes["0"])
    expect(geometry["stride"] == "960", "line_length %s" % geometry["stride"])
    expect(geometry["bits_per_pixel"] == "16", "bpp %s" % geometry["bits_per_pixel"])
    expect(geometry["virtual_size"] == "480,544", "virtual size %s" % geometry["virtual_size"])
    want = splash_memory(FILL, SCREEN_BYTES) + bytes(len(memory) - SCREEN_BYTES)
    expect(memory == want, "OSD memory: " + first_difference(memory, want))


def check_splash_separate(result, case):
    """OSD window alone holds the picture on zeros; the attribute window is filled
    over its own line_length x yres and nothing beyond."""
    memory, geometry = result.fb(case.nodes["0"])
    expect(geometry["stride"] == "960", "OSD line_length %s" % geometry["stride"])
    expect(geometry["bits_per_pixel"] == "16", "OSD bpp %s" % geometry["bits_per_pixel"])
    want = splash_memory(0, SCREEN_BYTES)
    expect(memory[:SCREEN_BYTES] == want,
           "OSD memory: " + first_difference(memory[:SCREEN_BYTES], want))
    attr, geometry = result.fb(case.nodes["2"])
    stride = int(geometry["stride"])
    yres = int(geometry["virtual_size"].split(",")[1])  # the attribute window is never changed
    filled = stride * yres
    want = bytes([FILL]) * filled + bytes(len(attr) - filled)
    expect(attr == want, "attribute memory: " + first_difference(attr, want))


def check_wrong_depth(result, case):
    err = result.text("stderr")
    want = (r"Interface Error: Got [0-9]+x([0-9]+)\n\r"
            r"Interface Error: Failed to get the requested screen size: 480x272 at 16 bpp\n\Z")
    got = re.match(want, err)
    expect(got, "stderr %r" % err)
    memory, geometry = result.fb(case.nodes["0"])
    expect(geometry["bits_per_pixel"] == "32", "bpp %s" % geometry["bits_per_pixel"])
    # The run went on: the attribute fill over the line_length x yres that the
    # driver reports (the same device here), then the picture in 480-pixel rows
    # of 16 bits, as the program mapped it.
    filled = int(geometry["stride"]) * int(got.group(1))
    want = (splash_memory(FILL, SCREEN_BYTES) + bytes([FILL]) * (filled - SCREEN_BYTES)
            + bytes(len(memory) - filled))
    expect(memory == want, "OSD memory: " + first_difference(memory, want))


def check_diagram_wide(result, case):
    """The video window alone on a device whose lines are longer than a picture
    row: each row at the start of its line, the rest of every line and the
    second page keep their zeros."""
    memory, geometry = result.fb(case.nodes["3"])
    stride = int(geometry["stride"])
    expect(stride > 960, "line_length %d" % stride)
    out = result.text("stdout")
    expect(out.endswith("Drawn to video window OK\n\r"), "stdout %r" % out)
    diagram = diagram_bytes()
    want = bytearray(len(memory))
    for y in range(272):
        want[y * stride:y * stride + 960] = diagram[y * 960:(y + 1) * 960]
    expect(memory == bytes(want), "video memory: " + first_difference(memory, want))


def check_diagram_alone(result, case):
    memory, geometry = result.fb(case.nodes["3"])
    stride = int(geometry["stride"])
    out = result.text("stdout")
    expect(out.endswith("Drawn to video window OK\n\r"), "stdout %r" % out)
    diagram = diagram_bytes()
    for y in range(272):
        got = memory[y * stride:y * stride + 960]
        expect(got == diagram[y * 960:(y + 1) * 960], "video row %d differs" % y)


def check_diagram_refused(result, case):
    err = result.text("stderr")
    want = "Interface Error: Failed to get the requested screen size: 480x272 at 16 bpp\n"
    expect(err == want, "stderr %r" % err)
    out = result.text("stdout")
    expect(out.endswith("ScreenSize=261120\n\rFailed to draw to video window\n\r"),
           "stdout %r" % out)
    memory, geometry = result.fb(case.nodes["3"])
    expect(memory == bytes(len(memory)), "video memory written")


# The resident splash after the picture, as a boot script drives it: steps
# through the FIFO, then QUIT; what it leaves on the shown page is checked.
PROGRESS_SCRIPT = r"""mkdir -p /run /tmp
export VELQUIST_FIFO_DIR=/run
@RUNNER@./velquistd -v > /tmp/daemon.out 2> /out/daemon.err &
daemon=$!
tries=0
until grep -q '^velquistd:' /tmp/daemon.out || [ $tries -ge 200 ]; do
    sleep 0.05; tries=$((tries + 1))
done
# The first two steps in one write, so one read and one update; the third
# once they are acknowledged: always two updates after the first picture,
# so a daemon with two pages ends on the page it started drawing on.
printf 'MSG Starting network\nPROGRESS 30\n' > /run/velquist_fifo
tries=0
until grep -q '^PROGRESS 30$' /tmp/daemon.out || [ $tries -ge 200 ]; do
    sleep 0.05; tries=$((tries + 1))
done
@RUNNER@./velquist-write PROGRESS 75
@RUNNER@./velquist-write QUIT
wait $daemon
echo $? > /out/daemon.status
cp /tmp/daemon.out /out/daemon.out
"""

# The resident splash with a picture of its own, started twice: the first
# start decodes the picture and keeps its prepared frame, the second shows
# the frame; after each the shown page and the frame's inode are kept.
FRAME_SCRIPT = r"""mkdir -p /run /tmp/frames
export VELQUIST_FIFO_DIR=/run
for n in 1 2; do
    : > /tmp/daemon$n.out
    @RUNNER@./velquistd -v --picture image.png --frame-dir /tmp/frames >> /tmp/daemon$n.out 2> /out/daemon$n.err &
    daemon=$!
    tries=0
    until grep -q '^velquistd:' /tmp/daemon$n.out || [ $tries -ge 200 ]; do
        sleep 0.05; tries=$((tries + 1))
    done
    @RUNNER@./velquist-write QUIT
    wait $daemon
    echo $? > /out/daemon$n.status
    ls -i /tmp/frames > /out/frames$n
    cat /sysfs/class/graphics/fb0/pan > /out/pan$n
    cat /dev/fb0 > /out/shown$n.bin
done
echo 0 > /out/status
"""


def prepare_frames(stage, programs):
    return FRAME_SCRIPT


def check_frames(result, case):
    """The second start shows the frame that the first kept, pixel for pixel."""
    for n in (1, 2):
        status, err = result.text("daemon%d.status" % n).strip(), result.text("daemon%d.err" % n)
        expect(status == "0" and err == "", "start %d: status %s, stderr %r" % (n, status, err))
    first, second = result.text("frames1").split(), result.text("frames2").split()
    expect(len(first) == 2 and first[1] == "image.png.frame", "frames after the first start: %r" % first)
    expect(second == first, "the second start made the frame again (%r, then %r): it was not shown"
           % (first, second))
    _, geometry = result.fb(case.nodes["0"])
    stride = int(geometry["stride"])
    pages = []
    for n in (1, 2):
        memory = open(os.path.join(result.dir, "shown%d.bin" % n), "rb").read()
        yoffset = int(result.text("pan%d" % n).strip().split(",")[1])
        pages.append([memory[(yoffset + y) * stride:(yoffset + y) * stride + 960] for y in range(272)])
    for y in range(272):
        expect(pages[1][y] == pages[0][y], "row %d: the frame's pixels are not the decoded picture's" % y)
    # The picture itself is there: its first row at the top-left corner.
    want = splash_memory(FILL, SCREEN_BYTES)
    expect(pages[1][0][:PNG_W * 2] == want[:PNG_W * 2], "the picture is not on the shown page")


# The daemon's default layout on the 480 x 272 panel.
BAR_X, BAR_Y, BAR_W, BAR_H = 40, 214, 400, 14
BAR_FILL, BAR_EMPTY, BAR_EDGE = rgb565(250, 190, 40), rgb565(10, 30, 60), rgb565(255, 255, 255)


def shown_page(result, case):
    memory, geometry = result.fb(case.nodes["0"])
    with open(os.path.join(result.dir, "fb%d.pan" % case.nodes["0"])) as f:
        yoffset = int(f.read().strip().split(",")[1])
    stride = int(geometry["stride"])
    return memory[yoffset * stride:(yoffset + 272) * stride], stride, yoffset


def check_bar_at_75(result, case, screen=(480, 272)):
    status = result.text("daemon.status").strip()
    expect(status == "0", "velquistd exit status %s" % status)
    acks = [l for l in result.text("daemon.out").splitlines() if not l.startswith("velquistd:")]
    expect(acks == ["MSG Starting network", "PROGRESS 30", "PROGRESS 75", "QUIT"],
           "velquistd stdout %r" % result.text("daemon.out"))
    check_bar_pixels_75(result, case, screen)


def bar_layout(width, height):
    """The default bar (x, y, width, height) on a screen of that size: the
    480 x 272 panel's place and width scaled across and down, its height kept."""
    return BAR_X * width // 480, BAR_Y * height // 272, BAR_W * width // 480, BAR_H


def check_bar_pixels_75(result, case, screen=(480, 272)):
    page, stride, _ = shown_page(result, case)
    bar_x, bar_y, bar_w, bar_h = bar_layout(*screen)
    filled = (bar_w - 2) * 75 // 100
    right = min(bar_x + bar_w, stride // 2)
    for y in range(bar_y, bar_y + bar_h):
        row = [struct.unpack_from("<H", page, y * stride + x * 2)[0]
               for x in range(bar_x, right)]
        for i, got in enumerate(row):
            inside = 0 < i < bar_w - 1 and bar_y < y < bar_y + bar_h - 1
            want = (BAR_FILL if i - 1 < filled else BAR_EMPTY) if inside else BAR_EDGE
            expect(got == want, "bar pixel (%d, %d) is 0x%04x, not 0x%04x"
                   % (bar_x + i, y, got, want))


def check_progress_paged(result, case):
    """Two pages: the picture kept under the bar on the page shown last."""
    err = result.text("daemon.err")
    expect(err == "", "velquistd stderr %r" % err)
    check_bar_at_75(result, case)
    check_picture_kept(result, case)


def check_picture_kept(result, case):
    page, stride, yoffset = shown_page(result, case)
    expect(yoffset in (0, 272), "yoffset %d" % yoffset)
    want = splash_memory(FILL, SCREEN_BYTES)
    for y in range(PNG_H):
        got = page[y * stride:y * stride + PNG_W * 2]
        expect(got == want[y * 960:y * 960 + PNG_W * 2], "picture row %d changed" % y)


def check_busybox_tmpfs(result, case):
    busybox_boot.check_tmpfs(result, case, expect, check_bar_pixels_75)
    check_picture_kept(result, case)


def check_progress_in_place(result, case):
    """One page: the fallback, drawn in the shown page."""
    err = result.text("daemon.err")
    expect(err.startswith("velquistd: drawing in place: "), "velquistd stderr %r" % err)
    _, geometry = result.fb(case.nodes["0"])
    screen = tuple(int(v) for v in geometry["virtual_size"].split(","))  # one page
    check_bar_at_75(result, case, screen)
    _, _, yoffset = shown_page(result, case)
    expect(yoffset == 0, "yoffset %d" % yoffset)


def check_splash_refused_one_page(result, case):
    """velquist on a vfb whose memory holds one page: the driver refuses the
    two pages it asks for, velquist says so and stops before the attribute
    fill, so the page holds nothing but what the daemon drew, the bar and the
    message line above it (the band of an 11-point message at its baseline,
    204 on the panel, scaled down the screen as the bar's place is)."""
    out = result.text("stdout")
    want = "FN=image.png\nMode=%s\n\rScreen init failed\n\r" % case.mode
    expect(out == want, "stdout %r" % out)
    err = result.text("stderr")
    want = "Interface Error: Failed ioctl FBIOPUT_VSCREENINFO on /dev/fb/0\n"
    expect(err == want, "stderr %r" % err)
    memory, geometry = result.fb(case.nodes["0"])
    stride = int(geometry["stride"])
    width, height = (int(v) for v in geometry["virtual_size"].split(","))
    baseline = 204 * height // 272
    band_top, band_bottom = baseline - 21, baseline + 9
    bar_x, bar_y, bar_w, bar_h = bar_layout(width, height)
    drawn = 0
    for y in range(height):
        row = memory[y * stride:y * stride + width * 2]
        if bar_y <= y < bar_y + bar_h:
            row = row[:bar_x * 2] + row[(bar_x + bar_w) * 2:]
        if band_top <= y < band_bottom:
            drawn += sum(1 for b in row if b)
            continue
        expect(row == bytes(len(row)), "row %d holds more than the bar: %s"
               % (y, first_difference(row, bytes(len(row)))))
    expect(drawn > 0, "no message drawn")
    rest = memory[height * stride:]
    expect(rest == bytes(len(rest)), "memory past the page written")


VFB_ONE_PAGE = ("vfb", "vfb_enable=1 mode_option=480x272-16 videomemorysize=261120")
# A vfb that starts as the board's 480 x 272 panel (the M makes vfb work out
# the timings of a size its list of modes lacks): velquist-demo lays itself
# out on the panel it finds, as it does on the emulated board.
VFB_PANEL = ("vfb", "vfb_enable=1 mode_option=480x272M-16 videomemorysize=1048576")


def read_line(stream, seconds):
    """One line from a pipe, or "" after the time."""
    line = b""
    deadline = time.monotonic() + seconds
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return ""
        byte = os.read(stream.fileno(), 1)
        if not byte:
            return ""
        line += byte
    return line.decode()


def demo_expected(program, workdir):
    """The page that the demo shows on the emulated display after the same taps."""
    display = os.path.join(workdir, "emulated")
    shutil.rmtree(display, ignore_errors=True)
    proc = subprocess.Popen([program], cwd=os.path.join(HERE, "..", ".."),
                            env=dict(os.environ, VELQUIST_EMULATOR=display),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        for _ in range(4):
            expect(read_line(proc.stdout, 30).startswith("button "), "no button line")
        fd = os.open(os.path.join(display, "input", "event0.fifo"), os.O_WRONLY | os.O_NONBLOCK)
        for x, y in DEMO_TAPS:
            rx, ry = demo_raw(x, y)
            records = [(3, 0, rx), (3, 1, ry), (1, 330, 1), (0, 0, 0), (1, 330, 0), (0, 0, 0)]
            os.write(fd, b"".join(struct.pack("qqHHi", 0, 0, *r) for r in records))
            time.sleep(0.05)
        os.close(fd)
        want = "count %d\n" % DEMO_COUNT
        while True:
            line = read_line(proc.stdout, 30)
            expect(line != "", "the emulated run did not reach %r" % want)
            if line == want:
                break
    finally:
        proc.terminate()
        proc.wait(30)
    with open(os.path.join(display, "fb0.geometry")) as f:
        geometry = dict(line.split(" = ", 1) for line in f.read().splitlines() if " = " in line)
    stride, yoffset = int(geometry["line_length"]), int(geometry["yoffset"])
    with open(os.path.join(display, "fb0.mem"), "rb") as f:
        memory = f.read()
    return [memory[(yoffset + y) * stride:(yoffset + y) * stride + DEMO_W * 2] for y in range(DEMO_H)]


DEMO_PROGRAM = None  # the host's copy of the demo, for the expected picture


# The toolkit's display on the driver's window as the driver has it: the
# scene that tests/system/display_scene.c draws, on the page shown at the
# end, in the window's own pixel layout (as the driver reported it).
RUN_SCENE = """./display-scene > /out/stdout 2> /out/stderr
echo $? > /out/status"""


def scene_colour(x, y, width, height):
    if y == height // 8:
        return x & 255, 255 - (x & 255), 128
    if width // 4 <= x < width // 4 + width // 2 and height // 4 <= y < height // 4 + height // 2:
        return 200, 100, 50
    return 16, 32, 64


def check_scene(result, case):
    words = {line.split()[0]: line.split()[1:] for line in result.text("stdout").splitlines()
             if line.strip()}
    expect("layout" in words and "display" in words, "stdout %r" % result.text("stdout"))
    bpp, roff, rlen, goff, glen, boff, blen, toff, tlen = (int(v) for v in words["layout"])
    width, height, line_length, pages, _ = (int(v) for v in words["display"])
    memory, geometry = result.fb(case.nodes["0"])
    stride = int(geometry["stride"])
    expect(line_length == stride, "the display's line_length %d, the driver's %d"
           % (line_length, stride))
    expect(bpp == case.scene_bpp, "%d bits per pixel, not %d" % (bpp, case.scene_bpp))
    if case.scene_line_length:
        expect(stride == case.scene_line_length, "line_length %d" % stride)
    if case.scene_pages:
        expect(pages == case.scene_pages, "%d pages (%s)" % (pages, " ".join(words.get("note", []))))
    yoffset = int(result.text("fb%d.pan" % case.nodes["0"]).strip().split(",")[1])
    expect(yoffset + height <= len(memory) // stride, "shown page outside the memory")
    step = bpp // 8

    def want(r, g, b):
        if bpp == 16:  # the screen's RGB565 values as they are
            return struct.pack("<H", rgb565(r, g, b))
        value = ((r >> (8 - rlen)) << roff | (g >> (8 - glen)) << goff | (b >> (8 - blen)) << boff
                 | (((1 << tlen) - 1) << toff if tlen else 0))
        return struct.pack("<I", value)[:step]

    for y in range(height):
        row = memory[(yoffset + y) * stride:(yoffset + y) * stride + width * step]
        expected = b"".join(want(*scene_colour(x, y, width, height)) for x in range(width))
        expect(row == expected, "row %d of %dx%d at %d bpp (%d pages, %s): %s"
               % (y, width, height, bpp, pages, " ".join(words.get("note", [])),
                  first_difference(row, expected)))


def check_screen(result, case):
    """QEMU's screen dump holds the page that the driver says is shown."""
    path = os.path.join(result.dir, "screen.ppm")
    expect(os.path.exists(path), "no screen dump")
    got = armguest.read_ppm(path)
    width, height, _ = got
    memory, geometry = result.fb(case.nodes["0"])
    stride, bpp = int(geometry["stride"]), int(geometry["bits_per_pixel"])
    yoffset = int(result.text("fb%d.pan" % case.nodes["0"]).strip().split(",")[1])
    expect((yoffset + height) * stride <= len(memory), "the shown page lies outside the memory")
    rows = []
    for y in range(height):
        line = memory[(yoffset + y) * stride:(yoffset + y) * stride + width * bpp // 8]
        if bpp == 16:
            values = struct.unpack("<%dH" % width, line)
            rows.append(bytes(c for v in values for c in
                              ((v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3)))
        else:
            step = bpp // 8
            rows.append(bytes(c for i in range(0, width * step, step)
                              for c in (line[i + 2], line[i + 1], line[i])))
    why = armguest.compare_pictures(got, (width, height, rows),
                                    (5, 6, 5) if bpp == 16 else (8, 8, 8))
    expect(why == "", "the screen dump against the shown page (yoffset %d): %s" % (yoffset, why))


def check_demo(result, case):
    out = result.text("stdout")
    expect("count %d\n" % DEMO_COUNT in out, "stdout %r, uinput helper %r"
           % (out, result.text("uinput.log")))
    memory, geometry = result.fb(case.nodes["0"])
    stride = int(geometry["stride"])
    yoffset = int(result.text("fb%d.pan" % case.nodes["0"]).strip().split(",")[1])
    got = [memory[(yoffset + y) * stride:(yoffset + y) * stride + DEMO_W * 2] for y in range(DEMO_H)]
    want = demo_expected(DEMO_PROGRAM, result.dir)
    for y in range(DEMO_H):
        expect(got[y] == want[y], "shown page row %d: %s" % (y, first_difference(got[y], want[y])))


def check_systemd(result, case):
    systemd_boot.check(result, case, expect, dict(
        rgb565=rgb565, test_card=test_card, PNG_W=PNG_W, PNG_H=PNG_H,
        bar=(BAR_X, BAR_Y, BAR_W, BAR_H), bar_colours=(BAR_FILL, BAR_EMPTY, BAR_EDGE)))



CASES = [
    # vfb honours the mode; all three windows are the one device.
    Case("splash-vfb", "splash", [VFB_16], {"0": 0, "2": 0, "3": 0},
         checks=[check_exit_zero, check_progress, check_no_errors, check_splash_shared]),
    # cirrus honours the mode; the attribute window is a vfb of another geometry.
    Case("splash-cirrus", "splash", [CIRRUS, VFB_8], {"0": 0, "2": 1, "3": 0},
         checks=[check_exit_zero, check_progress, check_no_errors, check_splash_separate],
         **CIRRUS_ARGS),
    # An OSD left with a virtual width of 640 (lines of 1280 bytes): asked back
    # to 480, so that the picture's rows are the window's lines.
    Case("splash-vfb-wide", "splash", [VFB_WIDE], {"0": 0, "2": 0, "3": 0},
         checks=[check_exit_zero, check_progress, check_no_errors, check_splash_shared]),
    # bochs and virtio-gpu accept the request and hand back 32 bits per pixel.
    Case("splash-bochs", "splash", [("bochs", "")], {"0": 0, "2": 0, "3": 0},
         qemu=["-device", "VGA"], mode=None,
         checks=[check_exit_zero, check_progress, check_wrong_depth]),
    Case("splash-virtio-gpu", "splash", [("virtio-gpu", "")], {"0": 0, "2": 0, "3": 0},
         qemu=["-device", "virtio-gpu-pci"],
         checks=[check_exit_zero, check_progress, check_wrong_depth]),
    # The diagram into a vfb whose lines are 1280 bytes long; the OSD and
    # attribute windows on cirrus, since the OSD's set-up asks its own device
    # for lines of 960 bytes.
    Case("diagram-vfb", "diagram", [CIRRUS, VFB_WIDE], {"0": 0, "2": 0, "3": 1},
         checks=[check_exit_zero, check_progress, check_no_errors, check_diagram_wide],
         **CIRRUS_ARGS),
    # A video window that hands back 32 bpp: the size line with the requested
    # values, nothing copied, and the run still ends with status 0.
    Case("diagram-bochs", "diagram", [("bochs", ""), VFB_16], {"0": 1, "2": 1, "3": 0},
         qemu=["-device", "VGA"],
         checks=[check_exit_zero, check_progress, check_diagram_refused]),
    # The board's own armel program, its 32-bit structures translated by
    # qemu-arm.  Only on drivers that honour the request: qemu-arm does not
    # copy back what the driver answers to FBIOPUT_VSCREENINFO, so a 32 bpp
    # answer would go unseen there.
    Case("board-splash-vfb", "splash", [VFB_16], {"0": 0, "2": 0, "3": 0}, board=True,
         checks=[check_exit_zero, check_progress, check_no_errors, check_splash_shared]),
    Case("board-diagram-vfb", "diagram", [CIRRUS, VFB_WIDE], {"0": 0, "2": 0, "3": 1},
         board=True, checks=[check_exit_zero, check_progress, check_no_errors,
                             check_diagram_wide], **CIRRUS_ARGS),
    # The resident splash over the picture: tear-free on a vfb of two pages,
    # in place on one whose memory holds a single page (velquist's request
    # for two is refused there, so the bar is drawn over an empty screen in
    # vfb's own 400 x 300 mode, at the default places scaled to that screen).
    Case("progress-vfb", "splash", [VFB_16], {"0": 0, "2": 0, "3": 0}, progress=True,
         checks=[check_exit_zero, check_progress, check_no_errors, check_progress_paged]),
    Case("progress-vfb-one-page", "splash", [VFB_ONE_PAGE], {"0": 0, "2": 0, "3": 0},
         progress=True, checks=[check_exit_zero, check_splash_refused_one_page,
                                check_progress_in_place]),
    # boot/S05velquist starts the splash, then a tmpfs is mounted over /run:
    # the daemon makes its FIFO again, later steps and the script's stop reach
    # it (busybox_boot.py).
    Case("busybox-run-tmpfs", "splash", [VFB_16], {"0": 0, "2": 0, "3": 0}, progress=True,
         prepare=busybox_boot.prepare_tmpfs, checks=[check_exit_zero, check_busybox_tmpfs]),
    # A prepared frame on a real kernel: made at the first start, shown at the
    # second with the decoded picture's pixels.
    Case("frame-vfb", "splash", [VFB_16], {"0": 0, "2": 0, "3": 0}, progress=True,
         prepare=prepare_frames, checks=[check_frames]),
    Case("board-progress-vfb", "splash", [VFB_16], {"0": 0, "2": 0, "3": 0}, board=True,
         progress=True,
         checks=[check_exit_zero, check_progress, check_no_errors, check_progress_paged]),
    # The diagram into cirrus, the OSD and attribute windows on a vfb.
    Case("diagram-cirrus", "diagram", [CIRRUS, VFB_16], {"0": 1, "2": 1, "3": 0},
         checks=[check_exit_zero, check_progress, check_no_errors, check_diagram_alone],
         **CIRRUS_ARGS),
    # velquist-demo tapped through a touchscreen that uinput makes, found by
    # its capabilities among the guest's input devices.
    Case("demo-uinput-vfb", "demo", [VFB_PANEL, ("evdev", ""), ("uinput", "")],
         {"0": 0, "2": 0}, checks=[check_exit_zero, check_demo]),
    # The toolkit's display draws a scene on 16 and 32 bpp windows, at the
    # size the driver has, asking for two pages: vfb in both depths (two
    # pages; 800 pixels at 32 bpp make lines of 3200 bytes; the red, green
    # and blue fields of its 32 bpp mode the other way round from the usual),
    # bochs and virtio-gpu (which refuse the second page).
    Case("display-vfb-16", "scene", [VFB_PANEL], {"0": 0}, mode=None, scene_bpp=16, scene_pages=2,
         scene_line_length=960, checks=[check_exit_zero, check_no_errors, check_scene]),
    Case("display-vfb-32", "scene",
         [("vfb", "vfb_enable=1 mode_option=800x480-32 videomemorysize=4194304")], {"0": 0},
         mode=None, scene_bpp=32, scene_line_length=3200, scene_pages=2,
         checks=[check_exit_zero, check_no_errors, check_scene]),
    Case("display-bochs", "scene", [("bochs", "")], {"0": 0}, qemu=["-device", "VGA"], mode=None,
         scene_bpp=32, screen=True,
         checks=[check_exit_zero, check_no_errors, check_scene, check_screen]),
    Case("display-virtio-gpu", "scene", [("virtio-gpu", "")], {"0": 0},
         qemu=["-device", "virtio-gpu-pci"], mode=None, scene_bpp=32, screen=True,
         checks=[check_exit_zero, check_no_errors, check_scene, check_screen]),
    # Cirrus with one page (no memory allotted beyond the mode): the toolkit's
    # display draws in place, and the screen dump shows it.
    Case("display-cirrus", "scene", [CIRRUS], {"0": 0}, mode=None, scene_bpp=16, scene_pages=1,
         screen=True, qemu=["-device", "cirrus-vga"], cmdline="video=VGA-1:480x272M-16",
         checks=[check_exit_zero, check_no_errors, check_scene, check_screen]),
    # Two pages on cirrus (its memory allotted twice over): the resident
    # splash flips pages there, and QEMU's screen dump must show the page that
    # the driver says is shown.  Cirrus scans out the first page whatever the
    # pan says (see the README): the daemon's updates here end on it (the
    # script's steps make two updates after the first picture, every time).
    Case("progress-cirrus", "splash", [CIRRUS], {"0": 0, "2": 0, "3": 0}, progress=True,
         screen=True, checks=[check_exit_zero, check_progress, check_no_errors,
                              check_progress_paged, check_screen], **CIRRUS_ARGS),
    # A Debian 12 root with systemd and udev, the README's recipe: the splash
    # before the first unit that writes progress, the bar moving as they
    # start, the application taking over, no job left (systemd_boot.py); at
    # 32 bpp on bochs, at 16 on cirrus.
    # On bochs also what the display shows (QEMU's screen dump) against the
    # shown page.
    Case("systemd-bochs", "splash", systemd_boot.ROOT_MODULES + [("bochs", "")], {"0": 0}, progress=True,
         root=True, qemu=["-device", "VGA"], screen=True,
         cmdline=systemd_boot.readme_cmdline("Virtual-1", 32) + " system-test.screen",
         scene_bpp=32, checks=[check_systemd, check_screen]),
    Case("systemd-cirrus", "splash", systemd_boot.ROOT_MODULES + [CIRRUS], {}, progress=True,
         root=True, qemu=["-device", "cirrus-vga"], scene_bpp=16,
         cmdline=systemd_boot.readme_cmdline("VGA-1") + " drm_kms_helper.drm_fbdev_overalloc=200",
         checks=[check_systemd]),
]


# --------------------------------------------------------------------------
# Initramfs and boot

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module params; do
    insmod "/modules/$module" $params || echo "system-test: insmod $module failed"
done < /modules/load
mount -t 9p -o trans=virtio,version=9p2000.L out /out || echo "system-test: no 9p share"
mkdir -p /dev/fb
for pair in @NODES@; do
    node=${pair%%:*}; index=${pair#*:}
    tries=0
    while [ ! -e /sys/class/graphics/fb$index ] && [ $tries -lt 100 ]; do
        sleep 0.05; tries=$((tries + 1))
    done
    mknod /dev/fb/$node c 29 $index
done
# The display driver's mode file: /sys becomes a tmpfs holding only that;
# the read-back below uses a sysfs mounted elsewhere.
mount -t sysfs sysfs /sysfs
if [ -f /work/mode ]; then
    mount -t tmpfs tmpfs /sys
    mkdir -p /sys/class/davinci_display/ch0
    cp /work/mode /sys/class/davinci_display/ch0/mode
fi
cd /work
@RUN@
@PROGRESS@@SCREEN@for dir in /sysfs/class/graphics/fb[0-9]*; do
    fb=${dir##*/}
    for key in stride bits_per_pixel virtual_size pan; do cat $dir/$key > /out/$fb.$key; done
    cat /dev/$fb > /out/$fb.bin
done
umount /out
echo "system-test: done"
poweroff -f
"""


RUN_ONCE = """@RUNNER@./velquist @ARGS@ > /out/stdout 2> /out/stderr
echo $? > /out/status"""

# The demo against a uinput touchscreen: the helper makes the device, the demo
# starts and prints its buttons, the taps go in, and once the demo has shown
# the count it is stopped with SIGTERM.
RUN_DEMO = """mkfifo /work/steps
./uinput-touch "velquist system touchscreen" 4095 4095 < /work/steps > /out/uinput.log 2>&1 &
exec 3> /work/steps
tries=0
until grep -q created /out/uinput.log || [ $tries -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
./velquist-demo > /out/stdout 2> /out/stderr &
demo=$!
tries=0
until [ "$(grep -c '^button' /out/stdout)" -ge 4 ] || [ $tries -ge 600 ]; do
    sleep 0.1; tries=$((tries + 1))
done
cat /work/taps >&3
tries=0
until grep -q '^count @COUNT@$' /out/stdout || [ $tries -ge 600 ]; do sleep 0.1; tries=$((tries + 1)); done
kill -TERM $demo
wait $demo
echo $? > /out/status
exec 3>&-
wait"""

DEMO_W, DEMO_H = 480, 272


def demo_raw(x, y):
    """Screen pixel to the raw units of a 0..4095 touchscreen."""
    return (x * 4095 + (DEMO_W - 1) // 2) // (DEMO_W - 1), (y * 4095 + (DEMO_H - 1) // 2) // (DEMO_H - 1)


# Button centres of velquist-demo: +1 twice and -1 three times, so that the
# last count is one that no earlier tap gives.
DEMO_TAPS = [(66, 208), (66, 208), (182, 208), (182, 208), (182, 208)]
DEMO_COUNT = -1


def demo_taps_text():
    lines = []
    for x, y in DEMO_TAPS:
        lines.append("tap %d %d" % demo_raw(x, y))
        lines.append("wait 100")
    return "\n".join(lines) + "\n"


def module_load_order(cache, case):
    """(file, params) lines: the virtio and 9p modules, then the case's drivers."""
    seen = set()
    lines = []
    wanted = [("virtio_pci", ""), ("9pnet_virtio", ""), ("9p", "")] + case.modules
    extra = {}
    for word in case.cmdline.split():
        # Parameters of modules on the kernel command line are applied by
        # modprobe, not by insmod; hand them to insmod ourselves.
        if "." in word.split("=")[0] and "=" in word:
            module, param = word.split(".", 1)
            extra.setdefault(module.replace("-", "_"), []).append(param)
    for module, params in wanted:
        with open(os.path.join(cache, "modules", module + ".list")) as f:
            order = f.read().split()
        for base in order:  # empty for a module built into the kernel
            if base in seen:
                continue
            seen.add(base)
            name = base[:-3].replace("-", "_")
            args = extra.get(name, [])
            if base == order[-1]:
                args = params.split() + args
            lines.append("%s %s" % (base, " ".join(args)))
    return lines


def copy_with_libraries(program, stage):
    """Copies a host program into the guest with the shared libraries it loads."""
    out = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    files = [program]
    for line in out.split("\n"):
        words = line.split()
        if "=>" in words and len(words) >= 3 and words[2].startswith("/"):
            files.append(words[2])
        elif words and words[0].startswith("/"):
            files.append(words[0])
    for path in files:
        target = os.path.join(stage, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(path, target)
    os.makedirs(os.path.join(stage, "usr", "bin"), exist_ok=True)
    shutil.copy(program, os.path.join(stage, "usr", "bin", os.path.basename(program)))


def build_initramfs(cache, case, program, inputs, path, programs=None):
    stage = path + ".d"
    shutil.rmtree(stage, ignore_errors=True)
    for d in ("bin", "dev", "proc", "sys", "sysfs", "out", "modules", "work"):
        os.makedirs(os.path.join(stage, d))
    shutil.copy("/bin/busybox", os.path.join(stage, "bin", "busybox"))
    lines = module_load_order(cache, case)
    for line in lines:
        base = line.split()[0]
        shutil.copy(os.path.join(cache, "modules", base), os.path.join(stage, "modules", base))
    with open(os.path.join(stage, "modules", "load"), "w") as f:
        f.write("\n".join(lines) + "\n")
    if case.program == "demo":
        shutil.copy(program, os.path.join(stage, "work", "velquist-demo"))
        fonts = os.path.join(stage, "work", "data", "fonts")
        os.makedirs(fonts)
        shutil.copy(os.path.join(HERE, "..", "..", "data", "fonts", "decker.ttf"), fonts)
        helper = os.path.join(stage, "work", "uinput-touch")
        run(["cc", "-static", "-O2", "-Wall", "-Wextra", "-o", helper,
             os.path.join(HERE, "uinput_touch.c")])
        inputs = dict(inputs, taps=demo_taps_text().encode())
    elif case.program == "scene":
        shutil.copy(program, os.path.join(stage, "work", "display-scene"))
    else:
        shutil.copy(program, os.path.join(stage, "work", "velquist"))
    runner = ""
    if case.board:
        copy_with_libraries(shutil.which("qemu-arm"), stage)
        runner = "qemu-arm -cpu arm926 "
    if case.mode is not None:
        inputs = dict(inputs, mode=("%s\n" % case.mode).encode())
    for name, data in inputs.items():
        with open(os.path.join(stage, "work", name), "wb") as f:
            f.write(data)
    progress = ""
    if case.progress:
        prefix = "board-" if case.board else ""
        shutil.copy(programs[prefix + "velquistd"], os.path.join(stage, "work", "velquistd"))
        shutil.copy(programs[prefix + "velquist-write"],
                    os.path.join(stage, "work", "velquist-write"))
        os.makedirs(os.path.join(stage, "work", "data", "fonts"))
        shutil.copy(os.path.join(HERE, "..", "..", "data", "fonts", "decker.ttf"),
                    os.path.join(stage, "work", "data", "fonts", "decker.ttf"))
        if not case.prepare:
            progress = PROGRESS_SCRIPT.replace("@RUNNER@", runner)
    nodes = " ".join("%s:%d" % (node, index) for node, index in sorted(case.nodes.items()))
    args = "image.png 0 0 P 0 0" if case.program == "splash" else "diagram.raw 0 0 V 0 0"
    run_lines = RUN_DEMO.replace("@COUNT@", str(DEMO_COUNT)) if case.program == "demo" else RUN_ONCE
    if case.program == "scene":
        run_lines = RUN_SCENE
    if case.prepare:
        run_lines = case.prepare(stage, programs)
    init = (INIT.replace("@RUN@", run_lines).replace("@NODES@", nodes).replace("@ARGS@", args)
            .replace("@RUNNER@", runner))
    init = init.replace("@PROGRESS@", progress)
    # The host dumps the screen while the guest waits (30 s at most).
    init = init.replace("@SCREEN@", 'echo "system-test: screen"\nread -r -t 30 reply\n'
                        if case.screen else "")
    if case.root:
        init = systemd_boot.prepare(stage, programs, os.path.join(stage, "work", "image.png"))
    with open(os.path.join(stage, "init"), "w") as f:
        f.write(init)
    os.chmod(os.path.join(stage, "init"), 0o755)
    files = subprocess.run(["find", "."], cwd=stage, check=True, capture_output=True).stdout
    with open(path, "wb") as f:
        run(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=stage, input=files, stdout=f)
    shutil.rmtree(stage)


def boot(cache, case, initramfs, outdir, log):
    cmdline = "console=ttyS0 fbcon=map:9 panic=-1 quiet " + case.cmdline
    cmd = ["qemu-system-x86_64", "-machine", "pc,accel=tcg", "-m", "256",
           "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
           "-serial", "file:" + log, "-monitor", "none",
           "-kernel", os.path.join(cache, "vmlinux"), "-initrd", initramfs,
           "-append", cmdline,
           "-fsdev", "local,id=out,path=%s,security_model=none" % outdir,
           "-device", "virtio-9p-pci,fsdev=out,mount_tag=out"] + case.qemu
    if case.root:
        cmd += systemd_boot.qemu_args()
    started = time.monotonic()
    if case.screen:
        screen_boot(cmd, log, outdir)
    else:
        subprocess.run(cmd, check=True, timeout=300, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
    return time.monotonic() - started


def screen_boot(cmd, log, outdir):
    """A boot whose console the host reads: when the guest says so, QEMU's
    own screen dump (what the display scans out) goes to outdir/screen.ppm."""
    sock = os.path.join(outdir, "..", "monitor.sock")
    cmd = [w for w in cmd]
    cmd[cmd.index("-serial") + 1] = "stdio"
    cmd[cmd.index("-monitor") + 1] = "unix:%s,server,nowait" % sock
    deadline = time.monotonic() + 300
    with open(log, "wb") as console:
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        try:
            monitor = armguest.Monitor(sock)
            try:
                buffer = b""
                while time.monotonic() < deadline:
                    ready = select.select([proc.stdout], [], [], deadline - time.monotonic())[0]
                    chunk = os.read(proc.stdout.fileno(), 65536) if ready else b""
                    if not chunk:
                        break
                    console.write(chunk)
                    buffer += chunk
                    if b"system-test: screen" in buffer:
                        buffer = b""
                        monitor.screendump(os.path.join(outdir, "screen.ppm"))
                        proc.stdin.write(b"go\n")
                        proc.stdin.flush()
                    buffer = buffer[-64:]
            finally:
                monitor.close()
            proc.wait(max(1, deadline - time.monotonic()))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def run_case(cache, work, case, programs, inputs):
    casedir = os.path.join(work, "cases", case.name)
    shutil.rmtree(casedir, ignore_errors=True)
    outdir = os.path.join(casedir, "out")
    os.makedirs(outdir)
    initramfs = os.path.join(casedir, "initramfs.cpio")
    log = os.path.join(casedir, "console.log")
    build_initramfs(cache, case, programs[("board-" if case.board else "") + case.program],
                    inputs, initramfs, programs)
    try:
        seconds = boot(cache, case, initramfs, outdir, log)
    except subprocess.SubprocessError as e:
        return case, False, "qemu: %s" % e, 0.0
    if not os.path.exists(os.path.join(outdir, "status")):
        with open(log, "rb") as f:
            tail = f.read()[-2000:].decode("latin-1")
        return case, False, "the program did not run; console:\n" + tail, seconds
    result = Result(outdir)
    try:
        for check in case.checks:
            check(result, case)
    except AssertionError as e:
        return case, False, "%s: %s" % (check.__name__, e), seconds
    return case, True, "", seconds


def missing_option(case, programs):
    """The option that gives a program the case needs and that was not given,
    or None."""
    prefix = "board-" if case.board else ""
    if case.board and "board-splash" not in programs:
        return "--board-splash and --board-diagram"
    if case.progress and prefix + "velquistd" not in programs:
        return "--%sprogress" % prefix
    if case.program == "demo" and "demo" not in programs:
        return "--demo"
    if case.program == "scene" and "scene" not in programs:
        return "--scene"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--splash", required=True, help="static program, display type P")
    parser.add_argument("--diagram", required=True, help="static program, display type V")
    parser.add_argument("--board-splash", help="the board's static program (armel), type P")
    parser.add_argument("--board-diagram", help="the board's static program (armel), type V")
    parser.add_argument("--progress", help="static velquistd and velquist-write, comma-separated")
    parser.add_argument("--board-progress", help="the board's velquistd and velquist-write")
    parser.add_argument("--png-writer", required=True, help="velquist-png, to write the test picture")
    parser.add_argument("--jobs", type=int,
                        default=int(os.environ.get("VELQUIST_JOBS") or os.cpu_count()))
    parser.add_argument("--demo", help="velquist-demo, static")
    parser.add_argument("--scene", help="the display's scene program (display_scene.c), static")
    parser.add_argument("--board-bundle", help="the board bundle, for the ARM guest (armguest.py)")
    parser.add_argument("--display-tool", help="velquist-display, for the ARM guest's expected pictures")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()

    programs = {"splash": os.path.abspath(args.splash), "diagram": os.path.abspath(args.diagram)}
    if args.board_splash and args.board_diagram:
        programs["board-splash"] = os.path.abspath(args.board_splash)
        programs["board-diagram"] = os.path.abspath(args.board_diagram)

    for option, prefix in ((args.progress, ""), (args.board_progress, "board-")):
        if option:
            daemon, client = option.split(",")
            programs[prefix + "velquistd"] = os.path.abspath(daemon)
            programs[prefix + "velquist-write"] = os.path.abspath(client)
    if args.demo:
        global DEMO_PROGRAM
        DEMO_PROGRAM = programs["demo"] = os.path.abspath(args.demo)
    if args.scene:
        programs["scene"] = os.path.abspath(args.scene)

    names = [c.name for c in CASES] + [c.name for c in armguest.ARM_CASES]
    unknown = sorted(set(args.cases) - set(names))
    if unknown:
        sys.exit("run.py: no such case: %s (cases: %s)" % (", ".join(unknown), ", ".join(names)))
    arm_tools = {}
    if args.board_bundle:
        arm_tools = {name: os.path.join(os.path.abspath(args.board_bundle), name)
                     for name in armguest.BUNDLE_PROGRAMS}
    if args.display_tool:
        arm_tools["velquist-display"] = os.path.abspath(args.display_tool)
    for path in list(programs.values()) + list(arm_tools.values()) + [os.path.abspath(args.png_writer)]:
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            sys.exit("run.py: %s is not a program" % path)
    cases, skipped = [], []
    for c in CASES:
        if args.cases and c.name not in args.cases:
            continue
        missing = missing_option(c, programs)
        if missing and args.cases:
            sys.exit("run.py: case %s needs %s" % (c.name, missing))
        if missing:
            missing = "no %s given" % missing
        elif c.root:
            missing = systemd_boot.root_unavailable()
        (skipped if missing else cases).append((c, missing))
    arm_cases = []
    for c in armguest.ARM_CASES:
        if args.cases and c.name not in args.cases:
            continue
        missing = armguest.missing_option(programs, arm_tools)
        if missing and args.cases:
            sys.exit("run.py: case %s needs %s" % (c.name, missing))
        if missing:
            skipped.append((c, "no %s given" % missing))
        else:
            arm_cases.append(c)
    for c, why in skipped:
        print("SKIP %-20s (%s)" % (c.name, why))
    cases = [c for c, _ in cases]

    work = os.path.abspath(args.work)
    cache = os.path.join(work, "kernel")
    fetch_kernel(cache)
    if any(c.root for c in cases):
        systemd_boot.make_root()
    inputs = {}
    png = os.path.join(work, "image.png")
    write_png(os.path.abspath(args.png_writer), png, PNG_W, PNG_H, test_card(PNG_W, PNG_H))
    with open(png, "rb") as f:
        inputs["image.png"] = f.read()
    inputs["diagram.raw"] = diagram_bytes()

    started = time.monotonic()
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(run_case, cache, work, c, programs, inputs) for c in cases]
        if arm_cases:
            kernel = armguest.kernel(max(1, args.jobs))
            tools = {"velquist": programs["splash"], "velquistd": programs["velquistd"],
                     "velquist-write": programs["velquist-write"], "velquist-demo": programs["demo"],
                     "velquist-display": arm_tools["velquist-display"],
                     "bundle": os.path.abspath(args.board_bundle)}
            futures += [pool.submit(armguest.run_arm_case, kernel, c, work, tools, png,
                                    demo_taps_text(), DEMO_COUNT) for c in arm_cases]
        for future in futures:
            case, ok, why, seconds = future.result()
            if ok:
                passed += 1
                print("PASS %-20s (boot and run %.1f s)" % (case.name, seconds))
            else:
                failed += 1
                print("FAIL %-20s %s" % (case.name, why))
    print("system test: %.1f s" % (time.monotonic() - started))
    print("%d passed, %d failed, %d skipped" % (passed, failed, len(skipped)))
    if passed + failed == 0:
        print("run.py: no case ran")
        sys.exit(1)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
