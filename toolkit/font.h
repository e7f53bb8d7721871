/*
 * font: grey text drawn with FreeType from one TrueType face, loaded by the
 * first font_init call and kept for the life of the process.
 */
#ifndef SIMPLEWIDGET_FONT_H
#define SIMPLEWIDGET_FONT_H

#include "simplewidget.h"

#ifdef __cplusplus
extern "C" {
#endif

int font_init(const char *path);
int font_string_size(const char *text, int32_t size, int32_t *width,
                     int32_t *height);
int font_render(const char *text, int32_t x, int32_t y, int32_t intensity,
                int32_t size, simplewidget_screen *screen);

#ifdef __cplusplus
}
#endif

#endif
