/*
 * jpeg: JPEG files decoded with libjpeg into simplewidget images.
 * (This header is ours; libjpeg's own is <jpeglib.h>.)
 */
#ifndef SIMPLEWIDGET_JPEG_H
#define SIMPLEWIDGET_JPEG_H

#include "simplewidget.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library exports exactly the functions that its installed headers
 * declare; everything else in it is local. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

int jpeg_create(const char *path, simplewidget_image *image);
int jpeg_show(const simplewidget_image *image, simplewidget_screen *screen,
              int32_t x, int32_t y);
int jpeg_delete(simplewidget_image *image);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif
