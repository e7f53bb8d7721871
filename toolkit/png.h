/*
 * png: PNG files decoded with libpng into simplewidget images.
 * (This header is ours; libpng's own is <png.h> on the system include path.)
 */
#ifndef SIMPLEWIDGET_PNG_H
#define SIMPLEWIDGET_PNG_H

#include "simplewidget.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports exactly the functions that its installed headers
 * declare; everything else in it is local. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

int png_create(const char *path, simplewidget_image *image);
int png_show(const simplewidget_image *image, simplewidget_screen *screen,
             int32_t x, int32_t y);
int png_delete(simplewidget_image *image);

/* The picture with its transparency (simplewidget_png_create_alpha): fills
 * the record with the picture's size and a new block of RGBA bytes; shows it
 * blended over the screen; frees the block (not the record). */
int png_create_alpha(const char *path, simplewidget_alpha_image *image);
int png_show_alpha(const simplewidget_alpha_image *image, simplewidget_screen *screen,
                   int32_t x, int32_t y);
int png_delete_alpha(simplewidget_alpha_image *image);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
