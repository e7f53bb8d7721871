/*
 * input: touchscreens and keys over Linux evdev devices (/dev/input/eventN).
 *
 * A device is opened by its path, or found by what it can do (the first
 * touchscreen, the first device with keys), optionally by its name.  Reading
 * never blocks: simplewidget_input_read hands out the decoded events one at a
 * time, in the order the device reported them, and nothing is folded away (a
 * press and a release that arrive in one read are two events).  Touch
 * positions come out in screen coordinates through the device's calibration.
 * simplewidget_input_wait waits for any of a program's devices.
 *
 * Single-touch devices (ABS_X, ABS_Y, BTN_TOUCH), multi-touch protocol B
 * (slots and tracking ids; the first contact is the pointer) and controllers
 * that end a touch only with BTN_TOUCH 0 are decoded alike.  Events are
 * committed at SYN_REPORT (within one report, keys before the pointer);
 * after SYN_DROPPED the device's state is read back
 * and only what surely changed is reported (a release, a move, keys going up
 * or down): a touch whose start was lost is not reported at all.
 *
 * Every call goes through a table of I/O functions: by default (and after
 * simplewidget_input_set_io(NULL)) the toolkit's device access, the system
 * calls on the board and the emulated display's devices under
 * VELQUIST_EMULATOR=DIR; a program or a test may set its own.
 *
 * Every function returns 0 on success and -1 on failure (with one line on
 * standard error), unless its comment says otherwise.
 */
#ifndef SIMPLEWIDGET_INPUT_H
#define SIMPLEWIDGET_INPUT_H

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "simplewidget.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports exactly the functions that its installed headers
 * declare; everything else in it is local. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The I/O functions the module calls, with the system calls' contracts. */
typedef struct simplewidget_input_io {
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, size_t bytes);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    int (*poll)(struct pollfd *fds, nfds_t count, int timeout_ms);
} simplewidget_input_io;

/* Copies the table (every entry must be set); null restores the default
 * (the system calls, or the emulated display's under VELQUIST_EMULATOR).  Devices opened before keep working through the table in force. */
int simplewidget_input_set_io(const simplewidget_input_io *io);

/* Event types.  The pointer types are those of simplewidget.h. */
#define SIMPLEWIDGET_KEY_DOWN 4
#define SIMPLEWIDGET_KEY_UP 5
#define SIMPLEWIDGET_KEY_REPEAT 6 /* the key is held: the device's auto-repeat */

typedef struct simplewidget_input_event {
    int32_t type;    /* SIMPLEWIDGET_POINTER_DOWN/MOVE/UP or SIMPLEWIDGET_KEY_* */
    int32_t x;       /* pointer: screen column, 0 to width - 1 */
    int32_t y;       /* pointer: screen row, 0 to height - 1 */
    int32_t code;    /* keys: the key code of <linux/input-event-codes.h> */
    int64_t time_us; /* the kernel's time stamp of the record, microseconds */
} simplewidget_input_event;

/* How raw touch positions become screen positions.
 *
 * Without a matrix: the raw X range x_min..x_max and Y range y_min..y_max
 * (the device's own EVIOCGABS ranges by default) are stretched onto the
 * screen, rounding to the nearest pixel, so that the ends of a range land on
 * the first and last column or row.  With swap_axes the raw X axis runs down
 * the screen and the raw Y axis across it.  invert_x and invert_y then mirror
 * the screen column and row.
 *
 * With use_matrix (a pointercal calibration file): column = (m[2] + m[0] * raw x +
 * m[1] * raw y) / m[6] and row = (m[5] + m[3] * raw x + m[4] * raw y) / m[6],
 * scaled from matrix_width x matrix_height to the screen when those are set;
 * ranges, swap and inversion are not used.
 *
 * Either way the result is clamped onto the screen. */
typedef struct simplewidget_calibration {
    int32_t width;  /* screen size the positions are mapped onto */
    int32_t height;
    int32_t x_min, x_max;
    int32_t y_min, y_max;
    int32_t swap_axes;
    int32_t invert_x;
    int32_t invert_y;
    int32_t use_matrix;
    int64_t matrix[7];
    int32_t matrix_width; /* the resolution the matrix was made for, 0: the screen's */
    int32_t matrix_height;
} simplewidget_calibration;

/* What a device is looked for by. */
#define SIMPLEWIDGET_INPUT_TOUCH 1 /* absolute X and Y (or multi-touch positions) and touch */
#define SIMPLEWIDGET_INPUT_KEYS 2  /* keyboard keys */

/* An open device; its state is private. */
typedef struct simplewidget_input simplewidget_input;

/* Opens the device at path for a screen of width x height pixels. */
int simplewidget_input_open(const char *path, int32_t width, int32_t height,
                            simplewidget_input **input);
/* Opens the first of /dev/input/event0 to event63 that has the capability
 * (and the name, when name is not null).  Fails with one line when there is
 * none. */
int simplewidget_input_find(int32_t capability, const char *name, int32_t width,
                            int32_t height, simplewidget_input **input);
int simplewidget_input_close(simplewidget_input *input);

/* The device's descriptor, name and path (valid until it is closed);
 * -1 and null for a null device. */
int simplewidget_input_fd(const simplewidget_input *input);
const char *simplewidget_input_name(const simplewidget_input *input);
const char *simplewidget_input_path(const simplewidget_input *input);
/* 1 when the device has the capability, 0 when not, -1 for a null device. */
int simplewidget_input_has(const simplewidget_input *input, int32_t capability);

/* The next event: 1 with the event filled in, 0 when none is waiting, -1
 * when the device failed (it was unplugged, for instance). */
int simplewidget_input_read(simplewidget_input *input, simplewidget_input_event *event);

/* Waits until one of the count devices (at most 32) has an event to read or
 * timeout_ms milliseconds have passed (-1: no limit).  1 when there is
 * input, 0 on timeout or when a signal arrived, -1 on failure. */
int simplewidget_input_wait(simplewidget_input *const *inputs, int32_t count,
                            int32_t timeout_ms);

/* Calibration */
int simplewidget_input_get_calibration(const simplewidget_input *input,
                                       simplewidget_calibration *calibration);
int simplewidget_input_set_calibration(simplewidget_input *input,
                                       const simplewidget_calibration *calibration);
/* The raw ranges; turns a matrix off. */
int simplewidget_input_set_ranges(simplewidget_input *input, int32_t x_min, int32_t x_max,
                                  int32_t y_min, int32_t y_max);
int simplewidget_input_set_orientation(simplewidget_input *input, int32_t swap_axes,
                                       int32_t invert_x, int32_t invert_y);
/* Reads a pointercal calibration file: seven integer coefficients, then optionally
 * the width and height it was made for.  A bad file changes nothing. */
int simplewidget_input_load_pointercal(simplewidget_input *input, const char *path);
int simplewidget_calibration_load_pointercal(simplewidget_calibration *calibration,
                                             const char *path);

/* A raw position through a calibration, onto its screen. */
int simplewidget_calibration_map(const simplewidget_calibration *calibration, int32_t raw_x,
                                 int32_t raw_y, int32_t *x, int32_t *y);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
