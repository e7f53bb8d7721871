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
void gfx_render_button(const simplewidget_button *button, simplewidget_screen *screen,
                       int32_t red, int32_t green, int32_t blue)
{
    // Three shades per channel.  The sums are taken in 64 bits so no channel
    // value can overflow; color_convert keeps only the low 8 bits.
    auto dark = [](int32_t c) { return c < 16 ? 0 : c - 16; };
    auto light = [](int32_t c) { return int64_t(c) + 16 >= 255 ? 255 : c + 16; };
    const uint16_t base_shade = color_convert(red, green, blue);
    const uint16_t dark_shade = color_convert(dark(red), dark(green), dark(blue));
    const uint16_t light_shade = color_convert(light(red), light(green), light(blue));

    // Every shape is clipped here, in 64-bit coordinates, before it reaches
    // the primitives: a face may reach past any screen edge, and sums such as
    // x + width may pass the 32-bit range.
    const int64_t screen_w = screen->width;
    const int64_t screen_h = screen->height;
    if (screen_w <= 0 || screen_h <= 0)
        return;
    auto rectangle = [&](int64_t rx, int64_t ry, int64_t rw, int64_t rh, uint16_t color) {
        if (rw <= 0 || rh <= 0)
            return;
        const int64_t left = rx < 0 ? 0 : rx;
        const int64_t top = ry < 0 ? 0 : ry;
        const int64_t right = rx + rw > screen_w ? screen_w : rx + rw;
        const int64_t bottom = ry + rh > screen_h ? screen_h : ry + rh;
        if (left < right && top < bottom)
            fill_rectangle(int32_t(left), int32_t(top), int32_t(right - left),
                           int32_t(bottom - top), color, screen);
    };
    // A mitre lying wholly on the screen (and within the span table's rows)
    // goes to fill_triangle.  Otherwise its rows on the screen are filled one
    // by one: both mitres are bounded by a diagonal, a row and a column, so
    // row r of the triangle runs between the two columns that span(r) gives,
    // which are exactly the pixels that the triangle fill records for it.
    auto mitre = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3,
                     uint16_t color, auto span) {
        auto inside = [&](int64_t px, int64_t py) {
            return px >= 0 && px < screen_w && py >= 0 && py < screen_h && py < GFX_SPAN_ROWS;
        };
        if (inside(x1, y1) && inside(x2, y2) && inside(x3, y3)) {
            fill_triangle(int32_t(x1), int32_t(y1), int32_t(x2), int32_t(y2), int32_t(x3),
                          int32_t(y3), color, screen);
            return;
        }
        int64_t top = y1 < y2 ? y1 : y2;
        top = top < y3 ? top : y3;
        int64_t bottom = y1 > y2 ? y1 : y2;
        bottom = bottom > y3 ? bottom : y3;
        top = top < 0 ? 0 : top;
        bottom = bottom >= screen_h ? screen_h - 1 : bottom;
        for (int64_t row = top; row <= bottom; ++row) {
            int64_t from = 0;
            int64_t to = 0;
            span(row, &from, &to);
            if (from > to) {
                const int64_t swap = from;
                from = to;
                to = swap;
            }
            rectangle(from, row, to - from + 1, 1, color);
        }
    };

    const int64_t x = button->x;
    const int64_t y = button->y;
    const int64_t w = button->width;
    const int64_t h = button->height;
    const int64_t b = button->border;
    rectangle(x, y, w, h, base_shade);                 // the whole button
    rectangle(x, y + h - b, w, b, dark_shade);         // bottom band
    rectangle(x, y, b, h, dark_shade);                 // left band
    rectangle(x + b, y, w - b, b, light_shade);        // top band
    mitre(x, y, x + b, y + b, x + 2 * b, y, light_shade, // top-left mitre
          [&](int64_t row, int64_t *from, int64_t *to) {
              *from = x + (row - y);
              *to = x + 2 * b - (row - y);
          });
    rectangle(x + w - b, y, b, h - b, light_shade);    // right band
    mitre(x + w, y + h, x + w - b, y + h - b, x + w, y + h - b, light_shade, // bottom-right
          [&](int64_t row, int64_t *from, int64_t *to) {
              *from = x + w - (y + h - row);
              *to = x + w;
          });
}
} // extern "C"
