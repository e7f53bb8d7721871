// The toolkit's display on the emulated display, in this process: the
// pixels that reach the window's memory after show, the pages it writes and
// pans between, the vertical-blank wait and what it leaves of the process's
// signal state, and its failures.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "tests/support/fixtures.h"
#include "toolkit/display.h"

namespace {

// The colours of the scene, and their RGB565 values worked out by hand:
// (16, 32, 64) is 2 << 11 | 8 << 5 | 8; (200, 100, 50) is 25 << 11 | 25 << 5 | 6.
constexpr uint16_t kBackground565 = 0x1108;
constexpr uint16_t kBox565 = 0xCB26;
// Red and blue 31 with green 0. Both widen to 255, so the dot is 0xFF00FF on a deep window
// whichever format the screen has.
constexpr uint16_t kDot565 = 0xF81F; // written by the program itself
constexpr uint16_t kMoved565 = 0x07E0;
// No byte of the scene's colours has this value, so a scene pixel written where it does not belong
// shows up.
constexpr unsigned char kUntouched = 0xA5; // the memory's bytes before the test

// A 16-bit pixel of the window's memory: line `row` from the first line of
// the memory, column x from the window's xoffset.
uint16_t pixel16(const std::string &memory, const emu::Window &w, uint32_t row, uint32_t x)
{
    // Copying the bytes avoids reading a uint16_t through a char pointer, which alignment and
    // aliasing rules do not allow in general.
    uint16_t v;
    // Rows count from the start of the memory, not from the shown page, so callers add yoffset.
    // With 480 x 272 pages, row 272 is the first line of the second page.
    std::memcpy(&v, memory.data() + std::size_t(row) * w.line_length + (w.xoffset + x) * 2, 2);
    return v;
}

// A pixel of the window's depth (2, 3 or 4 bytes, little-endian).
uint32_t pixel(const std::string &memory, const emu::Window &w, uint32_t row, uint32_t x)
{
    const std::size_t bytes = w.bits_per_pixel / 8;
    const auto *p = reinterpret_cast<const unsigned char *>(memory.data()) +
                    std::size_t(row) * w.line_length + (w.xoffset + x) * bytes;
    // At 32 bpp the fourth byte is part of the value, so comparing with a colour such as 0x102040
    // also demands that the unused byte is zero.
    uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// The scene's three colours as the window holds them.  RGB565 on 16 bpp
// windows; on deeper ones the 8-bit channels of an XRGB8888 screen as they
// are ((16, 32, 64) is 0x102040, (200, 100, 50) 0xC86432), and those of an
// RGB565 screen widened by repeating their high bits: 0x1108 has red 2, green
// 8, blue 8, so (2 << 3 | 2 >> 2, 8 << 2 | 8 >> 4, 8 << 3 | 8 >> 2) =
// (16, 32, 66); 0xCB26 has 25, 25, 6: (206, 101, 49).
struct Look {
    // Kept as plain numbers instead of being computed from the screen, so an error in the
    // toolkit's conversion cannot repeat itself in the expectation.
    uint32_t background, box, dot;
};
constexpr Look kLook565{kBackground565, kBox565, kDot565};
constexpr Look kLook8888{0x102040, 0xC86432, 0xFF00FF};
constexpr Look kLookWidened{0x102042, 0xCE6531, 0xFF00FF};

// The platform layer reads VELQUIST_EMULATOR once per process, so every test
// here uses one directory, set back to the boot state before each.
class DisplayTest : public ::testing::Test {
protected:
    // The statics are set up on the first call, which SetUp makes through reset() before a test
    // opens a display, so the variable is in place when the platform layer looks for it. The
    // directory lasts until the process ends.
    static std::string dir()
    {
        static fixtures::TempDir temp;
        static const std::string path = [] {
            const std::string p = temp.file("display");
            setenv("VELQUIST_EMULATOR", p.c_str(), 1);
            return p;
        }();
        return path;
    }
    void SetUp() override { reset(480, 272); }
    // A test that closes the display itself must set the pointer to null, or it would be closed a
    // second time here.
    void TearDown() override
    {
        if (display != nullptr)
            simplewidget_display_close(display);
        display = nullptr;
    }
    // Also called in the middle of tests, which depend on it to drop window changes and fault
    // rules made before. pc selects the deeper window, 32 bpp, in place of the 16 bpp one. A
    // failed ASSERT leaves this function only; the test goes on.
    void reset(uint32_t width, uint32_t height, bool pc = false)
    {
        std::string error;
        emu::Setup setup;
        setup.pc = pc;
        ASSERT_TRUE(emu::init(dir(), width, height, setup, &error)) << error;
        // Every byte of the OSD's memory marked, to see what is written.
        const std::string memory = emu::memory_path(dir(), 0);
        // The file is read for its size: it is written back at the same length, filled with the
        // marker byte.
        std::string bytes = fixtures::read_file(memory);
        std::memset(bytes.data(), kUntouched, bytes.size());
        std::ofstream(memory, std::ios::binary) << bytes;
    }
    // Edits the window's state behind the toolkit's back. The tests do this before the open, so
    // that the display meets the changed window when it first asks for the geometry.
    void change(const std::function<void(emu::Window &)> &edit)
    {
        emu::Window w;
        std::string error;
        ASSERT_TRUE(emu::load_window(dir(), 0, &w, &error)) << error;
        edit(w);
        ASSERT_TRUE(emu::save_window(dir(), 0, w, &error)) << error;
    }
    // Rules are appended, so several can be in force together. One added while a display is open
    // still takes effect, which the test of a pan refused later needs.
    void fault(const std::string &rule) { std::ofstream(dir() + "/faults", std::ios::app) << rule << "\n"; }
    emu::Window window()
    {
        emu::Window w;
        std::string error;
        emu::load_window(dir(), 0, &w, &error);
        return w;
    }
    std::string memory() { return fixtures::read_file(emu::memory_path(dir(), 0)); }
    // Keeps the lines that begin with start, in the order of the calls; the vertical-blank test
    // relies on that order to pair a wait with its pan.
    std::vector<std::string> log_matching(const std::string &start)
    {
        std::vector<std::string> lines;
        std::ifstream in(dir() + "/calls.log");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    simplewidget_display_info info()
    {
        simplewidget_display_info i{};
        simplewidget_display_get_info(display, &i);
        return i;
    }
    simplewidget_display *display = nullptr;
};

// The scene: the background over everything, a box in the middle, and one
// pixel that the program writes itself.
struct Scene {
    int32_t width, height;
    Look look = kLook565;
    // For a 480 x 272 window the box starts at (120, 68) and is 240 x 136, so its last pixel is
    // (359, 203).
    int32_t box_x() const { return width / 4; }
    int32_t box_y() const { return height / 4; }
    // The dot is the last pixel of the last row, the place most easily lost to a wrong stride,
    // height or clip.
    int32_t dot_x() const { return width - 1; }
    int32_t dot_y() const { return height - 1; }
    bool in_box(int32_t x, int32_t y) const
    {
        return x >= box_x() && x < box_x() + width / 2 && y >= box_y() && y < box_y() + height / 2;
    }
    uint32_t expected(int32_t x, int32_t y) const
    {
        if (x == dot_x() && y == dot_y())
            return look.dot;
        return in_box(x, y) ? look.box : look.background;
    }
};

// Must follow an open. The rectangles go through toolkit calls that record their own damage; the
// dot is stored straight into the pixels, so it has to be announced or show would not know of it.
void draw_scene(simplewidget_display *display, const Scene &s)
{
    simplewidget_screen *screen = simplewidget_display_screen(display);
    ASSERT_NE(screen, nullptr);
    // A stride of 0 means that rows follow each other at the screen's width.
    const int32_t stride = screen->stride != 0 ? screen->stride : screen->width;
    simplewidget_screen_draw_rectangle(screen, 0, 0, s.width, s.height, 16, 32, 64);
    simplewidget_screen_draw_rectangle(screen, s.box_x(), s.box_y(), s.width / 2, s.height / 2, 200,
                                       100, 50);
    if (screen->format == SIMPLEWIDGET_FORMAT_XRGB8888) {
        screen->pixels32[std::size_t(s.dot_y()) * stride + s.dot_x()] = 0xFF00FF;
    } else {
        ASSERT_EQ(screen->format, SIMPLEWIDGET_FORMAT_RGB565);
        screen->pixels[std::size_t(s.dot_y()) * stride + s.dot_x()] = kDot565;
    }
    // The pixel the program wrote itself.
    simplewidget_display_damage(display, s.dot_x(), s.dot_y(), 1, 1);
}

// Every visible pixel of the page from line `top` is the scene's; every
// byte of the lines past the visible width is as it was.
void expect_page(const std::string &memory, const emu::Window &w, uint32_t top, const Scene &s)
{
    int wrong = 0;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            if (pixel(memory, w, top + uint32_t(y), uint32_t(x)) != s.expected(x, y) &&
                ++wrong <= 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") of the page from line " << top
                              << " is 0x" << std::hex << pixel(memory, w, top + uint32_t(y), uint32_t(x))
                              << ", not 0x" << s.expected(x, y) << std::dec;
    EXPECT_EQ(wrong, 0);
}

// Checks two regions: the end of each line after the visible pixels, then everything past the last
// page. With lines of 1024 bytes and 480 pixels of 2 bytes, bytes 960 to 1023 of a line must still
// hold the marker. pages counts from the start of the memory.
void expect_untouched_outside(const std::string &memory, const emu::Window &w, uint32_t pages)
{
    const std::size_t visible = std::size_t(w.xoffset + w.xres) * w.bits_per_pixel / 8;
    std::size_t wrong = 0;
    for (uint32_t row = 0; row < pages * w.yres; ++row)
        for (std::size_t b = visible; b < w.line_length; ++b)
            wrong += (unsigned char)memory[std::size_t(row) * w.line_length + b] != kUntouched;
    for (std::size_t b = std::size_t(pages) * w.yres * w.line_length; b < memory.size(); ++b)
        wrong += (unsigned char)memory[b] != kUntouched;
    EXPECT_EQ(wrong, 0u) << "bytes written outside the pages' visible pixels";
}

struct SizeCase {
    const char *name;
    uint32_t width, height;
    int32_t bits_per_pixel;
    int32_t pages;
    uint32_t line_length; // the driver's, as it hands it back
    // Any flag here also makes the test expect an RGB565 screen, whatever the window's depth.
    int32_t flags = 0;    // besides SIMPLEWIDGET_DISPLAY_BLANK
    Look look = kLook565;
};

// Lets GoogleTest print the case's name in messages instead of the struct's raw bytes.
std::ostream &operator<<(std::ostream &out, const SizeCase &c) { return out << c.name; }

class Sizes : public DisplayTest, public ::testing::WithParamInterface<SizeCase> {};

// Opens the mode, checks what the display reports, then checks the memory itself after a show.
// What the emulated driver holds is compared too, so a display that merely repeats the request
// would not pass.
TEST_P(Sizes, TheSceneReachesTheShownPageAtTheDriversLineLength)
{
    const SizeCase &c = GetParam();
    // A PC's display (memory for two pages at 32 bpp) for the deeper windows.
    reset(c.width, c.height, c.bits_per_pixel > 16);
    const simplewidget_display_mode mode{int32_t(c.width), int32_t(c.height), c.bits_per_pixel,
                                         c.pages};
    ASSERT_EQ(simplewidget_display_open("/dev/fb/0", &mode, SIMPLEWIDGET_DISPLAY_BLANK | c.flags,
                                        &display),
              0);
    const simplewidget_display_info i = info();
    EXPECT_EQ(i.width, int32_t(c.width));
    EXPECT_EQ(i.height, int32_t(c.height));
    EXPECT_EQ(i.line_length, int32_t(c.line_length));
    EXPECT_EQ(i.pages, c.pages);
    EXPECT_STREQ(i.path, "/dev/fb/0");

    EXPECT_EQ(i.bits_per_pixel, c.bits_per_pixel);
    EXPECT_EQ(i.format, c.bits_per_pixel > 16 && c.flags == 0 ? SIMPLEWIDGET_FORMAT_XRGB8888
                                                             : SIMPLEWIDGET_FORMAT_RGB565);
    const Scene scene{int32_t(c.width), int32_t(c.height), c.look};
    draw_scene(display, scene);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    const emu::Window w = window();
    // The geometry is checked before the pixels, because pixel() finds them by these very fields.
    ASSERT_EQ(w.line_length, c.line_length);
    ASSERT_EQ(w.bits_per_pixel, uint32_t(c.bits_per_pixel));
    const std::string bytes = memory();
    expect_page(bytes, w, w.yoffset, scene);
    // With one page the limit is a single page, so a write to lines beyond it fails even where the
    // memory has room for a second.
    expect_untouched_outside(bytes, w, uint32_t(c.pages));
    if (c.pages == 2) {
        // Shown by a pan to the page drawn; the other one follows at the
        // next show.
        EXPECT_EQ(w.yoffset, 0u) << "the probe at open showed the second page";
        // The second show has nothing new to draw but must still bring the other page up to the
        // scene and pan to it, at line c.height.
        ASSERT_EQ(simplewidget_display_show(display), 0);
        const emu::Window after = window();
        EXPECT_EQ(after.yoffset, c.height);
        expect_page(memory(), after, c.height, scene);
    }
}

// The line lengths are width times bytes per pixel: 480 x 2 = 960, 480 x 3 = 1440, 800 x 4 = 3200.
// The last case keeps an RGB565 screen on a 32 bpp window, so its colours are the widened ones.
INSTANTIATE_TEST_SUITE_P(
    Panels, Sizes,
    ::testing::Values(SizeCase{"lcd_480x272_two_pages", 480, 272, 16, 2, 960},
                      SizeCase{"lcd_480x272_one_page", 480, 272, 16, 1, 960},
                      SizeCase{"panel_800x480_two_pages", 800, 480, 16, 2, 1600},
                      SizeCase{"panel_800x480_one_page", 800, 480, 16, 1, 1600},
                      SizeCase{"qvga_320x240_two_pages", 320, 240, 16, 2, 640},
                      SizeCase{"qvga_320x240_one_page", 320, 240, 16, 1, 640},
                      SizeCase{"lcd_480x272_32bpp_two_pages", 480, 272, 32, 2, 1920, 0, kLook8888},
                      SizeCase{"panel_800x480_32bpp_two_pages", 800, 480, 32, 2, 3200, 0, kLook8888},
                      SizeCase{"panel_800x480_32bpp_one_page", 800, 480, 32, 1, 3200, 0, kLook8888},
                      SizeCase{"qvga_320x240_32bpp_one_page", 320, 240, 32, 1, 1280, 0, kLook8888},
                      SizeCase{"lcd_480x272_24bpp_two_pages", 480, 272, 24, 2, 1440, 0, kLook8888},
                      SizeCase{"panel_800x480_32bpp_rgb565_screen", 800, 480, 32, 2, 3200,
                               SIMPLEWIDGET_DISPLAY_RGB565, kLookWidened}),
    [](const ::testing::TestParamInfo<SizeCase> &info) { return info.param.name; });

// Nothing said by the program: the toolkit's own calls record what they
// draw, and show writes exactly that into the page.
TEST_F(DisplayTest, WhatTheToolkitDrawsIsShownWithoutBeingAnnounced)
{
    const struct {
        bool pc;
        uint32_t bytes, value; // per pixel; (200, 100, 50) in the window
    } windows[] = {{false, 2, kBox565}, {true, 4, 0xC86432}};
    for (const auto &c : windows) {
        SCOPED_TRACE(c.bytes * 8);
        reset(480, 272, c.pc);
        ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, 0, &display), 0);
        // A first show before the counter is read keeps anything left over from the open out of
        // the difference.
        ASSERT_EQ(simplewidget_display_show(display), 0);
        const int64_t before = info().written;
        simplewidget_screen *screen = simplewidget_display_screen(display);
        ASSERT_EQ(simplewidget_screen_draw_rectangle(screen, 100, 50, 40, 30, 200, 100, 50), 0);
        ASSERT_EQ(simplewidget_display_show(display), 0);
        // The count is in the window's bytes, not the screen's: 1200 pixels make 2400 bytes at 16
        // bpp and 4800 at 32.
        EXPECT_EQ(info().written - before, int64_t(40 * 30 * c.bytes));
        const emu::Window w = window();
        const std::string bytes = memory();
        EXPECT_EQ(pixel(bytes, w, w.yoffset + 50, 100), c.value);
        // The rectangle covers columns 100 to 139 and rows 50 to 79, so this is its last pixel and
        // the one a row below is already outside.
        EXPECT_EQ(pixel(bytes, w, w.yoffset + 79, 139), c.value);
        EXPECT_NE(pixel(bytes, w, w.yoffset + 80, 139), c.value);
        // The display must be closed before the next pass resets the emulated window, and the
        // pointer cleared in case that pass fails before it opens another.
        simplewidget_display_close(display);
        display = nullptr;
    }
}

TEST_F(DisplayTest, RowsFollowALineLengthLongerThanTheVisibleWidth)
{
    // The visible pixels take 960 bytes, so 64 bytes at the end of each line belong to no pixel
    // and must keep the marker.
    change([](emu::Window &w) { w.line_length = 1024; });
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, SIMPLEWIDGET_DISPLAY_BLANK, &display), 0);
    EXPECT_EQ(info().line_length, 1024);
    const Scene scene{480, 272};
    draw_scene(display, scene);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    const emu::Window w = window();
    const std::string bytes = memory();
    expect_page(bytes, w, w.yoffset, scene);
    expect_untouched_outside(bytes, w, 2);
}

TEST_F(DisplayTest, RowsFollowTheLineLengthADriverLaysOutForTheMode)
{
    // This rule makes no call fail: it changes the line length that setting the mode leaves
    // behind. The display has to use the length after the mode is set, not the 960 bytes that the
    // width suggests.
    fault("put /dev/fb/0 line_length=1024");
    const simplewidget_display_mode mode{480, 272, 16, 2};
    ASSERT_EQ(simplewidget_display_open(nullptr, &mode, SIMPLEWIDGET_DISPLAY_BLANK, &display), 0);
    EXPECT_EQ(info().line_length, 1024);
    EXPECT_EQ(info().pages, 2);
    const Scene scene{480, 272};
    draw_scene(display, scene);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    const emu::Window w = window();
    ASSERT_EQ(w.line_length, 1024u);
    const std::string bytes = memory();
    expect_page(bytes, w, 0, scene);
    expect_page(bytes, w, 272, scene);
    expect_untouched_outside(bytes, w, 2);
}

TEST_F(DisplayTest, ADeepWindowsPictureIsReadIntoTheScreenAtOpen)
{
    reset(320, 240, true); // 32 bpp, lines of 1280 bytes
    {
        const emu::Window w = window();
        ASSERT_EQ(w.bits_per_pixel, 32u);
        std::string bytes = memory();
        for (uint32_t y = 0; y < 240; ++y)
            for (uint32_t x = 0; x < 320; ++x) {
                // The top byte 0xAB stands in the unused part of the pixel and must not reach the
                // screen: pixel (1, 0) is 0xAB010305 in the window and 0x010305 on the screen.
                const uint32_t v = 0xAB000000u | (x * 0x10305u + y * 0x70001u) % 0x1000000u;
                std::memcpy(&bytes[std::size_t(y) * w.line_length + x * 4], &v, 4);
            }
        std::ofstream(emu::memory_path(dir(), 0), std::ios::binary) << bytes;
    }
    // Opened without SIMPLEWIDGET_DISPLAY_BLANK, since blanking would discard the picture that was
    // just stored.
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, 0, &display), 0);
    simplewidget_screen *screen = simplewidget_display_screen(display);
    ASSERT_EQ(screen->format, SIMPLEWIDGET_FORMAT_XRGB8888);
    int wrong = 0;
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            wrong += screen->pixels32[y * 320 + x] != (x * 0x10305u + y * 0x70001u) % 0x1000000u;
    EXPECT_EQ(wrong, 0) << "the unused byte kept, or pixels misplaced";
}

TEST_F(DisplayTest, TheScreenStartsAsThePictureShownAndAShowWithoutChangesWritesNothing)
{
    // A picture on the shown page: each pixel's value from its position.
    change([](emu::Window &w) { w.yoffset = 272; });
    {
        const emu::Window w = window();
        std::string bytes = memory();
        for (uint32_t y = 0; y < 272; ++y)
            for (uint32_t x = 0; x < 480; ++x) {
                // The largest value, at (479, 271), is 62749 + 1897 = 64646, so nothing is cut off
                // by the 16 bits.
                const uint16_t v = uint16_t(x * 131 + y * 7);
                std::memcpy(&bytes[std::size_t(272 + y) * w.line_length + x * 2], &v, 2);
            }
        std::ofstream(emu::memory_path(dir(), 0), std::ios::binary) << bytes;
    }
    ASSERT_EQ(simplewidget_display_open("/dev/fb/0", nullptr, 0, &display), 0);
    simplewidget_screen *screen = simplewidget_display_screen(display);
    int wrong = 0;
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 480; ++x)
            wrong += screen->pixels[y * 480 + x] != uint16_t(x * 131 + y * 7);
    EXPECT_EQ(wrong, 0);
    // Taken after the open, so the comparison covers the two shows alone.
    const std::string before = memory();
    ASSERT_EQ(simplewidget_display_show(display), 0);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    const std::string after = memory();
    EXPECT_TRUE(before == after) << "a show with nothing drawn changed the window's memory";
    // A show without changes still pans; what it saves is the writing.
    EXPECT_EQ(log_matching("ioctl /dev/fb/0 FBIOPAN_DISPLAY").size(), 3u)
        << "the probe and two shows";
}

// The vertical blank answered, refused, and never answered: every show pans
// to the page it wrote, a partial update leaves both pages right, and a
// wait that failed or timed out is never tried again.
struct VsyncCase {
    // The fault is given to the emulator before the open, because the open itself already tries
    // the wait.
    const char *name;
    const char *fault; // a rule of the faults file, or null
    bool waits;        // the blank is waited for at every show
    const char *note;  // the start of info.note
};

std::ostream &operator<<(std::ostream &out, const VsyncCase &c) { return out << c.name; }

class Vsync : public DisplayTest, public ::testing::WithParamInterface<VsyncCase> {};

TEST_P(Vsync, APartialUpdateAndAFlipLeaveBothPagesRight)
{
    const VsyncCase &c = GetParam();
    if (c.fault != nullptr)
        fault(c.fault);
    const simplewidget_display_mode mode{480, 272, 16, 2};
    ASSERT_EQ(simplewidget_display_open(nullptr, &mode, SIMPLEWIDGET_DISPLAY_BLANK, &display), 0);
    Scene scene{480, 272};
    draw_scene(display, scene);
    // Two shows bring both pages to the same scene, so any difference found later comes from the
    // small change alone.
    ASSERT_EQ(simplewidget_display_show(display), 0);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    // Both pages hold the scene; now one small change.
    simplewidget_screen *screen = simplewidget_display_screen(display);
    for (int32_t y = 10; y < 20; ++y)
        for (int32_t x = 30; x < 50; ++x)
            screen->pixels[y * 480 + x] = kMoved565;
    // The pixels were written directly, so this call is the display's one notice of them. It
    // covers exactly the changed area, and the byte counts below depend on that.
    simplewidget_display_damage(display, 30, 10, 20, 10);
    const std::string before = memory();
    const int64_t written = info().written;
    ASSERT_EQ(simplewidget_display_show(display), 0);
    // 200 pixels of 2 bytes are 400 bytes. More would mean that the display copied again what the
    // page already held.
    EXPECT_EQ(info().written - written, 20 * 10 * 2) << "bytes written for a 20 x 10 change";
    const emu::Window w = window();
    const uint32_t shown = w.yoffset, hidden = shown == 0 ? 272 : 0;
    std::string bytes = memory();
    std::size_t changed = 0;
    // Bytes that were overwritten with an equal value are not seen here, so 400 is an upper limit
    // and the exact amount is checked through info().written.
    for (std::size_t b = 0; b < bytes.size(); ++b)
        changed += bytes[b] != before[b];
    EXPECT_LE(changed, 20u * 10u * 2u) << "more than the change was written";
    for (int32_t y = 0; y < 272; ++y)
        for (int32_t x = 0; x < 480; ++x) {
            const bool moved = x >= 30 && x < 50 && y >= 10 && y < 20;
            ASSERT_EQ(pixel16(bytes, w, shown + uint32_t(y), uint32_t(x)),
                      moved ? kMoved565 : scene.expected(x, y)) << x << ", " << y;
            // The hidden page was on show until this flip and must not be touched by it: it is
            // expected to lag one change behind.
            ASSERT_EQ(pixel16(bytes, w, hidden + uint32_t(y), uint32_t(x)), scene.expected(x, y))
                << "the hidden page holds the picture before: " << x << ", " << y;
        }
    // The next flip brings the other page up to date as well.
    ASSERT_EQ(simplewidget_display_show(display), 0);
    bytes = memory();
    EXPECT_EQ(pixel16(bytes, w, hidden + 10, 30), kMoved565);
    EXPECT_EQ(pixel16(bytes, w, hidden + 19, 49), kMoved565);
    // w was loaded before this flip. That does no harm to pixel16, which uses its line length and
    // xoffset and not its yoffset.
    EXPECT_EQ(window().yoffset, hidden);

    const auto log = log_matching("ioctl /dev/fb/0 FBIO");
    std::size_t waits = 0, pans = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("ioctl /dev/fb/0 FBIO_WAITFORVSYNC", 0) == 0)
            ++waits;
        if (log[i].rfind("ioctl /dev/fb/0 FBIOPAN_DISPLAY", 0) == 0) {
            ++pans;
            if (c.waits) {
                ASSERT_GT(i, 0u);
                // The log holds every FBIO call on the window, so any other one between the wait
                // and the pan fails this as well.
                EXPECT_EQ(log[i - 1], "ioctl /dev/fb/0 FBIO_WAITFORVSYNC") << "a pan without a wait";
            }
        }
    }
    EXPECT_EQ(pans, 5u) << "the probe and four shows";
    // With a working wait, five pans mean five waits. With a failing one, the single attempt is
    // the one made at the open, and the shows go on panning without it.
    EXPECT_EQ(waits, c.waits ? pans : 1u) << "a wait that failed is tried once";
    const simplewidget_display_info i = info();
    EXPECT_EQ(i.vsync, c.waits ? 1 : 0);
    EXPECT_EQ(i.pages, 2);
    EXPECT_EQ(std::string(i.note).rfind(c.note, 0), 0u) << i.note;
}

// The refused case returns an error at once, while the hanging one does not return by itself and
// has to be ended by the display's 40 ms limit. Both must end in the same state, without waits but
// still with two pages.
INSTANTIATE_TEST_SUITE_P(
    Drivers, Vsync,
    ::testing::Values(VsyncCase{"answered", nullptr, true, ""},
                      VsyncCase{"refused", "ioctl /dev/fb/0 FBIO_WAITFORVSYNC ENOTTY", false,
                                "FBIO_WAITFORVSYNC failed"},
                      VsyncCase{"never_answered", "hang /dev/fb/0 FBIO_WAITFORVSYNC", false,
                                "FBIO_WAITFORVSYNC gave no answer within 40 ms"}),
    [](const ::testing::TestParamInfo<VsyncCase> &info) { return info.param.name; });

// Does nothing; the tests compare its address to see whether the caller's handler is still
// installed.
void callers_alarm(int) {}

TEST_F(DisplayTest, ACallersTimerStaysArmedWithAtMostItsRemainingTime)
{
    fault("hang /dev/fb/0 FBIO_WAITFORVSYNC");
    struct sigaction mine {}, before {};
    mine.sa_handler = callers_alarm;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGALRM, &mine, &before);
    itimerval timer{};
    // 100 seconds is far longer than the test takes, so the caller's timer cannot run out by
    // itself and confuse the result. The 7 second interval is there to see that the repeat
    // survives too.
    timer.it_value.tv_sec = 100;
    timer.it_interval.tv_sec = 7;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    // The probe at open waits (and finds the hang), and a show follows.
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, 0, &display), 0);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    EXPECT_EQ(info().vsync, 0);

    // The timer is read before it is turned off, as the read would otherwise give zero. The checks
    // come after, so a failed one does not leave it running.
    itimerval now{};
    getitimer(ITIMER_REAL, &now);
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    const long long left = now.it_value.tv_sec * 1000000LL + now.it_value.tv_usec;
    EXPECT_GT(left, 0) << "the caller's timer was cancelled";
    // Time has passed since the timer was set, so whatever puts it back may not start it afresh
    // with more than the 100 seconds it had.
    EXPECT_LE(left, 100 * 1000000LL) << "the caller's timer got more time than it had";
    EXPECT_EQ(now.it_interval.tv_sec, 7);
    struct sigaction handler {};
    // One call both puts the earlier handler back and returns the one that was installed, which
    // must still be the caller's.
    sigaction(SIGALRM, &before, &handler);
    EXPECT_EQ(handler.sa_handler, &callers_alarm);
}

// volatile sig_atomic_t is the type that a signal handler may write and the interrupted code may
// read.
volatile sig_atomic_t foreign_signals = 0;
void on_foreign(int) { foreign_signals = foreign_signals + 1; }

TEST_F(DisplayTest, AForeignSignalDuringTheWaitDoesNotTurnTheWaitOff)
{
    // The wait never answers; another signal comes every millisecond, so it
    // cuts each wait short long before the display's own 40 ms timer.
    fault("hang /dev/fb/0 FBIO_WAITFORVSYNC");
    struct sigaction action {}, before {};
    action.sa_handler = on_foreign;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, &before);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR1;
    timer_t timer{};
    ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
    itimerspec every{};
    // 1,000,000 ns is 1 ms, so about forty signals fit into one 40 ms wait. A zero it_value would
    // leave the timer disarmed whatever the interval.
    every.it_value.tv_nsec = 1000000;
    every.it_interval.tv_nsec = 1000000;
    timer_settime(timer, 0, &every, nullptr);

    const int opened = simplewidget_display_open(nullptr, nullptr, 0, &display);
    // info() needs an open display, so a failed open is carried as -1 until the clean-up is done.
    const int vsync_after_open = opened == 0 ? info().vsync : -1;
    // The timer goes first and the handler after it: under the default action one more SIGUSR1
    // would end the process. Both come before the first ASSERT that could leave the test.
    timer_delete(timer);
    sigaction(SIGUSR1, &before, nullptr);
    ASSERT_EQ(opened, 0);
    EXPECT_GT(foreign_signals, 0);
    EXPECT_EQ(vsync_after_open, 1) << "an interrupted wait was taken as a hang: " << info().note;

    // Without the other signal, the next wait runs into the bound.
    ASSERT_EQ(simplewidget_display_show(display), 0);
    EXPECT_EQ(info().vsync, 0);
    // One wait at the open, cut short and not held against the driver, and one at the show, which
    // ran into the limit.
    EXPECT_EQ(log_matching("ioctl /dev/fb/0 FBIO_WAITFORVSYNC").size(), 2u);
}

// A program of several threads, showing from one that is not its first:
// the bound still ends the wait of the thread that waits (a signal for the
// whole process would go to the first thread, which takes it, and leave the
// other waiting for ever).
TEST_F(DisplayTest, TheBoundHoldsForAThreadThatIsNotTheFirst)
{
    fault("hang /dev/fb/0 FBIO_WAITFORVSYNC");
    // The thread hands its result back as text, and the test's own thread does the checking. It
    // also leaves its display in the fixture, so TearDown closes it.
    auto shown = std::async(std::launch::async, [this] {
        simplewidget_display *opened = nullptr;
        if (simplewidget_display_open(nullptr, nullptr, 0, &opened) != 0)
            return std::string("open failed");
        simplewidget_display_info i{};
        simplewidget_display_get_info(opened, &i);
        display = opened;
        return std::string(i.note);
    });
    // Ten seconds against a limit of 40 ms leaves ample room for a slow machine, so running out of
    // it means that the wait hangs.
    if (shown.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the wait of the second thread was never ended";
        // Returning would not help: the destructor of a future from std::async waits for its
        // thread, so the test program would hang here.
        std::_Exit(1); // the thread cannot be joined
    }
    EXPECT_EQ(shown.get(), "FBIO_WAITFORVSYNC gave no answer within 40 ms");
}

// On the board's OSD the attribute window's visible lines become 0x77 (the
// OSD opaque over the video window); a window elsewhere has none to set, and
// an attribute window that cannot be had is one line.
TEST_F(DisplayTest, MakeOpaqueSetsTheBoardsAttributeWindowAndNothingElse)
{
    const std::string attribute = emu::memory_path(dir(), 2);
    const std::string before = fixtures::read_file(attribute);
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, 0, &display), 0);
    ASSERT_EQ(simplewidget_display_make_opaque(display), 0);
    emu::Window w;
    std::string error;
    ASSERT_TRUE(emu::load_window(dir(), 2, &w, &error)) << error;
    const std::string after = fixtures::read_file(attribute);
    // line_length times yres covers the shown lines alone; the rest of the file must keep its
    // contents.
    const std::size_t visible = std::size_t(w.line_length) * w.yres;
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(0, visible), std::string(visible, '\x77'));
    EXPECT_EQ(after.substr(visible), before.substr(visible)) << "written past the visible lines";
    EXPECT_EQ(simplewidget_display_make_opaque(nullptr), -1);
    simplewidget_display_close(display);
    display = nullptr;

    // Another window (here the video window): nothing to do.
    fixtures::write_file(attribute, before);
    ASSERT_EQ(simplewidget_display_open("/dev/fb/3", nullptr, 0, &display), 0);
    EXPECT_EQ(simplewidget_display_make_opaque(display), 0);
    EXPECT_EQ(fixtures::read_file(attribute), before);
    simplewidget_display_close(display);
    display = nullptr;

    // The rule refuses window 2 alone, so the display on window 0 still opens and the failure
    // falls in make_opaque.
    fault("open /dev/fb/2 EACCES");
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, 0, &display), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_display_make_opaque(display), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Simplewidget Error: Failed to open /dev/fb/2 (Permission denied)\n");
    EXPECT_EQ(fixtures::read_file(attribute), before);
}

// The trial pan at the open already shows that flipping cannot work, so the display drops to one
// page and draws into the shown one. No vertical blank is reported either.
TEST_F(DisplayTest, WhereThePanIsRefusedTheShownPageIsDrawnInPlace)
{
    fault("ioctl /dev/fb/0 FBIOPAN_DISPLAY EINVAL");
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, SIMPLEWIDGET_DISPLAY_BLANK, &display), 0);
    simplewidget_display_info i = info();
    EXPECT_EQ(i.pages, 1);
    EXPECT_EQ(i.vsync, 0);
    EXPECT_STREQ(i.note, "FBIOPAN_DISPLAY failed (Invalid argument)");
    const Scene scene{480, 272};
    draw_scene(display, scene);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    const emu::Window w = window();
    EXPECT_EQ(w.yoffset, 0u);
    const std::string bytes = memory();
    expect_page(bytes, w, 0, scene);
    // Byte 272 * 960 + 200 is pixel 100 of the second page's first line. Blanking at the open must
    // have left it alone too.
    EXPECT_EQ((unsigned char)bytes[272 * 960 + 2 * 100], kUntouched) << "the other page written";
}

TEST_F(DisplayTest, OnePageOfMemoryIsDrawnInPlace)
{
    change([](emu::Window &w) { w.yres_virtual = 272; });
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, 0, &display), 0);
    EXPECT_EQ(info().pages, 1);
    EXPECT_STREQ(info().note, "the window has no second page (yres_virtual 272)");
    // With no second page there is nothing to flip to, so neither the pan nor the wait is even
    // tried.
    EXPECT_TRUE(log_matching("ioctl /dev/fb/0 FBIOPAN_DISPLAY").empty());
    EXPECT_TRUE(log_matching("ioctl /dev/fb/0 FBIO_WAITFORVSYNC").empty());
}

TEST_F(DisplayTest, TwoPagesThatDoNotFitAreAskedForAgainAsOne)
{
    // Memory for one 800 x 480 page and a half.
    reset(800, 480);
    // One page needs 1600 * 480 = 768000 bytes and two need 1536000. The 1152000 given here hold
    // the first but not both.
    change([](emu::Window &w) { w.memory = 1600 * 720; });
    const simplewidget_display_mode mode{800, 480, 16, 2};
    ASSERT_EQ(simplewidget_display_open(nullptr, &mode, 0, &display), 0);
    EXPECT_EQ(info().pages, 1);
    const auto puts = log_matching("ioctl /dev/fb/0 FBIOPUT_VSCREENINFO");
    // Exactly two attempts: the refused one for two pages, then one whose virtual height equals
    // the visible height.
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_NE(puts[0].find("failed EINVAL"), std::string::npos) << puts[0];
    EXPECT_NE(puts[1].find("virtual 800x480"), std::string::npos) << puts[1];
}

TEST_F(DisplayTest, AFailingStepPrintsOneLineNamingTheDeviceAndTheError)
{
    struct Case {
        const char *rule;
        const char *line;
        int32_t step;
    };
    // Each rule breaks one stage of the open. The mmap line names 522240 bytes, which is 960 bytes
    // times 272 lines times 2 pages.
    const Case cases[] = {
        {"open /dev/fb/0 ENOENT",
         "Simplewidget Error: Failed to open /dev/fb/0 (No such file or directory)\n",
         SIMPLEWIDGET_DISPLAY_STEP_OPEN},
        {"ioctl /dev/fb/0 FBIOGET_VSCREENINFO EIO",
         "Simplewidget Error: Failed FBIOGET_VSCREENINFO on /dev/fb/0 (Input/output error)\n",
         SIMPLEWIDGET_DISPLAY_STEP_GEOMETRY},
        {"ioctl /dev/fb/0 FBIOGET_FSCREENINFO EIO",
         "Simplewidget Error: Failed FBIOGET_FSCREENINFO on /dev/fb/0 (Input/output error)\n",
         SIMPLEWIDGET_DISPLAY_STEP_GEOMETRY},
        {"ioctl /dev/fb/0 FBIOPUT_VSCREENINFO EINVAL",
         "Simplewidget Error: Failed FBIOPUT_VSCREENINFO on /dev/fb/0 (Invalid argument)\n",
         SIMPLEWIDGET_DISPLAY_STEP_MODE},
        {"mmap /dev/fb/0 ENOMEM",
         "Simplewidget Error: Failed mmap of 522240 bytes on /dev/fb/0 (Cannot allocate memory)\n",
         SIMPLEWIDGET_DISPLAY_STEP_MAP},
    };
    // A mode is passed so that the open sets one; the case that refuses FBIOPUT_VSCREENINFO
    // depends on that.
    const simplewidget_display_mode mode{480, 272, 16, 2};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        // Starts each case from a clean window, as the rule that refuses the open would otherwise
        // also decide the cases after it.
        reset(480, 272);
        fault(c.rule);
        // SIMPLEWIDGET_DISPLAY_QUIET silences the line on stderr but not the record: the failure
        // can be fetched in both rounds.
        for (const int32_t flags : {0, SIMPLEWIDGET_DISPLAY_QUIET}) {
            simplewidget_display *d = nullptr;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(simplewidget_display_open("/dev/fb/0", &mode, flags, &d), -1);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), flags == 0 ? c.line : "");
            EXPECT_EQ(d, nullptr);
            simplewidget_display_failure f{};
            ASSERT_EQ(simplewidget_display_last_failure(&f), 0);
            EXPECT_EQ(f.step, c.step);
            // The recorded text is the printed line without its prefix and line end, so the two
            // must be kept the same.
            EXPECT_EQ("Simplewidget Error: " + std::string(f.text) + "\n", c.line);
        }
    }
}

TEST_F(DisplayTest, AWindowOfAnotherDepthIsRefused)
{
    change([](emu::Window &w) { w.bits_per_pixel = 8; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_display_open("/dev/fb/0", nullptr, 0, &display), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Simplewidget Error: /dev/fb/0 has 8 bits per pixel, not 16, 24 or 32\n");
}

TEST_F(DisplayTest, WindowsWhoseLinesCannotHoldTheVisibleWidthAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(emu::Window &)> edit;
    };
    // 480 pixels need 960 bytes, more than 900. With xoffset 10 the visible part ends at 490 * 2 =
    // 980, past the line of 960.
    const Case cases[] = {
        {"short lines", [](emu::Window &w) { w.line_length = 900; }},
        {"xoffset past the line", [](emu::Window &w) { w.xoffset = 10; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset(480, 272);
        change(c.edit);
        simplewidget_display *d = nullptr;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(simplewidget_display_open("/dev/fb/0", nullptr, 0, &d), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Simplewidget Error: /dev/fb/0 has no room for its visible lines", 0), 0u)
            << err;
        // The geometry has to be refused before the memory is mapped, so no mmap may appear in the
        // log.
        EXPECT_TRUE(log_matching("mmap").empty()) << "mapped all the same";
    }
}

TEST_F(DisplayTest, AShownPageOffThePageGridIsDrawnInPlace)
{
    change([](emu::Window &w) { w.yoffset = 100; });
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, SIMPLEWIDGET_DISPLAY_BLANK, &display), 0);
    EXPECT_EQ(info().pages, 1);
    EXPECT_STREQ(info().note, "the shown lines start at 100, not on a page");
    const Scene scene{480, 272};
    draw_scene(display, scene);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    const emu::Window w = window();
    EXPECT_EQ(w.yoffset, 100u);
    expect_page(memory(), w, 100, scene);
}

TEST_F(DisplayTest, APanRefusedLaterSwitchesToTheShownPage)
{
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, SIMPLEWIDGET_DISPLAY_BLANK, &display), 0);
    ASSERT_EQ(info().pages, 2);
    // Read while panning still works: this is the page that stays visible, and so the one that
    // must hold the scene in the end.
    const uint32_t shown = window().yoffset;
    fault("ioctl /dev/fb/0 FBIOPAN_DISPLAY EBUSY");
    const Scene scene{480, 272};
    draw_scene(display, scene);
    // The show succeeds although its pan fails: the picture has to reach the page that is visible,
    // and the display stays with one page from then on.
    ASSERT_EQ(simplewidget_display_show(display), 0);
    EXPECT_EQ(info().pages, 1);
    EXPECT_STREQ(info().note, "FBIOPAN_DISPLAY failed (Device or resource busy)");
    const emu::Window w = window();
    EXPECT_EQ(w.yoffset, shown);
    expect_page(memory(), w, shown, scene);
}

TEST_F(DisplayTest, AWaitThatNeverAnswersLeavesTheCallersHandlerAndMaskAsTheyWere)
{
    fault("hang /dev/fb/0 FBIO_WAITFORVSYNC");
    struct sigaction mine {}, before {};
    mine.sa_handler = callers_alarm;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGALRM, &mine, &before);
    sigset_t blocked, mask_before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    // SIGALRM is blocked by the caller throughout, so the limit on the wait must work in spite of
    // that and leave the signal blocked afterwards.
    sigprocmask(SIG_BLOCK, &blocked, &mask_before);

    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, 0, &display), 0);
    EXPECT_EQ(info().vsync, 0);
    EXPECT_EQ(info().pages, 2);
    ASSERT_EQ(simplewidget_display_show(display), 0);

    struct sigaction now {};
    sigaction(SIGALRM, &before, &now);
    EXPECT_EQ(now.sa_handler, &callers_alarm);
    sigset_t mask;
    // Restores the earlier mask and returns the current one in the same call; that returned mask
    // is what gets checked.
    sigprocmask(SIG_SETMASK, &mask_before, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGALRM)) << "no longer blocked";
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    // A zero it_value means that the timer is not armed.
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0) << "a timer left running";
}

TEST_F(DisplayTest, NullArgumentsAreRefusedWithoutALine)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_display_open(nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(simplewidget_display_get_info(nullptr, nullptr), -1);
    EXPECT_EQ(simplewidget_display_screen(nullptr), nullptr);
    EXPECT_EQ(simplewidget_display_damage(nullptr, 0, 0, 1, 1), -1);
    EXPECT_EQ(simplewidget_display_show(nullptr), -1);
    EXPECT_EQ(simplewidget_display_close(nullptr), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Fills the screen directly and announces it with rectangles that reach far outside, then checks
// the window's memory after the close.
TEST_F(DisplayTest, DamageOffTheScreenIsClippedAndCloseLeavesThePicture)
{
    ASSERT_EQ(simplewidget_display_open(nullptr, nullptr, SIMPLEWIDGET_DISPLAY_BLANK, &display), 0);
    simplewidget_screen *screen = simplewidget_display_screen(display);
    std::fill(screen->pixels, screen->pixels + 480 * 272, kDot565);
    EXPECT_EQ(simplewidget_display_damage(display, -100, -100, 2000, 2000), 0);
    // 2000000000 + 2000000000 is more than a 32-bit int holds, so adding position and width
    // without care would overflow. The rectangle lies wholly off the screen and is accepted with
    // nothing to draw.
    EXPECT_EQ(simplewidget_display_damage(display, 2000000000, 2000000000, 2000000000, 5), 0);
    ASSERT_EQ(simplewidget_display_show(display), 0);
    ASSERT_EQ(simplewidget_display_close(display), 0);
    display = nullptr;
    const emu::Window w = window();
    const std::string bytes = memory();
    // The first and last pixels are read after the close, so the picture has to stay in the window
    // when the display is gone.
    EXPECT_EQ(pixel16(bytes, w, w.yoffset, 0), kDot565);
    EXPECT_EQ(pixel16(bytes, w, w.yoffset + 271, 479), kDot565);
    expect_untouched_outside(bytes, w, 2);
}

} // namespace
