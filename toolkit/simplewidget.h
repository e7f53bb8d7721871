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

/* A surface of RGB565 pixels: pixel (x, y) is pixels[y * width + x]. */
typedef struct simplewidget_screen {
    uint16_t *pixels; /* borrowed: the memory belongs to whoever made it */
    int32_t width;
    int32_t height;
} simplewidget_screen;

/* A decoded picture: width * height RGB565 values, top row first. */
typedef struct simplewidget_image {
    int32_t width;
    int32_t height;
    uint16_t *pixels; /* owned by the record */
} simplewidget_image;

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

#ifdef __cplusplus
}
#endif

#endif
