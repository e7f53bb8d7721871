// simplewidget: screen and image records, the image copy (RGB565 pictures
// copied onto RGB565 screens and widened onto XRGB8888 ones), and the toolkit
// entry points that check their arguments before handing over to the
// drawing, text and decoder modules.

#include "toolkit/simplewidget.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "toolkit/font.h"
#include "toolkit/gfx.h"
#include "toolkit/internal.h"
#include "toolkit/jpeg.h"
#include "toolkit/png.h"

namespace sw {

namespace {
// Calls to alloc left until the one that is made to fail; 0 means that no failure is pending.
int alloc_countdown = 0;
} // namespace

// Memory for the records in this file comes from here, so fail_alloc_after can reach their
// out-of-memory paths. The block is uninitialised, and callers fill the fields themselves.
void *alloc(std::size_t bytes)
{
    // The test for > 0 comes first so that an idle counter stays at 0 instead of running negative.
    // With the counter at 3, two calls lower it to 2 and 1 and get memory, the third reaches 0 and
    // gets null, and later calls work normally again.
    if (alloc_countdown > 0 && --alloc_countdown == 0)
        return nullptr;
    return std::malloc(bytes);
}

// Makes the calls-th alloc from now return null, once: 1 fails the very next call, and 0 or a
// negative number cancels a pending failure.
void fail_alloc_after(int calls) { alloc_countdown = calls; }

// Multiplies count by size for an allocation. The result is true only when the product fits in
// size_t; after false, *bytes holds the wrapped product and must not be used as a size.
bool checked_size(std::size_t count, std::size_t size, std::size_t *bytes)
{
    return !__builtin_mul_overflow(count, size, bytes);
}

// Copies the part of the image that lands on the screen with its top-left corner at (x, y). Both
// pointers are used unchecked, so callers test them for null first.
void blit(const simplewidget_image *image, simplewidget_screen *screen,
          int32_t x, int32_t y)
{
    // The loop and the pointer sums below rely on this rectangle lying within both the screen and
    // the placed image. It is in screen coordinates, so subtracting x and y gives image
    // coordinates.
    const Rect r = clip_rect(screen, x, y, image->width, image->height);
    if (r.empty())
        return;
    const std::size_t count = std::size_t(r.width);
    const bool wide = screen->format == SIMPLEWIDGET_FORMAT_XRGB8888;
    for (int64_t row = r.y; row < r.bottom(); ++row) {
        // Skips the image rows and columns cut off at the top and left. A 10-pixel-wide image
        // shown at x = -3, y = -2 starts at screen pixel (0, 0), so the first source element is 2
        // * 10 + 3 = 23.
        const uint16_t *src = image->pixels +
                              std::size_t(row - y) * std::size_t(image->width) +
                              std::size_t(r.x - x);
        if (wide) {
            uint32_t *dst = pixel32(screen, r.x, row);
            for (std::size_t i = 0; i < count; ++i)
                dst[i] = expand565(src[i]);
        } else {
            // Source and screen share the RGB565 format here, so a row is copied as it stands.
            // Copying row by row is needed because the screen's stride can differ from the image's
            // width.
            std::memcpy(pixel16(screen, r.x, row), src, count * sizeof(uint16_t));
        }
    }
    // Reports the clipped rectangle rather than the image's full one, once its pixels are written;
    // an image entirely off the screen has returned before this.
    touched(screen, r);
}

} // namespace sw

extern "C" {

// Makes an RGB565 screen record whose rows follow each other without gaps. *screen is written only
// on success, and the caller frees the record with simplewidget_screen_exit.
int simplewidget_screen_init(uint16_t *pixels, int32_t width, int32_t height,
                             simplewidget_screen **screen)
{
    // The place is checked; the pixel pointer and the sizes are stored as
    // given (the caller vouches for the memory).
    if (screen == nullptr)
        return -1;
    auto *record = static_cast<simplewidget_screen *>(sw::alloc(sizeof(simplewidget_screen)));
    if (record == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for screen object\n");
        return -1;
    }
    // The record comes from malloc, so each field has to be set, including the null pixels32 and
    // damage that mark a plain RGB565 screen with nothing recording its changes.
    record->pixels = pixels;
    record->width = width;
    record->height = height;
    record->stride = width;
    record->format = SIMPLEWIDGET_FORMAT_RGB565;
    record->pixels32 = nullptr;
    record->damage = nullptr;
    *screen = record;
    return 0;
}

// The checked way to make a screen, for either format and for rows with padding. The checks run
// before the allocation, so a refusal leaves nothing to free and *screen untouched.
int simplewidget_screen_setup(void *pixels, int32_t width, int32_t height, int32_t stride,
                              int32_t format, simplewidget_screen **screen)
{
    if (screen == nullptr)
        return -1;
    if (width < 0 || height < 0) {
        std::fprintf(stderr, "Simplewidget Error: Screen size %d x %d is negative\n", int(width),
                     int(height));
        return -1;
    }
    // Since the width is known not to be negative by now, this also refuses negative strides. A
    // stride of 0 passes only with a width of 0, although in a record filled by hand it stands for
    // the width.
    if (stride < width) {
        std::fprintf(stderr, "Simplewidget Error: Screen stride %d is below its width %d\n",
                     int(stride), int(width));
        return -1;
    }
    if (format != SIMPLEWIDGET_FORMAT_RGB565 && format != SIMPLEWIDGET_FORMAT_XRGB8888) {
        std::fprintf(stderr, "Simplewidget Error: Unknown screen format %d\n", int(format));
        return -1;
    }
    // A null pointer is accepted when either size is 0, because such a screen has no pixels to
    // reach.
    if (pixels == nullptr && width > 0 && height > 0) {
        std::fprintf(stderr, "Simplewidget Error: No pixel memory for a %d x %d screen\n",
                     int(width), int(height));
        return -1;
    }
    auto *record = static_cast<simplewidget_screen *>(sw::alloc(sizeof(simplewidget_screen)));
    if (record == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for screen object\n");
        return -1;
    }
    // Exactly one of the two pixel pointers receives the memory and the other is null, so the
    // format and the pointer in use agree.
    const bool wide = format == SIMPLEWIDGET_FORMAT_XRGB8888;
    record->pixels = wide ? nullptr : static_cast<uint16_t *>(pixels);
    record->width = width;
    record->height = height;
    record->stride = stride;
    record->format = format;
    record->pixels32 = wide ? static_cast<uint32_t *>(pixels) : nullptr;
    record->damage = nullptr;
    *screen = record;
    return 0;
}

// Fills an area with black. Unlike the drawing calls, which leave clipping to the drawing module,
// an area reaching past the screen is an error here and nothing is cleared.
int simplewidget_screen_clear(simplewidget_screen *screen, int32_t x, int32_t y,
                              int32_t width, int32_t height)
{
    if (screen == nullptr)
        return -1;
    // Bounds are tested in 64 bits: y + height must not wrap into a fit.
    const bool fits = int64_t(y) + height <= screen->height &&
                      int64_t(x) + width <= screen->width;
    // An area without rows succeeds before the sign checks, so a height of 0 with x = -5 returns
    // 0. It must still pass the end tests: on a 480-row screen, y = 500 with height 0 is refused.
    if (fits && height <= 0)
        return 0;
    if (!fits || x < 0 || y < 0 || width < 0) {
        std::fprintf(stderr, "Simplewidget Error: Screen clearing area does not fit on screen\n");
        return -1;
    }
    fill_rectangle(x, y, width, height, 0, screen);
    return 0;
}

int simplewidget_screen_exit(simplewidget_screen *screen)
{
    if (screen == nullptr)
        return -1;
    // Frees the record alone; the pixel memory is borrowed and stays with the caller.
    std::free(screen);
    return 0;
}

// Passes the three channels on as given. A return of 0 says that the screen was not null, not that
// a pixel was drawn.
int simplewidget_screen_draw_rectangle(simplewidget_screen *screen, int32_t x,
                                       int32_t y, int32_t width, int32_t height,
                                       int32_t red, int32_t green, int32_t blue)
{
    if (screen == nullptr)
        return -1;
    draw_rectangle(screen, x, y, width, height, red, green, blue);
    return 0;
}

int simplewidget_draw_hline(simplewidget_screen *screen, int32_t x, int32_t y,
                            int32_t length, int32_t red, int32_t green,
                            int32_t blue)
{
    if (screen == nullptr)
        return -1;
    draw_hline(screen, x, y, length, red, green, blue);
    return 0;
}

int simplewidget_draw_vline(simplewidget_screen *screen, int32_t x, int32_t y,
                            int32_t length, int32_t red, int32_t green,
                            int32_t blue)
{
    if (screen == nullptr)
        return -1;
    draw_vline(screen, x, y, length, red, green, blue);
    return 0;
}

int simplewidget_draw_triangle(simplewidget_screen *screen, int32_t x1, int32_t y1,
                               int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                               int32_t red, int32_t green, int32_t blue)
{
    if (screen == nullptr)
        return -1;
    // fill_triangle takes one ready colour value, so the channels are combined here, whereas the
    // rectangle and line calls take them separately.
    fill_triangle(x1, y1, x2, y2, x3, y3, sw::colour(red, green, blue), screen);
    return 0;
}

// Allocates the record, then lets png_create fill in the size and pixels. *image is set only when
// both steps succeed, so after -1 the caller has nothing to delete.
int simplewidget_png_create(const char *path, simplewidget_image **image)
{
    if (path == nullptr || image == nullptr)
        return -1;
    auto *record = static_cast<simplewidget_image *>(sw::alloc(sizeof(simplewidget_image)));
    if (record == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for png image\n");
        return -1;
    }
    // Only the record is freed on failure, since its fields may not have been set; png_create must
    // therefore leave no pixel block behind when it returns -1.
    if (png_create(path, record) == -1) {
        std::free(record);
        return -1;
    }
    *image = record;
    return 0;
}

int simplewidget_png_show(const simplewidget_image *image,
                          simplewidget_screen *screen, int32_t x, int32_t y)
{
    if (image == nullptr || screen == nullptr)
        return -1;
    return png_show(image, screen, x, y);
}

int simplewidget_png_delete(simplewidget_image *image)
{
    if (image == nullptr)
        return -1;
    // The pixels go before the record, because the pointer to them is stored in it. The record is
    // freed even when png_delete reports a failure, so the image must not be used or deleted again
    // whatever the result.
    const int result = png_delete(image);
    std::free(image);
    return result;
}

// Follows the same steps as simplewidget_png_create but yields the RGBA record type, which belongs
// with the alpha show and delete calls.
int simplewidget_png_create_alpha(const char *path, simplewidget_alpha_image **image)
{
    if (path == nullptr || image == nullptr)
        return -1;
    auto *record =
        static_cast<simplewidget_alpha_image *>(sw::alloc(sizeof(simplewidget_alpha_image)));
    if (record == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for png image\n");
        return -1;
    }
    if (png_create_alpha(path, record) == -1) {
        std::free(record);
        return -1;
    }
    *image = record;
    return 0;
}

int simplewidget_png_show_alpha(const simplewidget_alpha_image *image,
                                simplewidget_screen *screen, int32_t x, int32_t y)
{
    if (image == nullptr || screen == nullptr)
        return -1;
    return png_show_alpha(image, screen, x, y);
}

int simplewidget_png_delete_alpha(simplewidget_alpha_image *image)
{
    if (image == nullptr)
        return -1;
    // png_delete_alpha frees the RGBA block but not the record, so both steps are needed, in this
    // order.
    const int result = png_delete_alpha(image);
    std::free(image);
    return result;
}

// Yields the same RGB565 record type as simplewidget_png_create, filled by the JPEG decoder. As
// there, a failed decode frees the record alone and leaves *image unwritten.
int simplewidget_jpeg_create(const char *path, simplewidget_image **image)
{
    if (path == nullptr || image == nullptr)
        return -1;
    auto *record = static_cast<simplewidget_image *>(sw::alloc(sizeof(simplewidget_image)));
    if (record == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for jpeg image\n");
        return -1;
    }
    if (jpeg_create(path, record) == -1) {
        std::free(record);
        return -1;
    }
    *image = record;
    return 0;
}

int simplewidget_jpeg_show(const simplewidget_image *image,
                           simplewidget_screen *screen, int32_t x, int32_t y)
{
    if (image == nullptr || screen == nullptr)
        return -1;
    return jpeg_show(image, screen, x, y);
}

int simplewidget_jpeg_delete(simplewidget_image *image)
{
    if (image == nullptr)
        return -1;
    // The result is kept across the free, so that a failure in the decoder module still reaches
    // the caller after the record is gone.
    const int result = jpeg_delete(image);
    std::free(image);
    return result;
}

// Buttons and text labels.  Show, press and release draw the whole face
// first and then the label; labels are measured and drawn by the font module,
// which clips glyphs to the screen.
} // extern "C"

namespace {

using sw::kFontPath;

// Copies at most 99 bytes of text and a terminating NUL, never half a
// character of a valid UTF-8 text.
void copy_text(char (&to)[SIMPLEWIDGET_TEXT_SIZE], const char *from)
{
    // The limit is one below the array size, which leaves room for the NUL written at to[length].
    // Bytes after the NUL stay uninitialised.
    const std::size_t length = sw::text_cut(from, SIMPLEWIDGET_TEXT_SIZE - 1);
    std::memcpy(to, from, length);
    to[length] = '\0';
}

// How a label or text is drawn: grey ORed in (colour null) or in a colour
// blended over the screen.
struct Ink {
    // Borrowed: it points to an array in the calling show or press function, which lives until the
    // drawing has returned.
    const int32_t *colour; // red, green, blue, or null for the grey
};

// Draws one line of text with the pen at (x, y), y being the baseline, by one of two font routes
// chosen by the ink.
void draw_text(const char *text, int32_t x, int32_t y, int32_t size, Ink ink,
               simplewidget_screen *screen)
{
    if (ink.colour == nullptr) {
        font_render(text, x, y, 255, size, screen);
        return;
    }
    // If the default font cannot be had, the text is left out without an error; the function
    // returns nothing, so callers cannot tell.
    simplewidget_font *font = nullptr;
    if (simplewidget_font_default(&font) == 0)
        simplewidget_font_draw(font, text, x, y, size, ink.colour[0], ink.colour[1],
                               ink.colour[2], screen);
}

// Face in the given colour, then the label centred on it.
int draw_button(const simplewidget_button *button, simplewidget_screen *screen,
                int32_t red, int32_t green, int32_t blue, Ink ink)
{
    // The face is painted before the label is measured, so a button whose label is too large still
    // appears, blank, although the call returns -1.
    gfx_render_button(button, screen, red, green, blue);
    font_init(kFontPath);
    // The result of the measuring call is not looked at; starting from 0 keeps the sizes defined
    // even if nothing is written to them.
    int32_t text_width = 0;
    int32_t text_height = 0;
    font_string_size(button->label, button->font_size, &text_width, &text_height);
    if (button->width < text_width || button->height < text_height) {
        std::fprintf(stderr, "Simplewidget Error: String larger than button size!\n");
        return -1;
    }
    int64_t column = 0;
    int64_t row = 0;
    sw::label_origin(button, text_width, text_height, &column, &row);
    // The text renderer takes a 32-bit pen.  A pen outside that range lies
    // past every column or row that a screen (whose sizes are 32-bit) can
    // have, so the label is left out rather than wrapped onto the screen.
    if (column >= INT32_MIN && column <= INT32_MAX && row >= INT32_MIN && row <= INT32_MAX)
        draw_text(button->label, int32_t(column), int32_t(row), button->font_size, ink, screen);
    return 0;
}

// A channel 64 steps brighter, uncapped; the sum wraps at 32 bits rather than
// overflowing, and only its low 8 bits reach the colour conversion anyway.
int32_t brighter(int32_t channel) { return int32_t(uint32_t(channel) + 64u); }

} // namespace

namespace sw {

// Finds the pen position that centres a label: the left column and the baseline row, hence minus
// half the width but plus half the height. Each half is rounded towards zero by itself. A button
// at (10, 20) of 100 x 40 with a 41 x 11 label gives column 10 + 50 - 20 = 40 and row 20 + 20 + 5
// = 45. The sums are 64-bit because x + width / 2 can pass the 32-bit range.
void label_origin(const simplewidget_button *button, int32_t text_width,
                  int32_t text_height, int64_t *column, int64_t *row)
{
    *column = int64_t(button->x) + button->width / 2 - text_width / 2;
    *row = int64_t(button->y) + button->height / 2 + text_height / 2;
}

} // namespace sw

extern "C" {

// Stores position, sizes and colours unchecked; whether the label fits is found out at each show.
// The label is copied, so the caller's string may go afterwards.
int simplewidget_button_create(int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t red, int32_t green,
                               int32_t blue, int32_t font_size, int32_t border,
                               const char *label, simplewidget_button **button)
{
    if (label == nullptr || button == nullptr)
        return -1;
    auto *record = static_cast<simplewidget_button *>(sw::alloc(sizeof(simplewidget_button)));
    if (record == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for button\n");
        return -1;
    }
    record->x = x;
    record->y = y;
    record->width = width;
    record->height = height;
    record->red = red;
    record->green = green;
    record->blue = blue;
    // The record holds border before font_size, the reverse of the parameter order, so assigning
    // by name keeps the two from being swapped.
    record->border = border;
    record->font_size = font_size;
    copy_text(record->label, label);
    *button = record;
    return 0;
}

int simplewidget_button_show(const simplewidget_button *button,
                             simplewidget_screen *screen)
{
    if (screen == nullptr || button == nullptr)
        return -1;
    return draw_button(button, screen, button->red, button->green, button->blue, Ink{nullptr});
}

// Changes the picture on the screen but not the record, so a later show or release brings back the
// normal face.
int simplewidget_button_press(const simplewidget_button *button,
                              simplewidget_screen *screen)
{
    if (screen == nullptr || button == nullptr)
        return -1;
    // The added 64 is not capped: a channel of 100 becomes 164, while 200 becomes 264, whose low 8
    // bits are 8.
    return draw_button(button, screen, brighter(button->red), brighter(button->green),
                       brighter(button->blue), Ink{nullptr});
}

int simplewidget_button_show_color(const simplewidget_button *button,
                                   simplewidget_screen *screen, int32_t red, int32_t green,
                                   int32_t blue)
{
    if (screen == nullptr || button == nullptr)
        return -1;
    const int32_t colour[3] = {red, green, blue};
    return draw_button(button, screen, button->red, button->green, button->blue, Ink{colour});
}

int simplewidget_button_press_color(const simplewidget_button *button,
                                    simplewidget_screen *screen, int32_t red, int32_t green,
                                    int32_t blue)
{
    if (screen == nullptr || button == nullptr)
        return -1;
    const int32_t colour[3] = {red, green, blue};
    return draw_button(button, screen, brighter(button->red), brighter(button->green),
                       brighter(button->blue), Ink{colour});
}

// Works out the inclusive box around the shapes that make up the face, then turns it into a
// position and size. A button at (10, 20) of 100 x 40 with border 3 covers columns 10 to 110 and
// rows 20 to 60, the last of each from the bottom-right mitre, so the result is 101 x 41.
int simplewidget_button_bounds(const simplewidget_button *button, int32_t *x, int32_t *y,
                               int32_t *width, int32_t *height)
{
    if (button == nullptr || x == nullptr || y == nullptr || width == nullptr ||
        height == nullptr)
        return -1;
    // Everything the face paints (gfx_render_button): its rectangle, the
    // four bands, and the two mitres, which reach column x + 2 * border and
    // row y + border (top left) and column x + width, row y + height (bottom
    // right).  A border of more than half the width, or more than the
    // height, takes bands and mitres past the rectangle.  Worked out in 64
    // bits, the result kept to the 32-bit range.
    const int64_t bx = button->x, by = button->y, w = button->width, h = button->height,
                  b = button->border;
    // The box starts inside out, so the first covered point replaces all four ends. The mitres are
    // covered unconditionally, which means the ends are real values before they are subtracted.
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    // Takes two inclusive corners in either order, as a negative border puts a mitre's second
    // corner before its first.
    auto cover = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        left = std::min({left, x0, x1});
        right = std::max({right, x0, x1});
        top = std::min({top, y0, y1});
        bottom = std::max({bottom, y0, y1});
    };
    // Turns a position and size into inclusive corners. Empty shapes are skipped, because their
    // last column or row would lie before the first and widen the box wrongly.
    auto rectangle = [&](int64_t rx, int64_t ry, int64_t rw, int64_t rh) {
        if (rw > 0 && rh > 0)
            cover(rx, ry, rx + rw - 1, ry + rh - 1);
    };
    rectangle(bx, by, w, h);                       // the whole button
    rectangle(bx, by + h - b, w, b);               // bottom band
    rectangle(bx, by, b, h);                       // left band
    rectangle(bx + b, by, w - b, b);               // top band
    rectangle(bx + w - b, by, b, h - b);           // right band
    // With a width of 10 and a border of 8 this reaches column x + 16, well past the rectangle's
    // last column x + 9.
    cover(bx, by, bx + 2 * b, by + b);             // top-left mitre
    cover(bx + w - b, by + h - b, bx + w, by + h); // bottom-right mitre
    // Position and size are limited separately, each after the 64-bit arithmetic, so an extreme
    // button gives the nearest 32-bit value rather than a wrapped one.
    auto clamp32 = [](int64_t v) {
        return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    *x = clamp32(left);
    *y = clamp32(top);
    *width = clamp32(right - left + 1);
    *height = clamp32(bottom - top + 1);
    return 0;
}

int simplewidget_button_release(const simplewidget_button *button,
                                simplewidget_screen *screen)
{
    // Releasing is simply showing the normal face again; the null checks are made there.
    return simplewidget_button_show(button, screen);
}

int simplewidget_button_hide(const simplewidget_button *button,
                             simplewidget_screen *screen)
{
    if (screen == nullptr || button == nullptr)
        return -1;
    // Black over the button's rectangle; fill_rectangle clears only the part
    // that lies on the screen.
    fill_rectangle(button->x, button->y, button->width, button->height, 0, screen);
    return 0;
}

int simplewidget_button_delete(simplewidget_button *button)
{
    if (button == nullptr)
        return -1;
    // The label is an array inside the record, so this one call frees everything the button owns.
    std::free(button);
    return 0;
}

// Copies the text, cut to fit, into a new record. The y given here is the baseline, so the letters
// stand mostly above it, unlike a button's y, which is its top row.
int simplewidget_text_create(int32_t x, int32_t y, int32_t font_size,
                             const char *text, simplewidget_text **text_label)
{
    if (text == nullptr || text_label == nullptr)
        return -1;
    auto *record = static_cast<simplewidget_text *>(sw::alloc(sizeof(simplewidget_text)));
    if (record == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for text line\n");
        return -1;
    }
    record->x = x;
    record->y = y;
    record->font_size = font_size;
    copy_text(record->text, text);
    *text_label = record;
    return 0;
}

// Draws the text in grey and returns 0 once the pointers are known to be set, whether or not any
// glyph landed on the screen.
int simplewidget_text_show(const simplewidget_text *text_label,
                           simplewidget_screen *screen)
{
    if (screen == nullptr || text_label == nullptr)
        return -1;
    font_init(kFontPath);
    draw_text(text_label->text, text_label->x, text_label->y, text_label->font_size,
              Ink{nullptr}, screen);
    return 0;
}

// The colour route of draw_text gets its own font, and a failure there is not reported, so this
// too returns 0 for any non-null arguments.
int simplewidget_text_show_color(const simplewidget_text *text_label,
                                 simplewidget_screen *screen, int32_t red, int32_t green,
                                 int32_t blue)
{
    if (screen == nullptr || text_label == nullptr)
        return -1;
    const int32_t colour[3] = {red, green, blue};
    draw_text(text_label->text, text_label->x, text_label->y, text_label->font_size,
              Ink{colour}, screen);
    return 0;
}

int simplewidget_text_size(const char *text, int32_t font_size, int32_t *width,
                           int32_t *height)
{
    if (text == nullptr || width == nullptr || height == nullptr)
        return -1;
    font_init(kFontPath);
    // The measuring result is passed on here, whereas draw_button ignores it.
    return font_string_size(text, font_size, width, height);
}

int simplewidget_text_delete(simplewidget_text *text_label)
{
    if (text_label == nullptr)
        return -1;
    std::free(text_label);
    return 0;
}

} // extern "C"

// Buttons that respond to a pointer: the hit test and the press/release
// tracking over a set of buttons.
extern "C" {

// The ends are half-open: a button at x = 10 with width 100 is hit from column 10 to 109. A width
// or height of 0 or less is never hit. As null gives -1, which counts as true in a condition,
// callers compare the result with 1.
int simplewidget_button_hit(const simplewidget_button *button, int32_t x, int32_t y)
{
    if (button == nullptr)
        return -1;
    // 64-bit ends, so that a button near the 32-bit limits cannot wrap.
    return x >= button->x && int64_t(x) < int64_t(button->x) + button->width &&
           y >= button->y && int64_t(y) < int64_t(button->y) + button->height;
}

// Puts the tracker in its resting state. It has to run before the first simplewidget_button_track
// call, which reads armed and pressed.
int simplewidget_button_tracker_init(simplewidget_button_tracker *tracker)
{
    if (tracker == nullptr)
        return -1;
    tracker->armed = -1;
    tracker->pressed = 0;
    tracker->changed = -1;
    return 0;
}

// Armed remembers which button the press began on until the pointer lifts, while pressed follows
// its present look. A press on button 2 sets armed 2 and pressed 1, sliding off sets pressed 0 but
// keeps armed, sliding back presses it again, and lifting there gives *clicked = 2. The caller
// passes the same tracker, and buttons in the same order, from event to event.
int simplewidget_button_track(simplewidget_button_tracker *tracker,
                              simplewidget_button *const *buttons, int32_t count,
                              simplewidget_screen *screen, int32_t type, int32_t x,
                              int32_t y, int32_t *clicked)
{
    if (tracker == nullptr || screen == nullptr || clicked == nullptr || count < 0 ||
        (buttons == nullptr && count > 0))
        return -1;
    // An unknown type is refused before anything is written, so after -1 both *clicked and the
    // tracker are as they were.
    if (type != SIMPLEWIDGET_POINTER_DOWN && type != SIMPLEWIDGET_POINTER_MOVE &&
        type != SIMPLEWIDGET_POINTER_UP)
        return -1;
    *clicked = -1;
    tracker->changed = -1;
    // A tracker whose armed button is no longer in the set starts over.
    if (tracker->armed >= count || (tracker->armed >= 0 && buttons[tracker->armed] == nullptr)) {
        // The state is dropped without drawing, since there is no button left to release. From
        // here on an armed index is within the array and its entry is not null.
        tracker->armed = -1;
        tracker->pressed = 0;
    }
    if (type == SIMPLEWIDGET_POINTER_DOWN) {
        // A press while one is held (a lost release) lets the old one go.
        if (tracker->armed >= 0 && tracker->pressed) {
            simplewidget_button_release(buttons[tracker->armed], screen);
            tracker->changed = tracker->armed;
        }
        tracker->armed = -1;
        tracker->pressed = 0;
        // Searches from the end because later buttons lie on top, and stops at the first hit, so a
        // press reaches one button at most. Null entries are passed over.
        for (int32_t i = count - 1; i >= 0; --i)
            if (buttons[i] != nullptr && simplewidget_button_hit(buttons[i], x, y) == 1) {
                tracker->armed = i;
                break;
            }
        if (tracker->armed >= 0) {
            // The drawing result is not looked at: a button whose label does not fit is still
            // armed and can be clicked.
            simplewidget_button_press(buttons[tracker->armed], screen);
            tracker->pressed = 1;
            tracker->changed = tracker->armed;
        }
        return 0;
    }
    // Moves and lifts matter only after a press that began on a button, so dragging onto a button
    // from outside neither presses nor clicks it.
    if (tracker->armed < 0)
        return 0;
    const simplewidget_button *button = buttons[tracker->armed];
    const bool on = simplewidget_button_hit(button, x, y) == 1;
    if (type == SIMPLEWIDGET_POINTER_MOVE) {
        // Redraws only when the pointer crosses the button's edge; moves that stay on it, or stay
        // off it, leave changed at -1.
        if (on != (tracker->pressed != 0)) {
            if (on)
                simplewidget_button_press(button, screen);
            else
                simplewidget_button_release(button, screen);
            tracker->pressed = on;
            tracker->changed = tracker->armed;
        }
        return 0;
    }
    // After sliding off, the button already looks released and is not drawn again. If the lift
    // comes outside without a move before it, the button still looks pressed and is released here.
    if (tracker->pressed) {
        simplewidget_button_release(button, screen);
        tracker->changed = tracker->armed;
    }
    // The position of the lift alone decides the click, whatever the last move said. The index
    // must be read before armed is reset below.
    if (on)
        *clicked = tracker->armed;
    tracker->armed = -1;
    tracker->pressed = 0;
    return 0;
}

} // extern "C"
