/* The emulated display's share of a page flip: opens the window as the
 * resident splash does and shows a one-pixel change N times (the argument).
 * Two runs, N = 0 and N = 40, give what one flip costs in the stand-in's
 * pan and vertical-blank calls (with the toolkit's own few hundred
 * instructions of a one-pixel show): what the board's kernel does instead
 * of the emulator, subtracted from the daemon's updates. */
#include <stdio.h>
#include <stdlib.h>

#include "toolkit/display.h"

int main(int argc, char **argv)
{
    const int flips = argc > 1 ? atoi(argv[1]) : 0;
    simplewidget_display *display = NULL;
    if (simplewidget_display_open(argc > 2 ? argv[2] : "/dev/fb/0", NULL, SIMPLEWIDGET_DISPLAY_RGB565,
                                  &display) != 0)
        return 1;
    simplewidget_display_info info;
    simplewidget_display_get_info(display, &info);
    if (info.pages != 2) {
        fprintf(stderr, "bench-flip: the window has %d page(s), not two\n", (int)info.pages);
        return 1;
    }
    simplewidget_screen *screen = simplewidget_display_screen(display);
    for (int i = 0; i < flips; ++i) {
        screen->pixels[0] = (uint16_t)i;
        simplewidget_display_damage(display, 0, 0, 1, 1);
        simplewidget_display_show(display);
    }
    simplewidget_display_close(display);
    return 0;
}
