// A font without a Unicode character map: font_init fails at the map, the
// face stays loaded for measuring, and drawing sets no bits.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;

namespace {

TEST(FontCharmap, NoUnicodeMapFailsInitAndDrawsNoPixel)
{
    const std::string path = font_reference::fixture_font("no_unicode_cmap.ttf");
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_init(path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Font Error: Invalid charmap [1970170211]\n");

    // Measuring still runs on the loaded face, with whatever map it has.
    font_reference::Face reference(path, false);
    int32_t width = -1, height = -1;
    EXPECT_EQ(font_string_size("AAA", 20, &width, &height), 0);
    const font_reference::Size expected = font_reference::measure(reference, "AAA", 20);
    EXPECT_EQ(width, expected.width);
    EXPECT_EQ(height, expected.height);
    ASSERT_GT(expected.height, 0) << "the fixture's glyphs should have ink";

    GuardedScreen screen(60, 40, 0);
    EXPECT_EQ(font_render("AAA", 2, 30, 255, 20, screen.screen()), 0);
    EXPECT_EQ(screen.pixels(), GuardedScreen(60, 40, 0).pixels());
    EXPECT_TRUE(screen.guard_intact());
}

} // namespace
