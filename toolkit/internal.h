/*
 * Declarations shared by the toolkit's own sources and its tests only; not
 * installed and not part of the public interface.
 */
#ifndef SIMPLEWIDGET_INTERNAL_H
#define SIMPLEWIDGET_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "toolkit/simplewidget.h"

namespace sw {

// Copies the part of an image that lies on the screen, row by row; shared by
// png_show and jpeg_show.
void blit(const simplewidget_image *image, simplewidget_screen *screen,
          int32_t x, int32_t y);

// Heap allocation used for every toolkit record and pixel block.  Tests can
// make the n-th next call fail (1 = the next one) to reach the
// allocation-failure paths; 0 turns that off.
void *alloc(std::size_t bytes);
void fail_alloc_after(int calls);

// The RGB565 value of 8-bit red, green and blue: the top 5, 6 and 5 bits of
// each, low bits dropped.  The one packing rule of the drawing code and both
// decoders.
constexpr uint16_t rgb565(unsigned red, unsigned green, unsigned blue)
{
    return uint16_t((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
}

// A rectangle in 64-bit pixel coordinates: columns x to x + width - 1, rows y
// to y + height - 1.  Empty when its width or height is 0 or less.
struct Rect {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
    bool empty() const { return width <= 0 || height <= 0; }
    int64_t right() const { return x + width; }   // the first column past it
    int64_t bottom() const { return y + height; } // the first row past it
};

// The part of the rectangle x, y, width, height that lies on the screen's
// width x height pixels: the one clipping rule of the rectangles, lines, the
// image copy, the glyph drawing and the button face.  Worked out in 64 bits,
// so that sums such as x + width of 32-bit values cannot wrap (each argument
// within +-2^62).  The result is empty when nothing lies on the screen;
// otherwise it lies inside the screen, which is checked here, once, before
// any caller writes through it.
Rect clip_rect(const simplewidget_screen *screen, int64_t x, int64_t y, int64_t width,
               int64_t height);

// count * size without wrap-around; false when the product does not fit.
bool checked_size(std::size_t count, std::size_t size, std::size_t *bytes);

// Where a button's label goes: the pen column and baseline row that centre a
// label measured text_width x text_height on the button (64-bit, so a button
// near the 32-bit limits cannot wrap).
void label_origin(const simplewidget_button *button, int32_t text_width,
                  int32_t text_height, int64_t *column, int64_t *row);

} // namespace sw

// gfx module-private drawing (not part of the public headers).
uint16_t color_convert(int32_t red, int32_t green, int32_t blue);
void fill_rectangle(int32_t x, int32_t y, int32_t width, int32_t height,
                    uint16_t color, simplewidget_screen *screen);
void fill_triangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                   int32_t y3, uint16_t color, simplewidget_screen *screen);
void line_compare(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y);

struct gfx_span {
    uint32_t left;
    uint32_t right;
};
constexpr int GFX_SPAN_ROWS = 1024;
extern gfx_span limits[GFX_SPAN_ROWS];

#endif
