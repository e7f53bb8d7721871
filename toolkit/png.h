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

int png_create(const char *path, simplewidget_image *image);
int png_show(const simplewidget_image *image, simplewidget_screen *screen,
             int32_t x, int32_t y);
int png_delete(simplewidget_image *image);

#ifdef __cplusplus
}
#endif

#endif
