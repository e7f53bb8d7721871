// Measuring and drawing text with the shipped font, checked against FreeType
// called directly on the same font file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;
using font_reference::Face;
using font_reference::kDeckerPath;
using font_reference::Size;

namespace {

const std::string kLabel = "Velquist 480x272 OK!";

// The module's face is loaded once per process; every test makes sure it is.
void ready()
{
    ASSERT_EQ(font_init(kDeckerPath), 0);
}

Size measured(const std::string &text, int points)
{
    Size size{-1, -1};
    EXPECT_EQ(font_string_size(text.c_str(), points, &size.width, &size.height), 0);
    return size;
}

struct MeasureCase {
    const char *name;
    std::string text;
    int points;
};

void PrintTo(const MeasureCase &c, std::ostream *os) { *os << c.name; }

class MeasureTest : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureTest, MatchesBitmapWidthsPlusOneAndTallestBitmap)
{
    ready();
    Face reference(kDeckerPath);
    const MeasureCase c = GetParam();
    const Size expected = font_reference::measure(reference, c.text, c.points);
    const Size got = measured(c.text, c.points);
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MeasureTest,
    ::testing::Values(MeasureCase{"OneGlyph", "A", 12}, MeasureCase{"Descender", "Ag", 12},
                      MeasureCase{"Label12", kLabel, 12}, MeasureCase{"Label24", kLabel, 24},
                      MeasureCase{"WithSpace", "a b", 30},
                      // Bytes 128 to 255 are U+0080 to U+00FF.
                      MeasureCase{"Latin1Bytes", "\xE9t\xE9 \xB0", 16}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FontMeasure, SpaceCountsOnePixelAndTwoGlyphsAddUp)
{
    ready();
    Face reference(kDeckerPath);
    const Size a = font_reference::measure(reference, "W", 20);
    const Size b = font_reference::measure(reference, "j", 20);
    EXPECT_EQ(measured(" ", 20), (Size{1, 0}));
    EXPECT_EQ(measured("Wj", 20), (Size{a.width + b.width, std::max(a.height, b.height)}));
}

TEST(FontMeasure, EmptyTextMeasuresNothingAndDrawsNothing)
{
    ready();
    EXPECT_EQ(measured("", 12), (Size{0, 0}));
    GuardedScreen screen(40, 20, 0x1234);
    EXPECT_EQ(font_render("", 5, 15, 255, 12, screen.screen()), 0);
    EXPECT_EQ(screen.pixels(), GuardedScreen(40, 20, 0x1234).pixels());
}

TEST(FontInit, SecondCallWithAnotherPathKeepsTheFirstFace)
{
    ready();
    const Size before = measured(kLabel, 14);
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_init(font_reference::fixture_font("damaged_glyph.ttf").c_str()), 0);
    EXPECT_EQ(font_init("/nonexistent/font.ttf"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(measured(kLabel, 14), before);
    Face reference(kDeckerPath);
    EXPECT_EQ(before, font_reference::measure(reference, kLabel, 14));
}

// Drawing checked pixel for pixel against the reference, on screens with a
// guard band, for text inside and past each edge.
struct DrawCase {
    const char *name;
    std::string text;
    int64_t x, y; // pen start and baseline; int64 to name extreme int32 values
    int points;
    int intensity;
    bool draws; // some pixel lands on the screen
};

void PrintTo(const DrawCase &c, std::ostream *os) { *os << c.name; }

class DrawTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawTest, MatchesReferenceAndLeavesGuardBandAlone)
{
    ready();
    const DrawCase c = GetParam();
    const int w = 120, h = 60;
    GuardedScreen screen(w, h, 0);
    Face reference(kDeckerPath);
    const auto expected = font_reference::draw(reference, c.text, c.x, c.y, c.intensity,
                                               c.points, w, h, screen.pixels());
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_render(c.text.c_str(), int32_t(c.x), int32_t(c.y), c.intensity, c.points,
                          screen.screen()),
              0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(screen.pixels(), expected);
    EXPECT_TRUE(screen.guard_intact());
    EXPECT_EQ(expected != GuardedScreen(w, h, 0).pixels(), c.draws);
}

constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Positions, DrawTest,
    ::testing::Values(DrawCase{"Inside", kLabel, 2, 40, 10, 255, true},
                      DrawCase{"PastLeft", "WAVE", -9, 40, 24, 255, true},
                      DrawCase{"PastRight", "WAVE", 90, 40, 24, 255, true},
                      DrawCase{"PastTop", "Agj", 10, 8, 30, 255, true},
                      DrawCase{"PastBottom", "Agj", 10, 58, 30, 255, true},
                      DrawCase{"PastAllFour", "M@", -20, 70, 90, 255, true},
                      DrawCase{"WhollyOutside", "Hi", 200, 30, 20, 255, false},
                      DrawCase{"HugeX", "Hi", kMax, 30, 20, 255, false},
                      DrawCase{"HugeNegativeX", "Hi", kMin, 30, 20, 255, false},
                      DrawCase{"HugeY", "Hi", 10, kMax, 20, 255, false},
                      DrawCase{"HugeNegativeY", "Hi", 10, kMin, 20, 255, false},
                      DrawCase{"Intensity128", kLabel, 2, 40, 12, 128, true},
                      DrawCase{"Intensity256", kLabel, 2, 40, 12, 256, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Draws the label at 16 points on a black screen; returns the pixels.
std::vector<uint16_t> label_on(uint16_t background, int intensity)
{
    GuardedScreen screen(200, 40, background);
    EXPECT_EQ(font_render(kLabel.c_str(), 3, 30, intensity, 16, screen.screen()), 0);
    EXPECT_TRUE(screen.guard_intact());
    return screen.pixels();
}

TEST(FontDraw, IntensityScalesCoverage)
{
    ready();
    const auto full = label_on(0, 255);
    ASSERT_NE(std::count(full.begin(), full.end(), 0xFFFF), 0) << "no fully covered pixel";

    EXPECT_EQ(label_on(0, 0), std::vector<uint16_t>(full.size(), 0));

    // Coverage 255 is the one level that intensity 256 turns into a level
    // whose low 8 bits are 0 (256): the pixels the label at 256 leaves alone
    // but draws at 255 are the fully covered ones.  There intensity 255
    // gives white and intensity 128 level 128, the grey 0x8410.
    const auto half = label_on(0, 128);
    const auto over = label_on(0, 256);
    std::size_t fully_covered = 0;
    for (std::size_t p = 0; p < full.size(); ++p) {
        if (full[p] != 0 && over[p] == 0) {
            ++fully_covered;
            EXPECT_EQ(full[p], 0xFFFF) << "pixel " << p;
            EXPECT_EQ(half[p], 0x8410) << "pixel " << p;
        }
    }
    EXPECT_GT(fully_covered, 0u);
}

TEST(FontDraw, OrsOntoRedBackground)
{
    ready();
    const auto on_black = label_on(0, 255);
    const auto on_red = label_on(0xF800, 255);
    for (std::size_t p = 0; p < on_black.size(); ++p)
        ASSERT_EQ(on_red[p], on_black[p] | 0xF800) << "pixel " << p;
    EXPECT_NE(std::count(on_red.begin(), on_red.end(), 0xFFFF), 0);
    EXPECT_NE(std::count(on_red.begin(), on_red.end(), 0xF800), 0);
}

TEST(FontDraw, DrawingTwiceEqualsOnce)
{
    ready();
    GuardedScreen screen(200, 40, 0x0841);
    font_render(kLabel.c_str(), 3, 30, 200, 16, screen.screen());
    const auto once = screen.pixels();
    font_render(kLabel.c_str(), 3, 30, 200, 16, screen.screen());
    EXPECT_EQ(screen.pixels(), once);
    EXPECT_NE(once, GuardedScreen(200, 40, 0x0841).pixels());
}

TEST(FontDraw, BaselineRowAndPenColumn)
{
    ready();
    // The pen starts on whole pixels: the glyph's top-left pixel lands at
    // column x + bitmap_left and row y - bitmap_top, FreeType's bearings for
    // a pen at the origin.
    Face reference(kDeckerPath);
    reference.set_size(20);
    FT_Vector pen{0, 0};
    ASSERT_TRUE(reference.glyph('H', pen));
    const int left = reference.slot()->bitmap_left;
    const int top = reference.slot()->bitmap_top;
    const int rows = int(reference.slot()->bitmap.rows);

    GuardedScreen screen(60, 60, 0);
    font_render("H", 10, 40, 255, 20, screen.screen());
    int min_x = 60, min_y = 60, max_y = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (screen.at(x, y) != 0) {
                min_x = std::min(min_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
    EXPECT_EQ(min_x, 10 + left);
    EXPECT_EQ(min_y, 40 - top);
    EXPECT_EQ(max_y, 40 - top + rows - 1);
}

} // namespace
