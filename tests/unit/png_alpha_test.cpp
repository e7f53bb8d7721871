// PNG pictures with their transparency, blended over a known background:
// every colour type, with and without transparency, against pixels worked
// out here from the samples written.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/png_writer.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;
using fixtures::PngImage;

namespace {

// The colour type numbers of the PNG format, as stored in the file's header.
constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

// Levels from 0 to 255. As unsigned values they can be multiplied in the blend without overflow:
// the largest sum there is 255 * 255 + 127 = 65152.
struct Rgba {
    unsigned r, g, b, a;
};

// The expected pixels are written by hand, not computed from the image, so they check the decoder
// independently. There must be four, as the test indexes 0 to 3.
struct AlphaCase {
    const char *name;
    PngImage image;           // 4 x 1 pixels
    std::vector<Rgba> pixels; // what each pixel is, alpha included
};

void PrintTo(const AlphaCase &c, std::ostream *os) { *os << c.name; }

// Samples are given at the file's own bit depth, channel after channel: four for grey or palette,
// 8 for grey with alpha, 12 for RGB and 16 for RGBA.
PngImage image(int color_type, int bit_depth, std::vector<uint16_t> samples)
{
    PngImage i;
    i.width = 4;
    i.height = 1;
    i.color_type = color_type;
    i.bit_depth = bit_depth;
    i.samples = std::move(samples);
    return i;
}

// Takes the image by value and returns the changed copy, so calls can be nested in the table. The
// colour has one sample for grey and three for RGB, at the file's depth: 5 in a 4-bit grey picture
// is the level 5 * 17 = 85.
PngImage with_trans(PngImage i, std::vector<uint16_t> colour)
{
    i.trans_colour = std::move(colour);
    return i;
}

// The alphas belong to the first palette entries and may be fewer than the four colours; an empty
// list gives a palette without transparency.
PngImage palette(int bit_depth, std::vector<uint16_t> indices, std::vector<uint8_t> alphas)
{
    PngImage i = image(kPalette, bit_depth, std::move(indices));
    i.palette = {{1, 2, 3}, {250, 128, 7}, {0, 0, 0}, {90, 200, 255}};
    i.palette_alpha = std::move(alphas);
    return i;
}

// In a 4 x 1 picture the interlacing passes deliver pixel 0 first, then pixel 2, then 1 and 3, so
// a decoder that ignored the passes would mix up the pixels.
PngImage interlaced(PngImage i)
{
    i.interlaced = true;
    return i;
}

// The background's pixel at (x, y).
uint16_t background(int x, int y) { return uint16_t(0x8410 + x * 0x0841 + y * 0x1803); }

// The blend of the header, written out.
uint16_t blended(uint16_t below, const Rgba &p)
{
    // Widens each field to 8 bits by repeating its top bits at the bottom, so 0 stays 0 and full
    // scale becomes 255. For 0x8410 the fields 16, 32 and 16 become 132, 130 and 132.
    const unsigned r5 = below >> 11, g6 = (below >> 5) & 63, b5 = below & 31;
    const unsigned br = (r5 << 3) | (r5 >> 2), bg = (g6 << 2) | (g6 >> 4), bb = (b5 << 3) | (b5 >> 2);
    // Adding 127 rounds to the nearest level. With c = 200, d = 132 and alpha 77 the sum is 38896,
    // and (38896 + 127) / 255 gives 153, where plain division gives 152. Alpha 255 returns c
    // exactly and alpha 0 returns d.
    auto mix = [&p](unsigned c, unsigned d) { return (c * p.a + d * (255 - p.a) + 127) / 255; };
    return fixtures::rgb565(mix(p.r, br), mix(p.g, bg), mix(p.b, bb));
}

class AlphaTest : public ::testing::TestWithParam<AlphaCase> {};

// Checks the decoded bytes first and the drawing second, so a wrong screen pixel can be told apart
// from a wrong decode.
TEST_P(AlphaTest, BlendsEachPixelByItsAlpha)
{
    const AlphaCase &c = GetParam();
    fixtures::TempDir dir;
    const std::string path = dir.file("picture.png");
    fixtures::write_png(path, c.image);

    simplewidget_alpha_image *picture = nullptr;
    // Fatal on failure, because the lines below read through the picture; the size checks likewise
    // come before its pixels are indexed.
    ASSERT_EQ(simplewidget_png_create_alpha(path.c_str(), &picture), 0);
    ASSERT_EQ(picture->width, 4);
    ASSERT_EQ(picture->height, 1);
    for (int i = 0; i < 4; ++i) {
        // Four bytes a pixel, in the order red, green, blue, alpha. Colours are expected unscaled
        // by alpha: a pixel of 200, 100, 50 with alpha 0 still holds those three levels.
        const uint8_t *p = picture->pixels + i * 4;
        EXPECT_EQ(p[0], c.pixels[i].r) << "pixel " << i;
        EXPECT_EQ(p[1], c.pixels[i].g) << "pixel " << i;
        EXPECT_EQ(p[2], c.pixels[i].b) << "pixel " << i;
        EXPECT_EQ(p[3], c.pixels[i].a) << "pixel " << i;
    }

    // Shown at (1, 1) of a 6 x 3 screen, and past its left and right edges.
    const struct {
        // At x = -2 pixels 2 and 3 land in columns 0 and 1; at x = 4 pixels 0 and 1 land in
        // columns 4 and 5. The others are clipped.
        int x, y;
    } places[] = {{1, 1}, {-2, 0}, {4, 2}};
    for (const auto &at : places) {
        // A new screen for each place, since blending reads what is already there and an earlier
        // drawing would change the expected result.
        GuardedScreen screen(6, 3, 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x)
                screen.at(x, y) = background(x, y);
        ASSERT_EQ(simplewidget_png_show_alpha(picture, screen.screen(), at.x, at.y), 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) {
                // The picture's pixel over this column, negative or above 3 where the picture does
                // not reach. The range is tested before i is used as an index, and outside it the
                // background must be unchanged.
                const int i = x - at.x;
                const uint16_t want = y == at.y && i >= 0 && i < 4
                                          ? blended(background(x, y), c.pixels[std::size_t(i)])
                                          : background(x, y);
                EXPECT_EQ(screen.at(x, y), want) << "at " << at.x << "," << at.y << ": " << x
                                                 << "," << y;
            }
        // Catches clipped pixels that were written outside the screen instead of being dropped.
        EXPECT_TRUE(screen.guard_intact());
    }
    EXPECT_EQ(simplewidget_png_delete_alpha(picture), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, AlphaTest,
    ::testing::Values(
        AlphaCase{"Rgb8",
                  image(kRgb, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}),
                  {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {10, 20, 30, 255}}},
        AlphaCase{"Rgb8Transparent",
                  with_trans(image(kRgb, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}),
                             {10, 20, 30}),
                  {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {10, 20, 30, 0}}},
        // The transparent colour is matched at 16 bits, then the high bytes kept.
        AlphaCase{"Rgb16Transparent",
                  with_trans(image(kRgb, 16, {0xFF00, 0, 0, 0x0A0B, 0x1400, 0x1E00, 0x0A0C,
                                              0x1400, 0x1E00, 0x0102, 0x0304, 0x0506}),
                             {0x0A0B, 0x1400, 0x1E00}),
                  {{255, 0, 0, 255}, {10, 20, 30, 0}, {10, 20, 30, 255}, {1, 3, 5, 255}}},
        AlphaCase{"Rgba8",
                  image(kRgba, 8, {200, 100, 50, 0, 200, 100, 50, 77, 200, 100, 50, 128, 200,
                                   100, 50, 255}),
                  {{200, 100, 50, 0}, {200, 100, 50, 77}, {200, 100, 50, 128},
                   {200, 100, 50, 255}}},
        AlphaCase{"Rgba16",
                  image(kRgba, 16, {0xC8FF, 0x6400, 0x3201, 0x80FF, 0xFFFF, 0, 0, 0x00FF, 0, 0,
                                    0, 0xFFFF, 0x1234, 0x5678, 0x9ABC, 0x4000}),
                  {{200, 100, 50, 128}, {255, 0, 0, 0}, {0, 0, 0, 255}, {0x12, 0x56, 0x9A, 64}}},
        AlphaCase{"Grey8", image(kGrey, 8, {0, 85, 170, 255}),
                  {{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
        AlphaCase{"Grey8Transparent", with_trans(image(kGrey, 8, {0, 85, 170, 255}), {85}),
                  {{0, 0, 0, 255}, {85, 85, 85, 0}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
        AlphaCase{"Grey4Transparent", with_trans(image(kGrey, 4, {0, 5, 10, 15}), {5}),
                  {{0, 0, 0, 255}, {85, 85, 85, 0}, {170, 170, 170, 255}, {255, 255, 255, 255}}},
        AlphaCase{"Grey1", image(kGrey, 1, {0, 1, 1, 0}),
                  {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
        AlphaCase{"GreyAlpha8", image(kGreyAlpha, 8, {30, 0, 30, 100, 220, 200, 220, 255}),
                  {{30, 30, 30, 0}, {30, 30, 30, 100}, {220, 220, 220, 200}, {220, 220, 220, 255}}},
        AlphaCase{"GreyAlpha16",
                  image(kGreyAlpha, 16, {0x1E00, 0xFFFF, 0xDCFF, 0x6401, 0, 0, 0xFFFF, 0x0100}),
                  {{30, 30, 30, 255}, {220, 220, 220, 100}, {0, 0, 0, 0}, {255, 255, 255, 1}}},
        AlphaCase{"Palette8", palette(8, {0, 1, 2, 3}, {}),
                  {{1, 2, 3, 255}, {250, 128, 7, 255}, {0, 0, 0, 255}, {90, 200, 255, 255}}},
        // Entries past the transparency chunk are opaque.
        AlphaCase{"Palette8Transparent", palette(8, {0, 1, 2, 1}, {0, 100}),
                  {{1, 2, 3, 0}, {250, 128, 7, 100}, {0, 0, 0, 255}, {250, 128, 7, 100}}},
        AlphaCase{"Palette2Transparent", palette(2, {0, 1, 2, 3}, {255, 40, 0}),
                  {{1, 2, 3, 255}, {250, 128, 7, 40}, {0, 0, 0, 0}, {90, 200, 255, 255}}},
        AlphaCase{"Rgba8Interlaced",
                  interlaced(image(kRgba, 8, {9, 8, 7, 6, 200, 100, 50, 77, 1, 2, 3, 255, 4, 5,
                                              6, 0})),
                  {{9, 8, 7, 6}, {200, 100, 50, 77}, {1, 2, 3, 255}, {4, 5, 6, 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AlphaPicture, FailuresAndNullArguments)
{
    simplewidget_alpha_image *picture = nullptr;
    testing::internal::CaptureStderr();
    // The whole message is compared, so rewording it in the toolkit breaks this test.
    EXPECT_EQ(simplewidget_png_create_alpha("/nonexistent/a.png", &picture), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PNG Error: Failed to open image file [/nonexistent/a.png]\n");
    // A failed create must leave the null pointer in place; the second failure below is held to
    // the same.
    EXPECT_EQ(picture, nullptr);

    fixtures::TempDir dir;
    const std::string not_png = dir.file("not.png");
    fixtures::write_file(not_png, "this is no picture");
    testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_png_create_alpha(not_png.c_str(), &picture), -1);
    testing::internal::GetCapturedStderr(); // libpng's own message
    EXPECT_EQ(picture, nullptr);

    // A real screen is passed along with the null picture, so the picture is the only null
    // argument in that call.
    GuardedScreen screen(4, 4, 0);
    EXPECT_EQ(simplewidget_png_create_alpha(nullptr, &picture), -1);
    EXPECT_EQ(simplewidget_png_create_alpha(not_png.c_str(), nullptr), -1);
    EXPECT_EQ(simplewidget_png_show_alpha(nullptr, screen.screen(), 0, 0), -1);
    EXPECT_EQ(simplewidget_png_delete_alpha(nullptr), -1);
}

} // namespace
