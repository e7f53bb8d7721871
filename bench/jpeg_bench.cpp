// jpeg_create against libjpeg's own decode of the same file to RGB, for a
// screen-sized photo and a full-HD one, so the cost of the RGB565 packing
// and the record reads as a ratio of the two.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "toolkit/jpeg.h"
#include "toolkit/simplewidget.h"

namespace {

// Smooth shading, a few objects with hard edges and some sensor-like noise:
// enough detail that the decoder works as hard as on a photo.
std::vector<uint8_t> photo(int width, int height)
{
    // The fixed seed gives the same noise on each run with the same standard library, so timings
    // compare between runs. The generator is drawn from once per channel in row order, so changing
    // the loop order changes the picture.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::vector<uint8_t> rgb(std::size_t(width) * std::size_t(height) * 3);
    uint8_t *p = rgb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            double r = 90 + 110 * v + 30 * std::sin(u * 17.0) * std::cos(v * 11.0);
            double g = 120 + 60 * u + 25 * std::sin((u + v) * 23.0);
            double b = 200 - 150 * v + 20 * std::cos(u * 31.0);
            const double dx = u - 0.35, dy = v - 0.55;
            // The test is in fractions of the width and height, so the shape is an ellipse in
            // pixels: the radius is sqrt(0.03), about 0.173, or 83 pixels across and 47 down at
            // 480 x 272.
            if (dx * dx + dy * dy < 0.03) { r = 220; g = 180 - 80 * v; b = 60; }
            if (u > 0.7 && u < 0.78) { r *= 0.3; g *= 0.3; b *= 0.35; }
            for (double c : {r, g, b}) {
                // Noise can push a channel outside 0..255, and converting such a double to uint8_t
                // is undefined, so the value is clamped first.
                const double value = c + noise(random);
                *p++ = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    return rgb;
}

void write_jpeg(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after because
    // the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library takes non-const rows but only reads them here. next_scanline advances with
        // each write, which ends the loop; at width 480, row 2 starts at byte 2 * 480 * 3 = 2880.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::size_t(cinfo.next_scanline) * std::size_t(width) * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// The two pictures, written once into a directory removed at exit.
struct Files {
    Files()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "velquist-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside templ itself, so dir is taken from it only afterwards.
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        dir = templ;
        write_jpeg(small(), 480, 272, photo(480, 272));
        write_jpeg(large(), 1920, 1080, photo(1920, 1080));
    }
    ~Files()
    {
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string small() const { return (dir / "photo-480x272.jpg").string(); }
    std::string large() const { return (dir / "photo-1920x1080.jpg").string(); }
    std::filesystem::path dir;
};

const Files &files()
{
    // Built on the first call, so both pictures are encoded even when a filter selects one
    // benchmark.
    static const Files instance;
    return instance;
}

enum Picture { kScreen, kFullHd };

const std::string &path_for(Picture picture)
{
    // Static strings, so the returned reference stays valid after the call.
    static const std::string small = files().small(), large = files().large();
    return picture == kScreen ? small : large;
}

void BM_jpeg_create(benchmark::State &state, Picture picture)
{
    // Fetched before the timed loop, which keeps the first call's encoding out of the measurement.
    const std::string &path = path_for(picture);
    for (auto _ : state) {
        simplewidget_image image;
        if (jpeg_create(path.c_str(), &image) != 0) {
            state.SkipWithError("jpeg_create failed");
            break;
        }
        benchmark::DoNotOptimize(image.pixels);
        // Released in every round, so the time covers the record's whole life, as the free below
        // does for libjpeg.
        jpeg_delete(&image);
    }
}

// libjpeg alone: open, decode to RGB one scanline at a time into one block.
void BM_libjpeg_rgb(benchmark::State &state, Picture picture)
{
    const std::string &path = path_for(picture);
    for (auto _ : state) {
        std::FILE *file = std::fopen(path.c_str(), "rb");
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // The output sizes are set by jpeg_start_decompress, so this cannot move above it. For the
        // full-HD picture the stride is 1920 * 3 = 5760 bytes and the block 6220800.
        const std::size_t stride = std::size_t(cinfo.output_width) * std::size_t(cinfo.output_components);
        auto *rgb = static_cast<JSAMPLE *>(std::malloc(stride * cinfo.output_height));
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = rgb + std::size_t(cinfo.output_scanline) * stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        benchmark::DoNotOptimize(rgb);
        // Valid only once every scanline has been read, which the loop above ensures.
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        std::free(rgb);
    }
}

BENCHMARK_CAPTURE(BM_jpeg_create, photo_480x272, kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_libjpeg_rgb, photo_480x272, kScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_jpeg_create, photo_1920x1080, kFullHd)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_libjpeg_rgb, photo_1920x1080, kFullHd)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
