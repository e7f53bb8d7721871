// Any bytes as a JPEG file: decode, read every pixel, show, delete.
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    simplewidget_image *image = nullptr;
    if (simplewidget_jpeg_create(fuzz::as_file(data, size), &image) != 0)
        return 0;
    fuzz::exercise(image, simplewidget_jpeg_show);
    simplewidget_jpeg_delete(image);
    return 0;
}
