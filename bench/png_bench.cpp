// PNG decoding and the image copy, next to their floors: libpng's own decode
// of the same files into RGB rows, and a memcpy of one full screen (480 x 272
// RGB565 pixels, 261120 bytes).  Compare PngCreate/x with LibpngDecode/x and
// Blit with Memcpy.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "toolkit/png.h"
#include "toolkit/simplewidget.h"
#include "tools/png_writer.h"

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 272;
constexpr std::size_t kScreenBytes = std::size_t(kWidth) * kHeight * sizeof(uint16_t);

// Writes an 8-bit RGB PNG with libpng's default compression; false on failure.
bool write_rgb(const std::string &path, const std::vector<png_byte> &rgb)
{
    std::string error;
    return png_writer::write_rgb(path, kWidth, kHeight, rgb.data(), &error);
}

// Smooth colour gradients with some sensor-like noise: compresses poorly,
// like a photograph.
std::vector<png_byte> photo_pixels()
{
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<png_byte> rgb;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double fx = double(x) / kWidth, fy = double(y) / kHeight;
            const double base[3] = {255 * fx, 255 * (0.5 + 0.5 * std::sin(6.0 * fy + 3.0 * fx)),
                                    255 * (1.0 - fy)};
            for (double channel : base)
                rgb.push_back(png_byte(std::min(255.0, std::max(0.0, channel + noise(random)))));
        }
    return rgb;
}

// A flat background with a few solid shapes in four colours, like a logo.
std::vector<png_byte> logo_pixels()
{
    std::vector<png_byte> rgb;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            png_byte c[3] = {250, 250, 250};
            const int dx = x - 140, dy = y - 136;
            if (dx * dx + dy * dy < 80 * 80) {
                c[0] = 200; c[1] = 30; c[2] = 40;
            } else if (x >= 250 && x < 440 && y >= 100 && y < 130) {
                c[0] = 20; c[1] = 40; c[2] = 120;
            } else if (x >= 250 && x < 400 && y >= 145 && y < 165) {
                c[0] = 90; c[1] = 90; c[2] = 90;
            }
            rgb.insert(rgb.end(), c, c + 3);
        }
    return rgb;
}

// The two files, written once into a temporary directory that goes at exit.
struct Files {
    std::filesystem::path dir;
    std::string photo, logo;
    bool ok = false;
    Files()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "velquist-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            return;
        dir = templ;
        photo = (dir / "photo.png").string();
        logo = (dir / "logo.png").string();
        ok = write_rgb(photo, photo_pixels()) && write_rgb(logo, logo_pixels());
    }
    ~Files()
    {
        std::error_code ignored;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ignored);
    }
};

const Files &files()
{
    static const Files instance;
    return instance;
}

const std::string &file_for(int which) { return which == 0 ? files().photo : files().logo; }

void BM_PngCreate(benchmark::State &state)
{
    const std::string &path = file_for(int(state.range(0)));
    if (!files().ok) {
        state.SkipWithError("could not write the bench images");
        return;
    }
    for (auto _ : state) {
        simplewidget_image image{};
        if (png_create(path.c_str(), &image) != 0) {
            state.SkipWithError("png_create failed");
            return;
        }
        benchmark::DoNotOptimize(image.pixels);
        png_delete(&image);
    }
    state.SetLabel(int(state.range(0)) == 0 ? "photo" : "logo");
}

// libpng alone: the same file and transformations into RGB rows that are
// allocated once outside the timing.  Only trivially destructible locals, as
// libpng's errors longjmp back into this frame.
bool libpng_decode(const char *path, png_bytepp rows)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_packing(png);
    png_set_packswap(png);
    png_read_update_info(png, info);
    png_read_image(png, rows);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

void BM_LibpngDecode(benchmark::State &state)
{
    const std::string &path = file_for(int(state.range(0)));
    if (!files().ok) {
        state.SkipWithError("could not write the bench images");
        return;
    }
    std::vector<png_byte> block(std::size_t(kWidth) * kHeight * 3);
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y)
        rows[std::size_t(y)] = block.data() + std::size_t(y) * kWidth * 3;
    for (auto _ : state) {
        if (!libpng_decode(path.c_str(), rows.data())) {
            state.SkipWithError("libpng failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(int(state.range(0)) == 0 ? "photo" : "logo");
}

void BM_Blit(benchmark::State &state)
{
    std::vector<uint16_t> source(std::size_t(kWidth) * kHeight, 0x1234);
    std::vector<uint16_t> target(std::size_t(kWidth) * kHeight);
    simplewidget_image image{kWidth, kHeight, source.data()};
    simplewidget_screen screen{.pixels = target.data(), .width = kWidth, .height = kHeight,
        .stride = 0, .format = SIMPLEWIDGET_FORMAT_RGB565, .pixels32 = nullptr, .damage = nullptr};
    for (auto _ : state) {
        png_show(&image, &screen, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}

void BM_Memcpy(benchmark::State &state)
{
    std::vector<char> source(kScreenBytes, 1), target(kScreenBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kScreenBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
}

} // namespace

// Argument 0: the photo-like image; 1: the logo-like one.
BENCHMARK(BM_PngCreate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibpngDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Blit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
