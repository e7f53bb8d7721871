// PNG files of every colour type and bit depth, written with libpng, for the
// decoder tests.
#ifndef VELQUIST_TESTS_PNG_WRITER_H
#define VELQUIST_TESTS_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct PngRgb {
    uint8_t r, g, b;
};

// What to write.  samples holds width * height * channels values, top row
// first, each below 2^bit_depth (channels: grey 1, grey+alpha 2, RGB 3,
// RGBA 4, palette 1 index).  The writer packs them as the PNG format does.
struct PngImage {
    int width = 0;
    int height = 0;
    int color_type = 2; // PNG_COLOR_TYPE_RGB
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<PngRgb> palette;         // palette images only
    std::vector<uint8_t> palette_alpha;  // tRNS chunk for palette images, when not empty
    std::vector<uint16_t> trans_colour;  // tRNS chunk for grey (1 value) or RGB (3 values)
    std::vector<uint16_t> samples;
};

// Channels per pixel of a PNG colour type.
int png_channels(int color_type);

void write_png(const std::string &path, const PngImage &image);

} // namespace fixtures

#endif
