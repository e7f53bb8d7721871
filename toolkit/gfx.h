/*
 * gfx: pixel-filling primitives on a simplewidget screen.  These functions do
 * not test their screen for null; the simplewidget_* entry points do.  Shapes
 * are clipped to the screen: nothing outside its width * height pixels is
 * ever written.
 */
#ifndef SIMPLEWIDGET_GFX_H
#define SIMPLEWIDGET_GFX_H

#include "simplewidget.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports exactly the functions that its installed headers
 * declare; everything else in it is local. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

void draw_rectangle(simplewidget_screen *screen, int32_t x, int32_t y,
                    int32_t width, int32_t height, int32_t red, int32_t green,
                    int32_t blue);
void draw_hline(simplewidget_screen *screen, int32_t x, int32_t y,
                int32_t length, int32_t red, int32_t green, int32_t blue);
void draw_vline(simplewidget_screen *screen, int32_t x, int32_t y,
                int32_t length, int32_t red, int32_t green, int32_t blue);

/* The bevelled face of a button, in the colour given (the record's colour
 * fields are not read). */
void gfx_render_button(const simplewidget_button *button,
                       simplewidget_screen *screen, int32_t red, int32_t green,
                       int32_t blue);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
