// Colour conversion, rectangles, lines and triangles, on screens with a guard
// band, including shapes that reach off every edge of the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fixtures.h"
#include "toolkit/gfx.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr uint16_t kBackground = 0x1111;
constexpr uint16_t kInk = 0xBEEF;

// Every pixel of the screen is ink where inside(x, y) holds and background
// elsewhere, and the guard band is untouched.
template <typename Inside>
void expect_pixels(const GuardedScreen &screen, Inside inside)
{
    const simplewidget_screen *s = const_cast<GuardedScreen &>(screen).screen();
    for (int y = 0; y < s->height; ++y)
        for (int x = 0; x < s->width; ++x)
            ASSERT_EQ(screen.at(x, y), inside(x, y) ? kInk : kBackground)
                << "at (" << x << ", " << y << ")";
    EXPECT_TRUE(screen.guard_intact());
}

// The unclipped pixels of a box, x0 <= x < x1 and y0 <= y < y1, in 64 bits.
struct Box {
    int64_t x0, y0, x1, y1;
    bool contains(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// ---------------------------------------------------------------- colours

struct ColorCase {
    int32_t red, green, blue;
    uint16_t expected;
};

class ColorConvertTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorConvertTest, TruncatesEachChannelToItsField)
{
    const ColorCase c = GetParam();
    EXPECT_EQ(color_convert(c.red, c.green, c.blue), c.expected);
    // The entry points draw the same value.
    GuardedScreen screen(4, 4, kBackground);
    ASSERT_EQ(simplewidget_screen_draw_rectangle(screen.screen(), 1, 2, 1, 1, c.red, c.green,
                                                 c.blue),
              0);
    EXPECT_EQ(screen.at(1, 2), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, ColorConvertTest,
    ::testing::Values(ColorCase{255, 255, 255, 0xFFFF}, ColorCase{255, 0, 0, 0xF800},
                      ColorCase{0, 255, 0, 0x07E0}, ColorCase{0, 0, 255, 0x001F},
                      ColorCase{128, 128, 128, 0x8410}, ColorCase{7, 3, 7, 0x0000},
                      ColorCase{8, 4, 8, 0x0821}, ColorCase{300, 256, 511, 0x281F},
                      ColorCase{-1, -256, 0x1FF, 0xF81F}));

// ------------------------------------------------------- entry points

TEST(GfxEntryPoints, NullScreenIsRejected)
{
    EXPECT_EQ(simplewidget_screen_draw_rectangle(nullptr, 0, 0, 5, 5, 255, 255, 255), -1);
    EXPECT_EQ(simplewidget_draw_hline(nullptr, 0, 0, 5, 255, 255, 255), -1);
    EXPECT_EQ(simplewidget_draw_vline(nullptr, 0, 0, 5, 255, 255, 255), -1);
}

// Width, height (rectangles) and length (lines) of 0 or below draw nothing
// and are not errors.
class EmptyShapeTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(EmptyShapeTest, DrawsNothing)
{
    const int32_t size = GetParam();
    GuardedScreen screen(20, 10, kBackground);
    simplewidget_screen *s = screen.screen();
    EXPECT_EQ(simplewidget_screen_draw_rectangle(s, 2, 2, size, 5, 255, 255, 255), 0);
    EXPECT_EQ(simplewidget_screen_draw_rectangle(s, 2, 2, 5, size, 255, 255, 255), 0);
    EXPECT_EQ(simplewidget_screen_draw_rectangle(s, 2, 2, size, size, 255, 255, 255), 0);
    EXPECT_EQ(simplewidget_draw_hline(s, 2, 2, size, 255, 255, 255), 0);
    EXPECT_EQ(simplewidget_draw_vline(s, 2, 2, size, 255, 255, 255), 0);
    expect_pixels(screen, [](int, int) { return false; });
}

INSTANTIATE_TEST_SUITE_P(ZeroAndBelow, EmptyShapeTest, ::testing::Values(0, -1, -7, kMin));

// Screens whose width or height is 0 or below have no pixels to draw.
TEST(GfxEntryPoints, ScreensWithoutPixelsAreNeverWritten)
{
    std::vector<uint16_t> block(64, GuardedScreen::kSentinel);
    const int32_t sizes[][2] = {{0, 10}, {10, 0}, {-4, 10}, {10, -4}, {-4, -4}, {kMin, kMin}};
    for (const auto &size : sizes) {
        simplewidget_screen s{.pixels = block.data() + 32, .width = size[0], .height = size[1],
            .stride = 0, .format = SIMPLEWIDGET_FORMAT_RGB565, .pixels32 = nullptr, .damage = nullptr};
        simplewidget_screen_draw_rectangle(&s, 0, 0, 8, 8, 255, 255, 255);
        simplewidget_screen_draw_rectangle(&s, -3, -3, 8, 8, 255, 255, 255);
        simplewidget_draw_hline(&s, 0, 0, 8, 255, 255, 255);
        simplewidget_draw_vline(&s, 0, 0, 8, 255, 255, 255);
        fill_triangle(0, 0, 5, 0, 0, 5, kInk, &s);
        fill_triangle(-5, -5, 5, 0, 0, 5, kInk, &s);
    }
    EXPECT_TRUE(std::all_of(block.begin(), block.end(),
                            [](uint16_t v) { return v == GuardedScreen::kSentinel; }));
}

// ------------------------------------------------- rectangles and lines

enum class Shape { Rectangle, HLine, VLine };

struct ShapeCase {
    const char *name;
    Shape shape;
    int32_t x, y, width, height; // lines use width (hline) or height (vline) as length
};

void draw(Shape shape, simplewidget_screen *s, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // kInk is 0xBEEF: red 23, green 55, blue 15 in their fields.
    const int32_t red = 23 << 3, green = 55 << 2, blue = 15 << 3;
    switch (shape) {
    case Shape::Rectangle:
        ASSERT_EQ(simplewidget_screen_draw_rectangle(s, x, y, w, h, red, green, blue), 0);
        break;
    case Shape::HLine:
        ASSERT_EQ(simplewidget_draw_hline(s, x, y, w, red, green, blue), 0);
        break;
    case Shape::VLine:
        ASSERT_EQ(simplewidget_draw_vline(s, x, y, h, red, green, blue), 0);
        break;
    }
}

Box box_of(const ShapeCase &c)
{
    const int64_t w = c.shape == Shape::VLine ? 1 : c.width;
    const int64_t h = c.shape == Shape::HLine ? 1 : c.height;
    return {c.x, c.y, int64_t(c.x) + w, int64_t(c.y) + h};
}

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// On a 40 x 30 screen every shape draws exactly its pixels that lie on the
// screen, whether it is inside, partly off or wholly off an edge.
TEST_P(ShapeTest, DrawsExactlyItsPixelsOnTheScreen)
{
    const ShapeCase c = GetParam();
    GuardedScreen screen(40, 30, kBackground);
    draw(c.shape, screen.screen(), c.x, c.y, c.width, c.height);
    const Box box = box_of(c);
    expect_pixels(screen, [&](int x, int y) { return box.contains(x, y); });
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ShapeTest,
    ::testing::Values(
        ShapeCase{"single_pixel", Shape::Rectangle, 5, 6, 1, 1},
        ShapeCase{"rect_7x9", Shape::Rectangle, 10, 10, 7, 9},
        ShapeCase{"hline", Shape::HLine, 3, 4, 5, 0},
        ShapeCase{"vline", Shape::VLine, 3, 4, 0, 5},
        ShapeCase{"whole_screen", Shape::Rectangle, 0, 0, 40, 30},
        ShapeCase{"whole_rows", Shape::Rectangle, 0, 7, 40, 3},
        ShapeCase{"rect_over_all_edges", Shape::Rectangle, -10, -10, 100, 100},
        ShapeCase{"rect_off_left", Shape::Rectangle, -3, 5, 8, 4},
        ShapeCase{"rect_off_right", Shape::Rectangle, 36, 5, 8, 4},
        ShapeCase{"rect_off_top", Shape::Rectangle, 5, -3, 8, 4},
        ShapeCase{"rect_off_bottom", Shape::Rectangle, 5, 28, 8, 4},
        ShapeCase{"rect_wholly_left", Shape::Rectangle, -8, 5, 8, 4},
        ShapeCase{"rect_wholly_right", Shape::Rectangle, 40, 5, 8, 4},
        ShapeCase{"rect_wholly_above", Shape::Rectangle, 5, -4, 8, 4},
        ShapeCase{"rect_wholly_below", Shape::Rectangle, 5, 30, 8, 4},
        ShapeCase{"rect_huge", Shape::Rectangle, kMin, kMin, kMax, kMax},
        ShapeCase{"rect_near_limits", Shape::Rectangle, kMax - 1, kMax - 1, kMax, kMax},
        ShapeCase{"rect_ends_at_limit", Shape::Rectangle, kMin + 1, kMin + 1, kMax, kMax},
        ShapeCase{"hline_off_left", Shape::HLine, -3, 5, 8, 0},
        ShapeCase{"hline_off_right", Shape::HLine, 36, 5, 8, 0},
        ShapeCase{"hline_wholly_left", Shape::HLine, -8, 5, 8, 0},
        ShapeCase{"hline_wholly_right", Shape::HLine, 40, 5, 8, 0},
        ShapeCase{"hline_above", Shape::HLine, 5, -1, 8, 0},
        ShapeCase{"hline_below", Shape::HLine, 5, 30, 8, 0},
        ShapeCase{"hline_huge", Shape::HLine, kMin, 29, kMax, 0},
        ShapeCase{"hline_last_row", Shape::HLine, 39, 29, kMax, 0},
        ShapeCase{"vline_off_top", Shape::VLine, 5, -3, 0, 8},
        ShapeCase{"vline_off_bottom", Shape::VLine, 5, 26, 0, 8},
        ShapeCase{"vline_wholly_above", Shape::VLine, 5, -8, 0, 8},
        ShapeCase{"vline_wholly_below", Shape::VLine, 5, 30, 0, 8},
        ShapeCase{"vline_left", Shape::VLine, -1, 5, 0, 8},
        ShapeCase{"vline_right", Shape::VLine, 40, 5, 0, 8},
        ShapeCase{"vline_huge", Shape::VLine, 39, kMin, 0, kMax},
        ShapeCase{"vline_last_column", Shape::VLine, 39, 29, 0, kMax}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return info.param.name; });

// On the system's 480-pixel-wide screen pixel (x, y) is element 480 * y + x.
TEST(ShapeTest, PixelAddressing)
{
    GuardedScreen screen(480, 272, kBackground);
    simplewidget_screen *s = screen.screen();
    draw(Shape::Rectangle, s, 479, 271, 1, 1);
    draw(Shape::HLine, s, 100, 3, 2, 0);
    draw(Shape::VLine, s, 7, 200, 0, 2);
    std::vector<uint16_t> expected(480 * 272, kBackground);
    for (int index : {480 * 271 + 479, 480 * 3 + 100, 480 * 3 + 101, 480 * 200 + 7,
                      480 * 201 + 7})
        expected[std::size_t(index)] = kInk;
    EXPECT_EQ(screen.pixels(), expected);
    EXPECT_TRUE(screen.guard_intact());
}

// The row filler writes wide blocks after an aligning head: every start
// column and width, odd ones included, must give exactly the span.
TEST(ShapeTest, EveryStartAndWidthOfARow)
{
    GuardedScreen screen(120, 1, kBackground);
    for (int32_t x = 0; x < 20; ++x) {
        for (int32_t w = 1; x + w <= 120; ++w) {
            screen.fill(kBackground);
            fill_rectangle(x, 0, w, 1, kInk, screen.screen());
            for (int32_t col = 0; col < 120; ++col)
                ASSERT_EQ(screen.at(col, 0), col >= x && col < x + w ? kInk : kBackground)
                    << "x " << x << " width " << w << " column " << col;
            ASSERT_TRUE(screen.guard_intact());
        }
    }
}

// ------------------------------------------------------------ triangles

// A reference of the triangle fill: reset, walk and fill exactly as defined,
// pixel by pixel, with no clipping and no limit on rows or columns.  Each row
// holds the smallest and largest x that any edge visits on it; rows 0 to
// kReferenceRows - 1 are kept, which covers every screen and table row that
// the tests look at.
constexpr int64_t kReferenceRows = GFX_SPAN_ROWS + 64;

class Spans {
public:
    void visit(int64_t x, int64_t y)
    {
        if (y < 0 || y >= kReferenceRows)
            return;
        auto &row = rows_[std::size_t(y)];
        row = {std::min(row.first, x), std::max(row.second, x)};
    }
    bool has(int64_t y) const { return first(y) <= last(y); }
    int64_t first(int64_t y) const { return rows_[std::size_t(y)].first; }
    int64_t last(int64_t y) const { return rows_[std::size_t(y)].second; }
    bool covers(int64_t x, int64_t y) const { return has(y) && x >= first(y) && x <= last(y); }

private:
    std::vector<std::pair<int64_t, int64_t>> rows_ = std::vector<std::pair<int64_t, int64_t>>(
        kReferenceRows, {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()});
};

void reference_walk(int64_t fx, int64_t fy, int64_t tx, int64_t ty, Spans &spans)
{
    const int64_t dx = tx - fx, dy = ty - fy;
    const int64_t sx = dx >= 0 ? 1 : -1, sy = dy >= 0 ? 1 : -1;
    const int64_t ax = dx >= 0 ? dx : -dx, ay = dy >= 0 ? dy : -dy;
    auto visit = [&](int64_t x, int64_t y) { spans.visit(x, y); };
    int64_t x = fx, y = fy;
    visit(x, y);
    if (ax > ay) {
        int64_t e = 2 * ay - ax;
        while (x != tx) {
            if (e >= 0) {
                y += sy;
                e -= 2 * ax;
            }
            x += sx;
            e += 2 * ay;
            visit(x, y);
        }
    } else {
        int64_t e = 2 * ax - ay;
        while (y != ty) {
            y += sy;
            if (e >= 0) {
                x += sx;
                e -= 2 * ay;
            }
            e += 2 * ax;
            visit(x, y);
        }
    }
}

struct Triangle {
    int32_t x1, y1, x2, y2, x3, y3;
};

Spans reference_spans(const Triangle &t)
{
    Spans spans;
    reference_walk(t.x1, t.y1, t.x2, t.y2, spans);
    reference_walk(t.x2, t.y2, t.x3, t.y3, spans);
    reference_walk(t.x3, t.y3, t.x1, t.y1, spans);
    return spans;
}

void fill(const Triangle &t, GuardedScreen &screen)
{
    fill_triangle(t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, kInk, screen.screen());
}

Triangle rotated(const Triangle &t, int times)
{
    Triangle r = t;
    for (int i = 0; i < times; ++i)
        r = {r.x2, r.y2, r.x3, r.y3, r.x1, r.y1};
    return r;
}

// A triangle's expected rows: row -> first and last filled column.
struct TriangleCase {
    const char *name;
    Triangle triangle;
    std::vector<std::array<int, 3>> rows;
};

class TriangleTest : public ::testing::TestWithParam<std::tuple<TriangleCase, int>> {};

// Each example fills exactly its rows, in each rotation of its vertex order.
TEST_P(TriangleTest, FillsTheExpectedRows)
{
    const TriangleCase &c = std::get<0>(GetParam());
    GuardedScreen screen(64, 48, kBackground);
    fill(rotated(c.triangle, std::get<1>(GetParam())), screen);
    expect_pixels(screen, [&](int x, int y) {
        for (const auto &row : c.rows)
            if (row[0] == y && x >= row[1] && x <= row[2])
                return true;
        return false;
    });
}

INSTANTIATE_TEST_SUITE_P(
    Examples, TriangleTest,
    ::testing::Combine(
        ::testing::Values(
            TriangleCase{"one_point", {7, 9, 7, 9, 7, 9}, {{9, 7, 7}}},
            TriangleCase{"one_row", {1, 1, 10, 1, 20, 1}, {{1, 1, 20}}},
            TriangleCase{"one_column",
                         {0, 0, 0, 10, 0, 5},
                         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0},
                          {6, 0, 0}, {7, 0, 0}, {8, 0, 0}, {9, 0, 0}, {10, 0, 0}}},
            TriangleCase{"pointing_down",
                         {10, 20, 14, 24, 18, 20},
                         {{20, 10, 18}, {21, 11, 17}, {22, 12, 16}, {23, 13, 15}, {24, 14, 14}}},
            TriangleCase{"right_angle",
                         {50, 40, 46, 36, 50, 36},
                         {{36, 46, 50}, {37, 47, 50}, {38, 48, 50}, {39, 49, 50}, {40, 50, 50}}},
            TriangleCase{"midway_end_below", {0, 0, 0, 1, 2, 0}, {{0, 0, 2}, {1, 0, 0}}},
            TriangleCase{"midway_end_above", {0, 0, 2, 0, 0, 1}, {{0, 0, 2}, {1, 0, 1}}}),
        ::testing::Values(0, 1, 2)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_rotation" +
               std::to_string(std::get<1>(info.param));
    });

// The walk's direction decides the pixel where the line passes midway.
TEST(LineCompareTest, MidwayPixelsLieTowardsTheEndPoint)
{
    const std::pair<uint32_t, uint32_t> forward[] = {{0, 0}, {1, 2}, {3, 4}};
    const std::pair<uint32_t, uint32_t> backward[] = {{0, 1}, {2, 3}, {4, 4}};
    for (int direction = 0; direction < 2; ++direction) {
        for (auto &row : limits)
            row = {0xFFFFFFFFu, 0};
        if (direction == 0)
            line_compare(0, 0, 4, 2);
        else
            line_compare(4, 2, 0, 0);
        const auto *expected = direction == 0 ? forward : backward;
        for (int y = 0; y < 3; ++y) {
            SCOPED_TRACE("direction " + std::to_string(direction) + ", row " + std::to_string(y));
            EXPECT_EQ(limits[y].left, expected[y].first);
            EXPECT_EQ(limits[y].right, expected[y].second);
        }
        EXPECT_EQ(limits[3].left, 0xFFFFFFFFu);
    }
}

// Reset, walk and fill touch only the triangle's rows of the table, and
// leave them holding its spans.
TEST(LineCompareTest, RowsOutsideTheTriangleKeepTheirValues)
{
    for (uint32_t row = 0; row < GFX_SPAN_ROWS; ++row)
        limits[row] = {row * 3 + 1, row * 7 + 2};
    GuardedScreen screen(64, 48, kBackground);
    fill({20, 5, 30, 9, 10, 9}, screen);
    for (uint32_t row = 0; row < GFX_SPAN_ROWS; ++row) {
        if (row >= 5 && row <= 9)
            continue;
        ASSERT_EQ(limits[row].left, row * 3 + 1) << row;
        ASSERT_EQ(limits[row].right, row * 7 + 2) << row;
    }
    const Spans spans = reference_spans({20, 5, 30, 9, 10, 9});
    for (int row = 5; row <= 9; ++row) {
        EXPECT_EQ(limits[row].left, spans.first(row)) << row;
        EXPECT_EQ(limits[row].right, spans.last(row)) << row;
    }
}

// However thin, a triangle leaves no row between its top and bottom vertex
// empty, whichever axis its edges follow.
TEST(TriangleTest, ThinTrianglesHaveNoEmptyRow)
{
    const Triangle thin[] = {{5, 0, 6, 100, 7, 271},
                             {0, 3, 479, 5, 478, 6},
                             {479, 0, 0, 271, 1, 271},
                             {200, 271, 201, 0, 200, 0}};
    for (const Triangle &t : thin) {
        GuardedScreen screen(480, 272, kBackground);
        fill(t, screen);
        const int top = std::min({t.y1, t.y2, t.y3});
        const int bottom = std::max({t.y1, t.y2, t.y3});
        for (int y = 0; y < 272; ++y) {
            int inked = 0;
            for (int x = 0; x < 480; ++x)
                inked += screen.at(x, y) == kInk;
            EXPECT_EQ(inked > 0, y >= top && y <= bottom) << "row " << y;
        }
        EXPECT_TRUE(screen.guard_intact());
    }
}

// The strong test of clipping: random triangles around and far beyond a
// small screen draw, on the screen, exactly the pixels that the unclipped
// reference places there; rows of the table that the triangle reaches hold
// the reference spans whenever every x is 0 or more.
TEST(TriangleClipTest, MatchesTheUnclippedWalk)
{
    std::mt19937 random(20261218);
    const int width = 37, height = 29;
    GuardedScreen screen(width, height, kBackground);
    auto coordinate = [&](int near, int far) {
        std::uniform_int_distribution<int> pick(0, 3);
        switch (pick(random)) {
        case 0: return std::uniform_int_distribution<int>(-8, near + 8)(random);
        case 1: return std::uniform_int_distribution<int>(-far, far)(random);
        case 2: return std::uniform_int_distribution<int>(-60, near + 60)(random);
        default: // around the last row of the span table
            return std::uniform_int_distribution<int>(GFX_SPAN_ROWS - 40,
                                                      GFX_SPAN_ROWS + 40)(random);
        }
    };
    for (int i = 0; i < 3000; ++i) {
        const Triangle t{coordinate(width, 6000), coordinate(height, 2500),
                         coordinate(width, 6000), coordinate(height, 2500),
                         coordinate(width, 6000), coordinate(height, 2500)};
        screen.fill(kBackground);
        fill(t, screen);
        const Spans spans = reference_spans(t);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(screen.at(x, y), spans.covers(x, y) ? kInk : kBackground)
                    << "triangle (" << t.x1 << ", " << t.y1 << "), (" << t.x2 << ", " << t.y2
                    << "), (" << t.x3 << ", " << t.y3 << ") at (" << x << ", " << y << ")";
            }
        }
        ASSERT_TRUE(screen.guard_intact());
        if (std::min({t.x1, t.x2, t.x3}) < 0)
            continue;
        for (int row = 0; row < GFX_SPAN_ROWS; ++row) {
            if (!spans.has(row))
                continue;
            ASSERT_EQ(limits[row].left, spans.first(row)) << "row " << row << " of triangle " << i;
            ASSERT_EQ(limits[row].right, spans.last(row)) << "row " << row << " of triangle " << i;
        }
    }
}

// Rows past the span table are never drawn, even on a screen that has them;
// the rows above are drawn as the unclipped walk places them.
TEST(TriangleClipTest, RowsBeyondTheTableAreNotDrawn)
{
    const int width = 40, height = GFX_SPAN_ROWS + 20;
    GuardedScreen screen(width, height, kBackground);
    const Triangle t{0, GFX_SPAN_ROWS - 10, 39, GFX_SPAN_ROWS + 15, 3, GFX_SPAN_ROWS + 19};
    fill(t, screen);
    const Spans spans = reference_spans(t);
    expect_pixels(screen,
                  [&](int x, int y) { return y < GFX_SPAN_ROWS && spans.covers(x, y); });
}

// Vertices at the limits of 32 bits: the walk ends, nothing is written off
// the screen, and the on-screen pixels follow the edges.
TEST(TriangleClipTest, ExtremeVertices)
{
    GuardedScreen screen(48, 32, kBackground);
    // A flat band: rows 0 to 10 are covered from far left to far right.
    fill({kMin, 0, kMax, 0, 0, 10}, screen);
    expect_pixels(screen, [](int, int y) { return y <= 10; });

    // The diagonal x = y and everything left of it.
    screen.fill(kBackground);
    fill({kMin, kMin, kMax, kMax, kMin, kMax}, screen);
    expect_pixels(screen, [](int x, int y) { return x <= y; });

    // Wholly off each edge of the screen, near and far.
    const Triangle off[] = {{-9, 0, -1, 31, -5, 15},     {48, 0, 60, 31, kMax, 15},
                            {0, -9, 47, -1, 20, kMin},  {0, 32, 47, 40, 20, kMax},
                            {kMin, kMin, kMin, kMax, kMin, 0}, {kMax, kMin, kMax, kMax, kMax, 0},
                            {kMin, kMin, kMax, kMin, 0, kMin}, {kMin, kMax, kMax, kMax, 0, kMax}};
    for (const Triangle &t : off) {
        screen.fill(kBackground);
        fill(t, screen);
        expect_pixels(screen, [](int, int) { return false; });
    }
}

} // namespace
