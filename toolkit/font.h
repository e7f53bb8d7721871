/*
 * font: text measured and drawn with FreeType from TrueType/OpenType faces.
 *
 * Text is a NUL-terminated string.  A string that is valid UTF-8 is drawn
 * and measured by its code points; any other string (Latin-1 bytes,
 * overlong forms, surrogates, cut or stray sequences) one character per
 * byte, byte b standing for U+0000 + b.  A character that the face lacks is
 * drawn as the face's missing-glyph box.  Sizes are in points at 100 dpi (s
 * points make s * 100 / 72 pixels per em).
 *
 * Measuring gives the width as the sum, over the glyphs, of each glyph
 * bitmap's width plus one pixel, and the height of the tallest glyph
 * bitmap; this is what buttons centre their labels by.
 *
 * Failures print one line on standard error each: a font that cannot be
 * loaded once, when it is opened; a glyph that fails to load or render once
 * per face and character ("Font Error: Failed to load glyph for character
 * C", C the character in UTF-8, or U+XXXX for a control character); the text
 * then ends at that character.
 */
#ifndef SIMPLEWIDGET_FONT_H
#define SIMPLEWIDGET_FONT_H

#include "simplewidget.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* The toolkit's default face: the first call loads face 0 of the font at
 * path and selects its Unicode map (0, or -1 with the message); every later
 * call returns 0 and keeps that face.  Buttons and text labels call it with
 * "data/fonts/decker.ttf" (tried, when missing, as the copy installed with
 * the library). */
int font_init(const char *path);
/* Measures text at size points with the default face. */
int font_string_size(const char *text, int32_t size, int32_t *width,
                     int32_t *height);
/* Draws text with the default face, the pen starting at column x and the
 * baseline on row y, in grey ORed into the screen: each pixel becomes
 * pixel | grey(coverage * intensity / 255), the grey of an 8-bit level k
 * being RGB565 (k, k, k) (on an XRGB8888 screen 0x00kkkkkk) and only the
 * low 8 bits of the level counting. */
int font_render(const char *text, int32_t x, int32_t y, int32_t intensity,
                int32_t size, simplewidget_screen *screen);

/* Faces as objects: any number open at once, each drawn and measured at the
 * size of the call. */
typedef struct simplewidget_font simplewidget_font;

/* A face's vertical metrics at a size, in whole pixels (FreeType's scaled
 * metrics rounded up): ascent above the baseline, descent below it (a
 * positive number) and the distance from one baseline to the next. */
typedef struct simplewidget_font_metrics {
    int32_t ascent;
    int32_t descent;
    int32_t line_height;
} simplewidget_font_metrics;

/* Opens face 0 of a TrueType/OpenType file with its Unicode map. */
int simplewidget_font_open(const char *path, simplewidget_font **font);
/* The default face (font_init with "data/fonts/decker.ttf" if no face is
 * loaded yet); it belongs to the toolkit and closing it does nothing.  -1
 * when it could not be loaded (reported once, when it was tried). */
int simplewidget_font_default(simplewidget_font **font);
int simplewidget_font_close(simplewidget_font *font);
int simplewidget_font_metrics_at(simplewidget_font *font, int32_t size,
                                 simplewidget_font_metrics *metrics);
int simplewidget_font_text_size(simplewidget_font *font, const char *text,
                                int32_t size, int32_t *width, int32_t *height);
/* Draws text with its pen starting at column x and its baseline on row y,
 * in an 8-bit RGB colour (each channel's low 8 bits) blended over the
 * screen by each pixel's glyph coverage a (0 to 255), channel by channel:
 *
 *     out = (colour * a + below * (255 - a) + 127) / 255   (integer division)
 *
 * so coverage 0 leaves the pixel as it was and full coverage gives the
 * colour.  An RGB565 pixel below is widened to 8 bits per channel by
 * repeating its top bits ((v << 3) | (v >> 2) for 5 bits, (v << 2) | (v >> 4)
 * for 6), blended, and packed again by dropping the low bits. */
int simplewidget_font_draw(simplewidget_font *font, const char *text, int32_t x,
                           int32_t y, int32_t size, int32_t red, int32_t green,
                           int32_t blue, simplewidget_screen *screen);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
