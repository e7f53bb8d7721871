// png: PNG decoding into RGB565 image records.

#include "toolkit/png.h"

#include <cstdlib>

#include "toolkit/internal.h"

extern "C" {

int png_create(const char *, simplewidget_image *) { return -1; } // not built yet

int png_show(const simplewidget_image *image, simplewidget_screen *screen,
             int32_t x, int32_t y)
{
    sw::blit(image, screen, x, y);
    return 0;
}

int png_delete(simplewidget_image *image)
{
    std::free(image->pixels);
    image->pixels = nullptr;
    return 0;
}

} // extern "C"
