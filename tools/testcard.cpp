// velquist-testcard: writes a raw 480 x 272 diagram of UYVY pixels (261120
// bytes, no header), the video window's format: colour bars, a grey ramp and
// a checkerboard inside a white frame.  With a second file name it also
// writes the same card as a PNG, for comparison.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/render.h"

namespace {

// The width must stay even, because main() takes pixels in pairs and asks for x + 1.
constexpr unsigned kWidth = 480, kHeight = 272;

// Tests run from the frame inwards and then down the card, so each band needs only its lower limit
// and the frame wins over all of them.
display::Rgb card(unsigned x, unsigned y)
{
    if (x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2)
        return {255, 255, 255};
    if (y < 160) {
        static const display::Rgb bars[7] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191},
                                             {0, 191, 0},     {191, 0, 191}, {191, 0, 0},
                                             {0, 0, 191}};
        // Integer division spreads 480 columns over 7 bars: x = 68 gives 476 / 480 = 0 and x = 69
        // gives 483 / 480 = 1, while x = 479 gives 6, the last index.
        return bars[x * 7 / kWidth];
    }
    if (y < 180) {
        static const display::Rgb reverse[7] = {{0, 0, 191}, {16, 16, 16}, {191, 0, 191},
                                                {16, 16, 16}, {0, 191, 191}, {16, 16, 16},
                                                {191, 191, 191}};
        return reverse[x * 7 / kWidth];
    }
    if (y < 224) {
        // Runs from 0 to 255 over the full width; the frame hides the ends, leaving 1 at x = 2 up
        // to 253 at x = 477.
        const unsigned char grey = (unsigned char)(x * 255 / (kWidth - 1));
        return {grey, grey, grey};
    }
    // Row 224 is a multiple of 16, so the board starts with whole squares; the frame cuts the last
    // row of them.
    const bool white = ((x / 16) + (y / 16)) % 2 == 0;
    return white ? display::Rgb{235, 235, 235} : display::Rgb{16, 16, 16};
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: velquist-testcard FILE.raw [PREVIEW.png]\n");
        return 2;
    }
    std::vector<unsigned char> raw(std::size_t(kWidth) * kHeight * 2);
    display::Picture preview;
    preview.width = kWidth;
    preview.height = kHeight;
    preview.rgb.resize(std::size_t(kWidth) * kHeight * 3);
    for (unsigned y = 0; y < kHeight; ++y) {
        for (unsigned x = 0; x < kWidth; x += 2) {
            // One UYVY group holds two pixels sharing U and V.
            uint8_t y0, u0, v0, y1, u1, v1;
            const display::Rgb a = card(x, y), b = card(x + 1, y);
            display::rgb_to_yuv(a, &y0, &u0, &v0);
            display::rgb_to_yuv(b, &y1, &u1, &v1);
            unsigned char *p = raw.data() + (std::size_t(y) * kWidth + x) * 2;
            // The pair's chroma is averaged, rounding up. Where grey meets yellow at x = 68 and
            // 69, U is 128 and 44, stored as 86, so bar edges on odd columns blur in the raw file.
            p[0] = uint8_t((u0 + u1 + 1) / 2);
            p[1] = y0;
            p[2] = uint8_t((v0 + v1 + 1) / 2);
            p[3] = y1;
            for (unsigned k = 0; k < 2; ++k) {
                // The preview takes the colours before conversion, so it keeps the sharp edges
                // that the shared chroma loses.
                const display::Rgb c = k ? b : a;
                unsigned char *q = preview.rgb.data() + (std::size_t(y) * kWidth + x + k) * 3;
                q[0] = c.r;
                q[1] = c.g;
                q[2] = c.b;
            }
        }
    }
    std::FILE *out = std::fopen(argv[1], "wb");
    // fclose is checked too, since buffered bytes may reach the disk only then and a full disk
    // would otherwise go unnoticed.
    if (out == nullptr || std::fwrite(raw.data(), 1, raw.size(), out) != raw.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::string error;
    // The raw file is already complete here and stays in place if the PNG fails.
    if (argc == 3 && !display::write_png(argv[2], preview, &error)) {
        std::fprintf(stderr, "velquist-testcard: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
