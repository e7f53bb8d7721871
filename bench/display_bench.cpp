// One tap on a button of velquist-demo's screen through the toolkit's
// display, from the kernel records' arrival at the device to the changed
// pixels in the framebuffer page that is shown next: decoding, the button's
// looks, the label, and the display's copy of what changed into the page
// (and the pan).  Beside it, the whole screen drawn and shown again.  On 16
// and 32 bpp windows (the argument); the counters give the bytes written to
// the framebuffer per update.
//
// The device is a pipe that the records are written into; its evdev queries
// are answered by a table of I/O functions (a single-touch panel of raw range
// 0..4095).  The framebuffer is the emulated display's, in a directory of
// its own made for the run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "application/demo_ui.h"
#include "platform/emulator.h"
#include "toolkit/display.h"
#include "toolkit/input.h"

namespace {

int device_pipe[2] = {-1, -1};

int bench_open(const char *, int) { return device_pipe[0]; }
int bench_close(int) { return 0; }
ssize_t bench_read(int fd, void *buffer, size_t bytes) { return ::read(fd, buffer, bytes); }
int bench_poll(struct pollfd *fds, nfds_t count, int timeout) { return ::poll(fds, count, timeout); }

void set_bit(void *arg, unsigned bit)
{
    static_cast<unsigned char *>(arg)[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
}

int bench_ioctl(int, unsigned long request, void *arg)
{
    const unsigned nr = _IOC_NR(request), size = _IOC_SIZE(request);
    if (nr == _IOC_NR(EVIOCGNAME(0)) || nr == _IOC_NR(EVIOCGKEY(0))) {
        std::memset(arg, 0, size);
        return 0;
    }
    if (nr == _IOC_NR(EVIOCGBIT(0, 0)) || nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0)) ||
        nr == _IOC_NR(EVIOCGBIT(EV_ABS, 0))) {
        std::memset(arg, 0, size);
        if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
            set_bit(arg, EV_KEY);
            set_bit(arg, EV_ABS);
        } else if (nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
            set_bit(arg, BTN_TOUCH);
        } else {
            set_bit(arg, ABS_X);
            set_bit(arg, ABS_Y);
        }
        return int(size);
    }
    if (nr == _IOC_NR(EVIOCGABS(ABS_X)) || nr == _IOC_NR(EVIOCGABS(ABS_Y))) {
        input_absinfo info{};
        info.maximum = 4095;
        std::memcpy(arg, &info, sizeof info);
        return 0;
    }
    errno = EINVAL;
    return -1;
}

// The emulated display, made once per process and removed at its end; each
// rig sets it back to the boot state.
const std::string &display_dir()
{
    static const struct Dir {
        Dir()
        {
            char templ[] = "/tmp/velquist-bench-XXXXXX";
            if (mkdtemp(templ) == nullptr)
                std::abort();
            top = templ;
            path = top + "/display";
            setenv("VELQUIST_EMULATOR", path.c_str(), 1);
        }
        ~Dir() { std::filesystem::remove_all(top); }
        std::string top, path;
    } dir;
    return dir.path;
}

struct Rig {
    DemoUi ui;
    simplewidget_input *input = nullptr;
    simplewidget_display *display = nullptr;

    explicit Rig(int32_t bits_per_pixel)
    {
        std::string error;
        emu::Setup setup;
        setup.pc = bits_per_pixel > 16; // a PC's display: two pages at 32 bpp
        if (!emu::init(display_dir(), 480, 272, setup, &error))
            return;
        const simplewidget_display_mode mode{480, 272, bits_per_pixel, 2};
        if (simplewidget_display_open(nullptr, &mode, SIMPLEWIDGET_DISPLAY_BLANK,
                                      &display) != 0)
            return;
        if (pipe2(device_pipe, O_NONBLOCK) != 0)
            return;
        const simplewidget_input_io io = {bench_open, bench_close, bench_read, bench_ioctl,
                                          bench_poll};
        simplewidget_input_set_io(&io);
        simplewidget_input_open("/dev/input/event0", 480, 272, &input);
        std::string why;
        ui.create(display, &why);
        show();
        show();
    }
    ~Rig()
    {
        if (display != nullptr)
            simplewidget_display_close(display);
        simplewidget_input_close(input);
        simplewidget_input_set_io(nullptr);
        ::close(device_pipe[0]);
        ::close(device_pipe[1]);
    }

    // A quick tap at screen pixel (x, y): press and release in one write.
    void tap(int32_t x, int32_t y)
    {
        const int32_t rx = (x * 4095 + 239) / 479, ry = (y * 4095 + 135) / 271;
        const struct {
            uint16_t type, code;
            int32_t value;
        } records[] = {{EV_ABS, ABS_X, rx},     {EV_ABS, ABS_Y, ry},        {EV_KEY, BTN_TOUCH, 1},
                       {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_TOUCH, 0},     {EV_SYN, SYN_REPORT, 0}};
        input_event events[6] = {};
        for (int i = 0; i < 6; ++i) {
            events[i].type = records[i].type;
            events[i].code = records[i].code;
            events[i].value = records[i].value;
        }
        if (::write(device_pipe[1], events, sizeof events) != ssize_t(sizeof events))
            std::abort();
    }

    // Shows what changed; returns the bytes written into the framebuffer.
    std::size_t show()
    {
        simplewidget_display_info before{}, after{};
        simplewidget_display_get_info(display, &before);
        simplewidget_display_show(display);
        simplewidget_display_get_info(display, &after);
        return std::size_t(after.written - before.written);
    }

    // What the demo's loop does when input comes: every event, then the
    // display's show.  Bytes written.
    std::size_t update()
    {
        simplewidget_input_wait(&input, 1, -1);
        simplewidget_input_event e;
        while (simplewidget_input_read(input, &e) == 1)
            ui.apply(ui.handle(e));
        ui.take_changes();
        return show();
    }
};

void BM_TapOnAButton(benchmark::State &state)
{
    Rig rig(int32_t(state.range(0)));
    if (rig.display == nullptr || rig.input == nullptr) {
        state.SkipWithError("no display or no device");
        return;
    }
    const simplewidget_button *plus = rig.ui.buttons()[0], *minus = rig.ui.buttons()[1];
    std::size_t bytes = 0, updates = 0;
    bool up = true;
    for (auto _ : state) {
        const simplewidget_button *b = up ? plus : minus;
        up = !up;
        rig.tap(b->x + b->width / 2, b->y + b->height / 2);
        const auto start = std::chrono::steady_clock::now();
        bytes += rig.update();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ++updates;
    }
    state.counters["fb_bytes_per_update"] = double(bytes) / double(updates ? updates : 1);
}
BENCHMARK(BM_TapOnAButton)->Arg(16)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FullRedraw(benchmark::State &state)
{
    Rig rig(int32_t(state.range(0)));
    if (rig.display == nullptr) {
        state.SkipWithError("no display");
        return;
    }
    std::size_t bytes = 0, updates = 0;
    for (auto _ : state) {
        rig.ui.redraw();
        rig.ui.take_changes();
        bytes += rig.show();
        ++updates;
    }
    state.counters["fb_bytes_per_update"] = double(bytes) / double(updates ? updates : 1);
}
BENCHMARK(BM_FullRedraw)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
