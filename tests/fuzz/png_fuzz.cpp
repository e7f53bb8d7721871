// Any bytes as a PNG file: decode (opaque, and with its transparency), read
// every pixel, show, delete.  Before
// the bytes are written, every chunk's CRC is made right, so that mutated
// headers and data reach the decoding instead of stopping at the checksum.
#include <zlib.h>

#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    std::vector<uint8_t> file(data, data + size);
    for (std::size_t at = 8; at + 12 <= file.size();) { // signature, then length, type, data, CRC
        const std::size_t length = std::size_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (length > file.size() - at - 12)
            break;
        const uint32_t crc = uint32_t(crc32(0, file.data() + at + 4, uInt(length + 4)));
        for (int i = 0; i < 4; ++i)
            file[at + 8 + length + std::size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at += length + 12;
    }
    const char *path = fuzz::as_file(file.data(), file.size());
    simplewidget_alpha_image *picture = nullptr;
    if (simplewidget_png_create_alpha(path, &picture) == 0) {
        fuzz::ExactScreen screen(480, 272);
        uint32_t sum = 0;
        const std::size_t bytes = std::size_t(picture->width) * std::size_t(picture->height) * 4;
        for (std::size_t i = 0; i < bytes; ++i)
            sum += picture->pixels[i];
        simplewidget_png_show_alpha(picture, screen.get(), int32_t(sum & 7) - picture->width / 2,
                                    -picture->height / 2);
        simplewidget_png_show_alpha(picture, screen.get(), 0, 0);
        simplewidget_png_delete_alpha(picture);
    }
    simplewidget_image *image = nullptr;
    if (simplewidget_png_create(path, &image) != 0)
        return 0;
    fuzz::exercise(image, simplewidget_png_show);
    simplewidget_png_delete(image);
    return 0;
}
