// Glyphs that come as embedded bitmaps with fewer bits per pixel are widened
// to coverage 0 to 255 (one bit: 0 or 255) and measured by their bitmap sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;

namespace {

// 18 points at 100 dpi are the fixture's one-bit strike at 25 pixels per em;
// 36 points its four-bit strike at 50.
constexpr int kStrikePoints = 18;
constexpr int kGrey4Points = 36;

class FontStrike : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = font_reference::fixture_font("bitmap_strikes.ttf");
        ASSERT_EQ(font_init(path_.c_str()), 0);
    }
    std::string path_;
};

TEST_F(FontStrike, GlyphsReallyComeAsBitmaps)
{
    font_reference::Face reference(path_);
    reference.set_size(kStrikePoints);
    FT_Vector pen{0, 0};
    ASSERT_TRUE(reference.glyph('A', pen));
    EXPECT_EQ(reference.slot()->format, FT_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(reference.slot()->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
    reference.set_size(kGrey4Points);
    ASSERT_TRUE(reference.glyph('A', pen));
    EXPECT_EQ(reference.slot()->format, FT_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(reference.slot()->bitmap.pixel_mode, FT_PIXEL_MODE_GRAY4);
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

TEST_F(FontStrike, BitmapGlyphsAreDrawnAtThePen)
{
    // FreeType leaves strike glyphs at its origin; they must still follow the
    // pen like outline glyphs do: the same text drawn 5 columns right and 5
    // rows up lands 5 columns right and 5 rows up.
    GuardedScreen at_origin(40, 20, 0), moved(40, 20, 0);
    EXPECT_EQ(font_render("AB", 0, 20, 255, kStrikePoints, at_origin.screen()), 0);
    EXPECT_EQ(font_render("AB", 5, 15, 255, kStrikePoints, moved.screen()), 0);
    EXPECT_TRUE(moved.guard_intact());
    int lit = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool source_on_screen = x >= 5 && y + 5 < 20;
            const uint16_t expected = source_on_screen ? at_origin.at(x - 5, y + 5) : 0;
            EXPECT_EQ(moved.at(x, y), expected) << x << "," << y;
            lit += moved.at(x, y) != 0;
        }
    EXPECT_GT(lit, 0);
    EXPECT_EQ(moved.at(6, 15 - 12), 0xFFFF); // 'A' frame's top-left corner
}

TEST_F(FontStrike, FourBitLevelsAreScaledToFullRange)
{
    // 'A' is 4 x 2 pixels of levels 0, 15, 8, 15 over 1, 2, 3, 4; each level
    // n is coverage n * 17.
    GuardedScreen screen(8, 4, 0);
    EXPECT_EQ(font_render("A", 0, 4, 255, kGrey4Points, screen.screen()), 0);
    EXPECT_TRUE(screen.guard_intact());
    const unsigned levels[2][4] = {{0, 15, 8, 15}, {1, 2, 3, 4}};
    std::vector<uint16_t> expected(8 * 4, 0);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 4; ++i) {
            const unsigned k = levels[j][i] * 17;
            expected[std::size_t((2 + j) * 8 + 1 + i)] = fixtures::rgb565(k, k, k);
        }
    EXPECT_EQ(screen.pixels(), expected);

    int32_t width = -1, height = -1;
    EXPECT_EQ(font_string_size("AB", kGrey4Points, &width, &height), 0);
    EXPECT_EQ(width, 5 + 3);
    EXPECT_EQ(height, 2);
}

} // namespace
