// velquist-splash: draws the sample splash picture of `make run` and writes
// it as an RGB PNG (480 x 272 unless a size is given).

#include <cmath>
#include <cstdio>
#include <string>

#include "tools/render.h"

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: velquist-splash FILE.png [WxH]\n");
        return 2;
    }
    unsigned width = 480, height = 272;
    if (argc == 3 && (std::sscanf(argv[2], "%ux%u", &width, &height) != 2 || width == 0 ||
                      height == 0 || width > 8192 || height > 8192)) {
        std::fprintf(stderr, "velquist-splash: bad size %s\n", argv[2]);
        return 2;
    }
    display::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(std::size_t(width) * height * 3);
    const double cx = width * 0.5, cy = height * 0.45, scale = height / 272.0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const double t = double(y) / height;
            // Night-blue to teal background.
            double r = 10 + 20 * t, g = 30 + 90 * t, b = 80 + 60 * t;
            const double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy) / scale;
            // Rings around the centre.
            if (std::fmod(d, 24.0) < 2.0 && d < 130) {
                r += 40;
                g += 60;
                b += 70;
            }
            // A bold chevron: two slanted bars meeting at the bottom.
            const double u = (x - cx) / scale, v = (y - cy) / scale;
            const bool arm = v > -60 && v < 60 &&
                             (std::fabs(std::fabs(u) - (60 - v) * 0.5) < 9.0);
            if (arm) {
                r = 250;
                g = 190 - v * 0.5;
                b = 40;
            }
            // Colour swatches along the bottom: the RGB565 primaries and white.
            if (y >= height - height / 8) {
                static const unsigned char swatch[6][3] = {
                    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 255, 255}};
                const unsigned k = x * 6 / width;
                r = swatch[k][0];
                g = swatch[k][1];
                b = swatch[k][2];
            }
            // A white frame.
            if (x < 3 || y < 3 || x >= width - 3 || y >= height - 3)
                r = g = b = 255;
            unsigned char *p = picture.rgb.data() + (std::size_t(y) * width + x) * 3;
            p[0] = (unsigned char)(r > 255 ? 255 : r);
            p[1] = (unsigned char)(g > 255 ? 255 : g);
            p[2] = (unsigned char)(b > 255 ? 255 : b);
        }
    }
    std::string error;
    if (!display::write_png(argv[1], picture, &error)) {
        std::fprintf(stderr, "velquist-splash: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
