// Peak heap of a PNG decode, per image pixel: everything that
// simplewidget_png_create holds at once (the image record, the pixel block,
// the row buffer, the open file and libpng's and zlib's own state), for a
// photo-like picture at the screen's size and at 1920 x 1080, stored plain
// and interlaced.  Not a timing: it prints one line per picture.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/heap_peak.h"
#include "tools/png_writer.h"
#include "toolkit/simplewidget.h"

namespace {

// A photo-like picture: smooth gradients with a little noise, the kind of
// rows that libpng's filters and zlib see in a splash screen.
std::vector<uint8_t> photo(int width, int height)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int base[3] = {x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height)};
            for (int c = 0; c < 3; ++c)
                rgb[i++] = uint8_t(std::clamp(base[c] + noise(random), 0, 255));
        }
    return rgb;
}

bool write_png(const std::string &path, int width, int height, bool interlaced)
{
    const std::vector<uint8_t> rgb = photo(width, height);
    std::string error;
    return png_writer::write_rgb(path, width, height, rgb.data(), &error, interlaced);
}

} // namespace

int main()
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velquist-png-heap-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        int width, height;
        bool interlaced;
    };
    const Case cases[] = {{480, 272, false}, {1920, 1080, false}, {480, 272, true}, {1920, 1080, true}};
    int status = 0;
    std::printf("%-22s %12s %14s\n", "picture", "peak bytes", "bytes/pixel");
    for (const Case &c : cases) {
        const std::string path = (dir / "picture.png").string();
        if (!write_png(path, c.width, c.height, c.interlaced)) {
            std::fprintf(stderr, "png_heap_bench: cannot write %s\n", path.c_str());
            status = 1;
            break;
        }
        simplewidget_image *image = nullptr;
        heap_peak::start();
        const int result = simplewidget_png_create(path.c_str(), &image);
        const std::size_t peak = heap_peak::peak_since_start();
        if (result != 0) {
            status = 1;
            break;
        }
        simplewidget_png_delete(image);
        const double pixels = double(c.width) * c.height;
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d%s", c.width, c.height,
                      c.interlaced ? " interlaced" : "");
        std::printf("%-22s %12zu %14.2f\n", name, peak, double(peak) / pixels);
    }
    std::filesystem::remove_all(dir);
    return status;
}
