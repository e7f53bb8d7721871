// A character size that FreeType refuses is reported, and the text is then
// neither measured nor drawn at the size the face had before.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

class RefusedSizeTest : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override { ASSERT_EQ(font_init(font_reference::kDeckerPath), 0); }
    std::string message() const
    {
        return "Font Error: Failed to set font size " + std::to_string(GetParam()) + "\n";
    }
};

TEST_P(RefusedSizeTest, IsReportedAndNothingIsMeasuredOrDrawn)
{
    // A size that works first, so the face has one to fall back on.
    GuardedScreen screen(120, 60);
    int32_t width = -1, height = -1;
    ASSERT_EQ(font_string_size("Ag", 12, &width, &height), 0);
    ASSERT_GT(width, 0);
    ASSERT_EQ(font_render("Ag", 5, 40, 255, 12, screen.screen()), 0);
    screen.fill(0);

    CaptureStderr();
    EXPECT_EQ(font_string_size("Ag", GetParam(), &width, &height), 0);
    EXPECT_EQ(GetCapturedStderr(), message());
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);

    CaptureStderr();
    EXPECT_EQ(font_render("Ag", 5, 40, 255, GetParam(), screen.screen()), 0);
    EXPECT_EQ(GetCapturedStderr(), message());
    EXPECT_EQ(screen.pixels(), GuardedScreen(120, 60).pixels());
    EXPECT_TRUE(screen.guard_intact());
}

TEST_P(RefusedSizeTest, TextLabelDrawsNothing)
{
    GuardedScreen screen(120, 60);
    simplewidget_text *label = nullptr;
    ASSERT_EQ(simplewidget_text_create(5, 40, GetParam(), "Ag", &label), 0);
    CaptureStderr();
    EXPECT_EQ(simplewidget_text_show(label, screen.screen()), 0);
    EXPECT_EQ(GetCapturedStderr(), message());
    EXPECT_EQ(screen.pixels(), GuardedScreen(120, 60).pixels());
    simplewidget_text_delete(label);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSizeTest,
                         ::testing::Values(65535, 100000, int32_t(1) << 26, INT32_MAX));

} // namespace
