// font: text measured and drawn with FreeType.  (not built yet)

#include "toolkit/font.h"

extern "C" {
int font_init(const char *) { return -1; }
int font_string_size(const char *, int32_t, int32_t *width, int32_t *height)
{
    *width = 0;
    *height = 0;
    return 0;
}
int font_render(const char *, int32_t, int32_t, int32_t, int32_t, simplewidget_screen *)
{
    return 0;
}
} // extern "C"
