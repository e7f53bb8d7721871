// png: PNG decoding into RGB565 image records.
//
// libpng reads the file through its classic interface; every colour type is
// turned into 8-bit RGB rows (16-bit samples stripped, alpha dropped, palettes
// and grey expanded), and the rows are then packed into RGB565.  A
// non-interlaced image is packed row by row, from libpng's own row buffer
// straight into the pixel block; an interlaced one is held whole until its
// last pass.

#include "toolkit/png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/internal.h"

namespace {

// The file and libpng's structures of one decode, owned by the create
// function's frame so that a longjmp out of libpng (which lands inside the
// read functions) never skips a destructor, and released on every way out.
struct Reader {
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;

    Reader() = default;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    ~Reader()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        if (file != nullptr)
            std::fclose(file);
    }

    // Opens the file and makes libpng's read and info structures; false
    // after the one line that says which step failed.
    bool start(const char *path)
    {
        file = std::fopen(path, "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "PNG Error: Failed to open image file [%s]\n", path);
            return false;
        }
        // No error or warning functions of our own: libpng's defaults report.
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (png == nullptr) {
            std::fprintf(stderr, "PNG Error: Failed to create read struct\n");
            return false;
        }
        info = png_create_info_struct(png);
        if (info == nullptr) {
            std::fprintf(stderr, "PNG Error: Failed to create info struct\n");
            return false;
        }
        return true;
    }
};

// Everything an RGB565 decode holds besides the reader.
struct Decode : Reader {
    png_bytepp rows = nullptr;  // row table, one entry per image row
    png_bytep row_block = nullptr; // every row buffer, one after the other
    uint16_t *pixels = nullptr;    // the pixel block until the image takes it
    uint16_t *next_row = nullptr;  // where the next row of a row-by-row decode goes
    png_uint_32 rows_left = 0;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;

    ~Decode()
    {
        // Before the reader destroys libpng's structures.
        std::free(pixels);
        std::free(rows);
        png_free(png, row_block);
    }
};

enum class ReadResult { ok, libpng_failed, no_memory };

// libpng's last step on every row of a non-interlaced image: the finished
// row of triples goes into the next row of the pixel block.  Rows beyond the
// block, or of another width, are not taken.
void pack_row(png_structp png, png_row_infop row_info, png_bytep data)
{
    Decode &d = *static_cast<Decode *>(png_get_user_transform_ptr(png));
    if (d.rows_left == 0 || row_info->width != d.width || row_info->channels != 3 ||
        row_info->bit_depth != 8 || row_info->rowbytes / 3 < d.width)
        return;
    sw::rgb565_row(data, d.width, d.next_row);
    d.next_row += d.width;
    --d.rows_left;
}

// The pixel block of width x height RGB565 values, or null when its size
// cannot be represented or allocated.
uint16_t *alloc_pixels(png_uint_32 width, png_uint_32 height)
{
    std::size_t count = 0, bytes = 0;
    if (!sw::checked_size(width, height, &count) ||
        !sw::checked_size(count, sizeof(uint16_t), &bytes))
        return nullptr;
    return static_cast<uint16_t *>(sw::alloc(bytes));
}

// Reads the image into d.pixels.  libpng's errors come back to the setjmp
// below; this frame holds only trivially destructible values and keeps all
// state that changes after setjmp in the caller's Decode.
ReadResult read_image(Decode &d)
{
    if (setjmp(png_jmpbuf(d.png)))
        return ReadResult::libpng_failed;

    png_init_io(d.png, d.file);
    // Only the critical chunks (and tRNS, which libpng keeps) make the
    // picture: every ancillary chunk that libpng knows (text, compressed
    // text, ICC profiles, ...) and every unknown one is skipped as it is
    // read, its CRC still checked, so that nothing a file carries besides
    // the picture is inflated or kept.
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(d.png, d.info);
    png_get_IHDR(d.png, d.info, &d.width, &d.height, &d.bit_depth, &d.color_type,
                 nullptr, nullptr, nullptr);

    png_set_strip_16(d.png);
    png_set_strip_alpha(d.png);
    png_set_packing(d.png);
    png_set_packswap(d.png);
    if (d.color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(d.png);
    if (d.color_type == PNG_COLOR_TYPE_GRAY && d.bit_depth < 8) {
#if PNG_LIBPNG_VER >= 10400
        png_set_expand_gray_1_2_4_to_8(d.png);
#else
        png_set_gray_1_2_4_to_8(d.png);
#endif
    }
    // Grey (with or without alpha) becomes three equal channels, so every
    // colour type arrives as red, green, blue.
    if (d.color_type == PNG_COLOR_TYPE_GRAY || d.color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(d.png);
    const int passes = png_set_interlace_handling(d.png);
    if (passes == 1) {
        // Each row is packed where libpng leaves it after its last step,
        // straight into the pixel block, so it is never copied out first.
        png_set_read_user_transform_fn(d.png, pack_row);
        png_set_user_transform_info(d.png, &d, 0, 0);
    }
    png_read_update_info(d.png, d.info);

    // The conversion reads three bytes per pixel from each row.
    const png_size_t row_bytes = png_get_rowbytes(d.png, d.info);
    if (png_get_channels(d.png, d.info) != 3 || png_get_bit_depth(d.png, d.info) != 8 ||
        row_bytes / 3 < d.width)
        return ReadResult::libpng_failed;

    if (passes == 1) {
        // Row by row: the pixel block first, at its final size; libpng
        // then hands each finished row to pack_row, and keeps no copy.
        d.pixels = alloc_pixels(d.width, d.height);
        if (d.pixels == nullptr)
            return ReadResult::no_memory;
        d.next_row = d.pixels;
        d.rows_left = d.height;
        for (png_uint_32 y = 0; y < d.height; ++y)
            png_read_row(d.png, nullptr, nullptr);
        png_read_end(d.png, d.info);
        return ReadResult::ok;
    }

    // Interlaced: every pass adds to every row, so the whole image is held
    // in rows of triples until the last pass.
    std::size_t table_bytes = 0;
    if (!sw::checked_size(d.height, sizeof(png_bytep), &table_bytes))
        return ReadResult::no_memory;
    d.rows = static_cast<png_bytepp>(sw::alloc(table_bytes));
    if (d.rows == nullptr)
        return ReadResult::no_memory;
    // The row buffers are one allocation of height * row_bytes, made before
    // any row is read: a header that declares more rows than memory can hold
    // fails here at once, instead of taking row after row until memory runs
    // out.  png_malloc does not return when it fails: the error comes back to
    // the setjmp above.
    std::size_t block_bytes = 0;
    if (!sw::checked_size(d.height, row_bytes, &block_bytes))
        return ReadResult::no_memory;
    d.row_block = static_cast<png_bytep>(png_malloc(d.png, block_bytes));
    for (png_uint_32 i = 0; i < d.height; ++i)
        d.rows[i] = d.row_block + std::size_t(i) * row_bytes;

    png_read_image(d.png, d.rows);
    png_read_end(d.png, d.info);

    d.pixels = alloc_pixels(d.width, d.height);
    if (d.pixels == nullptr)
        return ReadResult::no_memory;
    for (png_uint_32 y = 0; y < d.height; ++y)
        sw::rgb565_row(d.rows[y], d.width, d.pixels + std::size_t(y) * d.width);
    return ReadResult::ok;
}

// A picture with its transparency: rows of red, green, blue and alpha
// bytes, decoded by libpng straight into the pixel block (all passes of an
// interlaced file alike), which is the picture's own size.
// Everything a decode with alpha holds besides the reader.
struct AlphaDecode : Reader {
    png_bytepp rows = nullptr; // one entry per row, into pixels
    uint8_t *pixels = nullptr; // the pixel block until the image takes it
    png_uint_32 width = 0;
    png_uint_32 height = 0;

    ~AlphaDecode()
    {
        std::free(pixels);
        std::free(rows);
    }
};

ReadResult read_alpha_image(AlphaDecode &d)
{
    if (setjmp(png_jmpbuf(d.png)))
        return ReadResult::libpng_failed;

    png_init_io(d.png, d.file);
    png_set_keep_unknown_chunks(d.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(d.png, d.info);
    int bit_depth = 0, color_type = 0;
    png_get_IHDR(d.png, d.info, &d.width, &d.height, &bit_depth, &color_type, nullptr, nullptr,
                 nullptr);

    // Palettes to RGB, grey below 8 bits to 8, and a transparency chunk
    // (palette alphas, a grey or RGB colour) to an alpha channel; 16-bit
    // samples keep their high byte; grey becomes three equal channels; an
    // image without transparency gets an opaque alpha.
    png_set_expand(d.png);
    png_set_strip_16(d.png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(d.png);
    if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(d.png, d.info, PNG_INFO_tRNS))
        png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(d.png);
    png_read_update_info(d.png, d.info);

    // libpng writes rowbytes into each of our rows, laid width * 4 apart.
    std::size_t pitch = 0, count = 0, bytes = 0, table_bytes = 0;
    if (!sw::checked_size(d.width, 4, &pitch) || !sw::checked_size(d.width, d.height, &count) ||
        !sw::checked_size(count, 4, &bytes) ||
        !sw::checked_size(d.height, sizeof(png_bytep), &table_bytes))
        return ReadResult::no_memory;
    if (png_get_channels(d.png, d.info) != 4 || png_get_bit_depth(d.png, d.info) != 8 ||
        png_get_rowbytes(d.png, d.info) != pitch)
        return ReadResult::libpng_failed;

    d.pixels = static_cast<uint8_t *>(sw::alloc(bytes));
    d.rows = static_cast<png_bytepp>(sw::alloc(table_bytes));
    if (d.pixels == nullptr || d.rows == nullptr)
        return ReadResult::no_memory;
    for (png_uint_32 y = 0; y < d.height; ++y)
        d.rows[y] = d.pixels + std::size_t(y) * pitch;
    png_read_image(d.png, d.rows);
    png_read_end(d.png, d.info);
    return ReadResult::ok;
}

void report_no_memory()
{
    std::fprintf(stderr, "PNG Error: Failed to allocate memory for png image\n");
}

// Decodes path with read into a decoding of its own and hands its pixels to
// image, which is left as it was when the decode fails.
template <class Decoding, class Image>
int create(const char *path, Image *image, ReadResult (*read)(Decoding &))
{
    Decoding d;
    if (!d.start(path))
        return -1;
    switch (read(d)) {
    case ReadResult::ok:
        break;
    case ReadResult::libpng_failed:
        return -1;
    case ReadResult::no_memory:
        report_no_memory();
        return -1;
    }
    // libpng refuses widths and heights above 2^31 - 1, so both fit.
    image->width = int32_t(d.width);
    image->height = int32_t(d.height);
    image->pixels = d.pixels;
    d.pixels = nullptr; // the image owns it now
    return 0;
}

} // namespace

extern "C" {

int png_create(const char *path, simplewidget_image *image)
{
    return create<Decode>(path, image, read_image);
}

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

int png_create_alpha(const char *path, simplewidget_alpha_image *image)
{
    return create<AlphaDecode>(path, image, read_alpha_image);
}

int png_show_alpha(const simplewidget_alpha_image *image, simplewidget_screen *screen,
                   int32_t x, int32_t y)
{
    const sw::Rect r = sw::clip_rect(screen, x, y, image->width, image->height);
    for (int64_t row = r.y; row < r.bottom(); ++row) {
        const uint8_t *src = image->pixels +
                             (std::size_t(row - y) * std::size_t(image->width) +
                              std::size_t(r.x - x)) * 4;
        for (int64_t column = r.x; column < r.right(); ++column, src += 4)
            if (src[3] != 0)
                sw::blend_pixel(screen, column, row, src[0], src[1], src[2], src[3]);
    }
    sw::touched(screen, r);
    return 0;
}

int png_delete_alpha(simplewidget_alpha_image *image)
{
    std::free(image->pixels);
    image->pixels = nullptr;
    return 0;
}

} // extern "C"
