// Glyphs that come as one-bit embedded bitmaps are drawn with coverage 0 or
// 255 and measured by their bitmap sizes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;

namespace {

// 18 points at 100 dpi are the fixture strike's 25 pixels per em.
constexpr int kStrikePoints = 18;

class FontStrike : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = font_reference::fixture_font("mono_strike.ttf");
        ASSERT_EQ(font_init(path_.c_str()), 0);
    }
    std::string path_;
};

TEST_F(FontStrike, GlyphsReallyComeAsOneBitBitmaps)
{
    font_reference::Face reference(path_);
    reference.set_size(kStrikePoints);
    FT_Vector pen{0, 0};
    ASSERT_TRUE(reference.glyph('A', pen));
    EXPECT_EQ(reference.slot()->format, FT_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(reference.slot()->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
}

TEST_F(FontStrike, MeasuresBitmapSizes)
{
    int32_t width = -1, height = -1;
    EXPECT_EQ(font_string_size("AB", kStrikePoints, &width, &height), 0);
    // 'A' is 10 x 12 and 'B' 7 x 5 in the strike.
    EXPECT_EQ(width, 11 + 8);
    EXPECT_EQ(height, 12);
}

TEST_F(FontStrike, SetBitsBecomeFullCoverage)
{
    // The baseline on row y = screen height puts the pen at FreeType's
    // origin, where the strike's bearings alone place the bitmap.
    font_reference::Face reference(path_);
    for (int intensity : {255, 128}) {
        GuardedScreen screen(30, 20, 0);
        const auto expected = font_reference::draw(reference, "A", 0, 20, intensity,
                                                   kStrikePoints, 30, 20, screen.pixels());
        EXPECT_EQ(font_render("A", 0, 20, intensity, kStrikePoints, screen.screen()), 0);
        EXPECT_EQ(screen.pixels(), expected);
        EXPECT_TRUE(screen.guard_intact());
        const uint16_t on = intensity == 255 ? 0xFFFF : 0x8410;
        // The frame's top-left corner (bearing 1, top 12) and its hollow inside.
        EXPECT_EQ(screen.at(1, 20 - 12), on);
        EXPECT_EQ(screen.at(2, 20 - 11), 0);
        EXPECT_EQ(screen.at(10, 20 - 1), on);
    }
}

} // namespace
