// The display tool: set-up, geometry report, and the pictures it takes of
// the emulated display, down to the blend of the OSD over the video windows.

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/render.h"

namespace {

using e2e::Display;
using e2e::Result;
using e2e::six;

const std::string kTool = DISPLAY_TOOL_BIN;

struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    display::Rgb at(uint32_t x, uint32_t y) const
    {
        const uint8_t *p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Png read_png(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Png result;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return result;
    }
    image.format = PNG_FORMAT_RGB;
    result.width = image.width;
    result.height = image.height;
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr))
        ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
    return result;
}

bool same(display::Rgb a, display::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

std::string show(display::Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

std::vector<uint8_t> uyvy_fill(uint8_t u, uint8_t y, uint8_t v)
{
    std::vector<uint8_t> bytes(emu::kBootMemory);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = u;
        bytes[i + 1] = y;
        bytes[i + 2] = v;
        bytes[i + 3] = y;
    }
    return bytes;
}

TEST(DisplayTool, InitWithSettingsAndInfo)
{
    fixtures::TempDir temp;
    const std::string dir = temp.file("d");
    Result r = e2e::run(kTool, {"init", dir, "--set", "/dev/fb/3", "xres_virtual=512", "--set",
                                "2", "yres=100"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::run(kTool, {"info", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("/dev/fb/0 OSD0            RGB565    480x272 virtual 480x544 offset 0,0 "
                         "16 bpp line_length 960 memory 1658880\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("480x272 virtual 512x544 offset 0,0 16 bpp line_length 1024"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("480x100 virtual 480x272 offset 0,0 4 bpp line_length 256"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mode file: LCD480x272"), std::string::npos);
    EXPECT_EQ(e2e::run(kTool, {"init", dir, "--set", "9", "xres=1"}).status, 1);
    EXPECT_EQ(e2e::run(kTool, {"bogus"}).status, 2);
}

// OSD red over a white second video window; the attribute nibbles pick the
// blend, left pixel in the high nibble, the blink bit ignored.
TEST(DisplayTool, ScreenshotBlendsTheOsdByItsAttributeFactor)
{
    Display display;
    std::vector<uint8_t> osd(emu::kBootMemory, 0);
    for (std::size_t i = 0; i < 261120; i += 2) {
        osd[i] = 0x00;
        osd[i + 1] = 0xF8; // 0xF800, little-endian
    }
    display.set_memory(0, osd);
    display.set_memory(3, uyvy_fill(128, 235, 128));
    std::vector<uint8_t> attr(emu::kBootMemory, 0);
    attr[0] = 0x70; // pixel 0 opaque, pixel 1 invisible
    attr[1] = 0x8F; // pixel 2 blink only (invisible), pixel 3 blink + 7
    attr[2] = 0x3E; // pixel 4 factor 3, pixel 5 factor 6 (blink bit set)
    attr[256] = 0x07; // row 1: pixel 0 invisible, pixel 1 opaque
    display.set_memory(2, attr);
    const std::string shot = display.file("shot.png");
    const Result r = e2e::run(kTool, {"screenshot", display.dir(), shot});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png png = read_png(shot);
    ASSERT_EQ(png.width, 480u);
    ASSERT_EQ(png.height, 272u);
    const display::Rgb red{255, 0, 0}, white{255, 255, 255};
    auto blend = [](unsigned f) {
        return display::Rgb{255, uint8_t((255 * (7 - f) + 3) / 7), uint8_t((255 * (7 - f) + 3) / 7)};
    };
    const std::vector<std::pair<std::pair<int, int>, display::Rgb>> expected = {
        {{0, 0}, red},      {{1, 0}, white}, {{2, 0}, white},    {{3, 0}, red},
        {{4, 0}, blend(3)}, {{5, 0}, blend(6)}, {{6, 0}, white}, {{0, 1}, white},
        {{1, 1}, red},      {{479, 271}, white}};
    for (const auto &[where, colour] : expected) {
        const display::Rgb got = png.at(uint32_t(where.first), uint32_t(where.second));
        EXPECT_TRUE(same(got, colour)) << "pixel (" << where.first << ", " << where.second
                                       << ") is " << show(got) << ", want " << show(colour);
    }
}

TEST(DisplayTool, SecondVideoWindowAboveTheFirst)
{
    Display display;
    display.set_memory(1, uyvy_fill(128, 235, 128)); // white
    display.set_memory(3, uyvy_fill(128, 16, 128));  // black
    display.change(3, [](emu::Window &w) { w.xres = 100; });
    const std::string shot = display.file("shot.png");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), shot}).status, 0);
    const Png png = read_png(shot);
    EXPECT_TRUE(same(png.at(99, 10), {0, 0, 0}));
    EXPECT_TRUE(same(png.at(100, 10), {255, 255, 255}));
}

// The "V" build's test card: the OSD covers it (attribute 0x77), and shows
// it once the attribute factor is 0; dump of /dev/fb/3 shows it alone.
TEST(DisplayTool, DiagramUnderTheOsdAndAlone)
{
    Display display;
    const std::string card = display.file("card.raw"), preview = display.file("card.png");
    ASSERT_EQ(e2e::run(TESTCARD_BIN, {card, preview}).status, 0);
    EXPECT_EQ(fixtures::read_file(card).size(), 261120u);
    const Result run = display.run(VELQUIST_V_BIN, six(card));
    ASSERT_EQ(run.out.substr(run.out.size() - 26), "Drawn to video window OK\n\r");

    const std::string covered = display.file("covered.png"), alone = display.file("alone.png"),
                      visible = display.file("visible.png");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), covered}).status, 0);
    ASSERT_EQ(e2e::run(kTool, {"dump", display.dir(), "/dev/fb/3", alone}).status, 0);
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0));
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), visible}).status, 0);

    const Png black = read_png(covered), dump = read_png(alone), shown = read_png(visible),
              want = read_png(preview);
    ASSERT_EQ(dump.width, 480u);
    ASSERT_EQ(dump.height, 272u);
    EXPECT_EQ(std::count(black.rgb.begin(), black.rgb.end(), 0), std::ptrdiff_t(black.rgb.size()));
    EXPECT_EQ(shown.rgb, dump.rgb);
    // UYVY rounds, and a pixel pair shares its colour: where both pixels of
    // a pair are alike the card comes back close to what was drawn.
    int far = 0;
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 480; ++x) {
            const display::Rgb w = want.at(x, y), g = dump.at(x, y);
            if (!same(w, want.at(x ^ 1, y)))
                continue;
            far += std::abs(w.r - g.r) > 3 || std::abs(w.g - g.g) > 3 || std::abs(w.b - g.b) > 3;
        }
    EXPECT_EQ(far, 0);
}

TEST(DisplayTool, DumpAttributeWindowAsGreyLevels)
{
    Display display;
    std::vector<uint8_t> attr(emu::kBootMemory, 0);
    attr[0] = 0xF3;
    display.set_memory(2, attr);
    const std::string out = display.file("attr.png");
    ASSERT_EQ(e2e::run(kTool, {"dump", display.dir(), "2", out}).status, 0);
    const Png png = read_png(out);
    EXPECT_TRUE(same(png.at(0, 0), {255, 255, 255}));
    EXPECT_TRUE(same(png.at(1, 0), {51, 51, 51}));
    EXPECT_TRUE(same(png.at(2, 0), {0, 0, 0}));
}

// What `make run` does: the sample splash shown by the program, as the LCD
// shows it (RGB565 of each splash pixel).
TEST(DisplayTool, SplashShownOnTheLcd)
{
    Display display;
    const std::string splash = display.file("splash.png"), shot = display.file("shot.png");
    ASSERT_EQ(e2e::run(SPLASH_BIN, {splash}).status, 0);
    const Result r = display.run(VELQUIST_BIN, six(splash));
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), shot}).status, 0);
    const Png want = read_png(splash), got = read_png(shot);
    ASSERT_EQ(want.width, 480u);
    ASSERT_EQ(want.height, 272u);
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 480; ++x) {
            const display::Rgb w = want.at(x, y);
            const display::Rgb expect = display::rgb565_to_rgb(fixtures::rgb565(w.r, w.g, w.b));
            ASSERT_TRUE(same(got.at(x, y), expect)) << "pixel (" << x << ", " << y << ")";
        }
}

} // namespace
