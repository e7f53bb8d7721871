// A first font_init that fails is final: later calls return 0 silently, and
// without a face no text is measured or drawn, without a further line: the
// failure was reported once, when the font was loaded.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;

namespace {

// One test: the sequence of calls is the point, and the module state is the
// process's.
TEST(FontInitFailure, MissingFileIsReportedOnceAndNeverRetried)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_init("/nonexistent/dir/missing.ttf"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Font Error: Failed to load font /nonexistent/dir/missing.ttf\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(font_init(font_reference::kDeckerPath), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    int32_t width = -1, height = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_string_size("Hi", 12, &width, &height), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);

    GuardedScreen screen(40, 20, 0x0F0F);
    testing::internal::CaptureStderr();
    EXPECT_EQ(font_render("Hi", 2, 15, 255, 12, screen.screen()), 0);
    EXPECT_EQ(simplewidget_text_size("Hi", 12, &width, &height), 0);
    simplewidget_font *font = nullptr;
    EXPECT_EQ(simplewidget_font_default(&font), -1);
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(screen.pixels(), GuardedScreen(40, 20, 0x0F0F).pixels());
    EXPECT_TRUE(screen.guard_intact());
}

} // namespace
