// A glyph that fails to load in the middle of a text ends the text there:
// what came before stays measured or drawn, and the call still returns 0.
// The failure is reported once per face and character, however many texts
// meet it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;

namespace {

const char kBFails[] = "Font Error: Failed to load glyph for character B\n";

// In the fixture font 'A' and 'C' are boxes and 'B' is damaged.  One test:
// the sequence of calls is the point, and the default face is the process's.
TEST(FontGlyphFailure, TextEndsAtTheFailingCharacterWhichIsReportedOnce)
{
    const std::string path = font_reference::fixture_font("damaged_glyph.ttf");
    ASSERT_EQ(font_init(path.c_str()), 0);
    int32_t a_width = -1, a_height = -1, width = -1, height = -1;
    ASSERT_EQ(font_string_size("A", 20, &a_width, &a_height), 0);
    ASSERT_GT(a_width, 1);

    testing::internal::CaptureStderr();
    EXPECT_EQ(font_string_size("ABC", 20, &width, &height), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kBFails);
    EXPECT_EQ(width, a_width);
    EXPECT_EQ(height, a_height);

    GuardedScreen only_a(80, 40, 0);
    ASSERT_EQ(font_render("A", 2, 30, 255, 20, only_a.screen()), 0);
    ASSERT_NE(only_a.pixels(), GuardedScreen(80, 40, 0).pixels());

    // Drawing and measuring the same text again: the same pixels, no line.
    GuardedScreen screen(80, 40, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_render("ABC", 2, 30, 255, 20, screen.screen()), 0);
    EXPECT_EQ(font_render("CB", 2, 30, 0, 20, screen.screen()), 0);
    EXPECT_EQ(font_string_size("BBB", 20, &width, &height), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(screen.pixels(), only_a.pixels());
    EXPECT_TRUE(screen.guard_intact());

    // Another face of the same file reports its own failure, once.
    simplewidget_font *font = nullptr;
    ASSERT_EQ(simplewidget_font_open(path.c_str(), &font), 0);
    GuardedScreen coloured(80, 40, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_font_draw(font, "ABC", 2, 30, 20, 255, 255, 255, coloured.screen()), 0);
    EXPECT_EQ(simplewidget_font_text_size(font, "AB", 20, &width, &height), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kBFails);
    EXPECT_EQ(width, a_width);
    // White over black by coverage is the grey of the same coverage.
    EXPECT_EQ(coloured.pixels(), only_a.pixels());
    EXPECT_EQ(simplewidget_font_close(font), 0);
}

} // namespace
