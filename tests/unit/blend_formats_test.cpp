// Colour text and pictures with alpha on screens whose rows are further
// apart than their width, in both pixel formats: 8-bit channels blended on
// XRGB8888, RGB565 widened, blended and packed; nothing written in a row's
// padding, and every pixel that changed inside a rectangle the screen's
// damage record was given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "tests/support/png_writer.h"
#include "toolkit/font.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

using font_reference::Face;
using font_reference::kDeckerPath;

namespace {

// The tests below share one path: the toolkit draws on a StridedScreen, the expected picture is
// built apart from it from the same picture() values, and check() compares the two and looks at
// padding and damage. The stride of 97 for a width of 90 leaves 7 padding pixels per row, so
// drawing that steps by the width lands in the wrong place.
constexpr int kW = 90, kH = 40, kStride = kW + 7;
// picture() leaves the top byte of an XRGB8888 pixel zero, so no visible pixel can equal this
// padding value.
constexpr uint32_t kPad = 0xA5A5A5A5u;

// One 8-bit channel blended by a, as the headers write it.
unsigned mix(unsigned colour, unsigned below, unsigned a)
{
    // Adding 127 before the division rounds to the nearest value. a = 255 gives colour and a = 0
    // gives below exactly; mix(200, 100, 128) is 38427 / 255 = 150.
    return (colour * a + below * (255 - a) + 127) / 255;
}

// A screen of kW x kH pixels kStride apart in either format, over a
// picture, with its padding filled and its damage recorded.
struct StridedScreen {
    // Both blocks start as padding throughout, then the visible pixels are overwritten. screen and
    // sink end up pointing into this object, so it has to be used where it was built and not
    // copied.
    explicit StridedScreen(int format)
        : block(std::size_t(kStride) * kH, kPad), block16(std::size_t(kStride) * kH, 0xA5A5)
    {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                block[std::size_t(y * kStride + x)] = picture(format, x, y);
                block16[std::size_t(y * kStride + x)] = uint16_t(picture(format, x, y));
            }
        screen.width = kW;
        screen.height = kH;
        screen.stride = kStride;
        screen.format = format;
        // One pixel pointer is set and the other stays null from screen{}, so drawing in the wrong
        // format cannot quietly land in the other block.
        if (format == SIMPLEWIDGET_FORMAT_XRGB8888) {
            screen.pixels32 = block.data();
        } else {
            screen.pixels = block16.data();
        }
        // A lambda without captures converts to a plain function pointer; the vector it appends to
        // travels through self instead.
        sink.add = [](void *self, const sw::Rect &r) {
            static_cast<std::vector<sw::Rect> *>(self)->push_back(r);
        };
        sink.self = &damage;
        screen.damage = &sink;
    }
    static uint32_t picture(int format, int x, int y)
    {
        // Unsigned arithmetic wraps, so the value is the same on each call and check() can
        // recompute it instead of keeping a copy. Pixel (1, 0) is 0x9E3779B1, cut to 0x3779B1 for
        // XRGB8888 and 0x79B1 for RGB565.
        const uint32_t v = (x * 2654435761u) ^ (y * 40503u << 3);
        return format == SIMPLEWIDGET_FORMAT_XRGB8888 ? v & 0xFFFFFF : uint32_t(v & 0xFFFF);
    }
    uint32_t at(int x, int y) const
    {
        if (screen.format == SIMPLEWIDGET_FORMAT_XRGB8888)
            return block[std::size_t(y * kStride + x)];
        return block16[std::size_t(y * kStride + x)];
    }
    bool damaged(int x, int y) const
    {
        // right() and bottom() are taken as exclusive: a rectangle at x 10 of width 5 covers
        // columns 10 to 14.
        for (const sw::Rect &r : damage)
            if (x >= r.x && x < r.right() && y >= r.y && y < r.bottom())
                return true;
        return false;
    }
    bool padding_intact() const
    {
        for (int y = 0; y < kH; ++y)
            for (int x = kW; x < kStride; ++x) {
                const bool wide = screen.format == SIMPLEWIDGET_FORMAT_XRGB8888;
                const uint32_t v = wide ? block[std::size_t(y * kStride + x)]
                                        : block16[std::size_t(y * kStride + x)];
                if (v != (wide ? kPad : 0xA5A5u))
                    return false;
            }
        return true;
    }
    std::vector<uint32_t> block;    // XRGB8888 pixels
    std::vector<uint16_t> block16;  // RGB565 pixels
    simplewidget_screen screen{};
    sw::DamageSink sink{};
    std::vector<sw::Rect> damage;
};

// Pixel below blended with r, g, b by a, in the screen's format.
uint32_t blended(int format, uint32_t below, unsigned r, unsigned g, unsigned b, unsigned a)
{
    // The result has a zero top byte, so a draw that leaves anything in the unused byte fails the
    // comparison.
    if (format == SIMPLEWIDGET_FORMAT_XRGB8888)
        return mix(r, below >> 16 & 255, a) << 16 | mix(g, below >> 8 & 255, a) << 8 |
               mix(b, below & 255, a);
    // The high bits are repeated below to fill 8 bits, so full intensity stays full: red 31
    // becomes 248 | 7 = 255, and red 25 becomes 200 | 6 = 206.
    const unsigned r5 = below >> 11, g6 = (below >> 5) & 63, b5 = below & 31;
    return fixtures::rgb565(mix(r, (r5 << 3) | (r5 >> 2), a), mix(g, (g6 << 2) | (g6 >> 4), a),
                            mix(b, (b5 << 3) | (b5 >> 2), a));
}

// An ASSERT in here leaves this function but not the calling test, so the test's own clean-up
// after the call still runs.
void check(const StridedScreen &got, const std::vector<uint32_t> &want)
{
    EXPECT_TRUE(got.padding_intact());
    int changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // got is indexed by the stride and want by the width: pixel (0, 1) is entry 97 of the
            // one and 90 of the other.
            ASSERT_EQ(got.at(x, y), want[std::size_t(y * kW + x)]) << x << "," << y;
            // A pixel counts as changed by its value, so one that was blended to what it already
            // held needs no damage record.
            if (want[std::size_t(y * kW + x)] != StridedScreen::picture(got.screen.format, x, y)) {
                ++changed;
                ASSERT_TRUE(got.damaged(x, y)) << "changed but not recorded: " << x << "," << y;
            }
        }
    // Keeps a case from passing when the text or picture fell almost wholly off the screen.
    EXPECT_GT(changed, 20);
}

class FormatTest : public ::testing::TestWithParam<int> {};

TEST_P(FormatTest, ColourTextBlendsTheChannels)
{
    const int format = GetParam();
    Face reference(kDeckerPath);
    simplewidget_font *font = nullptr;
    ASSERT_EQ(simplewidget_font_default(&font), 0);
    StridedScreen screen(format);
    ASSERT_EQ(simplewidget_font_draw(font, "W\xC3\xBC@ ok", 82, 30, 20, 30, 200, 250,
                                     &screen.screen),
              0);
    std::vector<uint32_t> want;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            want.push_back(StridedScreen::picture(format, x, y));
    font_reference::each_pixel(reference, U"W\u00FC@ ok", 82, 30, 20, kW, kH,
                               [&](std::size_t i, unsigned a) {
                                   // want[i] is read back before it is written, so a pixel
                                   // reported twice, as where glyphs overlap, is blended twice.
                                   want[i] = blended(format, want[i], 30, 200, 250, a);
                               });
    // Drawn from column 82 on: the text runs past the right edge.
    check(screen, want);
}

TEST_P(FormatTest, GreyTextIsOredIn)
{
    const int format = GetParam();
    Face reference(kDeckerPath);
    ASSERT_EQ(font_init(kDeckerPath), 0);
    StridedScreen screen(format);
    // The grey level 255 comes before the size 20 here, while simplewidget_font_draw takes the
    // size first and the colour after it.
    ASSERT_EQ(font_render("Hag", 4, 30, 255, 20, &screen.screen), 0);
    std::vector<uint32_t> want;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            want.push_back(StridedScreen::picture(format, x, y));
    // The coverage is ORed into the pixel, which can set bits but not clear them. Multiplying by
    // 0x010101 copies it into three channels: 0x80 gives 0x808080.
    font_reference::each_pixel(reference, U"Hag", 4, 30, 20, kW, kH, [&](std::size_t i, unsigned a) {
        want[i] |= format == SIMPLEWIDGET_FORMAT_XRGB8888 ? a * 0x010101u
                                                          : fixtures::rgb565(a, a, a);
    });
    check(screen, want);
}

TEST_P(FormatTest, PictureAlphaBlendsTheChannels)
{
    const int format = GetParam();
    fixtures::TempDir dir;
    const std::string path = dir.file("alpha.png");
    fixtures::PngImage image;
    image.width = 30;
    image.height = 20;
    // Colour type 6 is RGBA, so the loop below appends four samples per pixel, alpha last.
    image.color_type = 6;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            image.samples.insert(image.samples.end(),
                                 {uint16_t(x * 8), uint16_t(y * 12), uint16_t(200 - x),
                                  uint16_t((x * 37 + y * 11) % 256)});
    fixtures::write_png(path, image);
    simplewidget_alpha_image *picture = nullptr;
    ASSERT_EQ(simplewidget_png_create_alpha(path.c_str(), &picture), 0);
    StridedScreen screen(format);
    // Past the right and bottom edges.
    ASSERT_EQ(simplewidget_png_show_alpha(picture, &screen.screen, 70, 25), 0);
    std::vector<uint32_t> want;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint32_t v = StridedScreen::picture(format, x, y);
            const int i = x - 70, j = y - 25;
            // Shown at (70, 25), the 30 x 20 picture keeps its first 20 columns and 15 rows; the
            // formulas repeat those that filled the samples.
            if (i >= 0 && j >= 0 && i < 30 && j < 20)
                v = blended(format, v, unsigned(i * 8), unsigned(j * 12), unsigned(200 - i),
                            unsigned((i * 37 + j * 11) % 256));
            want.push_back(v);
        }
    check(screen, want);
    simplewidget_png_delete_alpha(picture);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest,
                         ::testing::Values(SIMPLEWIDGET_FORMAT_RGB565, SIMPLEWIDGET_FORMAT_XRGB8888),
                         [](const auto &info) {
                             // Names the two runs by format; without this function GoogleTest
                             // would number them.
                             return std::string(info.param == SIMPLEWIDGET_FORMAT_XRGB8888
                                                    ? "Xrgb8888"
                                                    : "Rgb565");
                         });

} // namespace
