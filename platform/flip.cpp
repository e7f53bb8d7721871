// Tear-free page flips on a two-page framebuffer window, or drawing in place
// where the driver cannot pan.

#include "platform/flip.h"

#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Shows finished frames of a 16-bit window by drawing on a hidden page and panning to it, or draws
// straight into the visible lines when panning is not possible. start must run first: it checks
// the geometry, chooses the mode and sets up the pages. Then the caller draws at pixels() and
// calls show, which waits for the blank, pans and swaps the two pages. A failed pan or an
// unanswered wait is remembered in the object's state, so later calls do without it.
volatile sig_atomic_t alarm_fired = 0;

void on_alarm(int) { alarm_fired = 1; }

} // namespace

int Flip::start(Osd *osd, std::string *why)
{
    osd_ = osd;
    const fb_var_screeninfo &var = osd->var;
    const std::size_t line = osd->fix.line_length;
    if (osd->memory() == nullptr) {
        *why = "the window is not mapped";
        return -1;
    }
    if (var.bits_per_pixel != 16) {
        *why = "the window has " + std::to_string(var.bits_per_pixel) + " bits per pixel, not 16";
        return -1;
    }
    // The stride is counted in 16-bit pixels, so line_length must be even. A line_length of 0
    // fails here too, before the division below.
    if (var.xres == 0 || var.yres == 0 || line % 2 != 0 ||
        (std::size_t(var.xoffset) + var.xres) * 2 > line) {
        *why = "the window's geometry (" + std::to_string(var.xres) + "x" +
               std::to_string(var.yres) + ", line_length " + std::to_string(line) +
               ") has no room for its visible lines";
        return -1;
    }
    // Compared in whole lines and in 64 bits, so the sum cannot wrap: yoffset 272 plus yres 272
    // needs 544 mapped lines.
    if (uint64_t(var.yoffset) + var.yres > uint64_t(osd->mapped()) / line) {
        *why = "the shown lines lie outside the mapped memory";
        return -1;
    }
    stride_ = int32_t(line / 2);
    width_ = int32_t(var.xres);
    height_ = int32_t(var.yres);

    const unsigned pages = osd->pages();
    const bool aligned = var.yoffset % var.yres == 0;
    // Both numbers are equal while drawing in place and differ while paging.
    shown_ = draw_ = aligned ? var.yoffset / var.yres : 0;
    mode_ = Mode::InPlace;
    vsync_ = Vsync::Waits;
    mode_reason_.clear();
    vsync_reason_.clear();
    if (!aligned) {
        mode_reason_ = "the shown lines start at " + std::to_string(var.yoffset) +
                       ", not on a page";
        vsync_ = Vsync::Missing;
        return 0;
    }
    if (pages < 2) {
        mode_reason_ = "the window has no second page (yres_virtual " +
                       std::to_string(var.yres_virtual) + ")";
        // Nothing is shown by panning, so there is no blank to wait for.
        vsync_ = Vsync::Missing;
        return 0;
    }

    const unsigned hidden = shown_ == 0 ? 1 : 0;
    // The hidden page gets the visible picture first, so the trial pan below changes nothing on
    // screen.
    std::memcpy(osd->page(hidden), osd->page(shown_), osd->page_bytes());
    wait_vsync();
    if (osd->pan(uint32_t(hidden) * var.yres) != 0) {
        mode_reason_ = std::string("FBIOPAN_DISPLAY failed (") + std::strerror(errno) + ")";
        return 0;
    }
    mode_ = Mode::Paging;
    draw_ = shown_;
    shown_ = hidden;
    return 0;
}

uint16_t *Flip::page_pixels(unsigned n) const
{
    unsigned char *base = osd_->memory() + std::size_t(n) * osd_->page_bytes();
    // In place the page number is ignored, as the visible lines may start between pages.
    if (mode_ == Mode::InPlace)
        base = osd_->memory() + std::size_t(osd_->var.yoffset) * osd_->fix.line_length;
    return reinterpret_cast<uint16_t *>(base + std::size_t(osd_->var.xoffset) * 2);
}

uint16_t *Flip::pixels() const { return page_pixels(draw_); }

int Flip::wait_vsync()
{
    if (vsync_ != Vsync::Waits)
        return 0;
    struct sigaction action {}, old_action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the signal ends the wait
    sigaction(SIGALRM, &action, &old_action);
    sigset_t alarm_only, old_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    // A caller that blocks SIGALRM would otherwise keep the tick from ending the wait. The handler
    // is already installed, so no tick meets the default action, which ends the process.
    sigprocmask(SIG_UNBLOCK, &alarm_only, &old_mask);
    // An interval timer: should the first tick come before the call sleeps,
    // the next one still ends the wait.
    itimerval timer{}, old_timer{};
    timer.it_value.tv_usec = kVsyncTimeoutMicros;
    timer.it_interval.tv_usec = kVsyncTimeoutMicros;
    alarm_fired = 0;
    setitimer(ITIMER_REAL, &timer, &old_timer);

    const int result = osd_->wait_vsync();
    // Saved because the restoring calls below may overwrite errno.
    const int error = errno;

    const itimerval off{};
    // Stopped before the old handler returns, so that it never receives a tick of this timer.
    setitimer(ITIMER_REAL, &off, nullptr);
    // A tick that came just now has been handled while still unblocked.
    const bool fired = alarm_fired != 0;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    setitimer(ITIMER_REAL, &old_timer, nullptr);

    if (result == 0)
        return 0;
    // Only our own tick proves a hang; from then on the wait is skipped.
    if (error == EINTR && fired) {
        vsync_ = Vsync::Hangs;
        vsync_reason_ = "FBIO_WAITFORVSYNC gave no answer within " +
                        std::to_string(kVsyncTimeoutMicros / 1000) + " ms";
    } else if (error != EINTR) {
        vsync_ = Vsync::Missing;
        vsync_reason_ = std::string("FBIO_WAITFORVSYNC failed (") + std::strerror(error) + ")";
    }
    // Another signal cut the wait short: show without it this time.
    return -1;
}

int Flip::show()
{
    if (mode_ == Mode::InPlace)
        return 0;
    // The result is ignored: a flip without the blank is better than none.
    wait_vsync();
    if (osd_->pan(uint32_t(draw_) * osd_->var.yres) != 0) {
        const int error = errno;
        mode_ = Mode::InPlace;
        mode_reason_ = std::string("FBIOPAN_DISPLAY failed (") + std::strerror(error) + ")";
        // pixels() now points at the visible page, so the caller must fetch it again.
        draw_ = shown_;
        errno = error;
        return -1;
    }
    // The next drawing page holds the frame before the one now shown, which matters to partial
    // redraws.
    std::swap(draw_, shown_);
    return 0;
}
