/*
 * Declarations shared by the toolkit's own sources and its tests only; not
 * installed and not part of the public interface.
 */
#ifndef SIMPLEWIDGET_INTERNAL_H
#define SIMPLEWIDGET_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The XRGB8888 value 0x00RRGGBB of red, green and blue, each channel taken by
// its low 8 bits (300 counts as 44): the colours of an XRGB8888 screen.
constexpr uint32_t xrgb8888(uint32_t red, uint32_t green, uint32_t blue)
{
    return (red & 0xFFu) << 16 | (green & 0xFFu) << 8 | (blue & 0xFFu);
}

// An RGB565 value widened to 0x00RRGGBB, each field's top bits repeated into
// the low bits it lacks (r8 = r5 << 3 | r5 >> 2, g8 = g6 << 2 | g6 >> 4), so
// that 0 stays 0, a full field becomes 255 and rgb565 of the result gives the
// value back.  The one RGB565-to-32-bit rule of the toolkit and the display.
constexpr uint32_t expand565(uint16_t value)
{
    const uint32_t r = value >> 11, g = value >> 5 & 0x3Fu, b = value & 0x1Fu;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// A colour as each screen format holds it.  Drawing in 8-bit channels keeps
// them whole on XRGB8888 screens (colour); a ready RGB565 value is widened
// by expand565 there (colour565).
struct Colour {
    uint16_t rgb565;
    uint32_t xrgb8888;
};
constexpr Colour colour(uint32_t red, uint32_t green, uint32_t blue)
{
    return {sw::rgb565(red & 0xFFu, green & 0xFFu, blue & 0xFFu), xrgb8888(red, green, blue)};
}
constexpr Colour colour565(uint16_t value) { return {value, expand565(value)}; }

// Pixels from the start of one of the screen's rows to the next: its stride,
// or its width where the stride is 0 (a record with only its first three
// fields set).
inline int64_t row_stride(const simplewidget_screen *screen)
{
    return screen->stride == 0 ? int64_t(screen->width) : int64_t(screen->stride);
}

// Whether the screen's record describes pixels that can be written: a known
// format whose pixel pointer is set, and rows at least a width apart.  A
// screen that is not is drawn on nowhere (clip_rect hands back nothing).
inline bool drawable(const simplewidget_screen *screen)
{
    bool memory = false;
    if (screen->format == SIMPLEWIDGET_FORMAT_RGB565)
        memory = screen->pixels != nullptr;
    else if (screen->format == SIMPLEWIDGET_FORMAT_XRGB8888)
        memory = screen->pixels32 != nullptr;
    return memory && row_stride(screen) >= screen->width;
}

// Pixel (x, y) of a drawable screen of the format named: element
// y * row_stride + x of its pixels.
inline uint16_t *pixel16(const simplewidget_screen *screen, int64_t x, int64_t y)
{
    return screen->pixels + (y * row_stride(screen) + x);
}
inline uint32_t *pixel32(const simplewidget_screen *screen, int64_t x, int64_t y)
{
    return screen->pixels32 + (y * row_stride(screen) + x);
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
// width x height pixels: the one clipping rule of the rectangles, lines,
// triangles, the image copy, the glyph drawing and the button face.  A screen
// that is not drawable gets nothing.  Worked out in 64 bits,
// so that sums such as x + width of 32-bit values cannot wrap (each argument
// within +-2^62).  The result is empty when nothing lies on the screen;
// otherwise it lies inside the screen, which is checked here, once, before
// any caller writes through it.
Rect clip_rect(const simplewidget_screen *screen, int64_t x, int64_t y, int64_t width,
               int64_t height);

// Text as the toolkit reads it (font.cpp).  A string that is valid UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF, no sequence cut
// short, no stray continuation byte) is read as code points; any other
// string is read one character per byte, byte b standing for U+0000 + b as
// in Latin-1.
//
// The length of the UTF-8 sequence at p (1 to 4) with its code point, or 0
// when no valid sequence starts there within left bytes.
std::size_t utf8_sequence(const unsigned char *p, std::size_t left, char32_t *code_point);
bool utf8_valid(const char *text, std::size_t length);
// How many bytes of text to keep within limit bytes: never half a character
// of a valid UTF-8 string, otherwise simply limit.
std::size_t text_cut(const char *text, std::size_t limit);

class TextReader {
public:
    explicit TextReader(const char *text);
    // The next character; false at the end of the text.
    bool next(char32_t *code_point);

private:
    const unsigned char *p_;
    std::size_t left_;
    bool utf8_;
};

// One 8-bit channel of colour over one below it, by a weight a of 0 to 255
// (a glyph's coverage, a picture's alpha): exact integers, rounded to the
// nearest.  a = 0 gives below, a = 255 gives colour.
constexpr unsigned blend_channel(unsigned colour, unsigned below, unsigned a)
{
    return (colour * a + below * (255 - a) + 127) / 255;
}

// 0x00RRGGBB of 8-bit red, green, blue blended by weight a over the
// channels of below (its top byte not looked at).
inline uint32_t blend_xrgb(uint32_t below, unsigned red, unsigned green, unsigned blue,
                           unsigned a)
{
    return blend_channel(red, below >> 16 & 0xFF, a) << 16 |
           blend_channel(green, below >> 8 & 0xFF, a) << 8 | blend_channel(blue, below & 0xFF, a);
}

// Blends 8-bit red, green, blue by weight a over the screen pixel at
// (column, row), which the caller has clipped to the screen (and reports
// with touched).  On XRGB8888 the 8-bit channels are blended (the X byte
// kept); RGB565 pixels are widened to 8 bits per channel (expand565),
// blended and packed again (rgb565).
inline void blend_pixel(simplewidget_screen *screen, int64_t column, int64_t row,
                        unsigned red, unsigned green, unsigned blue, unsigned a)
{
    if (screen->format == SIMPLEWIDGET_FORMAT_XRGB8888) {
        uint32_t &pixel = *pixel32(screen, column, row);
        pixel = (pixel & 0xFF000000u) | blend_xrgb(pixel, red, green, blue, a);
        return;
    }
    uint16_t &pixel = *pixel16(screen, column, row);
    const uint32_t mixed = blend_xrgb(expand565(pixel), red, green, blue, a);
    pixel = rgb565(mixed >> 16, mixed >> 8 & 0xFF, mixed & 0xFF);
}

// Where a screen's writes are recorded: a display's screen points its damage
// field at one of these, and every write site of the toolkit hands it the
// clipped rectangle it wrote (touched), so that the display knows what each
// page lacks.  Screens without one (damage null) record nothing.
struct DamageSink {
    void (*add)(void *self, const Rect &rect);
    void *self;
};

inline void touched(const simplewidget_screen *screen, const Rect &rect)
{
    if (screen->damage != nullptr && !rect.empty()) {
        const auto *sink = static_cast<const DamageSink *>(screen->damage);
        sink->add(sink->self, rect);
    }
}

// Rows of 8-bit red, green, blue triples packed by rgb565, count pixels.
//
// Where the source starts on a word boundary at the moment the output does
// (see rgb_row_offset), eight pixels at a time are packed from six 32-bit
// loads into four 32-bit stores of two pixels each, every channel taken out
// of its word by one AND, the barrel shifter moving it into place on the way
// into an ORR.  Other alignments, big-endian hosts and the last few pixels
// go one at a time.  The results are rgb565's, bit for bit.

// Four pixels from three little-endian words into two:
// w0 = R0 G0 B0 R1, w1 = G1 B1 R2 G2, w2 = B2 R3 G3 B3.
inline void rgb565_four(const uint8_t *in, uint8_t *out)
{
    uint32_t w[3];
    std::memcpy(w, in, sizeof w);
    const uint32_t p0 = (w[0] << 8 & 0xF800u) | (w[0] >> 5 & 0x07E0u) | (w[0] >> 19 & 0x001Fu);
    const uint32_t p1 = (w[0] >> 16 & 0xF800u) | (w[1] << 3 & 0x07E0u) | (w[1] >> 11 & 0x001Fu);
    const uint32_t p2 = (w[1] >> 8 & 0xF800u) | (w[1] >> 21 & 0x07E0u) | (w[2] >> 3 & 0x001Fu);
    const uint32_t p3 = (w[2] & 0xF800u) | (w[2] >> 13 & 0x07E0u) | (w[2] >> 27);
    const uint32_t pair[2] = {p0 | p1 << 16, p2 | p3 << 16};
    std::memcpy(out, pair, sizeof pair);
}

#if defined(__arm__) && !defined(__thumb__) && defined(__ARMEL__)
// The same packing on the board's CPU (ARM state), blocks >= 1 blocks of
// eight pixels, both pointers word-aligned: one LDM of six words, 21 ALU
// instructions per four pixels, one STM of four words: 48 instructions per
// eight pixels with the test below.  Written out because the compiler, given
// the masks as constants, splits each AND-with-shifted-operand into a shift
// and an AND and keeps the words in registers that LDM and STM cannot name
// (57 instructions).  Eight pixels whose second four repeat the first four
// (flat areas, as in logos) are packed once and stored twice: 32.  Only
// blocks whose first words match and whose others do not cost more, 51.

// Four pixels from the words in A, B, C into D0, D1 (D0 may be A and D1 may
// be B); r10, ip and lr are scratch, RED holds 0xF800.
#define SW_RGB565_FOUR(A, B, C, D0, D1)                                          \
    "and    r10, %[red], " A ", lsl #8\n\t"   /* R0 -> 15:11 */                  \
    "and    ip, " A ", #0xFC00\n\t"                                             \
    "orr    r10, r10, ip, lsr #5\n\t"        /* G0 -> 10:5 */                    \
    "and    ip, " A ", #0xF80000\n\t"                                           \
    "orr    r10, r10, ip, lsr #19\n\t"       /* B0 -> 4:0 */                     \
    "and    ip, %[red], " A ", lsr #16\n\t"  /* R1 */                            \
    "and    lr, " B ", #0xFC\n\t"                                               \
    "orr    ip, ip, lr, lsl #3\n\t"          /* G1 */                            \
    "and    lr, " B ", #0xF800\n\t"                                             \
    "orr    ip, ip, lr, lsr #11\n\t"         /* B1 */                            \
    "orr    " D0 ", r10, ip, lsl #16\n\t"                                       \
    "and    r10, %[red], " B ", lsr #8\n\t"  /* R2 */                            \
    "mov    lr, " B ", lsr #26\n\t"                                             \
    "orr    r10, r10, lr, lsl #5\n\t"        /* G2 */                            \
    "and    lr, " C ", #0xF8\n\t"                                               \
    "orr    r10, r10, lr, lsr #3\n\t"        /* B2 */                            \
    "and    ip, " C ", #0xF800\n\t"          /* R3 */                            \
    "and    lr, " C ", #0xFC0000\n\t"                                           \
    "orr    ip, ip, lr, lsr #13\n\t"         /* G3 */                            \
    "orr    ip, ip, " C ", lsr #27\n\t"      /* B3 */                            \
    "orr    " D1 ", r10, ip, lsl #16\n\t"

inline void rgb565_blocks(const uint8_t *in, std::size_t blocks, uint16_t *out)
{
    const uint8_t *end = in + blocks * 24;
    const uint32_t red = 0xF800;
    asm volatile(
        "1:\n\t"
        "ldmia  %[in]!, {r4-r9}\n\t"
        "cmp    r4, r7\n\t"
        "bne    2f\n\t"
        "cmp    r5, r8\n\t"
        "cmpeq  r6, r9\n\t"
        "bne    2f\n\t"
        // The second four pixels are the first four again.
        SW_RGB565_FOUR("r4", "r5", "r6", "r4", "r5")
        "mov    r6, r4\n\t"
        "mov    r7, r5\n\t"
        "stmia  %[out]!, {r4-r7}\n\t"
        "cmp    %[in], %[end]\n\t"
        "bne    1b\n\t"
        "b      3f\n"
        "2:\n\t"
        SW_RGB565_FOUR("r4", "r5", "r6", "r4", "r5")
        SW_RGB565_FOUR("r7", "r8", "r9", "r6", "r7")
        "stmia  %[out]!, {r4-r7}\n\t"
        "cmp    %[in], %[end]\n\t"
        "bne    1b\n"
        "3:\n"
        : [in] "+r"(in), [out] "+r"(out)
        : [end] "r"(end), [red] "r"(red)
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "ip", "lr", "cc", "memory");
}
#undef SW_RGB565_FOUR
#else
inline void rgb565_blocks(const uint8_t *rgb, std::size_t blocks, uint16_t *out)
{
    // memcpy keeps the word accesses free of aliasing questions; with the
    // alignment known it compiles to single loads and stores.
    const auto *in = static_cast<const uint8_t *>(__builtin_assume_aligned(rgb, 4));
    auto *words = static_cast<uint8_t *>(__builtin_assume_aligned(out, 4));
    for (const uint8_t *end = in + blocks * 24; in != end; in += 24, words += 16) {
        rgb565_four(in, words);
        rgb565_four(in + 12, words + 8);
    }
}
#endif

inline void rgb565_row(const uint8_t *rgb, std::size_t count, uint16_t *out)
{
    if ((reinterpret_cast<std::uintptr_t>(out) & 3) != 0 && count != 0) {
        *out++ = rgb565(rgb[0], rgb[1], rgb[2]);
        rgb += 3;
        --count;
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if ((reinterpret_cast<std::uintptr_t>(rgb) & 3) == 0 &&
        (reinterpret_cast<std::uintptr_t>(out) & 3) == 0 && count >= 8) {
        const std::size_t blocks = count / 8;
        rgb565_blocks(rgb, blocks, out);
        rgb += blocks * 24;
        out += blocks * 8;
        count -= blocks * 8;
    }
#endif
    for (std::size_t i = 0; i < count; ++i, rgb += 3)
        out[i] = rgb565(rgb[0], rgb[1], rgb[2]);
}

// Where, from a word-aligned row buffer, to put a row of triples so that the
// fast path of rgb565_row takes it into out: 0, or 1 when out is a
// half-word off a word (the one pixel done first then leaves the source
// aligned).  Buffers need this many bytes of slack.
inline std::size_t rgb_row_offset(const uint16_t *out)
{
    return (reinterpret_cast<std::uintptr_t>(out) & 3) != 0 ? 1 : 0;
}
constexpr std::size_t kRgbRowSlack = 4;

// count * size without wrap-around; false when the product does not fit.
bool checked_size(std::size_t count, std::size_t size, std::size_t *bytes);

// The default face, relative to the working directory (the font module
// falls back to the installed copy when this path cannot be opened).
constexpr char kFontPath[] = "data/fonts/decker.ttf";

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
// The same fills in a colour of both formats: the RGB565 value above is
// widened by expand565 on an XRGB8888 screen, these keep 8-bit channels.
void fill_rectangle(int32_t x, int32_t y, int32_t width, int32_t height,
                    sw::Colour color, simplewidget_screen *screen);
void fill_triangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                   int32_t y3, sw::Colour color, simplewidget_screen *screen);
void line_compare(int32_t from_x, int32_t from_y, int32_t to_x, int32_t to_y);

struct gfx_span {
    uint32_t left;
    uint32_t right;
};
constexpr int GFX_SPAN_ROWS = 1024;
extern gfx_span limits[GFX_SPAN_ROWS];

#endif
