/*
 * The emulated display: a stand-in for the board's display driver, kept in a
 * directory so that a PC can run the same binary and look at the result.
 * This header brings its parts together:
 *   emulator_state.h    state files, the call log, numbers
 *   emulator_display.h  windows, geometry files, the display's life cycle
 *   emulator_faults.h   fault rules
 *   emulator_fb.h       the framebuffer driver's calls
 *   emulator_input.h    the input devices (/dev/input/eventN)
 */
#ifndef VELQUIST_EMULATOR_H
#define VELQUIST_EMULATOR_H

#include <linux/fb.h>

#include "platform/emulator_display.h"
#include "platform/emulator_faults.h"
#include "platform/emulator_fb.h"
#include "platform/emulator_state.h"

#endif
