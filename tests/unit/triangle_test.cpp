// simplewidget_draw_triangle: the public triangle, drawn by the span fill and
// clipped to the screen.  The reference is the span fill itself on a canvas
// large enough to hold the whole triangle, so no clipping takes part there.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "tests/support/fixtures.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;

namespace {

constexpr uint16_t kBackground = 0x1111;
// 200, 120, 40 in RGB565.
constexpr int32_t kRed = 200, kGreen = 120, kBlue = 40;
constexpr uint16_t kInk = sw::rgb565(kRed, kGreen, kBlue);

struct Triangle {
    int32_t x1, y1, x2, y2, x3, y3;
};

std::string describe(const Triangle &t)
{
    return "(" + std::to_string(t.x1) + ", " + std::to_string(t.y1) + "), (" +
           std::to_string(t.x2) + ", " + std::to_string(t.y2) + "), (" + std::to_string(t.x3) +
           ", " + std::to_string(t.y3) + ")";
}

TEST(DrawTriangle, NullScreenIsRefused)
{
    EXPECT_EQ(simplewidget_draw_triangle(nullptr, 0, 0, 5, 0, 0, 5, 255, 255, 255), -1);
}

// Triangles inside, across and wholly off every edge of a small screen: the
// screen shows exactly the pixels that the span fill gives the whole
// triangle, and nothing around the screen's block is written.
TEST(DrawTriangle, ExactlyTheSpanFillOnTheScreenAndNothingOutside)
{
    const int width = 37, height = 29, margin = 90;
    GuardedScreen screen(width, height, kBackground);
    GuardedScreen canvas(width + 2 * margin, height + 2 * margin, kBackground);
    std::mt19937 random(1812);
    std::uniform_int_distribution<int> column(-margin, width + margin - 1);
    std::uniform_int_distribution<int> row(-margin, height + margin - 1);
    std::uniform_int_distribution<int> near_column(-6, width + 5);
    std::uniform_int_distribution<int> near_row(-6, height + 5);
    for (int i = 0; i < 2000; ++i) {
        const bool near = i % 2 == 0;
        const Triangle t{near ? near_column(random) : column(random),
                         near ? near_row(random) : row(random),
                         near ? near_column(random) : column(random),
                         near ? near_row(random) : row(random),
                         column(random), row(random)};
        screen.fill(kBackground);
        canvas.fill(kBackground);
        ASSERT_EQ(simplewidget_draw_triangle(screen.screen(), t.x1, t.y1, t.x2, t.y2, t.x3, t.y3,
                                             kRed, kGreen, kBlue),
                  0);
        fill_triangle(t.x1 + margin, t.y1 + margin, t.x2 + margin, t.y2 + margin,
                      t.x3 + margin, t.y3 + margin, kInk, canvas.screen());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(screen.at(x, y), canvas.at(x + margin, y + margin))
                    << "triangle " << describe(t) << " at (" << x << ", " << y << ")";
        ASSERT_TRUE(screen.guard_intact()) << describe(t);
    }
}

// Corners at the 32-bit limits: the fill ends and writes nothing off the
// screen; a band across the whole screen covers it all.
TEST(DrawTriangle, CornersAtTheLimits)
{
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    GuardedScreen screen(48, 32, kBackground);
    const Triangle cases[] = {{kMin, kMin, kMax, kMin, 0, kMax}, {kMin, 0, kMax, 0, 0, kMax},
                              {kMax, kMax, kMax, kMin, kMin, kMax}, {kMin, kMin, kMin, kMax, kMin, 0},
                              {kMax, kMin, kMax, kMax, kMax, 0}};
    for (const Triangle &t : cases) {
        screen.fill(kBackground);
        EXPECT_EQ(simplewidget_draw_triangle(screen.screen(), t.x1, t.y1, t.x2, t.y2, t.x3, t.y3,
                                             kRed, kGreen, kBlue),
                  0);
        EXPECT_TRUE(screen.guard_intact()) << describe(t);
    }
    screen.fill(kBackground);
    simplewidget_draw_triangle(screen.screen(), kMin, -1, kMax, -1, 24, kMax, kRed, kGreen, kBlue);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(screen.at(x, y), kInk) << "at (" << x << ", " << y << ")";
}

} // namespace
