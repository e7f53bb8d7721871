// A glyph that fails to load in the middle of a text ends the text there:
// what came before stays measured or drawn, and the call still returns 0.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;

namespace {

// In the fixture font 'A' and 'C' are boxes and 'B' is damaged.
void ready()
{
    ASSERT_EQ(font_init(font_reference::fixture_font("damaged_glyph.ttf").c_str()), 0);
}

TEST(FontGlyphFailure, MeasuringStopsAtTheFailingCharacter)
{
    ready();
    int32_t a_width = -1, a_height = -1, width = -1, height = -1;
    ASSERT_EQ(font_string_size("A", 20, &a_width, &a_height), 0);
    ASSERT_GT(a_width, 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(font_string_size("ABC", 20, &width, &height), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Font Error: Failed to load glyph for character B\n");
    EXPECT_EQ(width, a_width);
    EXPECT_EQ(height, a_height);
}

TEST(FontGlyphFailure, DrawingKeepsTheGlyphsBeforeTheFailingOne)
{
    ready();
    GuardedScreen only_a(80, 40, 0);
    ASSERT_EQ(font_render("A", 2, 30, 255, 20, only_a.screen()), 0);
    ASSERT_NE(only_a.pixels(), GuardedScreen(80, 40, 0).pixels());

    GuardedScreen screen(80, 40, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_render("ABC", 2, 30, 255, 20, screen.screen()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Font Error: Failed to load glyph for character B\n");
    EXPECT_EQ(screen.pixels(), only_a.pixels());
    EXPECT_TRUE(screen.guard_intact());
}

} // namespace
