/* Compiled as C: the public headers must keep C linkage and C records. */
#include <stdint.h>
#include <stdio.h>

#include "toolkit/font.h"
#include "toolkit/gfx.h"
#include "toolkit/input.h"
#include "toolkit/jpeg.h"
#include "toolkit/png.h"
#include "toolkit/simplewidget.h"

/* Draws into an 8x4 pixel array through the C interface and checks single pixels after each step.
   The exit status tells which step failed. */
int main(void)
{
    uint16_t pixels[8 * 4] = {0};
    simplewidget_screen *screen = NULL;
    simplewidget_image *image = NULL;

    if (simplewidget_screen_init(pixels, 8, 4, &screen) != 0)
        return 1;
    if (simplewidget_screen_draw_rectangle(screen, 1, 1, 2, 2, 255, 255, 255) != 0)
        return 2;
    /* Index 9 is x 1, y 1 (1 * 8 + 1), a corner of the rectangle just drawn. */
    if (simplewidget_screen_clear(screen, 0, 0, 8, 4) != 0 || pixels[9] != 0)
        return 3;
    if (simplewidget_png_create("/nonexistent/file.png", &image) != -1 || image != NULL)
        return 4;
    /* Index 31 is x 7, y 3, the corner opposite the triangle, which must stay black. */
    if (simplewidget_draw_triangle(screen, 0, 0, 7, 0, 0, 3, 255, 255, 255) != 0 ||
        pixels[0] != 0xFFFF || pixels[31] != 0)
        return 6;
    if (simplewidget_screen_exit(screen) != 0)
        return 5;
    puts("C interface OK");
    return 0;
}
