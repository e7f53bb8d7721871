// gfx: colour conversion and the pixel-filling primitives: rectangles,
// horizontal and vertical lines, and triangles filled from a per-row span
// table.  Every shape is clipped to the screen's width x height, so no write
// falls outside its pixel block whatever the coordinates; the pixels that do
// lie on the screen are the same as an unclipped fill would give.  Screens of
// either format and any row stride take the same shapes: RGB565 ones get the
// colour packed, XRGB8888 ones its full 8-bit channels.

#include "toolkit/gfx.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "toolkit/internal.h"

gfx_span limits[GFX_SPAN_ROWS];

namespace {

// The empty marker of a span row: any recorded x compares below left and
// above right.
constexpr uint32_t kEmptyLeft = 0xFFFFFFFFu;
constexpr uint32_t kEmptyRight = 0;

// Set for a row when an edge visited a pixel left of column 0.  Such x values
// cannot be held in the unsigned span, but they decide whether the row's
// filled span reaches column 0; limits itself keeps the smallest and largest
// x that are 0 or more.
uint8_t reaches_left[GFX_SPAN_ROWS];

// Writes n copies of color from p on, for either pixel size.  After a short
// head that brings p to a 16-byte boundary the row is written 64 bytes at a
// time, then 16 at a time, then pixel by pixel; every store writes exactly
// the pixels of the span.
template <typename Pixel>
inline void fill_span(Pixel *p, std::size_t n, Pixel color)
{
    constexpr std::size_t kLanes = 16 / sizeof(Pixel);
    typedef Pixel lanes __attribute__((vector_size(16)));
    while (n != 0 && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
        *p++ = color;
        --n;
    }
    lanes pattern;
    for (std::size_t i = 0; i < kLanes; ++i)
        pattern[i] = color;
    for (; n >= 4 * kLanes; n -= 4 * kLanes, p += 4 * kLanes) {
        std::memcpy(p, &pattern, 16);
        std::memcpy(p + kLanes, &pattern, 16);
        std::memcpy(p + 2 * kLanes, &pattern, 16);
        std::memcpy(p + 3 * kLanes, &pattern, 16);
    }
    for (; n >= kLanes; n -= kLanes, p += kLanes)
        std::memcpy(p, &pattern, 16);
    while (n != 0) {
        *p++ = color;
        --n;
    }
}

// One point of an edge walk.  Only rows of the table are ever passed in.
inline void record(int64_t x, int64_t row)
{
    if (x < 0) {
        reaches_left[row] = 1;
        return;
    }
    gfx_span &span = limits[row];
    const uint32_t ux = uint32_t(x);
    if (ux < span.left)
        span.left = ux;
    if (ux > span.right)
        span.right = ux;
}

// Where the walk stands after k major steps of an edge with major length
// major and minor length minor (0 <= k <= major, 0 < major): the minor offset
// floor(k * minor / major + 1/2) and the error term tested on the next step.
// k * minor < 2^64, so nothing here can wrap.
struct WalkState {
    int64_t offset;
    int64_t error;
};

WalkState walk_state_at(int64_t k, int64_t major, int64_t minor)
{
    const uint64_t product = uint64_t(k) * uint64_t(minor);
    int64_t offset = int64_t(product / uint64_t(major));
    int64_t rest = int64_t(product % uint64_t(major));
    if (2 * rest >= major) {
        ++offset;
        rest -= major;
    }
    return {offset, 2 * minor - major + 2 * rest};
}

// Edges whose rows all lie in the table and that are at most this many steps
// long are walked pixel by pixel; longer ones, or ones that leave the table,
// are walked a row at a time, jumping straight to the rows that matter.
constexpr int64_t kPlainWalkSteps = 2048;

bool row_in_table(int64_t row) { return row >= 0 && row < GFX_SPAN_ROWS; }

// The first major step whose row, from_row + step * k, lies in the table,
// and the last one; first > last when there is none within 0..major.
void steps_in_table(int64_t from_row, int64_t step, int64_t major, int64_t *first,
                    int64_t *last)
{
    int64_t lo, hi;
    if (step > 0) {
        lo = -from_row;
        hi = GFX_SPAN_ROWS - 1 - from_row;
    } else {
        lo = from_row - (GFX_SPAN_ROWS - 1);
        hi = from_row;
    }
    *first = lo < 0 ? 0 : lo;
    *last = hi > major ? major : hi;
}

// y is the major axis (ay >= ax): one row per step.
void walk_rows(int64_t from_x, int64_t from_y, int64_t sx, int64_t sy, int64_t ax, int64_t ay)
{
    int64_t first, last;
    steps_in_table(from_y, sy, ay, &first, &last);
    if (first > last)
        return;
    if (ay == 0) { // an edge of zero length: its one point
        record(from_x, from_y);
        return;
    }
    const WalkState at = walk_state_at(first, ay, ax);
    int64_t x = from_x + sx * at.offset;
    int64_t y = from_y + sy * first;
    int64_t e = at.error;
    record(x, y);
    for (int64_t k = first; k < last; ++k) {
        y += sy;
        if (e >= 0) {
            x += sx;
            e -= 2 * ay;
        }
        e += 2 * ax;
        record(x, y);
    }
}

// x is the major axis (ax > ay): a run of steps per row.  Each row in the
// table gets the first and the last pixel of its run, which are its smallest
// and largest x.
void walk_runs(int64_t from_x, int64_t from_y, int64_t sx, int64_t sy, int64_t ax, int64_t ay)
{
    if (ay == 0) {
        if (row_in_table(from_y)) {
            record(from_x, from_y);
            record(from_x + sx * ax, from_y);
        }
        return;
    }
    int64_t first_row, last_row; // minor offsets 0..ay whose rows are in the table
    steps_in_table(from_y, sy, ay, &first_row, &last_row);
    if (first_row > last_row)
        return;
    // The first step of run first_row: the smallest k whose offset reaches it.
    int64_t lo = 0, hi = ax;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (walk_state_at(mid, ax, ay).offset >= first_row)
            hi = mid;
        else
            lo = mid + 1;
    }
    int64_t k = lo;
    int64_t e = walk_state_at(k, ax, ay).error;
    for (int64_t n = first_row; n <= last_row; ++n) {
        const int64_t row = from_y + sy * n;
        int64_t end = ax; // the last run ends at the end point
        if (n < ay) {
            // Steps without a minor step until the error term reaches 0;
            // the step after that starts the next run.
            const int64_t waits = e >= 0 ? 0 : (-e + 2 * ay - 1) / (2 * ay);
            end = k + waits;
            e += 2 * ay * waits - 2 * ax + 2 * ay;
        }
        record(from_x + sx * k, row);
        record(from_x + sx * end, row);
        k = end + 1;
    }
}

// Writes color to the rows of r from row on, stride pixels apart; whole rows
// of a screen without padding are one contiguous span.
template <typename Pixel>
void fill_rows(Pixel *row, int64_t stride, const sw::Rect &r, Pixel color)
{
    const std::size_t count = std::size_t(r.width);
    if (r.width == stride) {
        fill_span(row, count * std::size_t(r.height), color);
        return;
    }
    if (count == 1) { // a column (vertical lines): one store per row
        for (int64_t i = 0; i < r.height; ++i, row += stride)
            *row = color;
        return;
    }
    for (int64_t i = 0; i < r.height; ++i, row += stride)
        fill_span(row, count, color);
}

// Writes color to every pixel of a rectangle that clip_rect has handed back,
// in the screen's format; records nothing.
void write_clipped(const sw::Rect &r, sw::Colour color, simplewidget_screen *screen)
{
    if (r.empty())
        return;
    const int64_t stride = sw::row_stride(screen);
    if (screen->format == SIMPLEWIDGET_FORMAT_XRGB8888)
        fill_rows(sw::pixel32(screen, r.x, r.y), stride, r, color.xrgb8888);
    else
        fill_rows(sw::pixel16(screen, r.x, r.y), stride, r, color.rgb565);
}

// The same, with the rectangle recorded as written.
void fill_clipped(const sw::Rect &r, sw::Colour color, simplewidget_screen *screen)
{
    write_clipped(r, color, screen);
    sw::touched(screen, r);
}

} // namespace

namespace sw {

Rect clip_rect(const simplewidget_screen *screen, int64_t x, int64_t y, int64_t width,
               int64_t height)
{
    const Rect none{0, 0, 0, 0};
    if (width <= 0 || height <= 0 || screen->width <= 0 || screen->height <= 0 ||
        !drawable(screen))
        return none;
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + width, screen->width);
    const int64_t bottom = std::min<int64_t>(y + height, screen->height);
    if (left >= right || top >= bottom)
        return none;
    const Rect clipped{left, top, right - left, bottom - top};
    // Every write of the primitives goes through a rectangle from here.
    if (clipped.x < 0 || clipped.y < 0 || clipped.right() > screen->width ||
        clipped.bottom() > screen->height)
        std::abort();
    return clipped;
}

} // namespace sw

uint16_t color_convert(int32_t red, int32_t green, int32_t blue)
{
    return sw::rgb565(uint32_t(red) & 0xFF, uint32_t(green) & 0xFF, uint32_t(blue) & 0xFF);
}

void fill_rectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint16_t color,
                    simplewidget_screen *screen)
{
    fill_rectangle(x, y, width, height, sw::colour565(color), screen);
}

void fill_rectangle(int32_t x, int32_t y, int32_t width, int32_t height, sw::Colour color,
                    simplewidget_screen *screen)
{
    fill_clipped(sw::clip_rect(screen, x, y, width, height), color, screen);
}

void fill_triangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   uint16_t color, simplewidget_screen *screen)
{
    fill_triangle(x1, y1, x2, y2, x3, y3, sw::colour565(color), screen);
}

void fill_triangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   sw::Colour color, simplewidget_screen *screen)
{
    int32_t top = y1 < y2 ? y1 : y2;
    top = y3 < top ? y3 : top;
    int32_t bottom = y1 > y2 ? y1 : y2;
    bottom = y3 > bottom ? y3 : bottom;
    // Only the triangle's rows that the table holds take part.
    const int32_t first = top < 0 ? 0 : top;
    const int32_t last = bottom > GFX_SPAN_ROWS - 1 ? GFX_SPAN_ROWS - 1 : bottom;
    if (first > last)
        return;
    for (int32_t row = first; row <= last; ++row) {
        limits[row].left = kEmptyLeft;
        limits[row].right = kEmptyRight;
        reaches_left[row] = 0;
    }
    line_compare(x1, y1, x2, y2);
    line_compare(x2, y2, x3, y3);
    line_compare(x3, y3, x1, y1);

    // The triangle's rows on the screen, clipped once; each row's span is
    // then cut to the columns of that box.  The rows written are recorded as
    // one box.
    const sw::Rect on_screen =
        sw::clip_rect(screen, 0, first, screen->width, int64_t(last) - first + 1);
    if (on_screen.empty())
        return;
    const bool wide = screen->format == SIMPLEWIDGET_FORMAT_XRGB8888;
    int64_t box_left = on_screen.right(), box_right = -1, box_top = -1, box_bottom = -1;
    for (int64_t row = on_screen.y; row < on_screen.bottom(); ++row) {
        const gfx_span &span = limits[row];
        if (span.left > span.right) // empty, or wholly left of column 0
            continue;
        const int64_t from = reaches_left[row] ? 0 : span.left;
        const int64_t to = std::min<int64_t>(span.right, on_screen.right() - 1);
        if (from > to)
            continue;
        const std::size_t count = std::size_t(to - from + 1);
        if (wide)
            fill_span(sw::pixel32(screen, from, row), count, color.xrgb8888);
        else
            fill_span(sw::pixel16(screen, from, row), count, color.rgb565);
        box_left = std::min(box_left, from);
        box_right = std::max(box_right, to);
        box_top = box_top < 0 ? row : box_top;
        box_bottom = row;
    }
    if (box_top >= 0)
        sw::touched(screen, sw::Rect{box_left, box_top, box_right - box_left + 1,
                                     box_bottom - box_top + 1});
}

void line_compare(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y)
{
    // 64-bit throughout: differences of 32-bit coordinates, and their doubles,
    // do not fit in 32 bits.
    const int64_t dx = int64_t(to_x) - from_x;
    const int64_t dy = int64_t(to_y) - from_y;
    const int64_t sx = dx >= 0 ? 1 : -1;
    const int64_t sy = dy >= 0 ? 1 : -1;
    const int64_t ax = dx >= 0 ? dx : -dx;
    const int64_t ay = dy >= 0 ? dy : -dy;
    if (ax <= ay) {
        walk_rows(from_x, from_y, sx, sy, ax, ay);
        return;
    }
    if (ax > kPlainWalkSteps || !row_in_table(from_y) || !row_in_table(to_y)) {
        walk_runs(from_x, from_y, sx, sy, ax, ay);
        return;
    }
    int64_t x = from_x;
    int64_t y = from_y;
    int64_t e = 2 * ay - ax;
    record(x, y);
    while (x != to_x) {
        if (e >= 0) {
            y += sy;
            e -= 2 * ax;
        }
        x += sx;
        e += 2 * ay;
        record(x, y);
    }
}

extern "C" {
void draw_rectangle(simplewidget_screen *screen, int32_t x, int32_t y, int32_t width,
                    int32_t height, int32_t red, int32_t green, int32_t blue)
{
    fill_rectangle(x, y, width, height, sw::colour(red, green, blue), screen);
}
void draw_hline(simplewidget_screen *screen, int32_t x, int32_t y, int32_t length,
                int32_t red, int32_t green, int32_t blue)
{
    fill_rectangle(x, y, length, 1, sw::colour(red, green, blue), screen);
}
void draw_vline(simplewidget_screen *screen, int32_t x, int32_t y, int32_t length,
                int32_t red, int32_t green, int32_t blue)
{
    fill_rectangle(x, y, 1, length, sw::colour(red, green, blue), screen);
}
void gfx_render_button(const simplewidget_button *button, simplewidget_screen *screen,
                       int32_t red, int32_t green, int32_t blue)
{
    // Three shades per channel; the light one is tested in 64 bits so that no
    // channel value can overflow.  sw::colour keeps only the low 8 bits.
    auto dark = [](int32_t c) { return c < 16 ? 0 : c - 16; };
    auto light = [](int32_t c) { return int64_t(c) + 16 >= 255 ? 255 : c + 16; };
    const sw::Colour base_shade = sw::colour(red, green, blue);
    const sw::Colour dark_shade = sw::colour(dark(red), dark(green), dark(blue));
    const sw::Colour light_shade = sw::colour(light(red), light(green), light(blue));

    // Every shape is clipped once, in 64-bit coordinates, before it is
    // filled: a face may reach past any screen edge, and sums such as
    // x + width may pass the 32-bit range.
    const int64_t screen_w = screen->width;
    const int64_t screen_h = screen->height;
    if (screen_w <= 0 || screen_h <= 0)
        return;
    auto rectangle = [&](int64_t rx, int64_t ry, int64_t rw, int64_t rh, sw::Colour color) {
        fill_clipped(sw::clip_rect(screen, rx, ry, rw, rh), color, screen);
    };
    // A mitre lying wholly on the screen (and within the span table's rows)
    // goes to fill_triangle.  Otherwise its rows on the screen are filled one
    // by one: both mitres are bounded by a diagonal, a row and a column, so
    // row r of the triangle runs between the two columns that span(r) gives,
    // which are exactly the pixels that the triangle fill records for it.
    auto mitre = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3,
                     sw::Colour color, auto span) {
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
