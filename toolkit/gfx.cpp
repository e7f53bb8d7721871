// gfx: colour conversion and the pixel-filling primitives.  (not built yet)

#include "toolkit/gfx.h"

#include "toolkit/internal.h"

gfx_span limits[GFX_SPAN_ROWS];

uint16_t color_convert(int32_t, int32_t, int32_t) { return 0; }
void fill_rectangle(int32_t, int32_t, int32_t, int32_t, uint16_t, simplewidget_screen *) {}
void fill_triangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint16_t,
                   simplewidget_screen *)
{
}
void line_compare(int32_t, int32_t, int32_t, int32_t) {}

extern "C" {
void draw_rectangle(simplewidget_screen *, int32_t, int32_t, int32_t, int32_t, int32_t,
                    int32_t, int32_t)
{
}
void draw_hline(simplewidget_screen *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void draw_vline(simplewidget_screen *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void gfx_render_button(const simplewidget_button *, simplewidget_screen *, int32_t, int32_t,
                       int32_t)
{
}
} // extern "C"
