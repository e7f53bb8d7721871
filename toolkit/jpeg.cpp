// jpeg: JPEG decoding into RGB565 image records.
//
// The file is decoded with libjpeg one scanline at a time through a single
// row buffer, in libjpeg's default output colour space, and every pixel is
// packed into RGB565 as it leaves the row buffer.  libjpeg reports a fatal
// error by calling its error manager's error_exit, which by default prints
// the message and ends the process; here that one handler is replaced by one
// that prints the same message and jumps back into the decoder, so a bad file
// costs the caller a -1 and nothing else.

#include "toolkit/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

#include "toolkit/internal.h"

namespace {

// libjpeg's standard error manager with a place to jump back to.  libjpeg
// only ever sees `standard`; as the first member of a standard-layout record
// its address is the address of the whole record.
struct ErrorManager {
    jpeg_error_mgr standard;
    std::jmp_buf resume;
};

// Replaces only error_exit: the message goes out through the standard
// manager's own output_message, exactly as libjpeg's default would print it,
// and control returns to the decoder instead of leaving the process.
[[noreturn]] void return_to_decoder(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->resume, 1);
}

// Real encoders write a few dozen scans at most; a file with many more
// (each one costing a pass over the whole coefficient buffer) is refused as
// damaged before its next scan is decoded.
constexpr int kMaxScans = 500;

// The refusal's message, in libjpeg's own table form, so that the standard
// error manager formats and prints it like any of libjpeg's.
constexpr int kTooManyScans = 1000;
const char *const kAddonMessages[] = {"Progressive JPEG file has more than %d scans", nullptr};

// libjpeg calls the progress monitor before it consumes more input, and
// input_scan_number counts the scans whose headers it has read, so the
// first scan beyond the limit is refused before any of its data is decoded.
void count_scans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        cinfo->err->msg_code = kTooManyScans;
        cinfo->err->msg_parm.i[0] = kMaxScans;
        (*cinfo->err->error_exit)(cinfo);
    }
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// One row of samples, COMPONENTS per pixel, into RGB565.  One component is
// a grey level; two components (a colour space libjpeg does not know) take
// the first as grey; three or more take the first three as red, green and
// blue and ignore the rest.  Rows of exactly three go to sw::rgb565_row,
// which packs them a word at a time.
template <int COMPONENTS>
void pack_row(const JSAMPLE *samples, JDIMENSION width, uint16_t *out)
{
    for (JDIMENSION i = 0; i < width; ++i, samples += COMPONENTS) {
        if constexpr (COMPONENTS <= 2)
            out[i] = sw::rgb565(samples[0], samples[0], samples[0]);
        else
            out[i] = sw::rgb565(samples[0], samples[1], samples[2]);
    }
}

void pack_row_any(const JSAMPLE *samples, int components, JDIMENSION width, uint16_t *out)
{
    switch (components) {
    case 1: pack_row<1>(samples, width, out); break;
    case 2: pack_row<2>(samples, width, out); break;
    case 3: sw::rgb565_row(samples, width, out); break;
    case 4: pack_row<4>(samples, width, out); break;
    default:
        for (JDIMENSION i = 0; i < width; ++i, samples += components)
            out[i] = sw::rgb565(samples[0], samples[1], samples[2]);
        break;
    }
}

// The decoding state of one jpeg_create call.  Every libjpeg call happens in
// run(), under the jump-back point; run() keeps no object with a destructor
// of its own, so the jump skips no clean-up, and whatever run() changes after
// setting the point lives here, outside its frame, so it is still valid after
// the jump.  The destructor releases the decompression object on every path.
class Decoder {
public:
    Decoder() = default;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    ~Decoder() { jpeg_destroy_decompress(&cinfo_); }

    // Fills the image from the open file; 0 on success.  On failure the
    // pixel block, if one was allocated, is left in block() for the caller.
    int run(std::FILE *file, simplewidget_image *image);
    uint16_t *block() const { return block_; }

private:
    // Zeroed, so that releasing it is safe even if creating it failed.
    jpeg_decompress_struct cinfo_{};
    ErrorManager errors_{};
    jpeg_progress_mgr progress_{};
    uint16_t *block_ = nullptr;
};

int Decoder::run(std::FILE *file, simplewidget_image *image)
{
    cinfo_.err = jpeg_std_error(&errors_.standard);
    errors_.standard.error_exit = return_to_decoder;
    if (setjmp(errors_.resume))
        return -1; // libjpeg has printed its message
    jpeg_create_decompress(&cinfo_);
    errors_.standard.addon_message_table = kAddonMessages;
    errors_.standard.first_addon_message = kTooManyScans;
    errors_.standard.last_addon_message = kTooManyScans;
    progress_.progress_monitor = count_scans;
    cinfo_.progress = &progress_;
    jpeg_stdio_src(&cinfo_, file);
    jpeg_read_header(&cinfo_, TRUE);
    jpeg_start_decompress(&cinfo_);

    const JDIMENSION width = cinfo_.output_width;
    const int components = cinfo_.output_components;
    // The one row buffer, in the image pool, so libjpeg gives it back when
    // the decompression is finished.  libjpeg hands out rows aligned for
    // its SIMD code, and its SIMD colour conversion writes an aligned output
    // row with non-temporal stores that bypass the cache; the packing reads
    // each row straight back, which then costs a trip to memory per sample.
    // Starting the row a word past the aligned start keeps it in cache
    // (about twice as fast overall on a 480 x 272 photo) and keeps the
    // packing's word loads aligned; a row whose output starts half a word
    // off (odd widths) starts one sample past instead (see rgb_row_offset).
    constexpr JDIMENSION kRowOffset = 4;
    static_assert(kRowOffset >= sw::kRgbRowSlack, "the row buffer holds both offsets");
    JSAMPARRAY rows = (*cinfo_.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo_),
                                                  JPOOL_IMAGE,
                                                  width * JDIMENSION(components) + kRowOffset, 1);

    std::size_t pixels = 0;
    std::size_t bytes = 0;
    if (sw::checked_size(width, cinfo_.output_height, &pixels) &&
        sw::checked_size(pixels, sizeof(uint16_t), &bytes))
        block_ = static_cast<uint16_t *>(sw::alloc(bytes));
    image->width = int32_t(width);
    image->height = int32_t(cinfo_.output_height);
    image->pixels = block_;
    if (block_ == nullptr) {
        std::fprintf(stderr, "JPEG Error: Failed to allocate memory for jpeg image\n");
        return -1;
    }

    uint16_t *out = block_;
    while (cinfo_.output_scanline < cinfo_.output_height) {
        JSAMPROW row = rows[0] + (sw::rgb_row_offset(out) != 0 ? 1 : kRowOffset);
        jpeg_read_scanlines(&cinfo_, &row, 1);
        pack_row_any(row, components, width, out);
        out += width;
    }
    jpeg_finish_decompress(&cinfo_);
    block_ = nullptr; // the image owns it now
    return 0;
}

} // namespace

extern "C" {

int jpeg_create(const char *path, simplewidget_image *image)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (file == nullptr) {
        std::fprintf(stderr, "JPEG Error: Failed to open image file [%s]\n", path);
        return -1;
    }
    // Declared after the file, so the decompression object is released
    // before the file is closed.
    Decoder decoder;
    if (decoder.run(file.get(), image) != 0) {
        if (decoder.block() != nullptr) {
            std::free(decoder.block());
            image->pixels = nullptr;
        }
        return -1;
    }
    return 0;
}

int jpeg_show(const simplewidget_image *image, simplewidget_screen *screen,
              int32_t x, int32_t y)
{
    sw::blit(image, screen, x, y);
    return 0;
}

int jpeg_delete(simplewidget_image *image)
{
    std::free(image->pixels);
    image->pixels = nullptr;
    return 0;
}

} // extern "C"
