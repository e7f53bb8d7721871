/*
 * A program of another project, written in C, built against the installed
 * toolkit: it includes the headers as <simplewidget/...> and links the
 * library with its dependencies, as pkg-config or find_package hand them out.
 * It clears and fills parts of a screen of its own memory and decodes a PNG
 * file (the one given on the command line) onto it.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <simplewidget/png.h>
#include <simplewidget/simplewidget.h>

#define W 16
#define H 8

static int fail(const char *step)
{
    fprintf(stderr, "consumer: %s failed\n", step);
    return 1;
}

int main(int argc, char **argv)
{
    static uint16_t pixels[W * H];
    simplewidget_screen *screen = NULL;
    simplewidget_image *image = NULL;

    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE.png\n");
        return 2;
    }
    if (simplewidget_screen_init(pixels, W, H, &screen) != 0)
        return fail("screen_init");
    memset(pixels, 0xFF, sizeof pixels);
    if (simplewidget_screen_clear(screen, 2, 1, 3, 2) != 0 || pixels[1 * W + 2] != 0
        || pixels[0] != 0xFFFF)
        return fail("screen_clear");
    if (simplewidget_screen_draw_rectangle(screen, 0, 0, 1, 1, 0, 0, 255) != 0 || pixels[0] != 0x001F)
        return fail("draw_rectangle");
    if (simplewidget_png_create(argv[1], &image) != 0 || image == NULL)
        return fail("png_create");
    if (simplewidget_png_show(image, screen, 0, 0) != 0)
        return fail("png_show");
    printf("consumer: %dx%d image, first pixel 0x%04x\n", (int)image->width,
           (int)image->height, (unsigned)pixels[0]);
    simplewidget_png_delete(image);
    simplewidget_screen_exit(screen);
    return 0;
}
