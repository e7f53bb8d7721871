/*
 * A program of another project that happens to use, for its own things, the
 * names that the toolkit uses inside (limits, fill_rectangle, fill_triangle,
 * color_convert, line_compare), with other types.  It must link against the
 * installed library, static or shared, and both sides must keep their own:
 * the toolkit's rectangles, triangles and button faces draw as they should,
 * and the program's table and functions are left as the program made them.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <simplewidget/gfx.h>
#include <simplewidget/simplewidget.h>

#define W 24
#define H 20

/* The program's own, under the toolkit's inner names. */
double limits[4] = {1.5, 2.5, 3.5, 4.5};
static int own_calls;
int fill_rectangle(int n) { own_calls += 1; return n * 2; }
const char *fill_triangle(void) { own_calls += 1; return "mine"; }
long color_convert(long a, long b) { own_calls += 1; return a - b; }
int line_compare(const char *a, const char *b) { own_calls += 1; return strcmp(a, b); }

static int fail(const char *step)
{
    fprintf(stderr, "clash: %s failed\n", step);
    return 1;
}

int main(void)
{
    static uint16_t pixels[W * H];
    simplewidget_screen *screen = NULL;
    simplewidget_button *button = NULL;
    int x, y, inside = 0;

    if (simplewidget_screen_init(pixels, W, H, &screen) != 0)
        return fail("screen_init");
    memset(pixels, 0xFF, sizeof pixels);
    /* screen_clear fills with black through the toolkit's own fill_rectangle. */
    if (simplewidget_screen_clear(screen, 0, 0, W, H) != 0 || pixels[0] != 0 ||
        pixels[W * H - 1] != 0)
        return fail("screen_clear");
    /* A triangle through the toolkit's own span table: every row from 2 to 12
     * has red pixels, and the top-left corner stays black. */
    if (simplewidget_draw_triangle(screen, 2, 2, 2, 12, 12, 12, 255, 0, 0) != 0)
        return fail("draw_triangle");
    for (y = 2; y <= 12; ++y)
        for (x = 0; x < W; ++x)
            inside += pixels[y * W + x] == 0xF800;
    if (inside < 50 || pixels[2 * W + 2] != 0xF800 || pixels[12 * W + 12] != 0xF800 ||
        pixels[0] != 0 || pixels[2 * W + 12] != 0)
        return fail("draw_triangle pixels");
    /* A flat button face (border 0) in (8, 4, 8): base 0x0821 inside, the
     * light shade (24, 20, 24), 0x18A3, at its top-left pixel and one column
     * and one row past its bottom-right corner. */
    if (simplewidget_button_create(14, 2, 6, 5, 8, 4, 8, 12, 0, "", &button) != 0)
        return fail("button_create");
    gfx_render_button(button, screen, 8, 4, 8);
    if (pixels[3 * W + 16] != 0x0821 || pixels[2 * W + 14] != 0x18A3 ||
        pixels[7 * W + 20] != 0x18A3 || pixels[7 * W + 19] != 0)
        return fail("button face");
    simplewidget_button_delete(button);
    simplewidget_screen_exit(screen);

    /* The program's own names are untouched and its own functions run. */
    if (limits[0] != 1.5 || limits[3] != 4.5 || fill_rectangle(21) != 42 ||
        strcmp(fill_triangle(), "mine") != 0 || color_convert(9, 4) != 5 ||
        line_compare("a", "a") != 0 || own_calls != 4)
        return fail("own names");
    printf("clash: the toolkit and the program keep their own names\n");
    return 0;
}
