// Any bytes as a PNG file: decode, read every pixel, show, delete.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    simplewidget_image *image = nullptr;
    if (simplewidget_png_create(fuzz::as_file(data, size), &image) != 0)
        return 0;
    fuzz::touch(image);
    fuzz::ExactScreen screen(480, 272);
    simplewidget_png_show(image, screen.get(), 0, 0);
    simplewidget_png_show(image, screen.get(), 480 - image->width / 2, 272 - image->height / 2);
    simplewidget_png_show(image, screen.get(), -image->width / 2, -image->height / 2);
    simplewidget_png_delete(image);
    return 0;
}
