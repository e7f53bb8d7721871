#include "tests/support/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace fixtures {

int png_channels(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    default: throw std::invalid_argument("unknown colour type");
    }
}

namespace {

// One row in the file's packing: sub-byte samples leftmost in the high bits,
// 16-bit samples big-endian.
std::vector<png_byte> pack_row(const PngImage &image, int y)
{
    const std::size_t per_row = std::size_t(image.width) * std::size_t(png_channels(image.color_type));
    const uint16_t *samples = image.samples.data() + std::size_t(y) * per_row;
    std::vector<png_byte> row((per_row * std::size_t(image.bit_depth) + 7) / 8, 0);
    for (std::size_t i = 0; i < per_row; ++i) {
        const unsigned value = samples[i];
        switch (image.bit_depth) {
        case 16:
            row[2 * i] = png_byte(value >> 8);
            row[2 * i + 1] = png_byte(value);
            break;
        case 8:
            row[i] = png_byte(value);
            break;
        default: {
            const std::size_t bit = i * std::size_t(image.bit_depth);
            const unsigned shift = 8 - unsigned(image.bit_depth) - unsigned(bit % 8);
            row[bit / 8] = png_byte(row[bit / 8] | value << shift);
        }
        }
    }
    return row;
}

} // namespace

void write_png(const std::string &path, const PngImage &image)
{
    const std::size_t expected = std::size_t(image.width) * std::size_t(image.height) *
                                 std::size_t(png_channels(image.color_type));
    if (image.samples.size() != expected)
        throw std::invalid_argument("sample count does not match the image size");
    std::vector<std::vector<png_byte>> packed;
    for (int y = 0; y < image.height; ++y)
        packed.push_back(pack_row(image, y));
    std::vector<png_bytep> rows;
    for (auto &row : packed)
        rows.push_back(row.data());
    std::vector<png_color> palette;
    for (const PngRgb &c : image.palette)
        palette.push_back(png_color{c.r, c.g, c.b});
    std::vector<png_byte> alpha(image.palette_alpha.begin(), image.palette_alpha.end());
    png_color_16 trans{};
    if (image.trans_colour.size() == 1)
        trans.gray = image.trans_colour[0];
    else if (image.trans_colour.size() == 3) {
        trans.red = image.trans_colour[0];
        trans.green = image.trans_colour[1];
        trans.blue = image.trans_colour[2];
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Only trivially destructible objects are created between here and the
    // last libpng call, so a longjmp back here skips no destructor.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.bit_depth,
                 image.color_type, image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (!alpha.empty())
        png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
    if (!image.trans_colour.empty())
        png_set_tRNS(png, info, nullptr, 0, &trans);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

} // namespace fixtures
