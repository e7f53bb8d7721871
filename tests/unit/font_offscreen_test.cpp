// Text far from FreeType's origin: wholly off the screen it draws nothing and
// reports nothing; on a screen wide enough to show it, it is drawn as the
// same text near the origin is.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"

using fixtures::GuardedScreen;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct Place {
    int32_t x, y;
};

TEST(FontOffScreen, WhollyOffTheScreenDrawsNothingAndSaysNothing)
{
    ASSERT_EQ(font_init(font_reference::kDeckerPath), 0);
    const Place places[] = {{kMin, 30},       {kMax, 30},       {10, kMax},      {10, kMin},
                            {kMin, kMin},     {kMax, kMax},     {kMin, kMax},    {kMax, kMin},
                            {kMin + 1, 30},   {kMax - 40, 30},  {-40000, 30},    {40000, 30},
                            {10, -40000},     {10, 40000},      {-1000000, 200}, {200, 30}};
    const int sizes[] = {12, 40};
    for (const int size : sizes)
        for (const Place &at : places) {
            GuardedScreen screen(120, 60, 0x0841);
            const std::vector<uint16_t> before = screen.pixels();
            testing::internal::CaptureStderr();
            EXPECT_EQ(font_render("Hello, far away", at.x, at.y, 255, size, screen.screen()), 0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
                << "at (" << at.x << ", " << at.y << ") size " << size;
            EXPECT_EQ(screen.pixels(), before) << "at (" << at.x << ", " << at.y << ")";
            EXPECT_TRUE(screen.guard_intact());
        }
}

// Columns 40000 and beyond of a screen: more than 32767 pixels from the
// origin, the text is drawn as it is drawn at the same place of a narrow
// screen.
TEST(FontOffScreen, FarFromTheOriginOnAWideScreenItIsDrawn)
{
    ASSERT_EQ(font_init(font_reference::kDeckerPath), 0);
    const int wide = 40060, narrow = 60, height = 30, start = 40000;
    GuardedScreen far_screen(wide, height, 0);
    GuardedScreen near_screen(narrow, height, 0);
    testing::internal::CaptureStderr();
    font_render("Wq", start + 5, 22, 255, 16, far_screen.screen());
    font_render("Wq", 5, 22, 255, 16, near_screen.screen());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    int inked = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < narrow; ++x) {
            ASSERT_EQ(far_screen.at(start + x, y), near_screen.at(x, y))
                << "at (" << x << ", " << y << ")";
            inked += near_screen.at(x, y) != 0;
        }
    EXPECT_GT(inked, 0);
    EXPECT_TRUE(far_screen.guard_intact());
}

} // namespace
