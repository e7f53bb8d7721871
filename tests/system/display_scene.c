/*
 * The system test's display program: on the framebuffer the guest's kernel
 * drives, it opens the toolkit's display at the size and depth the driver
 * has, asking for two pages (one where they are refused), draws
 * a scene by writing the screen's pixels itself (in the screen's format) and
 * shows it twice, so that every page holds it.  It prints the window's pixel
 * layout as the driver reports it (read here with the plain ioctl, before the
 * display opens) and what the display found:
 *   layout BPP RED_OFFSET RED_LENGTH GREEN_OFFSET GREEN_LENGTH BLUE_OFFSET
 *          BLUE_LENGTH TRANSP_OFFSET TRANSP_LENGTH
 *   display WIDTH HEIGHT LINE_LENGTH PAGES FORMAT
 * The scene: a background of (16, 32, 64), a box of (200, 100, 50) from
 * (width / 4, height / 4) of half the width and height, and on row height / 8
 * a ramp whose pixel x is (x & 255, 255 - (x & 255), 128).
 */
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "toolkit/display.h"
#include "toolkit/simplewidget.h"

static void colour_at(int x, int y, int w, int h, unsigned *r, unsigned *g, unsigned *b)
{
    if (y == h / 8) {
        *r = (unsigned)x & 255;
        *g = 255 - ((unsigned)x & 255);
        *b = 128;
    } else if (x >= w / 4 && x < w / 4 + w / 2 && y >= h / 4 && y < h / 4 + h / 2) {
        *r = 200, *g = 100, *b = 50;
    } else {
        *r = 16, *g = 32, *b = 64;
    }
}

int main(void)
{
    struct fb_var_screeninfo var;
    const simplewidget_display_mode two_pages = {0, 0, 0, 2};
    simplewidget_display *display = NULL;
    simplewidget_display_info info;
    simplewidget_screen *screen;
    int fd = open("/dev/fb/0", O_RDONLY), x, y;

    if (fd < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        perror("/dev/fb/0");
        return 1;
    }
    close(fd);
    printf("layout %u %u %u %u %u %u %u %u %u\n", var.bits_per_pixel, var.red.offset,
           var.red.length, var.green.offset, var.green.length, var.blue.offset, var.blue.length,
           var.transp.offset, var.transp.length);
    if (simplewidget_display_open(NULL, &two_pages, SIMPLEWIDGET_DISPLAY_BLANK, &display) != 0)
        return 1;
    simplewidget_display_get_info(display, &info);
    screen = simplewidget_display_screen(display);
    for (y = 0; y < info.height; ++y)
        for (x = 0; x < info.width; ++x) {
            unsigned r, g, b;
            colour_at(x, y, info.width, info.height, &r, &g, &b);
            if (screen->format == SIMPLEWIDGET_FORMAT_XRGB8888)
                screen->pixels32[y * info.width + x] = r << 16 | g << 8 | b;
            else
                screen->pixels[y * info.width + x] =
                    (uint16_t)((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
        }
    simplewidget_display_damage(display, 0, 0, info.width, info.height);
    if (simplewidget_display_show(display) != 0 || simplewidget_display_show(display) != 0)
        return 1;
    simplewidget_display_get_info(display, &info);
    printf("display %d %d %d %d %d\nnote %s\n", info.width, info.height, info.line_length,
           info.pages, info.format, info.note);
    simplewidget_display_close(display);
    return 0;
}
