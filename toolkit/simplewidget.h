/*
 * simplewidget: a small RGB565 framebuffer widget toolkit.
 *
 * A screen is a block of RGB565 pixels owned by the caller (for example a
 * mapped framebuffer); images, buttons and text labels are records created by
 * the toolkit and freed by their delete functions.  Every function returns 0
 * on success and -1 on failure.  Coordinates are in pixels, x to the right and
 * y downwards from the top-left corner of the screen.
 */
#ifndef SIMPLEWIDGET_SIMPLEWIDGET_H
#define SIMPLEWIDGET_SIMPLEWIDGET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports exactly the functions that its installed headers
 * declare; everything else in it is local. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Pixel formats of a screen. */
#define SIMPLEWIDGET_FORMAT_RGB565 0   /* one uint16_t per pixel, in pixels */
#define SIMPLEWIDGET_FORMAT_XRGB8888 1 /* one uint32_t 0x00RRGGBB per pixel, in pixels32 */

/* A surface of pixels that the caller owns: pixel (x, y) is element
 * y * stride + x of pixels (RGB565) or of pixels32 (XRGB8888).  A record
 * with only its first three fields set (stride 0, format 0) is an RGB565
 * screen whose rows are width pixels apart, as simplewidget_screen_init
 * makes it. */
typedef struct simplewidget_screen {
    uint16_t *pixels; /* borrowed: the memory belongs to whoever made it */
    int32_t width;
    int32_t height;
    int32_t stride;     /* pixels from the start of one row to the next; 0: width */
    int32_t format;     /* SIMPLEWIDGET_FORMAT_* */
    uint32_t *pixels32; /* an XRGB8888 screen's pixels (pixels is then null) */
    void *damage;       /* the toolkit's own: set on a display's screen, which
                           records there what each call draws; null otherwise */
} simplewidget_screen;

/* A decoded picture: width * height RGB565 values, top row first. */
typedef struct simplewidget_image {
    int32_t width;
    int32_t height;
    uint16_t *pixels; /* owned by the record */
} simplewidget_image;

/* A decoded picture with its transparency: width * height pixels of four
 * bytes, red, green, blue and alpha (0 transparent to 255 opaque), top row
 * first, rows without gaps. */
typedef struct simplewidget_alpha_image {
    int32_t width;
    int32_t height;
    uint8_t *pixels; /* owned by the record */
} simplewidget_alpha_image;

/* Room for a label or text: 99 bytes and the terminating NUL. */
#define SIMPLEWIDGET_TEXT_SIZE 100

typedef struct simplewidget_button {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t red;
    int32_t green;
    int32_t blue;
    int32_t border;
    int32_t font_size;
    char label[SIMPLEWIDGET_TEXT_SIZE];
} simplewidget_button;

typedef struct simplewidget_text {
    int32_t x; /* column where the pen starts */
    int32_t y; /* row of the baseline */
    int32_t font_size;
    char text[SIMPLEWIDGET_TEXT_SIZE];
} simplewidget_text;

/* Screens */
int simplewidget_screen_init(uint16_t *pixels, int32_t width, int32_t height,
                             simplewidget_screen **screen);
/* A screen of width x height pixels whose rows are stride pixels apart
 * (stride >= width), in a format of SIMPLEWIDGET_FORMAT_*, over memory that
 * the caller owns: pixels points to uint16_t values for RGB565 and to
 * uint32_t values for XRGB8888, (height - 1) * stride + width of them.  A
 * negative size, a stride below the width, an unknown format or a null pixel
 * pointer for a screen with pixels is refused with one line and -1.  A
 * record whose pixel pointer for its format is null, or whose stride is
 * below its width, is drawn on nowhere. */
int simplewidget_screen_setup(void *pixels, int32_t width, int32_t height,
                              int32_t stride, int32_t format,
                              simplewidget_screen **screen);
int simplewidget_screen_clear(simplewidget_screen *screen, int32_t x, int32_t y,
                              int32_t width, int32_t height);
int simplewidget_screen_exit(simplewidget_screen *screen);

/* Drawing */
int simplewidget_screen_draw_rectangle(simplewidget_screen *screen, int32_t x,
                                       int32_t y, int32_t width, int32_t height,
                                       int32_t red, int32_t green, int32_t blue);
int simplewidget_draw_hline(simplewidget_screen *screen, int32_t x, int32_t y,
                            int32_t length, int32_t red, int32_t green,
                            int32_t blue);
int simplewidget_draw_vline(simplewidget_screen *screen, int32_t x, int32_t y,
                            int32_t length, int32_t red, int32_t green,
                            int32_t blue);
/* A filled triangle with corners (x1, y1), (x2, y2) and (x3, y3): each row
 * from the first to the last pixel that its edges pass on it.  Clipped to the
 * screen like the other shapes; rows from 1024 down are not drawn. */
int simplewidget_draw_triangle(simplewidget_screen *screen, int32_t x1,
                               int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                               int32_t y3, int32_t red, int32_t green,
                               int32_t blue);

/* PNG images */
int simplewidget_png_create(const char *path, simplewidget_image **image);
int simplewidget_png_show(const simplewidget_image *image,
                          simplewidget_screen *screen, int32_t x, int32_t y);
int simplewidget_png_delete(simplewidget_image *image);
/* PNG pictures with their transparency: an alpha channel, a palette's
 * transparency chunk or the transparent colour of a grey or RGB image (every
 * colour type and depth, decoded as by simplewidget_png_create otherwise).
 * Show blends each pixel of alpha a over the screen, channel by channel:
 *
 *     out = (colour * a + below * (255 - a) + 127) / 255   (integer division)
 *
 * alpha 0 leaves the pixel, 255 gives the picture's colour; an RGB565 pixel
 * below is widened to 8 bits per channel by repeating its top bits, blended
 * and packed again.  Clipped to the screen like simplewidget_png_show. */
int simplewidget_png_create_alpha(const char *path, simplewidget_alpha_image **image);
int simplewidget_png_show_alpha(const simplewidget_alpha_image *image,
                                simplewidget_screen *screen, int32_t x, int32_t y);
int simplewidget_png_delete_alpha(simplewidget_alpha_image *image);

/* JPEG images */
int simplewidget_jpeg_create(const char *path, simplewidget_image **image);
int simplewidget_jpeg_show(const simplewidget_image *image,
                           simplewidget_screen *screen, int32_t x, int32_t y);
int simplewidget_jpeg_delete(simplewidget_image *image);

/* Buttons: note that the font size comes before the border. */
int simplewidget_button_create(int32_t x, int32_t y, int32_t width,
                               int32_t height, int32_t red, int32_t green,
                               int32_t blue, int32_t font_size, int32_t border,
                               const char *label, simplewidget_button **button);
int simplewidget_button_show(const simplewidget_button *button,
                             simplewidget_screen *screen);
int simplewidget_button_press(const simplewidget_button *button,
                              simplewidget_screen *screen);
int simplewidget_button_release(const simplewidget_button *button,
                                simplewidget_screen *screen);
int simplewidget_button_hide(const simplewidget_button *button,
                             simplewidget_screen *screen);
int simplewidget_button_delete(simplewidget_button *button);

/* Text labels */
int simplewidget_text_create(int32_t x, int32_t y, int32_t font_size,
                             const char *text, simplewidget_text **text_label);
int simplewidget_text_show(const simplewidget_text *text_label,
                           simplewidget_screen *screen);
int simplewidget_text_delete(simplewidget_text *text_label);

/* Text is read as UTF-8 when it is valid UTF-8 and one character per byte
 * (Latin-1) otherwise (see toolkit/font.h); create cuts a label or text of
 * more than 99 bytes at 99 bytes, or, when it is valid UTF-8, at the start
 * of the character that the cut falls in.  The calls above draw labels and
 * texts in grey ORed into the screen; those below draw them in an 8-bit RGB
 * colour (each channel's low 8 bits) blended over the screen by each
 * pixel's glyph coverage a, 0 to 255, channel by channel:
 *
 *     out = (colour * a + below * (255 - a) + 127) / 255   (integer division)
 *
 * coverage 0 leaves the pixel, full coverage gives the colour; an RGB565
 * pixel below is widened to 8 bits per channel by repeating its top bits,
 * blended and packed again.  They return what the grey calls return. */
int simplewidget_text_show_color(const simplewidget_text *text_label,
                                 simplewidget_screen *screen, int32_t red,
                                 int32_t green, int32_t blue);
/* Show and press with the label in a colour; the face as in show and press. */
int simplewidget_button_show_color(const simplewidget_button *button,
                                   simplewidget_screen *screen, int32_t red,
                                   int32_t green, int32_t blue);
int simplewidget_button_press_color(const simplewidget_button *button,
                                    simplewidget_screen *screen, int32_t red,
                                    int32_t green, int32_t blue);

/* The size of text at font_size points in the toolkit's font, as buttons
 * measure their labels: the sum of each glyph bitmap's width plus one pixel,
 * and the height of the tallest glyph bitmap. */
int simplewidget_text_size(const char *text, int32_t font_size, int32_t *width,
                           int32_t *height);

/* The rectangle that showing or pressing the button may draw: its own
 * rectangle and the one column and one row past it that the bottom-right
 * corner of the face reaches (width + 1, height + 1). */
int simplewidget_button_bounds(const simplewidget_button *button, int32_t *x,
                               int32_t *y, int32_t *width, int32_t *height);

/* Buttons that respond to a pointer.  The pointer event types, also used by
 * the input module (toolkit/input.h). */
#define SIMPLEWIDGET_POINTER_DOWN 1
#define SIMPLEWIDGET_POINTER_MOVE 2
#define SIMPLEWIDGET_POINTER_UP 3

/* 1 when (x, y) lies on the button's face (columns x to x + width - 1, rows
 * y to y + height - 1), 0 when not, -1 for a null button. */
int simplewidget_button_hit(const simplewidget_button *button, int32_t x, int32_t y);

/* What a set of buttons does with one pointer: the button under a press
 * looks pressed while the pointer stays on it and released when it slides
 * off or lifts; a click is a release on the button the press began on.
 * Start with simplewidget_button_tracker_init. */
typedef struct simplewidget_button_tracker {
    int32_t armed;   /* index of the button the press began on, -1: none */
    int32_t pressed; /* 1 while that button is drawn pressed */
    int32_t changed; /* after a call: index of the button redrawn, -1: none */
} simplewidget_button_tracker;

int simplewidget_button_tracker_init(simplewidget_button_tracker *tracker);
/* One pointer event (type SIMPLEWIDGET_POINTER_*, screen position) over count
 * buttons; where buttons overlap, the later one in the array is on top.
 * Redraws the button whose look changes on screen (tracker->changed), and
 * sets *clicked to the index of the clicked button or to -1. */
int simplewidget_button_track(simplewidget_button_tracker *tracker,
                              simplewidget_button *const *buttons, int32_t count,
                              simplewidget_screen *screen, int32_t type, int32_t x,
                              int32_t y, int32_t *clicked);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
