// The display tool: set-up, geometry report, and the pictures it takes of
// the emulated display, down to the blend of the OSD over the video windows.

#include <gtest/gtest.h>

#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/render.h"

namespace {

using e2e::Display;
using e2e::Result;
using e2e::six;

// Runs the tool and the programs as separate processes and judges them by exit status, error text
// and the pictures they write. A test first prepares the display's directory through Display
// (set_memory, change, fault) or breaks it by hand, then runs a command, then decodes the picture
// with read_png and compares pixels with same. The order matters, since a picture records the
// display as it was when the command ran. The BrokenDisplay cases share one test body and differ
// in a row of damage and expected messages.
const std::string kTool = DISPLAY_TOOL_BIN;

// A decoded picture: three bytes per pixel, rows from the top, with no padding between them. It
// stays 0x0 and empty when the file's header could not be read.
struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Requires x < width and y < height, which is not checked here; the tests that assert the size
    // first do so for this reason.
    display::Rgb at(uint32_t x, uint32_t y) const
    {
        // In a picture 480 wide, pixel (1, 1) starts at byte (480 + 1) * 3 = 1443.
        const uint8_t *p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Reads in libpng's two steps: the header first, which gives the size, then the pixels into a
// buffer of that size. A failure is recorded with ADD_FAILURE, because the ASSERT macros cannot be
// used in a function that returns a value. The caller therefore goes on, with an empty or
// undecoded picture.
Png read_png(const std::string &path)
{
    png_image image{};
    // libpng rejects the image structure unless the version is set before the first call.
    image.version = PNG_IMAGE_VERSION;
    Png result;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return result;
    }
    // Has to be set between the two steps: it makes libpng convert whatever the file stores to
    // 8-bit RGB, and PNG_IMAGE_SIZE below is computed from it.
    image.format = PNG_FORMAT_RGB;
    result.width = image.width;
    result.height = image.height;
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is the layout Png::at relies on.
    if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr))
        ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
    return result;
}

bool same(display::Rgb a, display::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

std::string show(display::Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Fills a window's whole memory with one colour. Four bytes hold two pixels, which share U and V
// and have a Y each; both get the same Y, so the area is uniform. The loop writes whole groups of
// four, so kBootMemory must be a multiple of 4.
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
    // A window can be named by path or by number, and one --set takes the settings that follow it
    // up to the next option.
    Result r = e2e::run(kTool, {"init", dir, "--set", "/dev/fb/3", "xres_virtual=512", "--set",
                                "2", "yres=100"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::run(kTool, {"info", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // Window 0 was not named in a --set, so it shows the defaults: 480 pixels of 2 bytes make the
    // line_length of 960.
    EXPECT_NE(r.out.find("/dev/fb/0 OSD0            RGB565    480x272 virtual 480x544 offset 0,0 "
                         "16 bpp line_length 960 memory 1658880\n"),
              std::string::npos)
        << r.out;
    // The line length follows the virtual width, not the visible one: 512 * 2 = 1024.
    EXPECT_NE(r.out.find("480x272 virtual 512x544 offset 0,0 16 bpp line_length 1024"),
              std::string::npos)
        << r.out;
    // Lowering yres leaves the virtual height at 272. At 4 bits, 480 pixels need 240 bytes, yet a
    // line is 256 long, so row offsets must use line_length.
    EXPECT_NE(r.out.find("480x100 virtual 480x272 offset 0,0 4 bpp line_length 256"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mode file: LCD480x272"), std::string::npos);
    // A known command that fails ends with 1; a command the tool does not know ends with 2.
    EXPECT_EQ(e2e::run(kTool, {"init", dir, "--set", "9", "xres=1"}).status, 1);
    EXPECT_EQ(e2e::run(kTool, {"bogus"}).status, 2);
}

// OSD red over a white second video window; the attribute nibbles pick the
// blend, left pixel in the high nibble, the blink bit ignored.
TEST(DisplayTool, ScreenshotBlendsTheOsdByItsAttributeFactor)
{
    Display display;
    std::vector<uint8_t> osd(emu::kBootMemory, 0);
    // 261120 is 272 lines of 960 bytes, the first page of the OSD, which is the page shown here.
    for (std::size_t i = 0; i < 261120; i += 2) {
        osd[i] = 0x00;
        osd[i + 1] = 0xF8; // 0xF800, little-endian
    }
    display.set_memory(0, osd);
    display.set_memory(3, uyvy_fill(128, 235, 128));
    // Zero attributes hide the OSD, so pixels not set below must come out as the white video, as
    // (479, 271) checks.
    std::vector<uint8_t> attr(emu::kBootMemory, 0);
    attr[0] = 0x70; // pixel 0 opaque, pixel 1 invisible
    attr[1] = 0x8F; // pixel 2 blink only (invisible), pixel 3 blink + 7
    attr[2] = 0x3E; // pixel 4 factor 3, pixel 5 factor 6 (blink bit set)
    // Row 1 starts at byte 256, the line length, not at 240 where the pixels of row 0 end.
    attr[256] = 0x07; // row 1: pixel 0 invisible, pixel 1 opaque
    display.set_memory(2, attr);
    const std::string shot = display.file("shot.png");
    const Result r = e2e::run(kTool, {"screenshot", display.dir(), shot});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png png = read_png(shot);
    ASSERT_EQ(png.width, 480u);
    ASSERT_EQ(png.height, 272u);
    const display::Rgb red{255, 0, 0}, white{255, 255, 255};
    // Mixes f/7 of red with (7 - f)/7 of white. Red is 255 in both, so only green and blue change,
    // and the + 3 rounds to nearest: factor 3 gives (1020 + 3) / 7 = 146, factor 6 gives (255 + 3)
    // / 7 = 36.
    auto blend = [](unsigned f) {
        return display::Rgb{255, uint8_t((255 * (7 - f) + 3) / 7), uint8_t((255 * (7 - f) + 3) / 7)};
    };
    // The low three bits of a nibble are the factor: 0x8 gives 0 and shows white, 0xF gives 7 and
    // shows red, 0xE gives 6.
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
    // The OSD and attribute windows are left as the display was made; the test depends on them
    // letting the video through.
    Display display;
    display.set_memory(1, uyvy_fill(128, 235, 128)); // white
    display.set_memory(3, uyvy_fill(128, 16, 128));  // black
    // Window 3 now covers columns 0 to 99, so the checks on 99 and 100 sit on both sides of its
    // edge.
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
    // Two bytes per pixel: 480 * 272 * 2.
    EXPECT_EQ(fixtures::read_file(card).size(), 261120u);
    const Result run = display.run(VELQUIST_V_BIN, six(card));
    // The message is 26 characters long, counting the closing \n\r, so this compares the very end
    // of the output.
    ASSERT_EQ(run.out.substr(run.out.size() - 26), "Drawn to video window OK\n\r");

    const std::string covered = display.file("covered.png"), alone = display.file("alone.png"),
                      visible = display.file("visible.png");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), covered}).status, 0);
    ASSERT_EQ(e2e::run(kTool, {"dump", display.dir(), "/dev/fb/3", alone}).status, 0);
    // Must come after the covered screenshot, which needs the attributes the program left behind.
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0));
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), visible}).status, 0);

    const Png black = read_png(covered), dump = read_png(alone), shown = read_png(visible),
              want = read_png(preview);
    ASSERT_EQ(dump.width, 480u);
    ASSERT_EQ(dump.height, 272u);
    // Every byte is 0, so the OSD is black and opaque over the whole panel and nothing of the card
    // shows through.
    EXPECT_EQ(std::count(black.rgb.begin(), black.rgb.end(), 0), std::ptrdiff_t(black.rgb.size()));
    // With factor 0 the OSD adds nothing, so blending must return the video's bytes exactly,
    // without rounding.
    EXPECT_EQ(shown.rgb, dump.rgb);
    // UYVY rounds, and a pixel pair shares its colour: where both pixels of
    // a pair are alike the card comes back close to what was drawn.
    int far = 0;
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 480; ++x) {
            const display::Rgb w = want.at(x, y), g = dump.at(x, y);
            // x ^ 1 is the other pixel of the pair: 6 gives 7 and 7 gives 6. Pairs drawn in two
            // colours are skipped, as their shared U and V cannot hold both.
            if (!same(w, want.at(x ^ 1, y)))
                continue;
            // Adds 1 for a pixel with a channel more than 3 off. Counting gives one failure with a
            // total instead of one per pixel.
            far += std::abs(w.r - g.r) > 3 || std::abs(w.g - g.g) > 3 || std::abs(w.b - g.b) > 3;
        }
    EXPECT_EQ(far, 0);
}

// A dump scales the whole nibble by 17 to reach 0 to 255: 0xF gives 255 and 3 gives 51. The blink
// bit counts here, unlike in a screenshot, where 0xF and 0x7 look alike.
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
            // RGB565 drops the low bits of each channel, so the splash is packed and expanded
            // again before the comparison; its original colours would not match.
            const display::Rgb expect = display::rgb565_to_rgb(fixtures::rgb565(w.r, w.g, w.b));
            // ASSERT stops at the first wrong pixel, which keeps a wholly wrong picture from
            // printing a failure for each one.
            ASSERT_TRUE(same(got.at(x, y), expect)) << "pixel (" << x << ", " << y << ")";
        }
}

// What a user's hand, or another program, can leave in the display's
// directory.  Each one gives one clear line; nothing crashes, nothing waits
// forever, and the program still ends with status 0.
struct Broken {
    // Becomes part of the test's name, so it must be unique and made of characters googletest
    // accepts there.
    const char *name;
    // Run once on a fresh display, before the tool or the program under test sees it.
    std::function<void(Display &)> damage;
    const char *program_says; // in the program's standard error; empty: nothing
    const char *info_says;    // in info's one error line; empty: info works
};
// googletest finds this by its name and the argument's type; without it a failing case would print
// the struct as raw bytes.
void PrintTo(const Broken &b, std::ostream *os) { *os << b.name; }

// The file has to go first, since create_directory does not replace one. Removing a path that does
// not exist is no error.
void replace_with_directory(const std::string &path)
{
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
}

// Opening a named pipe normally blocks until the other end is opened too, so a program that opens
// it without looking would wait forever.
void replace_with_pipe(const std::string &path)
{
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

// Replaces the values of "key = value" lines and keeps the rest of the text. The file is written
// once, after the loop, so a missing key leaves it unchanged.
void set_keys(const std::string &path, const std::vector<std::pair<std::string, std::string>> &keys)
{
    std::string text = fixtures::read_file(path);
    for (const auto &[key, value] : keys) {
        // The leading newline ties the match to the start of a line, so "offset" would not match
        // inside "xoffset". It also means that a key on the file's first line is not found.
        const auto at = text.find("\n" + key + " = ");
        ASSERT_NE(at, std::string::npos) << key;
        const auto end = text.find('\n', at + 1);
        // Starts after the matched newline and stops before the next one. With "width = 480"
        // between newlines at 1 and 13, it replaces 13 - 1 - 1 = 11 characters.
        text.replace(at + 1, end - at - 1, key + " = " + value);
    }
    fixtures::write_file(path, text);
}

class BrokenDisplay : public ::testing::TestWithParam<Broken> {};

// The tool may either succeed in silence or fail with status 1 and a single line, whatever the
// damage. The program is held to a different rule: it must end with 0 and put its complaint in
// standard error.
TEST_P(BrokenDisplay, OneClearLineNoCrashNoHang)
{
    const Broken &b = GetParam();
    Display display;
    const std::string splash = display.file("splash.png"), picture = display.file("out.png");
    ASSERT_EQ(e2e::run(SPLASH_BIN, {splash}).status, 0);
    b.damage(display);
    const std::vector<std::vector<std::string>> commands = {
        {"info", display.dir()},
        {"screenshot", display.dir(), picture},
        {"dump", display.dir(), "0", picture},
        {"dump", display.dir(), "2", picture}};
    for (const auto &command : commands) {
        const Result r = e2e::run(kTool, command);
        ASSERT_TRUE(r.exited) << command[0] << " ended by a signal";
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << command[0];
            continue;
        }
        EXPECT_EQ(r.status, 1) << command[0] << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << command[0] << ": " << r.err;
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(r.err.rfind("velquist-display: ", 0), 0u) << r.err;
    }
    const Result info = e2e::run(kTool, {"info", display.dir()});
    // An empty info_says demands success; otherwise the text is looked for anywhere in the error,
    // so a row needs only the telling part of it.
    if (std::string(b.info_says).empty())
        EXPECT_EQ(info.status, 0) << info.err;
    else
        EXPECT_NE(info.err.find(b.info_says), std::string::npos) << info.err;

    const Result run = display.run(VELQUIST_BIN, six(splash));
    ASSERT_TRUE(run.exited) << "the program ended by a signal";
    EXPECT_EQ(run.status, 0);
    if (std::string(b.program_says).empty())
        EXPECT_EQ(run.err, "");
    else
        EXPECT_NE(run.err.find(b.program_says), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Directories, BrokenDisplay,
    ::testing::Values(
        Broken{"OsdMemoryShorterThanItsGeometry",
               [](Display &d) { std::filesystem::resize_file(emu::memory_path(d.dir(), 0), 1000); },
               "fb0.mem holds 1000 bytes, fewer than the 261120 mapped", ""},
        Broken{"AttributeMemoryEmpty",
               [](Display &d) { std::filesystem::resize_file(emu::memory_path(d.dir(), 2), 0); },
               "fb2.mem holds 0 bytes", ""},
        Broken{"GeometryIsADirectory",
               [](Display &d) { replace_with_directory(emu::geometry_path(d.dir(), 0)); },
               "fb0.geometry is a directory, not a file", "fb0.geometry is a directory"},
        Broken{"GeometryIsAPipe",
               [](Display &d) { replace_with_pipe(emu::geometry_path(d.dir(), 2)); },
               "fb2.geometry is a named pipe, not a file", "fb2.geometry is a named pipe"},
        Broken{"MemoryIsADirectory",
               [](Display &d) { replace_with_directory(emu::memory_path(d.dir(), 0)); },
               "fb0.mem is a directory, not a file", ""},
        Broken{"MemoryIsAPipe", [](Display &d) { replace_with_pipe(emu::memory_path(d.dir(), 2)); },
               "fb2.mem is a named pipe, not a file", ""},
        Broken{"ModeIsADirectory", [](Display &d) { replace_with_directory(d.dir() + "/mode"); },
               "mode is a directory, not a file", ""},
        Broken{"ModeIsAPipe", [](Display &d) { replace_with_pipe(d.dir() + "/mode"); },
               "mode is a named pipe, not a file", ""},
        Broken{"FaultsIsADirectory", [](Display &d) { replace_with_directory(d.dir() + "/faults"); },
               "faults is a directory, not a file", ""},
        Broken{"FaultsIsAPipe", [](Display &d) { replace_with_pipe(d.dir() + "/faults"); },
               "faults is a named pipe, not a file", ""},
        Broken{"CallLogIsADirectory", [](Display &d) { replace_with_directory(d.dir() + "/calls.log"); },
               "calls.log: Is a directory", ""},
        Broken{"CallLogIsAPipe", [](Display &d) { replace_with_pipe(d.dir() + "/calls.log"); },
               "cannot write", ""},
        Broken{"PanelIsAPipe", [](Display &d) { replace_with_pipe(d.dir() + "/lcd"); }, "",
               "lcd is a named pipe"},
        Broken{"PanelOfMaximalSides",
               [](Display &d) { set_keys(d.dir() + "/lcd", {{"width", "4294967295"}, {"height", "4294967295"}}); },
               "", "a panel of 4294967295x4294967295 is not from 1x1 to 8192x8192"},
        Broken{"PanelWhoseBytesWrap",
               [](Display &d) { set_keys(d.dir() + "/lcd", {{"width", "1431693603"}, {"height", "4294853786"}}); },
               "", "a panel of 1431693603x4294853786"},
        Broken{"WindowOfMaximalSides",
               [](Display &d) {
                   // 4294967295 is the largest 32-bit value, so adding even 1 to it in 32 bits
                   // wraps to 0.
                   for (int n : {0, 2})
                       set_keys(emu::geometry_path(d.dir(), n),
                                {{"xres", "4294967295"}, {"yres", "4294967295"},
                                 {"xres_virtual", "4294967295"}, {"yres_virtual", "4294967295"},
                                 {"line_length", "4294967295"}});
               },
               "Interface Error: ", ""},
        Broken{"WindowWhoseBytesWrap",
               [](Display &d) {
                   // At three bytes a pixel, 1431693603 * 4294853786 * 3 is 2^64 + 41258, which
                   // 64-bit arithmetic cuts to 41258. A size check made after such a
                   // multiplication would see a small, plausible number.
                   for (int n : {0, 2})
                       set_keys(emu::geometry_path(d.dir(), n),
                                {{"xres", "1431693603"}, {"yres", "4294853786"},
                                 {"yoffset", "4294967295"}, {"xoffset", "4294967295"},
                                 {"line_length", "1431693603"}});
               },
               "Interface Error: ", ""},
        Broken{"PutRuleWithAnEmptyValue", [](Display &d) { d.fault("put /dev/fb/0 xres="); },
               "faults line 1: 'xres=' has no number", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A put rule with no value is not taken as 0: the program gets the mode it
// asked for, and info marks the rule.
TEST(DisplayTool, InfoMarksRulesItCannotRead)
{
    // Three of these four rules cannot be read. The last one can, and shows that a good rule is
    // still listed after bad ones.
    Display display;
    display.fault("bogus rule here");
    display.fault("open /dev/fb/0 enoent");
    display.fault("put /dev/fb/0 xres=");
    display.fault("ioctl /dev/fb/2 FBIOGET_FSCREENINFO EIO");
    const Result r = e2e::run(kTool, {"info", display.dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fault: bogus rule here   (not understood, line 1: unknown rule 'bogus'"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fault: open /dev/fb/0 enoent   (not understood, line 2: unknown error "
                         "'enoent')\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fault: put /dev/fb/0 xres=   (not understood, line 3:"), std::string::npos);
    // The newline directly after EIO proves that no "not understood" remark follows this rule.
    EXPECT_NE(r.out.find("fault: ioctl /dev/fb/2 FBIOGET_FSCREENINFO EIO\n"), std::string::npos);

    const std::string splash = display.file("splash.png");
    ASSERT_EQ(e2e::run(SPLASH_BIN, {splash}).status, 0);
    const Result run = display.run(VELQUIST_BIN, six(splash));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("faults line 2: unknown error 'enoent'"), std::string::npos) << run.err;
    // Had the empty value been read as 0, the width would not have stayed at 480.
    EXPECT_EQ(display.window(0).xres, 480u);
}

TEST(DisplayTool, ModeWordFollowsThePanel)
{
    fixtures::TempDir temp;
    const std::string dir = temp.file("d");
    ASSERT_EQ(e2e::run(kTool, {"init", dir, "--lcd", "800x480"}).status, 0);
    EXPECT_EQ(fixtures::read_file(dir + "/mode"), "LCD800x480\n");
    const Result r = e2e::run(kTool, {"info", dir});
    EXPECT_NE(r.out.find("LCD 800x480\nmode file: LCD800x480\n"), std::string::npos) << r.out;
    // Covers the largest sides, sides whose byte count wraps, one past the limit of 8192, a zero,
    // a missing height and a missing separator.
    for (const char *size : {"4294967295x4294967295", "1431693603x4294853786", "8193x10", "0x272",
                             "480x", "480"}) {
        const Result bad = e2e::run(kTool, {"init", dir, "--lcd", size});
        EXPECT_EQ(bad.status, 1) << size;
        EXPECT_EQ(bad.err.rfind("velquist-display: bad size", 0), 0u) << bad.err;
    }
    EXPECT_EQ(fixtures::read_file(dir + "/mode"), "LCD800x480\n"); // left as it was
}

// The screenshot shows the OSD's shown page: the lines from yoffset on, as a
// splash that flips between two pages leaves it.
TEST(DisplayTool, ScreenshotShowsTheShownPage)
{
    Display display;
    std::vector<uint8_t> osd(emu::kBootMemory, 0);
    // Page 1 is the second run of 261120 bytes. Setting the high byte alone is enough, as the low
    // byte of 0xF800 is already 0.
    for (std::size_t i = 261120; i < 2 * 261120; i += 2)
        osd[i + 1] = 0xF8; // page 1 red, page 0 black
    display.set_memory(0, osd);
    // 0x77 makes both pixels of a byte opaque, so the video windows cannot affect the result.
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0x77));
    const std::string first = display.file("first.png"), second = display.file("second.png");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), first}).status, 0);
    // One page is 272 lines, and the virtual height of 544 has room for exactly two.
    display.change(0, [](emu::Window &w) { w.yoffset = 272; });
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), second}).status, 0);
    const Png page0 = read_png(first), page1 = read_png(second);
    // The first, a middle and the last line, so an offset applied to just part of the page is
    // caught.
    for (uint32_t y : {0u, 135u, 271u}) {
        EXPECT_TRUE(same(page0.at(7, y), {0, 0, 0})) << y;
        EXPECT_TRUE(same(page1.at(7, y), {255, 0, 0})) << y;
    }
}

// Two programs on one display at once: each replaces the geometry through a
// temporary file of its own, so neither ever fails because of the other.
TEST(DisplayTool, TwoProgramsOnOneDisplayAtOnce)
{
    Display display;
    const std::string splash = display.file("splash.png");
    ASSERT_EQ(e2e::run(SPLASH_BIN, {splash}).status, 0);
    // Whether the two runs collide depends on timing, so one round would prove little.
    for (int round = 0; round < 20; ++round) {
        Result a, b;
        std::thread other([&] { b = display.run(VELQUIST_BIN, six(splash)); });
        a = display.run(VELQUIST_BIN, six(splash));
        // The join must come before the checks: b is written by the other thread, and an ASSERT
        // that returned with the thread still joinable would end the whole test process.
        other.join();
        ASSERT_EQ(a.err + b.err, "") << "round " << round;
        ASSERT_EQ(a.status + b.status, 0);
    }
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(display.dir()))
        left.push_back(entry.path().filename().string());
    // Counts every entry of the directory, so a display that gains or loses a regular file needs a
    // new number here.
    EXPECT_EQ(left.size(), 11u) << "temporary files left behind";
}

// The tool's init, or a program making the display on first use, killed at
// any moment leaves the display complete or absent, never a half-made one
// that later runs would take as complete.
TEST(DisplayTool, KilledWhileMakingTheDisplayLeavesItCompleteOrAbsent)
{
#ifdef VELQUIST_TEST_EMULATOR
    GTEST_SKIP() << "times the kill on the host";
#else
    fixtures::TempDir temp;
    const std::string dir = temp.file("d"), splash = temp.file("splash.png");
    ASSERT_EQ(e2e::run(SPLASH_BIN, {splash}).status, 0);
    const std::string program = VELQUIST_BIN, variable = "VELQUIST_EMULATOR=" + dir;
    // Even rounds kill the tool's init, odd rounds the program.
    for (int round = 0; round < 60; ++round) {
        const bool by_program = round % 2 == 1;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (by_program) {
                // The child gets this one variable as its whole environment, so nothing set in the
                // caller's shell can influence it.
                char *env[] = {const_cast<char *>(variable.c_str()), nullptr};
                execle(program.c_str(), program.c_str(), splash.c_str(), "0", "0", "P", "0", "0",
                       static_cast<char *>(nullptr), env);
            } else {
                execl(kTool.c_str(), kTool.c_str(), "init", dir.c_str(), static_cast<char *>(nullptr));
            }
            // Reached only if exec failed. _exit skips the exit handlers and buffered output
            // copied from the test process.
            _exit(127);
        }
        // Both rounds of a pair use the same delay, which grows from 0 to 29 * 300 = 8700
        // microseconds, so the kill lands at different stages of the work.
        usleep(useconds_t((round / 2) * 300));
        // SIGKILL cannot be caught, so the child gets no chance to tidy up. If it has already
        // ended, its pid stays reserved until waitpid, and no other process is hit.
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting here makes sure the child is gone before the directory is looked at.
        waitpid(pid, &status, 0);
        if (!std::filesystem::exists(dir))
            continue;
        // An existing directory must be complete: info accepts it, and each window's memory has
        // its full size.
        const Result info = e2e::run(kTool, {"info", dir});
        ASSERT_EQ(info.status, 0) << "round " << round << ": " << info.err;
        for (int n = 0; n < emu::kWindows; ++n)
            ASSERT_EQ(std::filesystem::file_size(emu::memory_path(dir, n)), emu::kBootMemory);
        // The next round has to start with no display, or there would be nothing to make.
        std::filesystem::remove_all(dir);
    }
#endif
}

} // namespace
