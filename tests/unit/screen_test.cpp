// Screen records, clearing and the image copy.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/fixtures.h"
#include "toolkit/internal.h"
#include "toolkit/jpeg.h"
#include "toolkit/png.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;

namespace {

// An image whose pixel (x, y) holds y * 1000 + x + 1, so every copied pixel
// names its source.
struct TestImage {
    // The image record keeps a raw pointer into the pixels vector, so the vector must have its
    // final size first and must outlive the record's use. A copied TestImage would still point at
    // the first one's pixels.
    TestImage(int width, int height) : pixels(std::size_t(width) * std::size_t(height))
    {
        // Values can wrap at 16 bits from row 65 down: pixel (600, 65) gets 65601 - 65536 = 65.
        // BlitTest casts its expected value the same way, so the two still agree.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[std::size_t(y * width + x)] = uint16_t(y * 1000 + x + 1);
        image = {width, height, pixels.data()};
    }
    std::vector<uint16_t> pixels;
    simplewidget_image image;
};

struct BlitCase {
    int image_w, image_h, x, y;
    int first_x, first_y; // screen position of the first copied pixel
    // A copied size of 0 means no pixel may change; first_x and first_y then have no effect.
    int copied_w, copied_h;
};

class BlitTest : public ::testing::TestWithParam<BlitCase> {};

TEST_P(BlitTest, CopiesExactlyThePartOnTheScreen)
{
    const BlitCase c = GetParam();
    GuardedScreen screen(480, 272, 0x1234);
    TestImage image(c.image_w, c.image_h);
    // A position wholly off the screen is not an error: 0 is expected for those cases too.
    ASSERT_EQ(simplewidget_png_show(&image.image, screen.screen(), c.x, c.y), 0);
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 480; ++x) {
            const bool inside = x >= c.first_x && x < c.first_x + c.copied_w &&
                                y >= c.first_y && y < c.first_y + c.copied_h;
            // The source pixel is the screen position minus the image position. With the image at
            // (-10, -5), screen pixel (0, 0) must hold 5 * 1000 + 10 + 1 = 5011. The subtraction
            // runs just for inside pixels, so the INT32_MIN case does not overflow here.
            const uint16_t expected =
                inside ? uint16_t((y - c.y) * 1000 + (x - c.x) + 1) : uint16_t(0x1234);
            ASSERT_EQ(screen.at(x, y), expected) << "at " << x << "," << y;
        }
    }
    EXPECT_TRUE(screen.guard_intact());
}

// At (400, 250) there is room for 480 - 400 = 80 columns and 272 - 250 = 22 rows. The INT32_MAX
// position checks that clipping copes where x + width exceeds 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Positions, BlitTest,
    ::testing::Values(BlitCase{640, 480, 0, 0, 0, 0, 480, 272},   // larger than the screen
                      BlitCase{100, 50, 0, 0, 0, 0, 100, 50},     // top-left corner
                      BlitCase{100, 50, 400, 250, 400, 250, 80, 22}, // past right and bottom
                      BlitCase{100, 50, -10, -5, 0, 0, 90, 45},   // past left and top
                      BlitCase{100, 50, 480, 0, 0, 0, 0, 0},      // just off the right
                      BlitCase{100, 50, 0, 272, 0, 0, 0, 0},      // just off the bottom
                      BlitCase{100, 50, -100, 0, 0, 0, 0, 0},     // just off the left
                      BlitCase{100, 50, INT32_MAX, INT32_MAX, 0, 0, 0, 0},
                      BlitCase{100, 50, INT32_MIN, INT32_MIN, 0, 0, 0, 0},
                      BlitCase{0, 50, 0, 0, 0, 0, 0, 0}));

TEST(BlitTest, NullArgumentsDrawNothing)
{
    GuardedScreen screen(4, 4, 7);
    TestImage image(2, 2);
    EXPECT_EQ(simplewidget_png_show(nullptr, screen.screen(), 0, 0), -1);
    EXPECT_EQ(simplewidget_png_show(&image.image, nullptr, 0, 0), -1);
    EXPECT_EQ(simplewidget_jpeg_show(nullptr, screen.screen(), 0, 0), -1);
    EXPECT_EQ(simplewidget_jpeg_show(&image.image, nullptr, 0, 0), -1);
    EXPECT_EQ(screen.pixels(), std::vector<uint16_t>(16, 7));
}

// The position clips on two sides, leaving 93 columns and 42 rows, so the two functions must also
// agree on clipping.
TEST(BlitTest, JpegShowIsTheSameCopy)
{
    GuardedScreen a(480, 272), b(480, 272);
    TestImage image(100, 50);
    EXPECT_EQ(png_show(&image.image, a.screen(), -7, 230), 0);
    EXPECT_EQ(jpeg_show(&image.image, b.screen(), -7, 230), 0);
    EXPECT_EQ(a.pixels(), b.pixels());
}

// The record refers to the caller's memory instead of copying it, and exit must not touch those
// pixels. The vector here stays the owner throughout.
TEST(ScreenTest, InitStoresValuesAndExitLeavesPixels)
{
    std::vector<uint16_t> memory(6, 42);
    simplewidget_screen *screen = nullptr;
    ASSERT_EQ(simplewidget_screen_init(memory.data(), 3, 2, &screen), 0);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->pixels, memory.data());
    EXPECT_EQ(screen->width, 3);
    EXPECT_EQ(screen->height, 2);
    EXPECT_EQ(simplewidget_screen_exit(screen), 0);
    EXPECT_EQ(memory, std::vector<uint16_t>(6, 42));
    EXPECT_EQ(simplewidget_screen_exit(nullptr), -1);
}

TEST(ScreenTest, InitAllocationFailureLeavesPlace)
{
    uint16_t pixel = 0;
    // An arbitrary non-null marker that is compared but not dereferenced. It shows that a failed
    // init does not write to the caller's pointer, not even a null.
    simplewidget_screen *screen = reinterpret_cast<simplewidget_screen *>(0x1);
    testing::internal::CaptureStderr();
    sw::fail_alloc_after(1);
    EXPECT_EQ(simplewidget_screen_init(&pixel, 1, 1, &screen), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Simplewidget Error: Failed to allocate memory for screen object\n");
    EXPECT_EQ(screen, reinterpret_cast<simplewidget_screen *>(0x1));
}

struct ClearCase {
    int x, y, w, h;
    bool rejected;
    int cleared; // number of pixels set to 0
};

class ClearTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearTest, ClearsOrRejects)
{
    const ClearCase c = GetParam();
    GuardedScreen screen(480, 272, 0xFFFF);
    testing::internal::CaptureStderr();
    const int result = simplewidget_screen_clear(screen.screen(), c.x, c.y, c.w, c.h);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.rejected ? -1 : 0);
    EXPECT_EQ(err, c.rejected ? "Simplewidget Error: Screen clearing area does not fit on screen\n" : "");
    // Counting the zeros checks the result against a number written by hand, independently of the
    // rectangle test in the loop. The 0xFFFF fill ensures that a zero can come just from clearing.
    int zeros = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) {
            // The rejected test comes first, so c.x + c.w is not evaluated for the INT32_MAX
            // cases, where it would overflow.
            const bool in = !c.rejected && x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
            EXPECT_EQ(screen.at(x, y), in ? 0 : 0xFFFF);
            zeros += screen.at(x, y) == 0;
        }
    EXPECT_EQ(zeros, c.cleared);
    EXPECT_TRUE(screen.guard_intact());
}

// An area one pixel too large is refused whole, not clipped: 200 + 73 = 273 rows against 272. A
// zero size or a negative height succeeds and clears nothing, while a negative width is refused.
INSTANTIATE_TEST_SUITE_P(
    Areas, ClearTest,
    ::testing::Values(ClearCase{0, 0, 480, 272, false, 480 * 272},
                      ClearCase{10, 20, 5, 3, false, 15},
                      ClearCase{0, 0, 481, 1, true, 0},
                      ClearCase{0, 200, 10, 73, true, 0},
                      ClearCase{5, 5, 0, 10, false, 0},
                      ClearCase{5, 5, 10, 0, false, 0},
                      ClearCase{5, 5, 10, -3, false, 0},
                      ClearCase{-1, 0, 10, 10, true, 0},
                      ClearCase{0, -1, 10, 10, true, 0},
                      ClearCase{0, 0, -5, 10, true, 0},
                      ClearCase{0, INT32_MAX, 10, 10, true, 0},
                      ClearCase{INT32_MAX, 0, 10, 10, true, 0}));

TEST(ClearTest, NullScreen)
{
    EXPECT_EQ(simplewidget_screen_clear(nullptr, 0, 0, 1, 1), -1);
}

} // namespace
