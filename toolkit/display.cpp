// display: a framebuffer window reached through the platform layer, a
// screen in memory to draw on, and the window's pages brought up to date
// from it, region by region.

#include "toolkit/display.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "toolkit/internal.h"

namespace {

using sw::Rect;

// A vertical-blank wait that has not answered after this long is given up,
// and not tried again.
constexpr long kVsyncMicros = 40000;

// The regions one page lacks, as at most kBoxes boxes.  A box that another
// holds is dropped; two boxes whose bounding box is no larger than the two
// together become that bounding box; when all kBoxes are taken, a new
// region joins the box that it grows least.
class Boxes {
public:
    static constexpr int kBoxes = 16;

    void add(Rect r)
    {
        if (r.empty())
            return;
        for (int i = 0; i < count_; ++i)
            if (contains(boxes_[i], r))
                return;
        for (bool merged = true; merged;) {
            merged = false;
            for (int i = 0; i < count_; ++i) {
                const Rect u = bounds(boxes_[i], r);
                if (contains(r, boxes_[i]) || area(u) <= area(boxes_[i]) + area(r)) {
                    r = u;
                    remove(i);
                    merged = true;
                    break;
                }
            }
            if (!merged && count_ == kBoxes) {
                int best = 0;
                int64_t growth = INT64_MAX;
                for (int i = 0; i < count_; ++i) {
                    const int64_t g = area(bounds(boxes_[i], r)) - area(boxes_[i]);
                    if (g < growth) {
                        growth = g;
                        best = i;
                    }
                }
                r = bounds(boxes_[best], r);
                remove(best);
                merged = true;
            }
        }
        boxes_[count_++] = r;
    }
    void clear() { count_ = 0; }
    int count() const { return count_; }
    const Rect &operator[](int i) const { return boxes_[i]; }

private:
    static bool contains(const Rect &outer, const Rect &inner)
    {
        return outer.x <= inner.x && outer.y <= inner.y && outer.right() >= inner.right() &&
               outer.bottom() >= inner.bottom();
    }
    static Rect bounds(const Rect &a, const Rect &b)
    {
        const int64_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
        return Rect{x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
    }
    static int64_t area(const Rect &r) { return r.width * r.height; }
    void remove(int i)
    {
        boxes_[i] = boxes_[count_ - 1];
        --count_;
    }

    Rect boxes_[kBoxes]{};
    int count_ = 0;
};

// One channel of the window's pixel: where it lies and how wide it is.
struct Field {
    unsigned offset = 0, length = 0;
    uint32_t put(unsigned value8) const
    {
        if (length == 0 || offset >= 32)
            return 0;
        const uint32_t v = length >= 8 ? uint32_t(value8) << (length - 8) : value8 >> (8 - length);
        return v << offset;
    }
    unsigned get(uint32_t pixel) const
    {
        if (length == 0 || offset >= 32)
            return 0;
        const unsigned len = std::min(length, 32u);
        const uint32_t mask = len >= 32 ? 0xFFFFFFFFu : (1u << len) - 1;
        const uint32_t v = (pixel >> offset) & mask;
        if (len >= 8)
            return v >> (len - 8);
        return unsigned(v * 255 / mask);
    }
    bool is(unsigned o, unsigned l) const { return offset == o && length == l; }
};

// How the window's pixels are laid out, and which of the usual layouts it
// is, for the copies without per-channel work.
struct Layout {
    enum Kind { Rgb565, Xrgb8888, Rgb888, Other };
    Kind kind = Other;
    unsigned bytes = 2; // per pixel
    Field red, green, blue, transp;
    uint32_t opaque = 0; // the transparency field at its full value

    void set(const fb_var_screeninfo &var)
    {
        bytes = var.bits_per_pixel / 8;
        red = {var.red.offset, var.red.length};
        green = {var.green.offset, var.green.length};
        blue = {var.blue.offset, var.blue.length};
        transp = {var.transp.offset, var.transp.length};
        opaque = transp.put(255);
        const bool rgb888 = red.is(16, 8) && green.is(8, 8) && blue.is(0, 8);
        // A 16 bpp window takes the screen's RGB565 values as they are,
        // whatever its driver says of its fields (some virtual framebuffers
        // report the channels the other way round, yet show RGB565).
        if (bytes == 2)
            kind = Rgb565;
        else if (bytes == 4 && rgb888 && (transp.length == 0 || transp.is(24, 8)))
            kind = Xrgb8888;
        else if (bytes == 3 && rgb888)
            kind = Rgb888;
        else
            kind = Other;
    }
    uint32_t compose(unsigned r, unsigned g, unsigned b) const
    {
        return red.put(r) | green.put(g) | blue.put(b) | opaque;
    }
};

inline void store(unsigned char *p, unsigned bytes, uint32_t v)
{
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline uint32_t load(const unsigned char *p, unsigned bytes)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// SIGALRM while a vertical-blank wait runs: the wait's own timer.
volatile sig_atomic_t alarm_fired = 0;
void on_alarm(int) { alarm_fired = 1; }

// What the last open that failed in this thread found.
thread_local simplewidget_display_failure last_failure{};

// Microseconds of a timeval, and back.
int64_t micros(const timeval &t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; }
timeval to_timeval(int64_t us)
{
    timeval t{};
    t.tv_sec = time_t(us / 1000000);
    t.tv_usec = suseconds_t(us % 1000000);
    return t;
}
int64_t monotonic_micros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

struct simplewidget_display {
    ~simplewidget_display()
    {
        if (memory != nullptr)
            platform_munmap(memory, mapped);
        if (fd >= 0)
            platform_close(fd);
    }

    int open(const char *path, const simplewidget_display_mode *mode, int32_t flags);
    void add(const Rect &r);
    int show();

    unsigned char *row_of(unsigned page, int64_t y) const
    {
        return memory + (std::size_t(page_row[page]) + std::size_t(y)) * fix.line_length +
               std::size_t(var.xoffset) * layout.bytes;
    }
    void write(unsigned page, const Rect &r);
    void write_all(unsigned page);
    void read_picture();
    void wait_vsync();
    int pan(unsigned page);
    void fill_info(simplewidget_display_info *out) const;
    // Keeps what failed (and prints it, unless quiet); returns -1.
    int failed(int32_t step, int error, uint64_t bytes, const char *format, ...)
        __attribute__((format(printf, 5, 6)));
    int failed_call(int32_t step, const char *what)
    {
        const int error = errno;
        return failed(step, error, 0, "%s %s (%s)", what, path, std::strerror(error));
    }
    bool quiet = false;

    char path[64] = {};
    int fd = -1;
    unsigned char *memory = nullptr;
    std::size_t mapped = 0;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    Layout layout;

    std::unique_ptr<unsigned char[]> pixels;
    simplewidget_screen screen{};
    sw::DamageSink sink{};

    int pages = 1;
    uint32_t page_row[2] = {0, 0}; // the first line of each page
    unsigned shown = 0;            // the page on the screen
    Boxes lacks[2];                // what each page lacks of the screen
    enum class Vsync { Waits, Missing, Hangs } vsync = Vsync::Missing;
    int64_t written = 0; // bytes written into the window
    char mode_note[160] = {};
    char vsync_note[160] = {};
};

void simplewidget_display::add(const Rect &r)
{
    if (pages == 2) {
        lacks[0].add(r);
        lacks[1].add(r);
    } else {
        lacks[shown].add(r);
    }
}

void simplewidget_display::write(unsigned page, const Rect &r)
{
    const std::size_t n = std::size_t(r.width);
    written += int64_t(n * layout.bytes) * r.height;
    for (int64_t y = r.y; y < r.bottom(); ++y) {
        unsigned char *out = row_of(page, y) + std::size_t(r.x) * layout.bytes;
        const std::size_t at = std::size_t(y) * std::size_t(screen.width) + std::size_t(r.x);
        if (screen.format == SIMPLEWIDGET_FORMAT_RGB565) {
            const uint16_t *in = screen.pixels + at;
            switch (layout.kind) {
            case Layout::Rgb565:
                std::memcpy(out, in, n * 2);
                break;
            case Layout::Xrgb8888:
                for (std::size_t i = 0; i < n; ++i) {
                    const uint32_t v = sw::expand565(in[i]) | layout.opaque;
                    std::memcpy(out + 4 * i, &v, 4);
                }
                break;
            default:
                for (std::size_t i = 0; i < n; ++i) {
                    const uint32_t v = sw::expand565(in[i]);
                    store(out + layout.bytes * i, layout.bytes,
                          layout.compose(v >> 16, (v >> 8) & 0xFF, v & 0xFF));
                }
                break;
            }
        } else {
            const uint32_t *in = screen.pixels32 + at;
            switch (layout.kind) {
            case Layout::Xrgb8888:
                if (layout.opaque == 0) {
                    std::memcpy(out, in, n * 4);
                } else {
                    for (std::size_t i = 0; i < n; ++i) {
                        const uint32_t v = (in[i] & 0xFFFFFFu) | layout.opaque;
                        std::memcpy(out + 4 * i, &v, 4);
                    }
                }
                break;
            case Layout::Rgb888:
                for (std::size_t i = 0; i < n; ++i) {
                    out[3 * i] = uint8_t(in[i]);
                    out[3 * i + 1] = uint8_t(in[i] >> 8);
                    out[3 * i + 2] = uint8_t(in[i] >> 16);
                }
                break;
            default:
                for (std::size_t i = 0; i < n; ++i)
                    store(out + layout.bytes * i, layout.bytes,
                          layout.compose((in[i] >> 16) & 0xFF, (in[i] >> 8) & 0xFF, in[i] & 0xFF));
                break;
            }
        }
    }
}

void simplewidget_display::write_all(unsigned page)
{
    for (int i = 0; i < lacks[page].count(); ++i)
        write(page, lacks[page][i]);
    lacks[page].clear();
}

void simplewidget_display::read_picture()
{
    const std::size_t w = std::size_t(screen.width);
    for (int32_t y = 0; y < screen.height; ++y) {
        const unsigned char *in = row_of(shown, y);
        if (screen.format == SIMPLEWIDGET_FORMAT_RGB565) {
            uint16_t *out = screen.pixels + std::size_t(y) * w;
            if (layout.kind == Layout::Rgb565) {
                std::memcpy(out, in, w * 2);
                continue;
            }
            for (std::size_t x = 0; x < w; ++x) {
                const uint32_t p = load(in + x * layout.bytes, layout.bytes);
                out[x] = sw::rgb565(layout.red.get(p), layout.green.get(p), layout.blue.get(p));
            }
        } else {
            uint32_t *out = screen.pixels32 + std::size_t(y) * w;
            for (std::size_t x = 0; x < w; ++x) {
                const uint32_t p = load(in + x * layout.bytes, layout.bytes);
                out[x] = layout.kind == Layout::Xrgb8888
                             ? p & 0xFFFFFFu
                             : layout.red.get(p) << 16 | layout.green.get(p) << 8 |
                                   layout.blue.get(p);
            }
        }
    }
}

// A kernel timer of the process that signals one thread, every `period`
// microseconds.  The system calls themselves: the C library's timer_create
// brings its helper thread for the other kinds of timer, and with it the
// whole of thread creation, into every static program that shows a page.
static bool thread_timer_start(sigevent &to_thread, long period, int &id)
{
    if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &to_thread, &id) != 0)
        return false;
    itimerspec every{};
    every.it_value.tv_nsec = period * 1000;
    every.it_interval.tv_nsec = period * 1000;
#ifdef SYS_timer_settime64
    // A 32-bit system: the call that matches the C library's time_t.
    const long call = sizeof every.it_value.tv_sec == 8 ? SYS_timer_settime64 : SYS_timer_settime;
#else
    const long call = SYS_timer_settime;
#endif
    if (syscall(call, id, 0, &every, nullptr) != 0) {
        syscall(SYS_timer_delete, id);
        return false;
    }
    return true;
}

// FBIO_WAITFORVSYNC, bounded by an interval timer on SIGALRM (should the
// first tick come before the call sleeps, the next one still ends it).  The
// timer signals the waiting thread itself: in a program of several threads a
// signal for the process may go to any thread that takes it, and would leave
// the wait unbounded.  The caller's SIGALRM handler, signal mask and timer
// are put back afterwards; a timer the caller had armed (setitimer, alarm)
// is held during the wait and goes on with the time it had left.
void simplewidget_display::wait_vsync()
{
    if (vsync != Vsync::Waits)
        return;
    struct sigaction action {}, old_action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the signal ends the wait
    sigaction(SIGALRM, &action, &old_action);
    sigset_t alarm_only, old_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, &old_mask);
    alarm_fired = 0;
    const int64_t start = monotonic_micros();
    const itimerval off{};
    itimerval old_timer{};
    setitimer(ITIMER_REAL, &off, &old_timer);
    sigevent to_this_thread{};
    to_this_thread.sigev_notify = SIGEV_THREAD_ID;
    to_this_thread.sigev_signo = SIGALRM;
    to_this_thread._sigev_un._tid = gettid();
    int bound = -1;
    const bool own_timer = thread_timer_start(to_this_thread, kVsyncMicros, bound);
    if (!own_timer) {
        // No timer of its own to be had: the process's, as a last resort.
        itimerval every{};
        every.it_value.tv_usec = kVsyncMicros;
        every.it_interval.tv_usec = kVsyncMicros;
        setitimer(ITIMER_REAL, &every, nullptr);
    }

    uint32_t crtc = 0;
    const int result = platform_ioctl(fd, FBIO_WAITFORVSYNC, &crtc);
    const int error = errno;

    if (own_timer)
        syscall(SYS_timer_delete, bound);
    else
        setitimer(ITIMER_REAL, &off, nullptr);
    // A tick that came just now has been handled while still unblocked.
    const bool fired = alarm_fired != 0;
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    if (micros(old_timer.it_value) > 0) {
        // At least a microsecond: a timer that ran out meanwhile fires now.
        const int64_t left = micros(old_timer.it_value) - (monotonic_micros() - start);
        old_timer.it_value = to_timeval(std::max<int64_t>(left, 1));
        setitimer(ITIMER_REAL, &old_timer, nullptr);
    }

    if (result == 0)
        return;
    if (error == EINTR && fired) {
        vsync = Vsync::Hangs;
        std::snprintf(vsync_note, sizeof vsync_note,
                      "FBIO_WAITFORVSYNC gave no answer within %ld ms", kVsyncMicros / 1000);
    } else if (error != EINTR) {
        vsync = Vsync::Missing;
        std::snprintf(vsync_note, sizeof vsync_note, "FBIO_WAITFORVSYNC failed (%s)",
                      std::strerror(error));
    }
    // Another signal cut the wait short: shown without it this time only.
}

int simplewidget_display::pan(unsigned page)
{
    fb_var_screeninfo request = var;
    request.yoffset = page_row[page];
    if (platform_ioctl(fd, FBIOPAN_DISPLAY, &request) == -1)
        return -1;
    var.yoffset = page_row[page];
    return 0;
}

int simplewidget_display::show()
{
    if (pages == 2) {
        const unsigned next = shown ^ 1u;
        write_all(next);
        wait_vsync();
        if (pan(next) == 0) {
            shown = next;
            return 0;
        }
        std::snprintf(mode_note, sizeof mode_note, "FBIOPAN_DISPLAY failed (%s)",
                      std::strerror(errno));
        pages = 1;
        vsync = Vsync::Missing;
        lacks[next].clear();
    }
    write_all(shown);
    return 0;
}

int simplewidget_display::open(const char *device, const simplewidget_display_mode *mode,
                               int32_t flags)
{
    static const char *const kDefaults[] = {"/dev/fb/0", "/dev/fb0"};
    quiet = (flags & SIMPLEWIDGET_DISPLAY_QUIET) != 0;
    if (device != nullptr) {
        std::snprintf(path, sizeof path, "%s", device);
        fd = platform_open(device, O_RDWR);
        if (fd < 0)
            return failed_call(SIMPLEWIDGET_DISPLAY_STEP_OPEN, "Failed to open");
    } else {
        int errors[2] = {0, 0};
        for (int i = 0; i < 2 && fd < 0; ++i) {
            std::snprintf(path, sizeof path, "%s", kDefaults[i]);
            fd = platform_open(kDefaults[i], O_RDWR);
            errors[i] = errno;
        }
        if (fd < 0)
            return failed(SIMPLEWIDGET_DISPLAY_STEP_OPEN, errors[1], 0,
                          "Failed to open %s (%s) or %s (%s)", kDefaults[0],
                          std::strerror(errors[0]), kDefaults[1], std::strerror(errors[1]));
    }
    if (platform_ioctl(fd, FBIOGET_VSCREENINFO, &var) == -1)
        return failed_call(SIMPLEWIDGET_DISPLAY_STEP_GEOMETRY, "Failed FBIOGET_VSCREENINFO on");
    if (mode != nullptr) {
        fb_var_screeninfo request = var;
        if (mode->width > 0) {
            request.xres = request.xres_virtual = uint32_t(mode->width);
            request.xoffset = 0;
        }
        if (mode->height > 0)
            request.yres = uint32_t(mode->height);
        if (mode->bits_per_pixel > 0 && uint32_t(mode->bits_per_pixel) != var.bits_per_pixel) {
            // The usual layout of the depth, not the old depth's fields.
            request.bits_per_pixel = uint32_t(mode->bits_per_pixel);
            const bool deep = mode->bits_per_pixel > 16;
            request.red = {deep ? 16u : 11u, deep ? 8u : 5u, 0};
            request.green = {deep ? 8u : 5u, deep ? 8u : 6u, 0};
            request.blue = {0, deep ? 8u : 5u, 0};
            request.transp = {0, 0, 0};
        }
        if (mode->pages == 2)
            request.yres_virtual = 2 * request.yres;
        else if (mode->pages == 1)
            request.yres_virtual = request.yres;
        else
            request.yres_virtual = std::max(request.yres_virtual, request.yres);
        if (uint64_t(request.yoffset) + request.yres > request.yres_virtual ||
            mode->height > 0 || mode->pages > 0)
            request.yoffset = 0;
        request.activate = FB_ACTIVATE_NOW;
        fb_var_screeninfo asked = request;
        int result = platform_ioctl(fd, FBIOPUT_VSCREENINFO, &request);
        if (result == -1 && mode->pages == 2) {
            // Two pages do not fit (or are refused): one, then.
            request = asked;
            request.yres_virtual = request.yres;
            result = platform_ioctl(fd, FBIOPUT_VSCREENINFO, &request);
        }
        if (result == -1)
            return failed_call(SIMPLEWIDGET_DISPLAY_STEP_MODE, "Failed FBIOPUT_VSCREENINFO on");
        var = request; // the mode the driver set
    }
    if (platform_ioctl(fd, FBIOGET_FSCREENINFO, &fix) == -1)
        return failed_call(SIMPLEWIDGET_DISPLAY_STEP_GEOMETRY, "Failed FBIOGET_FSCREENINFO on");
    // Switched on; a driver without blanking is on anyway.
    if (platform_ioctl(fd, FBIOBLANK, reinterpret_cast<void *>(uintptr_t(FB_BLANK_UNBLANK))) == -1 &&
        errno != ENOTTY && errno != EINVAL && !quiet)
        std::fprintf(stderr, "Simplewidget Error: Failed FBIOBLANK on %s (%s)\n", path,
                     std::strerror(errno));

    if (fix.line_length == 0 || var.yres_virtual == 0)
        return failed(SIMPLEWIDGET_DISPLAY_STEP_MAP, 0, 0,
                      "Failed mmap of 0 bytes on %s (line_length %u, yres_virtual %u)", path,
                      fix.line_length, var.yres_virtual);
    const unsigned bpp = var.bits_per_pixel;
    if (bpp != 16 && bpp != 24 && bpp != 32)
        return failed(SIMPLEWIDGET_DISPLAY_STEP_WINDOW, 0, 0,
                      "%s has %u bits per pixel, not 16, 24 or 32", path, bpp);
    layout.set(var);
    const uint64_t line = fix.line_length;
    if (var.xres == 0 || var.yres == 0 || var.xres > 32768 || var.yres > 32768 ||
        (uint64_t(var.xoffset) + var.xres) * layout.bytes > line)
        return failed(SIMPLEWIDGET_DISPLAY_STEP_WINDOW, 0, 0,
                      "%s has no room for its visible lines (%ux%u from column %u, "
                      "line_length %u)",
                      path, var.xres, var.yres, var.xoffset, fix.line_length);
    uint64_t length = line * std::max(var.yres_virtual, var.yres);
    if (fix.smem_len != 0 && fix.smem_len < length)
        length = fix.smem_len / line * line;
    // A mapping longer than the address space (a 32-bit board's) cannot be
    // asked for: its length would wrap to a smaller one.
    if (length > SIZE_MAX)
        return failed(SIMPLEWIDGET_DISPLAY_STEP_MAP, ENOMEM, length,
                      "Failed mmap of %llu bytes on %s (%s)", static_cast<unsigned long long>(length),
                      path, std::strerror(ENOMEM));
    if (uint64_t(var.yoffset) + var.yres > length / line)
        return failed(SIMPLEWIDGET_DISPLAY_STEP_WINDOW, 0, 0,
                      "%s shows lines %u to %u, outside its memory of %llu lines", path,
                      var.yoffset, var.yoffset + var.yres - 1,
                      static_cast<unsigned long long>(length / line));
    void *map = platform_mmap(nullptr, std::size_t(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                              fd, 0);
    if (map == MAP_FAILED) {
        const int error = errno;
        return failed(SIMPLEWIDGET_DISPLAY_STEP_MAP, error, length, "Failed mmap of %llu bytes on %s (%s)",
                      static_cast<unsigned long long>(length), path, std::strerror(error));
    }
    memory = static_cast<unsigned char *>(map);
    mapped = std::size_t(length);

    // The screen: the visible size, RGB565 on 16 bpp windows (and where the
    // program asks for it), XRGB8888 on deeper ones.
    const bool rgb565 = bpp == 16 || (flags & SIMPLEWIDGET_DISPLAY_RGB565) != 0;
    std::size_t bytes = 0;
    if (!sw::checked_size(std::size_t(var.xres) * var.yres, rgb565 ? 2 : 4, &bytes))
        return failed(SIMPLEWIDGET_DISPLAY_STEP_MEMORY, ENOMEM,
                      uint64_t(var.xres) * var.yres * (rgb565 ? 2 : 4),
                      "Failed to allocate memory for the screen of %s", path);
    // Black where it starts blank; otherwise the shown page fills it.
    if ((flags & SIMPLEWIDGET_DISPLAY_BLANK) != 0)
        pixels.reset(new (std::nothrow) unsigned char[bytes]());
    else
        pixels.reset(new (std::nothrow) unsigned char[bytes]);
    if (!pixels)
        return failed(SIMPLEWIDGET_DISPLAY_STEP_MEMORY, ENOMEM, bytes,
                      "Failed to allocate memory for the screen of %s", path);
    screen.width = int32_t(var.xres);
    screen.height = int32_t(var.yres);
    screen.stride = screen.width;
    if (rgb565) {
        screen.format = SIMPLEWIDGET_FORMAT_RGB565;
        screen.pixels = reinterpret_cast<uint16_t *>(pixels.get());
    } else {
        screen.format = SIMPLEWIDGET_FORMAT_XRGB8888;
        screen.pixels32 = reinterpret_cast<uint32_t *>(pixels.get());
    }
    sink.add = [](void *self, const Rect &r) { static_cast<simplewidget_display *>(self)->add(r); };
    sink.self = this;
    screen.damage = &sink;

    // Two pages where the shown one lies on the page grid and a second fits.
    const uint64_t whole_pages = length / line / var.yres;
    const bool aligned = var.yoffset % var.yres == 0;
    pages = 1;
    shown = 0;
    page_row[0] = page_row[1] = var.yoffset;
    if (!aligned)
        std::snprintf(mode_note, sizeof mode_note, "the shown lines start at %u, not on a page",
                      var.yoffset);
    else if (whole_pages < 2)
        std::snprintf(mode_note, sizeof mode_note,
                      "the window has no second page (yres_virtual %u)", var.yres_virtual);
    else {
        pages = 2;
        const uint32_t at = var.yoffset / var.yres;
        page_row[1] = (at == 0 ? 1 : 0) * var.yres;
    }

    const Rect whole{0, 0, screen.width, screen.height};
    const bool read = (flags & SIMPLEWIDGET_DISPLAY_BLANK) == 0;
    if (read)
        read_picture();
    else
        lacks[0].add(whole);

    if (pages == 2) {
        // The hidden page starts as a copy of the shown one, and the first
        // pan goes to it at once: the same picture, so nothing is seen of
        // this probe of panning and of the vertical blank.  Where the screen
        // holds the shown page as it is (RGB565 on both), the copy comes from
        // the screen: the window's memory, uncached on many boards, is read
        // once.
        vsync = Vsync::Waits;
        if (read && screen.format == SIMPLEWIDGET_FORMAT_RGB565 && layout.kind == Layout::Rgb565) {
            write(1, whole);
        } else {
            std::memcpy(memory + std::size_t(page_row[1]) * line,
                        memory + std::size_t(page_row[0]) * line, std::size_t(line) * var.yres);
            written += int64_t(line) * var.yres;
        }
        wait_vsync();
        if (pan(1) == 0) {
            shown = 1;
            lacks[1] = lacks[0];
        } else {
            std::snprintf(mode_note, sizeof mode_note, "FBIOPAN_DISPLAY failed (%s)",
                          std::strerror(errno));
            pages = 1;
            vsync = Vsync::Missing;
        }
    }
    return 0;
}

int simplewidget_display::failed(int32_t step, int error, uint64_t bytes, const char *format, ...)
{
    simplewidget_display_failure f{};
    f.step = step;
    f.error = error;
    f.bytes = bytes;
    va_list args;
    va_start(args, format);
    std::vsnprintf(f.text, sizeof f.text, format, args);
    va_end(args);
    last_failure = f;
    if (!quiet)
        std::fprintf(stderr, "Simplewidget Error: %s\n", f.text);
    return -1;
}

void simplewidget_display::fill_info(simplewidget_display_info *out) const
{
    simplewidget_display_info info{};
    info.width = screen.width;
    info.height = screen.height;
    info.format = screen.format;
    info.bits_per_pixel = int32_t(var.bits_per_pixel);
    info.line_length = int32_t(fix.line_length);
    info.pages = pages;
    info.vsync = vsync == Vsync::Waits ? 1 : 0;
    info.written = written;
    std::snprintf(info.path, sizeof info.path, "%s", path);
    std::snprintf(info.note, sizeof info.note, "%s", pages == 2 ? vsync_note : mode_note);
    *out = info;
}

extern "C" {

int simplewidget_display_open(const char *path, const simplewidget_display_mode *mode,
                              int32_t flags, simplewidget_display **display)
{
    if (display == nullptr)
        return -1;
    std::unique_ptr<simplewidget_display> made(new (std::nothrow) simplewidget_display);
    if (!made) {
        last_failure = simplewidget_display_failure{SIMPLEWIDGET_DISPLAY_STEP_MEMORY, ENOMEM,
                                                    sizeof(simplewidget_display), {}};
        std::snprintf(last_failure.text, sizeof last_failure.text,
                      "Failed to allocate memory for display object");
        if ((flags & SIMPLEWIDGET_DISPLAY_QUIET) == 0)
            std::fprintf(stderr, "Simplewidget Error: %s\n", last_failure.text);
        return -1;
    }
    if (made->open(path, mode, flags) != 0)
        return -1;
    *display = made.release();
    return 0;
}

int simplewidget_display_last_failure(simplewidget_display_failure *failure)
{
    if (failure == nullptr)
        return -1;
    *failure = last_failure;
    return 0;
}

int simplewidget_display_get_info(const simplewidget_display *display,
                                  simplewidget_display_info *info)
{
    if (display == nullptr || info == nullptr)
        return -1;
    display->fill_info(info);
    return 0;
}

simplewidget_screen *simplewidget_display_screen(simplewidget_display *display)
{
    return display == nullptr ? nullptr : &display->screen;
}

int simplewidget_display_damage(simplewidget_display *display, int32_t x, int32_t y,
                                int32_t width, int32_t height)
{
    if (display == nullptr)
        return -1;
    display->add(sw::clip_rect(&display->screen, x, y, width, height));
    return 0;
}

int simplewidget_display_show(simplewidget_display *display)
{
    if (display == nullptr)
        return -1;
    return display->show();
}

int simplewidget_display_make_opaque(simplewidget_display *display)
{
    if (display == nullptr)
        return -1;
    static const char kAttribute[] = "/dev/fb/2";
    if (std::strcmp(display->path, "/dev/fb/0") != 0 || platform_exists(kAttribute) != 1)
        return 0;
    const int fd = platform_open(kAttribute, O_RDWR);
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    auto failed = [&](const char *what) {
        std::fprintf(stderr, "Simplewidget Error: Failed %s %s (%s)\n", what, kAttribute,
                     std::strerror(errno));
        if (fd >= 0)
            platform_close(fd);
        return -1;
    };
    if (fd < 0)
        return failed("to open");
    if (platform_ioctl(fd, FBIOGET_VSCREENINFO, &var) == -1)
        return failed("FBIOGET_VSCREENINFO on");
    if (platform_ioctl(fd, FBIOGET_FSCREENINFO, &fix) == -1)
        return failed("FBIOGET_FSCREENINFO on");
    const std::size_t length = std::size_t(fix.line_length) * var.yres;
    void *map = length == 0 ? MAP_FAILED
                            : platform_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        if (length == 0)
            errno = EINVAL;
        return failed("mmap on");
    }
    std::memset(map, 0x77, length);
    platform_munmap(map, length);
    platform_close(fd);
    return 0;
}

int simplewidget_display_close(simplewidget_display *display)
{
    if (display == nullptr)
        return -1;
    delete display;
    return 0;
}

} // extern "C"
