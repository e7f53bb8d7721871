"""The busybox start script boot/S05velquist in the guest of run.py.

The script is installed as /etc/init.d/S05velquist with the programs, the
picture and data/fonts/ in /opt/velquist, as "On the board" says.  It starts
the daemon while /run is the initramfs's own directory; then, as a busybox
boot does later, a tmpfs is mounted over /run, which hides the daemon's FIFO.
The daemon makes it again within a second: the guest waits for a daemon to
listen (3 s at most), steps the bar, and stops the splash with the script's
"stop", which must end the daemon and remove its FIFO.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")

# Each wait is bounded; every step's outcome goes to /out for the checks.
RUN_TMPFS = r"""mkdir -p /run /tmp /etc/default
echo 'VELQUIST_LOG=/out/daemon.log' > /etc/default/velquist
echo 'VELQUISTD_OPTIONS=-v' >> /etc/default/velquist
/etc/init.d/S05velquist start > /out/start.out 2>&1
echo $? > /out/status
[ -p /run/velquist_fifo ] && echo yes > /out/fifo-before
/opt/velquist/velquist-write PROGRESS 30
mount -t tmpfs tmpfs /run
[ -p /run/velquist_fifo ] && echo yes > /out/fifo-hidden
tries=0
until /opt/velquist/velquist-write --listening || [ $tries -ge 30 ]; do
    sleep 0.1; tries=$((tries + 1))
done
echo $tries > /out/tries
[ -p /run/velquist_fifo ] && echo yes > /out/fifo-again
/opt/velquist/velquist-write MSG "Starting network"
/opt/velquist/velquist-write PROGRESS 75
/etc/init.d/S05velquist stop > /out/stop.out 2>&1
tries=0
while pidof velquistd > /dev/null && [ $tries -lt 40 ]; do sleep 0.05; tries=$((tries + 1)); done
pidof velquistd > /out/daemon-left
[ -e /run/velquist_fifo ] && echo yes > /out/fifo-left
sleep 0.2"""


def prepare_tmpfs(stage, programs):
    """Installs the script and the bundle; gives the guest's run lines."""
    initd = os.path.join(stage, "etc", "init.d")
    os.makedirs(initd)
    shutil.copy(os.path.join(TOP, "boot", "S05velquist"), initd)
    os.chmod(os.path.join(initd, "S05velquist"), 0o755)
    bundle = os.path.join(stage, "opt", "velquist")
    fonts = os.path.join(bundle, "data", "fonts")
    os.makedirs(fonts)
    shutil.copy(os.path.join(TOP, "data", "fonts", "decker.ttf"), fonts)
    shutil.copy(programs["splash"], os.path.join(bundle, "velquist"))
    for name in ("velquistd", "velquist-write"):
        shutil.copy(programs[name], os.path.join(bundle, name))
    shutil.copy(os.path.join(stage, "work", "image.png"), os.path.join(bundle, "splash.png"))
    return RUN_TMPFS


def check_tmpfs(result, case, expect, check_bar):
    """The FIFO hidden and made again, the bar moved after it, stop honoured."""
    def there(name):
        return os.path.exists(os.path.join(result.dir, name))

    log = result.text("daemon.log")
    expect(result.text("start.out") == "", "start said %r" % result.text("start.out"))
    expect(there("fifo-before"), "no FIFO in /run after start; log %r" % log)
    expect(not there("fifo-hidden"), "the tmpfs did not hide the FIFO")
    tries = int(result.text("tries").strip())
    # The daemon looks once a second; the guest waits three at most (no
    # timing is asserted: an emulated guest's clock may be slow).
    expect(tries < 30, "no daemon listening after %d looks; log %r" % (tries, log))
    expect(there("fifo-again"), "the FIFO was not made again in /run; log %r" % log)
    expect("velquistd: /run/velquist_fifo is gone: making it again\n" in log, "log %r" % log)
    acks = [l for l in log.splitlines() if not l.startswith("velquistd:")]
    expect(acks == ["PROGRESS 30", "MSG Starting network", "PROGRESS 75", "QUIT"],
           "acknowledged %r (log %r)" % (acks, log))
    expect(result.text("daemon-left").strip() == "", "velquistd still runs after stop")
    expect(not there("fifo-left"), "the FIFO is left after stop")
    check_bar(result, case)
