/*
 * display: a Linux framebuffer window opened, mapped and shown through, for
 * programs that draw with the toolkit.
 *
 * simplewidget_display_open opens a window (by path, or the first of
 * /dev/fb/0 and /dev/fb0), as the driver has it or asking for a mode, and
 * honours the geometry that the driver hands back: line_length, xoffset,
 * yoffset, the virtual size and the pixel layout.  It makes sure the display
 * is switched on (FBIOBLANK unblank; a driver that does not know the request
 * is fine).
 *
 * The program draws on the display's screen (simplewidget_display_screen):
 * a screen of the window's visible size, XRGB8888 on 24 and 32 bpp windows
 * and RGB565 on 16 bpp ones (or RGB565 on every window with
 * SIMPLEWIDGET_DISPLAY_RGB565).  Every toolkit call on that screen records
 * what it drew; a program that writes pixels itself says so with
 * simplewidget_display_damage.  simplewidget_display_show then brings the
 * page to show up to date with exactly the regions it lacks, converted to the
 * window's pixels, waits for the vertical blank where the driver has it and
 * pans to that page.  A driver that refuses the wait or does not answer
 * within a bound is found out once and not waited for again.  Where the
 * window has one page, or the pan is refused, show writes the changes into
 * the shown page itself.  A small change stays small: each page is written
 * only where it differs from the screen.
 *
 * On 16 bpp windows the screen holds the window's pixels exactly; on 24 and
 * 32 bpp windows it holds 8 bits per channel, so that rectangles, lines,
 * triangles and button faces keep their full colours there, and RGB565
 * pictures show as they do on 16 bpp windows.
 *
 * Under VELQUIST_EMULATOR=DIR the display and the input devices are those of
 * the emulated display in DIR; otherwise the system's devices.
 *
 * Every function returns 0 on success and -1 on failure, with one line on
 * standard error beginning "Simplewidget Error: " for a failure of the
 * device; a null argument gives -1 without a line.
 */
#ifndef SIMPLEWIDGET_DISPLAY_H
#define SIMPLEWIDGET_DISPLAY_H

#include <stdint.h>

#include "simplewidget.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports exactly the functions that its installed headers
 * declare; everything else in it is local. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* An open window; its state is private. */
typedef struct simplewidget_display simplewidget_display;

/* A mode to ask the driver for; a field of 0 keeps what the driver has. */
typedef struct simplewidget_display_mode {
    int32_t width;          /* visible columns */
    int32_t height;         /* visible rows */
    int32_t bits_per_pixel; /* 16, 24 or 32 */
    int32_t pages;          /* 2: a virtual height of two pages, where the
                               window's memory holds them (one otherwise);
                               1: one page */
} simplewidget_display_mode;

/* Flags of simplewidget_display_open. */
#define SIMPLEWIDGET_DISPLAY_RGB565 0x1 /* an RGB565 screen on every window */
#define SIMPLEWIDGET_DISPLAY_BLANK 0x2  /* the screen starts black instead of
                                           with the picture shown at open (which
                                           is then not read back) */
#define SIMPLEWIDGET_DISPLAY_QUIET 0x4  /* a failing open prints nothing: the
                                           program words it itself from
                                           simplewidget_display_last_failure */

/* What the window is once open. */
typedef struct simplewidget_display_info {
    int32_t width;          /* the screen: the window's visible size */
    int32_t height;
    int32_t format;         /* the screen's SIMPLEWIDGET_FORMAT_* */
    int32_t bits_per_pixel; /* the window's */
    int32_t line_length;    /* the window's bytes per line */
    int32_t pages;          /* 2: shown by panning between two pages;
                               1: drawn into the shown page */
    int32_t vsync;          /* 1 while the vertical blank is waited for */
    char path[64];          /* the device that was opened */
    int64_t written;        /* bytes written into the window since open */
    char note[160];         /* why the window is drawn in place, or why the
                               vertical blank is not waited for; empty when
                               neither */
} simplewidget_display_info;

/* Opens the window at path (null: the first of /dev/fb/0, /dev/fb0 that
 * exists), with mode (null: as the driver has it) and flags. */
int simplewidget_display_open(const char *path, const simplewidget_display_mode *mode,
                              int32_t flags, simplewidget_display **display);
/* What the last failed open of this thread found: the step, the system's
 * error number (0 when the window itself is unusable), the bytes of a
 * mapping or an allocation that failed, and the line that was (or, quiet,
 * would have been) printed after "Simplewidget Error: ". */
#define SIMPLEWIDGET_DISPLAY_STEP_OPEN 1     /* open */
#define SIMPLEWIDGET_DISPLAY_STEP_GEOMETRY 2 /* FBIOGET_VSCREENINFO, FBIOGET_FSCREENINFO */
#define SIMPLEWIDGET_DISPLAY_STEP_MODE 3     /* FBIOPUT_VSCREENINFO */
#define SIMPLEWIDGET_DISPLAY_STEP_WINDOW 4   /* a depth or geometry it cannot draw on */
#define SIMPLEWIDGET_DISPLAY_STEP_MAP 5      /* mmap */
#define SIMPLEWIDGET_DISPLAY_STEP_MEMORY 6   /* the screen or the record */
typedef struct simplewidget_display_failure {
    int32_t step;
    int32_t error;
    uint64_t bytes;
    char text[160];
} simplewidget_display_failure;
int simplewidget_display_last_failure(simplewidget_display_failure *failure);

int simplewidget_display_get_info(const simplewidget_display *display,
                                  simplewidget_display_info *info);
/* The screen to draw on; it belongs to the display. */
simplewidget_screen *simplewidget_display_screen(simplewidget_display *display);
/* The program changed this rectangle of the screen by itself. */
int simplewidget_display_damage(simplewidget_display *display, int32_t x, int32_t y,
                                int32_t width, int32_t height);
/* Shows what was drawn since the last show. */
int simplewidget_display_show(simplewidget_display *display);
/* Unmaps and closes the window; the picture stays on the screen. */
int simplewidget_display_close(simplewidget_display *display);
/* On the board's OSD (the window /dev/fb/0 with the attribute window
 * /dev/fb/2 beside it, on the emulated display too): shows the window opaque
 * over the video window, every byte of the attribute window's visible lines
 * 0x77, as velquist leaves it at boot.  Elsewhere there is nothing to do.
 * 0, or -1 after one line "Simplewidget Error: ..." on standard error. */
int simplewidget_display_make_opaque(simplewidget_display *display);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
