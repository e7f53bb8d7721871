/*
 * Turns a picture in memory into a PNG file through libpng. write() checks the picture, makes a
 * pointer for each row and gathers the palette, transparency and texts, then opens the file and
 * hands all of it to emit(), which makes the libpng calls. A libpng error jumps out of the library
 * back into emit(), so the vectors, strings and file handle that need destructors are built in
 * write(), outside that frame. write_rgb() is the short way in for plain 8-bit pixels. Failures
 * come back as false with a text in *error.
 */
#include "tools/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace png_writer {

// Samples per pixel; a palette pixel is one index. 0 marks a type that is not handled, and write()
// refuses it.
int channels(int color_type)
{
    switch (color_type) {
    case kGrey: return 1;
    case kGreyAlpha: return 2;
    case kRgb: return 3;
    case kRgba: return 4;
    case kPalette: return 1;
    default: return 0;
    }
}

namespace {

// One row in the file's packing: sub-byte samples leftmost in the high bits,
// 16-bit samples big-endian.
std::vector<png_byte> pack_row(const Image &image, int y)
{
    const std::size_t per_row = std::size_t(image.width) * std::size_t(channels(image.color_type));
    const uint16_t *samples = image.samples.data() + std::size_t(y) * per_row;
    // Rounded up to whole bytes, and zeroed because small samples are ORed in. Five 2-bit samples
    // are 10 bits: (10 + 7) / 8 = 2 bytes.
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
            // At depth 2, sample 1 starts at bit 2 and is shifted by 8 - 2 - 2 = 4, next to sample
            // 0 in the top two bits; sample 4 starts the next byte, with shift 6. A value wider
            // than the depth would spill into its neighbours.
            const unsigned shift = 8 - unsigned(image.bit_depth) - unsigned(bit % 8);
            row[bit / 8] = png_byte(row[bit / 8] | value << shift);
        }
        }
    }
    return row;
}

// libpng's error text, kept for the caller's line instead of its own print.
void on_error(png_structp png, png_const_charp message)
{
    auto *text = static_cast<std::string *>(png_get_error_ptr(png));
    *text = message;
    // libpng requires that an error handler does not return. The text is stored first, in
    // write()'s string, which outlives the jump.
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Pointers into what write() owns; a null pointer leaves the chunk out.
struct Chunks {
    png_color *palette;
    int palette_size;
    png_byte *alpha;
    int alpha_size;
    png_color_16 *trans;
    png_text *texts;
    int text_count;
};

// The libpng calls.  Only trivially destructible objects live in this frame,
// as libpng's errors longjmp back into it.
bool emit(std::FILE *file, const Image &image, png_bytepp rows, const Chunks &chunks,
          std::string *message)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *message = "out of memory";
        return false;
    }
    // Gives 0 when first set; an error in a call below comes back here with 1, and the half-used
    // structs are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.bit_depth,
                 image.color_type, image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (chunks.palette != nullptr)
        png_set_PLTE(png, info, chunks.palette, chunks.palette_size);
    if (chunks.alpha != nullptr)
        png_set_tRNS(png, info, chunks.alpha, chunks.alpha_size, nullptr);
    if (chunks.trans != nullptr)
        png_set_tRNS(png, info, nullptr, 0, chunks.trans);
    if (chunks.texts != nullptr)
        png_set_text(png, info, chunks.texts, chunks.text_count);
    png_write_info(png, info);
    // Takes all the rows at once and makes the seven passes itself when Adam7 is set.
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool write(const std::string &path, const Image &image, std::string *error)
{
    const int per_pixel = channels(image.color_type);
    if (per_pixel == 0 || image.width <= 0 || image.height <= 0) {
        *error = "cannot write " + path + ": no picture to write (" + std::to_string(image.width) +
                 "x" + std::to_string(image.height) + ", colour type " +
                 std::to_string(image.color_type) + ")";
        return false;
    }
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height) * std::size_t(per_pixel);
    // Bytes must be 8-bit, and their length cannot be checked here; samples must number exactly
    // width * height * channels.
    if (image.bytes != nullptr ? image.bit_depth != 8 : image.samples.size() != count) {
        *error = "cannot write " + path + ": the samples do not match the picture's size";
        return false;
    }
    // Every row as libpng takes it: straight from the bytes, or packed.
    std::vector<std::vector<png_byte>> packed;
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.height; ++y) {
        if (image.bytes != nullptr) {
            rows.push_back(const_cast<png_bytep>(image.bytes + std::size_t(y) * std::size_t(image.width) *
                                                                   std::size_t(per_pixel)));
        } else {
            // Growing packed moves the inner vectors but not their buffers, so the pointers
            // already in rows stay valid.
            packed.push_back(pack_row(image, y));
            rows.push_back(packed.back().data());
        }
    }
    std::vector<png_color> palette;
    for (const PaletteEntry &c : image.palette)
        palette.push_back(png_color{c.r, c.g, c.b});
    std::vector<png_byte> alpha(image.palette_alpha.begin(), image.palette_alpha.end());
    png_color_16 trans{};
    if (image.trans_colour.size() == 1) {
        trans.gray = image.trans_colour[0];
    } else if (image.trans_colour.size() == 3) {
        trans.red = image.trans_colour[0];
        trans.green = image.trans_colour[1];
        trans.blue = image.trans_colour[2];
    }
    std::vector<png_text> texts(image.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        texts[i].compression = PNG_TEXT_COMPRESSION_zTXt;
        texts[i].key = const_cast<png_charp>(image.texts[i].first.c_str());
        texts[i].text = const_cast<png_charp>(image.texts[i].second.c_str());
        texts[i].text_length = image.texts[i].second.size();
    }

    // Opened only after the checks, because "wb" empties an existing file.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    Chunks chunks{palette.empty() ? nullptr : palette.data(), int(palette.size()),
                  alpha.empty() ? nullptr : alpha.data(), int(alpha.size()),
                  image.trans_colour.empty() ? nullptr : &trans,
                  texts.empty() ? nullptr : texts.data(), int(texts.size())};
    std::string message;
    if (!emit(file.get(), image, rows.data(), chunks, &message)) {
        *error = "libpng failed writing " + path + ": " + message;
        return false;
    }
    // stdio buffers the output, so a full disk may show only at this flush.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// rgb is not copied; it must hold width * height * 3 bytes until the call returns.
bool write_rgb(const std::string &path, int width, int height, const uint8_t *rgb, std::string *error,
               bool interlaced)
{
    Image image;
    image.width = width;
    image.height = height;
    image.interlaced = interlaced;
    image.bytes = rgb;
    return write(path, image, error);
}

} // namespace png_writer
