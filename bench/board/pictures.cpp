// velquist-bench-pictures: writes the board benchmark's two test pictures,
// 480 x 272 RGB PNGs, next to the sample splash:
//   photo.png  smooth shading with fine grain everywhere, as a photograph has:
//              no two neighbouring rows alike, so the file is large and its
//              filters and inflate do real work on every byte
//   logo.png   a flat logo: a few solid colours on a plain ground, long runs
//              that compress to almost nothing
// Usage: velquist-bench-pictures DIR

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/render.h"

namespace {

const unsigned kWidth = 480, kHeight = 272;

uint8_t clamp(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v);
}

// A fixed pseudo-random grain in -1..1 per pixel and channel, the same on
// every run.
double grain(unsigned x, unsigned y, unsigned c)
{
    uint32_t h = x * 73856093u ^ y * 19349663u ^ c * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return double(h & 0xffff) / 32767.5 - 1.0;
}

void photo(display::Picture *p)
{
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            const double u = double(x) / kWidth, v = double(y) / kHeight;
            // A sky over hills, lit from the left, with soft blobs of colour.
            const double hill = 0.55 + 0.12 * std::sin(u * 7.0) + 0.05 * std::sin(u * 23.0 + 1.0);
            double r, g, b;
            if (v < hill) {
                r = 90 + 100 * v;
                g = 140 + 80 * v;
                b = 230 - 40 * v;
            } else {
                r = 60 + 60 * std::sin(u * 11.0 + v * 5.0);
                g = 110 + 50 * std::cos(u * 9.0 - v * 3.0);
                b = 40 + 30 * v;
            }
            const double dx = u - 0.7, dy = v - 0.25;
            const double sun = std::exp(-(dx * dx + dy * dy) * 60.0);
            r += 120 * sun;
            g += 100 * sun;
            b += 40 * sun;
            uint8_t *px = p->rgb.data() + (std::size_t(y) * kWidth + x) * 3;
            px[0] = clamp(r + 10 * grain(x, y, 0));
            px[1] = clamp(g + 10 * grain(x, y, 1));
            px[2] = clamp(b + 10 * grain(x, y, 2));
        }
    }
}

void logo(display::Picture *p)
{
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; ++x) {
            uint8_t r = 255, g = 255, b = 255; // white ground
            const int dx = int(x) - 150, dy = int(y) - 136;
            if (dx * dx + dy * dy < 90 * 90) { // a red disc
                r = 200;
                g = 30;
                b = 40;
            }
            if (dx * dx + dy * dy < 45 * 45) { // with a white hole
                r = g = b = 255;
            }
            if (x >= 270 && x < 430 && ((y >= 90 && y < 115) || (y >= 124 && y < 149) ||
                                        (y >= 158 && y < 183))) { // three dark bars
                r = 30;
                g = 40;
                b = 60;
            }
            if (y >= 250) { // a blue band along the bottom
                r = 20;
                g = 70;
                b = 160;
            }
            uint8_t *px = p->rgb.data() + (std::size_t(y) * kWidth + x) * 3;
            px[0] = r;
            px[1] = g;
            px[2] = b;
        }
    }
}

bool write(const std::string &path, void (*draw)(display::Picture *))
{
    display::Picture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.rgb.assign(std::size_t(kWidth) * kHeight * 3, 0);
    draw(&picture);
    std::string error;
    if (!display::write_png(path, picture, &error)) {
        std::fprintf(stderr, "velquist-bench-pictures: %s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: velquist-bench-pictures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    return write(dir + "/photo.png", photo) && write(dir + "/logo.png", logo) ? 0 : 1;
}
