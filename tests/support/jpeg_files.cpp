/*
 * Writes JPEG files of chosen colour kinds and scan layouts through libjpeg, and decodes files
 * with the same library into plain samples. The writers go through write(), which owns the open
 * file and the libjpeg state and lends both to compress(); decode_with_libjpeg() does the same
 * around decompress(). A fatal libjpeg error jumps to the setjmp in whichever of those two is
 * running, which then returns false, and the caller turns the kept message into an exception or
 * into the picture's error. photo_samples() makes repeatable input, and pack_rgb565() turns
 * decoded samples into 16-bit pixels.
 */
#include "tests/support/jpeg_files.h"

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "tests/support/fixtures.h"

namespace fixtures {

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const std::string &path, const char *mode)
{
    File file(std::fopen(path.c_str(), mode));
    if (file == nullptr)
        throw std::runtime_error("cannot open " + path);
    return file;
}

// libjpeg's standard error manager whose error_exit keeps the message and
// jumps back instead of ending the process.
struct Errors {
    // Must stay the first member: libjpeg only knows this part, and keep_message_and_return casts
    // its address back to the whole Errors.
    jpeg_error_mgr standard;
    std::jmp_buf resume;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit never returns. Only fatal errors come here; warnings about
// corrupt data keep the standard handling, and decoding goes on.
[[noreturn]] void keep_message_and_return(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<Errors *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->resume, 1);
}

// State of one compression or decompression, kept outside the frame that
// sets the jump-back point.
struct Compression {
    // Zeroed, so that the destructor's jpeg_destroy_compress finds no memory manager and does
    // nothing if creation never got that far.
    jpeg_compress_struct cinfo{};
    Errors errors{};
    // scan_info points into this vector, so it must neither go nor grow while compress() runs.
    std::vector<jpeg_scan_info> script; // a hand-made scan script, if any
    ~Compression() { jpeg_destroy_compress(&cinfo); }
};

struct Decompression {
    jpeg_decompress_struct cinfo{};
    Errors errors{};
    ~Decompression() { jpeg_destroy_decompress(&cinfo); }
};

void set_up_errors(jpeg_error_mgr **err, Errors &errors)
{
    *err = jpeg_std_error(&errors.standard);
    errors.standard.error_exit = keep_message_and_return;
}

// A progressive script of exactly `scans` scans for one component: the DC
// scan, each AC coefficient's first scan at the lowest precision, then
// refinement scans coefficient by coefficient until the count is reached.
std::vector<jpeg_scan_info> one_component_script(int scans)
{
    constexpr int kTopBit = 10; // the largest Al libjpeg takes for 8-bit samples
    // The minimum is one DC scan plus 63 AC scans; each AC coefficient can then be refined ten
    // times, which gives at most 64 + 630 = 694 scans.
    if (scans < 64 || scans > 64 + 63 * kTopBit)
        throw std::runtime_error("no one-component script of " + std::to_string(scans) + " scans");
    std::vector<jpeg_scan_info> script;
    auto add = [&](int ss, int se, int ah, int al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = 0;
        scan.Ss = ss;
        scan.Se = se;
        scan.Ah = ah;
        scan.Al = al;
        script.push_back(scan);
    };
    // The DC scan is sent at full precision (Al 0), so it needs no refinement.
    add(0, 0, 0, 0);
    for (int k = 1; k < 64; ++k)
        add(k, k, 0, kTopBit);
    // Each refinement adds one bit, with Ah one above Al as the standard demands. For 70 scans,
    // coefficient 1 gets six of them, from 10 to 9 down to 5 to 4, and the other coefficients stay
    // coarse.
    for (int k = 1; k < 64 && int(script.size()) < scans; ++k)
        for (int bit = kTopBit; bit > 0 && int(script.size()) < scans; --bit)
            add(k, k, bit, bit - 1);
    return script;
}

bool compress(Compression &c, std::FILE *file, int width, int height, JpegKind kind,
              const uint8_t *samples, int quality, bool tables_only, int progressive = -1)
{
    // Comes before jpeg_create_compress, which can already report an error and keeps the err
    // pointer when it clears the struct.
    set_up_errors(&c.cinfo.err, c.errors);
    // The jump skips destructors and leaves changed locals indeterminate, so nothing below may
    // hold a resource in a local of this frame.
    if (setjmp(c.errors.resume))
        return false;
    jpeg_create_compress(&c.cinfo);
    jpeg_stdio_dest(&c.cinfo, file);
    c.cinfo.image_width = JDIMENSION(width);
    c.cinfo.image_height = JDIMENSION(height);
    c.cinfo.input_components = jpeg_components(kind);
    switch (kind) {
    case JpegKind::Grey: c.cinfo.in_color_space = JCS_GRAYSCALE; break;
    case JpegKind::YCbCr:
    case JpegKind::Rgb: c.cinfo.in_color_space = JCS_RGB; break;
    case JpegKind::Cmyk: c.cinfo.in_color_space = JCS_CMYK; break;
    case JpegKind::Unknown2: c.cinfo.in_color_space = JCS_UNKNOWN; break;
    }
    jpeg_set_defaults(&c.cinfo);
    // jpeg_set_defaults picks YCbCr for RGB input, so storing RGB unconverted needs this override
    // after it.
    if (kind == JpegKind::Rgb)
        jpeg_set_colorspace(&c.cinfo, JCS_RGB);
    jpeg_set_quality(&c.cinfo, quality, TRUE);
    // Negative keeps the sequential default, 0 takes libjpeg's standard progression, and a
    // positive value uses the script that write() has prepared.
    if (progressive == 0) {
        jpeg_simple_progression(&c.cinfo);
    } else if (progressive > 0) {
        c.cinfo.scan_info = c.script.data();
        c.cinfo.num_scans = int(c.script.size());
    }
    // Returns before any sample is read, which is why write_jpeg_tables_only can pass a null
    // pointer.
    if (tables_only) {
        jpeg_write_tables(&c.cinfo);
        return true;
    }
    jpeg_start_compress(&c.cinfo, TRUE);
    const std::size_t stride = std::size_t(width) * std::size_t(c.cinfo.input_components);
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        // libjpeg's row type isn't const, but compression only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(samples + c.cinfo.next_scanline * stride);
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return true;
}

void write(const std::string &path, int width, int height, JpegKind kind,
           const uint8_t *samples, int quality, bool tables_only, int progressive = -1)
{
    File file = open_file(path, "wb");
    Compression c;
    if (progressive > 0)
        c.script = one_component_script(progressive);
    if (!compress(c, file.get(), width, height, kind, samples, quality, tables_only,
                  progressive))
        throw std::runtime_error(std::string("libjpeg failed writing ") + path + ": " +
                                 c.errors.message);
}

bool decompress(Decompression &d, std::FILE *file, LibjpegPicture &picture)
{
    set_up_errors(&d.cinfo.err, d.errors);
    if (setjmp(d.errors.resume))
        return false;
    jpeg_create_decompress(&d.cinfo);
    jpeg_stdio_src(&d.cinfo, file);
    jpeg_read_header(&d.cinfo, TRUE);
    jpeg_start_decompress(&d.cinfo);
    // The output size and component count are settled only once jpeg_start_decompress has run.
    picture.width = int(d.cinfo.output_width);
    picture.height = int(d.cinfo.output_height);
    picture.components = d.cinfo.output_components;
    const std::size_t stride = std::size_t(picture.width) * std::size_t(picture.components);
    picture.samples.resize(stride * std::size_t(picture.height));
    // The stdio source never suspends, so each call delivers a row and the loop advances.
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = picture.samples.data() + d.cinfo.output_scanline * stride;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

} // namespace

// Also sets input_components in compress(), so the size checks below and the row stride there
// agree.
int jpeg_components(JpegKind kind)
{
    switch (kind) {
    case JpegKind::Grey: return 1;
    case JpegKind::Unknown2: return 2;
    case JpegKind::Cmyk: return 4;
    default: return 3;
    }
}

void write_jpeg(const std::string &path, int width, int height, JpegKind kind,
                const std::vector<uint8_t> &samples, int quality)
{
    // compress() walks a bare pointer with no length, so a short vector has to be stopped here.
    if (samples.size() != std::size_t(width) * std::size_t(height) * std::size_t(jpeg_components(kind)))
        throw std::invalid_argument("write_jpeg: wrong number of samples");
    write(path, width, height, kind, samples.data(), quality, false);
}

void write_progressive_jpeg(const std::string &path, int width, int height, JpegKind kind,
                            const std::vector<uint8_t> &samples, int scans, int quality)
{
    if (samples.size() != std::size_t(width) * std::size_t(height) * std::size_t(jpeg_components(kind)))
        throw std::invalid_argument("write_progressive_jpeg: wrong number of samples");
    // The script names component 0 alone; libjpeg rejects a script that leaves other components
    // without a DC scan.
    if (scans > 0 && kind != JpegKind::Grey)
        throw std::invalid_argument("write_progressive_jpeg: a scan count needs one component");
    write(path, width, height, kind, samples.data(), quality, false, scans);
}

void write_jpeg_tables_only(const std::string &path)
{
    write(path, 8, 8, JpegKind::YCbCr, nullptr, 75, true);
}

// Expects a baseline file (frame marker FF C0) that ends with its end-of-image marker. The copied
// header goes in before that marker, with no scan following it.
std::string with_second_frame_after_image(const std::string &jpeg)
{
    const std::size_t sof = jpeg.find("\xFF\xC0", 0, 2);
    // The big-endian length counts its own two bytes but not the marker, hence the + 2 below: a
    // grey frame header has length 11 and takes 13 bytes.
    const std::size_t length = std::size_t(uint8_t(jpeg[sof + 2])) << 8 | uint8_t(jpeg[sof + 3]);
    return jpeg.substr(0, jpeg.size() - 2) + jpeg.substr(sof, length + 2) + "\xFF\xD9";
}

std::vector<uint8_t> photo_samples(int width, int height, int components, unsigned seed)
{
    // One noise value is drawn per sample in a fixed order, so the same arguments and seed repeat
    // the same picture.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<uint8_t> samples;
    samples.reserve(std::size_t(width) * std::size_t(height) * std::size_t(components));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A sky-like gradient, a bright disc and a dark bar with hard edges.
            const int dx = x - width / 3, dy = y - height / 3;
            const bool disc = dx * dx + dy * dy < (width * width) / 36;
            const bool bar = x > width * 2 / 3 && x < width * 3 / 4;
            for (int c = 0; c < components; ++c) {
                // Mixes the two gradients with weights that depend on the component: the bottom
                // right corner gives (255 + 765) / 4 = 255 for component 0. The width and height
                // tests avoid dividing by zero on a single column or row.
                int v = (x * 255 / (width > 1 ? width - 1 : 1) * (c + 1) +
                         y * 255 / (height > 1 ? height - 1 : 1) * (3 - c % 3)) / 4;
                if (disc)
                    v = 230 - 20 * c;
                if (bar)
                    v = 20 + 10 * c;
                v += noise(random);
                // Noise can push a value past either end; without the clamp, 260 would wrap to 4.
                samples.push_back(uint8_t(v < 0 ? 0 : v > 255 ? 255 : v));
            }
        }
    }
    return samples;
}

LibjpegPicture decode_with_libjpeg(const std::string &path)
{
    File file = open_file(path, "rb");
    LibjpegPicture picture;
    Decompression d;
    if (!decompress(d, file.get(), picture)) {
        // Drops the size and any rows decoded before the error, so a failed picture carries only
        // its message.
        picture = LibjpegPicture{};
        picture.error = d.errors.message;
    }
    return picture;
}

std::vector<uint16_t> pack_rgb565(const LibjpegPicture &picture)
{
    std::vector<uint16_t> pixels;
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    pixels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t *s = picture.samples.data() + i * std::size_t(picture.components);
        // One or two components give grey from the first; with four, the last is ignored and no
        // CMYK conversion is made.
        pixels.push_back(picture.components < 3 ? rgb565(s[0], s[0], s[0])
                                                : rgb565(s[0], s[1], s[2]));
    }
    return pixels;
}

} // namespace fixtures
