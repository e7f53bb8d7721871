// The one PNG writer of the project: the display tool's pictures, the
// sample splash and test card, the benchmarks' files and every PNG fixture
// of the tests, in any colour type and bit depth, interlaced or not, with a
// palette, transparency and text chunks when asked.
#ifndef VELQUIST_TOOLS_PNG_WRITER_H
#define VELQUIST_TOOLS_PNG_WRITER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace png_writer {

// PNG colour types.
constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

struct PaletteEntry {
    uint8_t r, g, b;
};

// What to write.  The samples are width * height * channels values, top
// row first, each below 2^bit_depth (channels: grey 1, grey+alpha 2, RGB 3,
// RGBA 4, palette 1 index); the writer packs them as the format does.  An
// 8-bit image may give them as bytes instead (rows without gaps), which are
// then written as they are, without a copy.
struct Image {
    int width = 0;
    int height = 0;
    int color_type = kRgb;
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<PaletteEntry> palette;  // palette images only
    std::vector<uint8_t> palette_alpha; // tRNS chunk for palette images, when not empty
    std::vector<uint16_t> trans_colour; // tRNS chunk for grey (1 value) or RGB (3 values)
    std::vector<std::pair<std::string, std::string>> texts; // zTXt chunks: keyword, text
    std::vector<uint16_t> samples;
    const uint8_t *bytes = nullptr;     // used instead of samples when set (8-bit only)
};

// Channels per pixel of a colour type, or 0 for an unknown one.
int channels(int color_type);

// Writes image to path (replacing it); false with one line in *error.
bool write(const std::string &path, const Image &image, std::string *error);

// An 8-bit RGB picture of width x height, rgb holding width * height * 3 bytes.
bool write_rgb(const std::string &path, int width, int height, const uint8_t *rgb,
               std::string *error, bool interlaced = false);

} // namespace png_writer

#endif
