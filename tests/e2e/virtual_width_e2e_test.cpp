// The OSD window's virtual width: one left by another program is set back to
// the screen's width, so that the splash's rows of 960 bytes are the window's
// lines; a driver that keeps another width gets the geometry lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::Display;
using e2e::Result;
using e2e::six;

const std::string kBin = VELQUIST_BIN;
const std::string kMode = "Mode=LCD480x272\n\r";
const std::string kSize = "ScreenSize=261120\n\r";

// A picture whose every pixel differs from its neighbours': rows at a wrong
// stride show at once.
std::string picture(const Display &display, int width, int height)
{
    std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 4), p[2] = uint8_t((x + y) * 8);
        }
    const std::string path = display.file("rows.png");
    fixtures::write_png_rgb(path, width, height, rgb);
    return path;
}

uint16_t pixel_of(int x, int y)
{
    return fixtures::rgb565(uint8_t(x * 8), uint8_t(y * 4), uint8_t((x + y) * 8));
}

void left_at_720(Display &display)
{
    display.change(0, [](emu::Window &w) {
        w.xres = 720;
        w.xres_virtual = 720;
        w.line_length = emu::padded_line_length(720, 16); // 1440
    });
}

TEST(VirtualWidth, ALeftOverWidthIsSetBackAndThePictureIsNotSheared)
{
    Display display;
    left_at_720(display);
    const std::string path = picture(display, 32, 16);
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kMode + kSize);
    EXPECT_EQ(display.log_matching("ioctl /dev/fb/0 FBIOPUT_VSCREENINFO"),
              (std::vector<std::string>{
                  "ioctl /dev/fb/0 FBIOPUT_VSCREENINFO 480x272 virtual 720x544 bpp 16 line_length 1440",
                  "ioctl /dev/fb/0 FBIOPUT_VSCREENINFO 480x272 virtual 480x544 bpp 16 line_length 960"}));
    const emu::Window osd = display.window(0);
    EXPECT_EQ(osd.xres_virtual, 480u);
    EXPECT_EQ(osd.line_length, 960u);
    const std::vector<uint8_t> memory = display.memory(0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(e2e::u16(memory, std::size_t(y) * 960 + 2 * x), pixel_of(x, y))
                << "at (" << x << ", " << y << ")";
}

// The driver hands back 720 both times: the geometry lines, then the run
// goes on within its mapping of 261120 bytes.
TEST(VirtualWidth, AWidthTheDriverKeepsGivesTheGeometryLines)
{
    Display display;
    left_at_720(display);
    display.fault("put /dev/fb/0 xres_virtual=720");
    display.set_memory(0, std::vector<uint8_t>(emu::kBootMemory, 0xA5));
    const std::string path = picture(display, 480, 272);
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Interface Error: Got 480x272\n\r"
                     "Interface Error: Failed to get the requested screen size: 480x272 at 16 bpp\n");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kMode + kSize);
    EXPECT_EQ(display.log_matching("ioctl /dev/fb/0 FBIOPUT_VSCREENINFO").size(), 2u);
    EXPECT_EQ(display.log_matching("mmap /dev/fb/0"),
              std::vector<std::string>{"mmap /dev/fb/0 length=261120 offset=0"});
    const std::vector<uint8_t> memory = display.memory(0);
    EXPECT_EQ(e2e::u16(memory, 0), pixel_of(0, 0)); // drawn, sheared
    std::size_t beyond = 0;
    for (std::size_t i = 261120; i < memory.size(); ++i)
        beyond += memory[i] != 0xA5;
    EXPECT_EQ(beyond, 0u) << "bytes past the mapping were written";
    EXPECT_EQ(e2e::u16(display.memory(2), 0), 0x7777);
}

// A window left wider than the screen and scrolled sideways: the second
// request asks for the screen's width from column 0, which a driver that
// checks the offsets takes, so the picture is not sheared.
TEST(VirtualWidth, AWindowLeftScrolledSidewaysIsSetBackToColumnZero)
{
    Display display;
    display.change(0, [](emu::Window &w) {
        w.xres_virtual = 512;
        w.xoffset = 16;
        w.line_length = emu::padded_line_length(512, 16); // 1024
    });
    const std::string path = picture(display, 32, 16);
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kMode + kSize);
    EXPECT_EQ(display.log_matching("ioctl /dev/fb/0 FBIOPUT_VSCREENINFO").size(), 2u);
    const emu::Window osd = display.window(0);
    EXPECT_EQ(osd.xres_virtual, 480u);
    EXPECT_EQ(osd.xoffset, 0u);
    EXPECT_EQ(osd.line_length, 960u);
    const std::vector<uint8_t> memory = display.memory(0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(e2e::u16(memory, std::size_t(y) * 960 + 2 * x), pixel_of(x, y))
                << "at (" << x << ", " << y << ")";
}

} // namespace
