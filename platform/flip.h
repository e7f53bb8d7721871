/*
 * Tear-free updates of an RGB565 framebuffer window with two pages.
 *
 * A program draws its next picture into the page that is not shown and then
 * calls show(), which waits for the vertical blank (FBIO_WAITFORVSYNC, where
 * the driver answers it) and shows that page with FBIOPAN_DISPLAY.  The pages
 * then swap roles, so the page to draw into next holds the picture from two
 * updates ago: a caller that redraws only what changed keeps, per page index,
 * what that page holds (index() tells which page it is drawing into).
 *
 * start() decides once how the window is driven:
 *  - the hidden page starts as a copy of the shown one, and the first pan goes
 *    to it at once: both pages hold the same picture, so this probe is
 *    invisible.  When the window has no second page or the pan is refused,
 *    the flipper draws in place: pixels() is the shown page itself and show()
 *    does nothing (the caller then should touch only the regions it changes);
 *  - FBIO_WAITFORVSYNC is tried once, with a timer of a couple of frames: a
 *    driver that refuses it, or never answers in time, is not waited for
 *    again.  The timer is an interval timer on SIGALRM, with a handler that
 *    does nothing; SIGALRM is unblocked during the wait and the previous
 *    handler and mask are put back afterwards.
 *
 * The window must be opened as the driver has it (Osd::open_as_is) at 16 bits
 * per pixel.  Rows are line_length bytes apart; stride() is that in pixels.
 * The visible area is width() x height() pixels (xres x yres, from xoffset).
 */
#ifndef VELQUIST_FLIP_H
#define VELQUIST_FLIP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/osd.h"

class Flip {
public:
    enum class Mode { Paging, InPlace };
    enum class Vsync { Waits, Missing, Hangs };

    // Checks the geometry, copies the shown page into the hidden one and
    // probes panning and the vertical blank.  Returns 0, or -1 with a reason
    // (no message is printed) when the window cannot be drawn on at all.
    int start(Osd *osd, std::string *why);

    Mode mode() const { return mode_; }
    Vsync vsync() const { return vsync_; }
    // Why the flipper draws in place, or why vsync is not waited for; empty
    // when there is nothing to say.
    const std::string &mode_reason() const { return mode_reason_; }
    const std::string &vsync_reason() const { return vsync_reason_; }

    // The page to draw the next picture into (its top-left visible pixel),
    // and which of the two pages it is (always the same one in place).
    uint16_t *pixels() const;
    unsigned index() const { return draw_; }
    int32_t stride() const { return stride_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Shows what was drawn into pixels(): waits for the vertical blank where
    // the driver gives it, then pans to that page.  Returns 0, or -1 with
    // errno when the pan failed (the picture then stays in the hidden page;
    // the flipper switches to drawing in place for the updates that follow).
    int show();

    // Vertical-blank waits that timed out are given up after this long.
    static constexpr long kVsyncTimeoutMicros = 40000;

private:
    int wait_vsync();
    uint16_t *page_pixels(unsigned n) const;

    Osd *osd_ = nullptr;
    Mode mode_ = Mode::InPlace;
    Vsync vsync_ = Vsync::Missing;
    std::string mode_reason_, vsync_reason_;
    unsigned shown_ = 0, draw_ = 0;
    int32_t stride_ = 0, width_ = 0, height_ = 0;
};

#endif
