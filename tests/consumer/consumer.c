/*
 * A program of another project, written in C, built against the installed
 * toolkit: it includes the headers as <simplewidget/...> and links the
 * library with its dependencies, as pkg-config or find_package hand them out.
 * It clears and fills parts of a screen of its own memory, decodes a PNG
 * file (the one given on the command line) onto it, and draws a text label
 * with the toolkit's font into a second screen.  Run from a directory
 * without data/fonts/, the text needs the font installed with the library.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <simplewidget/png.h>
#include <simplewidget/simplewidget.h>

#define W 16
#define H 8
#define TEXT_W 64
#define TEXT_H 24

static int fail(const char *step)
{
    fprintf(stderr, "consumer: %s failed\n", step);
    return 1;
}

int main(int argc, char **argv)
{
    static uint16_t pixels[W * H];
    static uint16_t text_pixels[TEXT_W * TEXT_H];
    simplewidget_screen *screen = NULL;
    simplewidget_screen *text_screen = NULL;
    simplewidget_image *image = NULL;
    simplewidget_text *label = NULL;
    int lit = 0;
    int i;

    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE.png\n");
        return 2;
    }
    /* Null places and texts are refused, and nothing is written. */
    if (simplewidget_screen_init(pixels, W, H, NULL) != -1 ||
        simplewidget_text_create(0, 0, 12, NULL, &label) != -1 || label != NULL ||
        simplewidget_png_create(argv[1], NULL) != -1)
        return fail("null arguments");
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

    if (simplewidget_screen_init(text_pixels, TEXT_W, TEXT_H, &text_screen) != 0)
        return fail("screen_init for text");
    if (simplewidget_text_create(2, 18, 14, "Hello", &label) != 0)
        return fail("text_create");
    if (simplewidget_text_show(label, text_screen) != 0)
        return fail("text_show");
    for (i = 0; i < TEXT_W * TEXT_H; ++i)
        lit += text_pixels[i] != 0;
    if (lit == 0)
        return fail("text (no pixel drawn)");
    printf("consumer: text drawn, %d pixels lit\n", lit);
    simplewidget_text_delete(label);
    simplewidget_screen_exit(text_screen);
    return 0;
}
