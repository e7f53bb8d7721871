/* Compiled as C: the public headers must keep C linkage and C records. */
#include <stdint.h>
#include <stdio.h>

#include "toolkit/display.h"
#include "toolkit/font.h"
#include "toolkit/gfx.h"
#include "toolkit/input.h"
#include "toolkit/jpeg.h"
#include "toolkit/png.h"
#include "toolkit/simplewidget.h"

/* Draws into an 8 by 4 pixel array through the toolkit's C functions and checks return codes and
   chosen pixels, then tries calls that must be refused. The first failing step ends the program
   with a non-zero status. */
int main(void)
{
    uint16_t pixels[8 * 4] = {0};
    simplewidget_screen *screen = NULL;
    simplewidget_image *image = NULL;
    simplewidget_alpha_image *picture = NULL;
    simplewidget_font *font = NULL;
    simplewidget_font_metrics metrics = {0, 0, 0};
    int32_t width = 0, height = 0;

    if (simplewidget_screen_init(pixels, 8, 4, &screen) != 0)
        return 1;
    if (simplewidget_screen_draw_rectangle(screen, 1, 1, 2, 2, 255, 255, 255) != 0)
        return 2;
    /* Pixel 9 is row 1, column 1 (1 * 8 + 1), the rectangle's first corner, so it must be black
       again after the clear. */
    if (simplewidget_screen_clear(screen, 0, 0, 8, 4) != 0 || pixels[9] != 0)
        return 3;
    /* A failed load must return -1 and also leave the output pointer null. */
    if (simplewidget_png_create("/nonexistent/file.png", &image) != -1 || image != NULL)
        return 4;
    /* White is 0xFFFF in RGB565. Pixel 31 is the bottom right corner (3 * 8 + 7), which lies
       outside the triangle. */
    if (simplewidget_draw_triangle(screen, 0, 0, 7, 0, 0, 3, 255, 255, 255) != 0 ||
        pixels[0] != 0xFFFF || pixels[31] != 0)
        return 6;
    if (simplewidget_png_create_alpha("/nonexistent/file.png", &picture) != -1 || picture != NULL)
        return 7;
    /* Run from the top of the checkout: the default face is there. */
    if (simplewidget_font_default(&font) != 0 || simplewidget_font_metrics_at(font, 12, &metrics) != 0 ||
        metrics.ascent <= 0 || metrics.descent <= 0 || metrics.line_height <= metrics.ascent)
        return 8;
    /* The literal is split before "e" because a C hex escape takes every hex digit that follows,
       and e is one. */
    if (simplewidget_text_size("Gr\xC3\xBC\xC3\x9F" "e", 12, &width, &height) != 0 || width <= 0 ||
        height <= 0)
        return 9;
    if (simplewidget_font_draw(font, "\xE2\x80\xA2", 1, 3, 8, 255, 0, 0, screen) != 0)
        return 10;
    if (simplewidget_screen_exit(screen) != 0)
        return 5;
    {
        /* The display's records and calls, from C; a null place is refused. */
        simplewidget_display_mode mode = {480, 272, 16, 2};
        simplewidget_display_info info;
        if (simplewidget_display_open(NULL, &mode, SIMPLEWIDGET_DISPLAY_QUIET, NULL) != -1 ||
            simplewidget_display_get_info(NULL, &info) != -1)
            return 7;
    }
    puts("C interface OK");
    return 0;
}
