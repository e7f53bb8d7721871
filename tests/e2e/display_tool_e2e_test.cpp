// The display tool: set-up, geometry report, and the pictures it takes of
// the emulated display, down to the blend of the OSD over the video windows.

#include <gtest/gtest.h>

#include <png.h>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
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

const std::string kTool = DISPLAY_TOOL_BIN;

// A decoded picture as tightly packed RGB bytes, with no padding between rows. A default one has
// width 0 and an empty buffer, which is also what read_png hands back when it cannot open a file,
// so asserting the width before calling at() ends a test early.
struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    display::Rgb at(uint32_t x, uint32_t y) const
    {
        // No bounds check: the caller keeps x below width and y below height, as an x past the
        // edge would land in the next row. In a picture 480 wide, pixel (1, 1) starts at byte (480
        // + 1) * 3 = 1443. The cast makes the product a size_t.
        const uint8_t *p = &rgb[(std::size_t(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Decodes with libpng's simplified API, in two calls: the first reads the header, the second the
// pixels. It returns a value, so it records problems with ADD_FAILURE; the ASSERT macros return
// without a value and would not compile here.
Png read_png(const std::string &path)
{
    png_image image{};
    // libpng checks this field before it reads anything, and expects the rest of the struct to be
    // zero at this point, hence the empty braces above.
    image.version = PNG_IMAGE_VERSION;
    Png result;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return result;
    }
    // Chosen before the buffer is sized, because PNG_IMAGE_SIZE works from the format: three bytes
    // a pixel here, whatever the file stores. A 480 x 272 picture takes 391680 bytes.
    image.format = PNG_FORMAT_RGB;
    result.width = image.width;
    result.height = image.height;
    result.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for rows packed without gaps, which is the layout at() computes with.
    if (!png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr))
        ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
    return result;
}

bool same(display::Rgb a, display::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// A colour as text for failure messages, such as (255,0,0). std::to_string gives numbers, where
// streaming byte-sized channels would print characters.
std::string show(display::Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Fills a whole window memory with one colour in UYVY order, where four bytes carry two pixels: a
// shared U, the first Y, a shared V, the second Y. Both pixels get the same Y. The tests use 128,
// 235, 128 for white and 128, 16, 128 for black.
std::vector<uint8_t> uyvy_fill(uint8_t u, uint8_t y, uint8_t v)
{
    std::vector<uint8_t> bytes(emu::kBootMemory);
    // Each turn writes four bytes, so the memory size has to be a multiple of 4.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = u;
        bytes[i + 1] = y;
        bytes[i + 2] = v;
        bytes[i + 3] = y;
    }
    return bytes;
}

// Settings given to init must reach the geometry that info reports, with a window named either by
// its path or by its number, and the line length must follow the virtual width.
TEST(DisplayTool, InitWithSettingsAndInfo)
{
    fixtures::TempDir temp;
    const std::string dir = temp.file("d");
    Result r = e2e::run(kTool, {"init", dir, "--set", "/dev/fb/3", "xres_virtual=512", "--set",
                                "2", "yres=100"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::run(kTool, {"info", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // At 16 bits a line is 480 * 2 = 960 bytes, and the virtual height of 544 holds two pages of
    // 272 lines.
    EXPECT_NE(r.out.find("/dev/fb/0 OSD0            RGB565    480x272 virtual 480x544 offset 0,0 "
                         "16 bpp line_length 960 memory 1658880\n"),
              std::string::npos)
        << r.out;
    // The wider virtual line changes the stride as well: 512 * 2 = 1024 bytes, while the visible
    // width stays 480.
    EXPECT_NE(r.out.find("480x272 virtual 512x544 offset 0,0 16 bpp line_length 1024"),
              std::string::npos)
        << r.out;
    // Setting yres alone leaves the virtual height at 272. The 480 pixels of 4 bits need 240
    // bytes, but lines here are 256 bytes apart, which the tests that write attribute rows have to
    // take into account.
    EXPECT_NE(r.out.find("480x100 virtual 480x272 offset 0,0 4 bpp line_length 256"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mode file: LCD480x272"), std::string::npos);
    // Two kinds of failure have their own status: 1 for a known command that cannot be carried
    // out, here on a window 9 that does not exist, and 2 for a word that is no command.
    EXPECT_EQ(e2e::run(kTool, {"init", dir, "--set", "9", "xres=1"}).status, 1);
    EXPECT_EQ(e2e::run(kTool, {"bogus"}).status, 2);
}

// OSD red over a white second video window; the attribute nibbles pick the
// blend, left pixel in the high nibble, the blink bit ignored.
TEST(DisplayTool, ScreenshotBlendsTheOsdByItsAttributeFactor)
{
    Display display;
    std::vector<uint8_t> osd(emu::kBootMemory, 0);
    // 261120 is one page of the OSD: 480 * 272 pixels of two bytes. The memory behind that page
    // stays 0.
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
    // Index 256 and not 240, since the attribute window's lines are 256 bytes long although their
    // pixels fill 240.
    attr[256] = 0x07; // row 1: pixel 0 invisible, pixel 1 opaque
    display.set_memory(2, attr);
    const std::string shot = display.file("shot.png");
    const Result r = e2e::run(kTool, {"screenshot", display.dir(), shot});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png png = read_png(shot);
    ASSERT_EQ(png.width, 480u);
    ASSERT_EQ(png.height, 272u);
    const display::Rgb red{255, 0, 0}, white{255, 255, 255};
    // Expected colour of red over white at factor f of 7. Red is 255 in both layers and stays so;
    // green and blue come from the white alone, and the + 3 rounds to the nearest. Factor 3 gives
    // (255 * 4 + 3) / 7 = 146, factor 6 gives (255 + 3) / 7 = 36.
    auto blend = [](unsigned f) {
        return display::Rgb{255, uint8_t((255 * (7 - f) + 3) / 7), uint8_t((255 * (7 - f) + 3) / 7)};
    };
    // Besides the pixels set above, this looks at (6, 0), the first one whose attribute byte was
    // left 0, and at the last pixel of the screen, where the video must show through too.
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

// Each RGB565 field widened to 8 bits, colours worked out by hand: an opaque
// OSD pixel comes out as these channels, and the tests' own conversion
// (e2e::lcd_colour) gives the same.
TEST(DisplayTool, ScreenshotWidensEachFieldByRepeatingItsTopBits)
{
    struct Case {
        uint16_t pixel;
        e2e::Colour lcd;
    };
    // For 0x8410 the fields are 16, 32 and 16. Five bits widen as 16 << 3 | 16 >> 2 = 132, six
    // bits as 32 << 2 | 32 >> 4 = 130. The pairs 0x03E0 and 0x0400 sit on either side of the
    // middle of green, 31 giving 125 and 32 giving 130.
    const Case cases[] = {
        {0x0000, {0, 0, 0}},       {0xFFFF, {255, 255, 255}}, {0xF800, {255, 0, 0}},
        {0x07E0, {0, 255, 0}},     {0x001F, {0, 0, 255}},     {0x0020, {0, 4, 0}},
        {0x03E0, {0, 125, 0}},     {0x0400, {0, 130, 0}},     {0x0841, {8, 8, 8}},
        {0x8410, {132, 130, 132}}, {0x7BEF, {123, 125, 123}}, {0x4208, {66, 65, 66}},
    };
    Display display;
    std::vector<uint8_t> osd(emu::kBootMemory, 0);
    // Case i becomes pixel i of the top row, low byte first, so the loop that checks the picture
    // can read it back at (i, 0).
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        osd[2 * i] = uint8_t(cases[i].pixel);
        osd[2 * i + 1] = uint8_t(cases[i].pixel >> 8);
    }
    display.set_memory(0, osd);
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0x77)); // opaque
    const std::string shot = display.file("shot.png");
    const Result r = e2e::run(kTool, {"screenshot", display.dir(), shot});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png png = read_png(shot);
    ASSERT_EQ(png.width, 480u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const display::Rgb got = png.at(uint32_t(i), 0);
        EXPECT_TRUE(same(got, {c.lcd.r, c.lcd.g, c.lcd.b}))
            << std::hex << c.pixel << std::dec << " shows " << show(got);
        // Other tests take their expected colours from lcd_colour, so it is held here against the
        // values worked out by hand and not against the tool's output.
        EXPECT_TRUE(e2e::lcd_colour(c.pixel) == c.lcd) << std::hex << c.pixel;
    }
}

// Both video windows are filled with a plain colour, and the upper one is narrowed to 100 columns.
// Column 99 must then be its black and column 100 the white of the window below. No attribute is
// written, so the test also relies on a new display leaving its OSD invisible.
TEST(DisplayTool, SecondVideoWindowAboveTheFirst)
{
    Display display;
    display.set_memory(1, uyvy_fill(128, 235, 128)); // white
    display.set_memory(3, uyvy_fill(128, 16, 128));  // black
    // Because the fill is uniform, the narrower window shows black whatever line length goes with
    // it.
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
    // One UYVY page of the panel: 480 * 272 pixels at two bytes each.
    EXPECT_EQ(fixtures::read_file(card).size(), 261120u);
    const Result run = display.run(VELQUIST_V_BIN, six(card));
    // The expected ending is 26 characters long, counting the final newline and carriage return;
    // whatever the program prints before it is not compared.
    ASSERT_EQ(run.out.substr(run.out.size() - 26), "Drawn to video window OK\n\r");

    const std::string covered = display.file("covered.png"), alone = display.file("alone.png"),
                      visible = display.file("visible.png");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), covered}).status, 0);
    ASSERT_EQ(e2e::run(kTool, {"dump", display.dir(), "/dev/fb/3", alone}).status, 0);
    // The attribute memory is cleared only after the covered screenshot is taken, since that one
    // depends on the factor the program left there. The dump of /dev/fb/3 reads one window by
    // itself and does not depend on it.
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0));
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), visible}).status, 0);

    const Png black = read_png(covered), dump = read_png(alone), shown = read_png(visible),
              want = read_png(preview);
    ASSERT_EQ(dump.width, 480u);
    ASSERT_EQ(dump.height, 272u);
    // The covered picture must be black in each channel of each pixel, so the zero bytes are as
    // many as the bytes.
    EXPECT_EQ(std::count(black.rgb.begin(), black.rgb.end(), 0), std::ptrdiff_t(black.rgb.size()));
    // With the OSD invisible, the composed screen and the window dumped alone must agree byte for
    // byte, so comparing the dump with the preview below covers both.
    EXPECT_EQ(shown.rgb, dump.rgb);
    // UYVY rounds, and a pixel pair shares its colour: where both pixels of
    // a pair are alike the card comes back close to what was drawn.
    int far = 0;
    // Pixels that are too far off are counted and checked once after the loop, which gives a
    // single failure with a number in place of one for each pixel.
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 480; ++x) {
            const display::Rgb w = want.at(x, y), g = dump.at(x, y);
            // x ^ 1 is the other pixel of the pair: 6 gives 7, and 7 gives 6. Where the two differ
            // in the preview, their shared U and V cannot match both, so the pixel is left out.
            if (!same(w, want.at(x ^ 1, y)))
                continue;
            // A channel may be off by up to 3. The subtraction is done in int, so a negative
            // difference is not lost before std::abs.
            far += std::abs(w.r - g.r) > 3 || std::abs(w.g - g.g) > 3 || std::abs(w.b - g.b) > 3;
        }
    EXPECT_EQ(far, 0);
}

// A dump shows the raw nibble as grey, nibble * 17, with the left pixel in the high one: 15
// becomes 255 and 3 becomes 51. The top bit counts here, unlike in a screenshot, where it does not
// affect the blend.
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
    // Checked ahead of the screenshot, so that a complaint from the program is reported as such
    // and not as a wrong pixel.
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), shot}).status, 0);
    const Png want = read_png(splash), got = read_png(shot);
    ASSERT_EQ(want.width, 480u);
    ASSERT_EQ(want.height, 272u);
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 480; ++x) {
            const display::Rgb w = want.at(x, y);
            const e2e::Colour c = e2e::lcd_colour(fixtures::rgb565(w.r, w.g, w.b));
            // ASSERT ends the test at the first wrong pixel; EXPECT could print up to 130560
            // failures.
            ASSERT_TRUE(same(got.at(x, y), {c.r, c.g, c.b})) << "pixel (" << x << ", " << y << ")";
        }
}

// What a user's hand, or another program, can leave in the display's
// directory.  Each one gives one clear line; nothing crashes, nothing waits
// forever, and the program still ends with status 0.
struct Broken {
    const char *name;
    std::function<void(Display &)> damage;
    const char *program_says; // in the program's standard error; empty: nothing
    const char *info_says;    // in info's one error line; empty: info works
};
// GoogleTest finds this function by the parameter's type and prints the case's name with it;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const Broken &b, std::ostream *os) { *os << b.name; }

// Some of the files replaced this way need not exist beforehand: remove does nothing on a missing
// path, and the directory is then simply created.
void replace_with_directory(const std::string &path)
{
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
}

// A named pipe with nobody at the other end makes a plain open wait, which is how a reader that
// does not look at the file type first would hang.
void replace_with_pipe(const std::string &path)
{
    std::filesystem::remove(path);
    // A failed ASSERT leaves this helper, not the test that called it; the test is still marked as
    // failed and goes on.
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

// Rewrites existing "key = value" lines in place, which lets a case store numbers that the tool's
// own init refuses. A key that is not there fails the test; nothing is added.
void set_keys(const std::string &path, const std::vector<std::pair<std::string, std::string>> &keys)
{
    std::string text = fixtures::read_file(path);
    for (const auto &[key, value] : keys) {
        // The leading newline and the trailing " = " make the match exact: xres does not hit
        // xres_virtual, nor the tail of a longer name. It also means that a key on the very first
        // line of the file is not found.
        const auto at = text.find("\n" + key + " = ");
        ASSERT_NE(at, std::string::npos) << key;
        const auto end = text.find('\n', at + 1);
        // Starts one past the newline, which stays. For "\nxres = 480\n" found at 0 the end is 11,
        // so the 10 characters of "xres = 480" are replaced.
        text.replace(at + 1, end - at - 1, key + " = " + value);
    }
    fixtures::write_file(path, text);
}

class BrokenDisplay : public ::testing::TestWithParam<Broken> {};

// Damages a new display, then runs the tool's commands on it and after them the program. The
// splash is made before the damage, so that the program has a good picture and any complaint is
// about the display.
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
    // Not every kind of damage concerns every command, so either outcome is accepted here as long
    // as it is well formed: success with nothing on standard error, or status 1 with one line that
    // starts with the tool's name. What info must say in each case is checked after the loop.
    for (const auto &command : commands) {
        const Result r = e2e::run(kTool, command);
        ASSERT_TRUE(r.exited) << command[0] << " ended by a signal";
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << command[0];
            continue;
        }
        EXPECT_EQ(r.status, 1) << command[0] << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << command[0] << ": " << r.err;
        // rfind with position 0 can match at the start alone, so this tests the prefix.
        EXPECT_EQ(r.err.rfind("velquist-display: ", 0), 0u) << r.err;
    }
    const Result info = e2e::run(kTool, {"info", display.dir()});
    // Made into a string to compare the contents: two empty literals need not share an address.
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

// Each entry is a damage with the text expected from the program and from info, an empty text
// meaning that nothing may be wrong. The last argument turns the entry's name into the test's
// name, so names have to be unique and made of letters, digits and underscores.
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
                   // 4294967295 is the largest 32-bit value. It goes into windows 0 and 2, the two
                   // that the dump commands read, so both the OSD and the attribute paths meet it.
                   for (int n : {0, 2})
                       set_keys(emu::geometry_path(d.dir(), n),
                                {{"xres", "4294967295"}, {"yres", "4294967295"},
                                 {"xres_virtual", "4294967295"}, {"yres_virtual", "4294967295"},
                                 {"line_length", "4294967295"}});
               },
               "Interface Error: ", ""},
        Broken{"WindowWhoseBytesWrap",
               [](Display &d) {
                   // These sides are picked for their product: 1431693603 * 3 bytes * 4294853786
                   // lines is 2^64 + 41258, which 64-bit arithmetic reduces to 41258, a size that
                   // looks ordinary. A check made on the product after the multiplication would
                   // let it pass. The panel case above uses the same two sides.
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
    Display display;
    display.fault("bogus rule here");
    display.fault("open /dev/fb/0 enoent");
    display.fault("put /dev/fb/0 xres=");
    display.fault("ioctl /dev/fb/2 FBIOGET_FSCREENINFO EIO");
    const Result r = e2e::run(kTool, {"info", display.dir()});
    // Rules that cannot be read do not make info fail; it reports them and still ends with status
    // 0.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fault: bogus rule here   (not understood, line 1: unknown rule 'bogus'"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fault: open /dev/fb/0 enoent   (not understood, line 2: unknown error "
                         "'enoent')\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fault: put /dev/fb/0 xres=   (not understood, line 3:"), std::string::npos);
    // The newline straight after EIO is the point of this search: a rule that was understood
    // carries no remark.
    EXPECT_NE(r.out.find("fault: ioctl /dev/fb/2 FBIOGET_FSCREENINFO EIO\n"), std::string::npos);

    const std::string splash = display.file("splash.png");
    ASSERT_EQ(e2e::run(SPLASH_BIN, {splash}).status, 0);
    const Result run = display.run(VELQUIST_BIN, six(splash));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("faults line 2: unknown error 'enoent'"), std::string::npos) << run.err;
    // Had the empty value been read as 0, the window would have been left with a width of 0.
    EXPECT_EQ(display.window(0).xres, 480u);
}

// The mode file is written from the size given to init. A refused size must leave an existing
// display alone, which the last line checks after the bad ones have been tried on the same
// directory.
TEST(DisplayTool, ModeWordFollowsThePanel)
{
    fixtures::TempDir temp;
    const std::string dir = temp.file("d");
    ASSERT_EQ(e2e::run(kTool, {"init", dir, "--lcd", "800x480"}).status, 0);
    EXPECT_EQ(fixtures::read_file(dir + "/mode"), "LCD800x480\n");
    const Result r = e2e::run(kTool, {"info", dir});
    EXPECT_NE(r.out.find("LCD 800x480\nmode file: LCD800x480\n"), std::string::npos) << r.out;
    // The list holds both extremes: 8193 is one past the largest side allowed and 0 is below the
    // smallest. Then come a size without its height and one without the x.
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
    // Writes the second page, bytes 261120 to 522239. Only the high byte of each pixel is set,
    // which with the low byte at 0 makes 0xF800.
    for (std::size_t i = 261120; i < 2 * 261120; i += 2)
        osd[i + 1] = 0xF8; // page 1 red, page 0 black
    display.set_memory(0, osd);
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0x77));
    const std::string first = display.file("first.png"), second = display.file("second.png");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), first}).status, 0);
    // 272 lines of 960 bytes are 261120, so the shown page now starts where the red begins.
    display.change(0, [](emu::Window &w) { w.yoffset = 272; });
    ASSERT_EQ(e2e::run(kTool, {"screenshot", display.dir(), second}).status, 0);
    const Png page0 = read_png(first), page1 = read_png(second);
    // The top, a middle and the bottom row: a page taken from a wrong offset would show the other
    // colour in at least one of them.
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
    for (int round = 0; round < 20; ++round) {
        Result a, b;
        // Each run stores into a Result of its own, and both are read after the join, so the two
        // threads share no result while they work.
        std::thread other([&] { b = display.run(VELQUIST_BIN, six(splash)); });
        a = display.run(VELQUIST_BIN, six(splash));
        other.join();
        ASSERT_EQ(a.err + b.err, "") << "round " << round;
        ASSERT_EQ(a.status + b.status, 0);
    }
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(display.dir()))
        left.push_back(entry.path().filename().string());
    // An exact count of the entries in the display's directory, so it has to change when the set
    // of files a display consists of does.
    EXPECT_EQ(left.size(), 11u) << "temporary files left behind";
}

// The tool's init, or a program making the display on first use, killed at
// any moment leaves the display complete or absent, never a half-made one
// that later runs would take as complete.
TEST(DisplayTool, KilledWhileMakingTheDisplayLeavesItCompleteOrAbsent)
{
    fixtures::TempDir temp;
    const std::string dir = temp.file("d"), splash = temp.file("splash.png");
    ASSERT_EQ(e2e::run(SPLASH_BIN, {splash}).status, 0);
    // The words and the pointer lists are made before the fork, which leaves the child nothing to
    // do but redirect its output and start the program. The words stay in named variables because
    // the pointer lists refer to their text.
    std::vector<std::string> program = e2e::command_words(VELQUIST_BIN, six(splash)),
                             tool = e2e::command_words(kTool, {"init", dir}),
                             environment = {"VELQUIST_EMULATOR=" + dir};
    const std::vector<char *> program_argv = e2e::exec_pointers(program),
                              tool_argv = e2e::exec_pointers(tool),
                              program_env = e2e::exec_pointers(environment);
#ifdef VELQUIST_TEST_EMULATOR
    // The emulator takes some milliseconds to start a program: the kills
    // are spread over a longer time, so that they still fall within the work.
    constexpr useconds_t kStep = 3000;
#else
    constexpr useconds_t kStep = 300;
#endif
    // Rounds alternate between the tool and the program, and round / 2 gives both the same delays:
    // 0 for rounds 0 and 1, up to 29 steps for 58 and 59. With a step of 300 microseconds the last
    // kill comes after 8.7 milliseconds.
    for (int round = 0; round < 60; ++round) {
        const bool by_program = round % 2 == 1;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child's output is dropped, as a run that is cut short has nothing useful to
            // print.
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // The program learns of the display from its environment, the tool from an argument,
            // hence the two ways of starting them.
            if (by_program)
                execvpe(program_argv[0], program_argv.data(), program_env.data());
            else
                execvp(tool_argv[0], tool_argv.data());
            // Reached when the exec failed. _exit skips the exit handlers and stream flushing that
            // the child has inherited from the test process.
            _exit(127);
        }
        usleep(useconds_t(round / 2) * kStep);
        // A child that has already finished stays a zombie until waitpid collects it, so its
        // number cannot have passed to another process and the signal does no harm.
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // No directory is one of the two good outcomes. Otherwise info has to work and each memory
        // file must have its full size.
        if (!std::filesystem::exists(dir))
            continue;
        const Result info = e2e::run(kTool, {"info", dir});
        ASSERT_EQ(info.status, 0) << "round " << round << ": " << info.err;
        for (int n = 0; n < emu::kWindows; ++n)
            ASSERT_EQ(std::filesystem::file_size(emu::memory_path(dir, n)), emu::kBootMemory);
        // Removed so that the next round has to make the display again; on one that exists there
        // would be no creation to interrupt.
        std::filesystem::remove_all(dir);
    }
}

// Windows of 16, 24 and 32 bits on a PC's display (no attribute window: the
// window is opaque): the screenshot and the dump show the page from xoffset,
// yoffset on, rows at line_length, each pixel in the window's layout.
struct Deep {
    uint32_t bpp, line_length; // 480 pixels a line
};
void PrintTo(const Deep &d, std::ostream *os) { *os << d.bpp << " bpp"; }

class DeepWindow : public ::testing::TestWithParam<Deep> {};

TEST_P(DeepWindow, ShownPageComposedInItsDepth)
{
    const Deep &d = GetParam();
    fixtures::TempDir temp;
    const std::string dir = temp.file("pc");
    Result r = e2e::run(kTool, {"init", dir, "--pc", "--bpp", std::to_string(d.bpp), "--set", "0",
                                "xres=400", "--set", "0", "xoffset=16", "--set", "0", "yoffset=272"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every pixel of the memory: red its column, green its line, blue 0x5A.
    const uint32_t bytes = d.bpp / 8;
    // 544 lines are two pages of 272, in the length that the window's depth gives.
    std::vector<uint8_t> memory(d.line_length * 544u, 0);
    for (uint32_t line = 0; line < 544; ++line)
        for (uint32_t column = 0; column < 480; ++column) {
            uint8_t *p = &memory[line * d.line_length + column * bytes];
            const uint8_t red = uint8_t(column), green = uint8_t(line), blue = 0x5A;
            if (bytes == 2) {
                const uint16_t v = fixtures::rgb565(red, green, blue);
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
            } else {
                // At 24 and 32 bits the bytes lie in the order blue, green, red.
                p[0] = blue;
                p[1] = green;
                p[2] = red;
                if (bytes == 4)
                    p[3] = 0xFF; // the unused byte changes nothing
            }
        }
    fixtures::write_file(emu::memory_path(dir, 0), std::string(memory.begin(), memory.end()));
    const std::string shot = temp.file("shot.png"), alone = temp.file("alone.png");
    r = e2e::run(kTool, {"screenshot", dir, shot});
    ASSERT_EQ(r.status, 0) << r.err;
    r = e2e::run(kTool, {"dump", dir, "/dev/fb0", alone});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png lcd = read_png(shot), dump = read_png(alone);
    // A screenshot has the size of the panel, a dump that of the window, which was narrowed to
    // 400.
    ASSERT_EQ(lcd.width, 480u);
    ASSERT_EQ(dump.width, 400u);
    ASSERT_EQ(dump.height, 272u);
    for (uint32_t y : {0u, 1u, 100u, 271u})
        for (uint32_t x : {0u, 1u, 239u, 399u}) {
            // The same wrap as in the fill: at x = 399 the column is 415 and red is 159, at y = 0
            // the line is 272 and green is 16.
            const uint8_t red = uint8_t(16 + x), green = uint8_t(272 + y);
            display::Rgb want{red, green, 0x5A};
            // 16-bit pixels lose their low bits, so the expected colour goes through the same
            // narrowing and widening. The deeper ones must come back exactly.
            if (bytes == 2) {
                const e2e::Colour c = e2e::lcd_colour(fixtures::rgb565(red, green, 0x5A));
                want = display::Rgb{c.r, c.g, c.b};
            }
            EXPECT_TRUE(same(lcd.at(x, y), want)) << x << "," << y << " " << show(lcd.at(x, y));
            EXPECT_TRUE(same(dump.at(x, y), want)) << x << "," << y << " " << show(dump.at(x, y));
        }
    EXPECT_TRUE(same(lcd.at(400, 10), {0, 0, 0})); // beyond the window: nothing
}

// The line lengths are 480 pixels times 2, 3 and 4 bytes.
INSTANTIATE_TEST_SUITE_P(Depths, DeepWindow,
                         ::testing::Values(Deep{16, 960}, Deep{24, 1440}, Deep{32, 1920}));

TEST(DisplayTool, PcDisplayInInfoAndItsMissingWindows)
{
    fixtures::TempDir temp;
    const std::string dir = temp.file("pc");
    ASSERT_EQ(e2e::run(kTool, {"init", dir, "--pc", "--lcd", "800x480"}).status, 0);
    const Result r = e2e::run(kTool, {"info", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two pages of 800 pixels at 32 bits: 3200 bytes x 960 lines.
    EXPECT_NE(r.out.find("/dev/fb/0 PC RGB          XRGB8888  800x480 virtual 800x960 offset 0,0 32 bpp "
                         "line_length 3200 memory 3072000\n          depths 16,24,32, blank 0\n"),
              std::string::npos)
        << r.out;
    // The PC display has window 0 alone and no mode file, and info states what is absent instead
    // of failing.
    for (const char *line : {"mode file: missing\n", "/dev/fb/1 none\n", "/dev/fb/2 none\n",
                             "/dev/fb/3 none\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // Naming an absent window is an error, both for dump and for a setting given to init.
    EXPECT_EQ(e2e::run(kTool, {"dump", dir, "2", temp.file("x.png")}).status, 1);
    EXPECT_EQ(e2e::run(kTool, {"init", dir, "--pc", "--set", "3", "xres=1"}).status, 1);
    // Refused are depths outside 16, 24 and 32, a number with something after it, and an empty
    // word.
    for (const char *depth : {"8", "15", "0x20x", ""})
        EXPECT_EQ(e2e::run(kTool, {"init", temp.file("bad"), "--bpp", depth}).status, 1) << depth;
    // The board's OSD at another depth takes all three.
    ASSERT_EQ(e2e::run(kTool, {"init", dir, "--bpp", "24"}).status, 0);
    // The init just before ran in the PC display's directory, so this also shows that init
    // replaces a display of another kind. Its lines are 480 * 3 = 1440 bytes.
    EXPECT_NE(e2e::run(kTool, {"info", dir}).out.find(
                  "OSD0            RGB888    480x272 virtual 480x544 offset 0,0 24 bpp line_length 1440 "
                  "memory 1658880\n          depths 16,24,32, blank 0\n"),
              std::string::npos);
}

// A controller that is off until a program switches it on: the window is
// black, whatever its memory and the attribute window hold, until FBIOBLANK
// with FB_BLANK_UNBLANK.
TEST(DisplayTool, BlankedWindowIsBlackUntilAProgramUnblanksIt)
{
    // Run on the board's display and on the PC's, since the second has no attribute window and its
    // OSD is opaque without one.
    for (const bool pc : {false, true}) {
        fixtures::TempDir temp;
        const std::string dir = temp.file("d");
        std::vector<std::string> init = {"init", dir, "--set", "/dev/fb/0", "blank=4"};
        if (pc)
            init.push_back("--pc");
        ASSERT_EQ(e2e::run(kTool, init).status, 0);
        EXPECT_NE(e2e::run(kTool, {"info", dir}).out.find("blank 4 (dark)"), std::string::npos);
        // White in the OSD, shown opaque.
        fixtures::write_file(emu::memory_path(dir, 0), std::string(pc ? 1044480 : emu::kBootMemory, '\xFF'));
        if (!pc)
            fixtures::write_file(emu::memory_path(dir, 2), std::string(emu::kBootMemory, '\x77'));
        const std::string off = temp.file("off.png"), on = temp.file("on.png");
        ASSERT_EQ(e2e::run(kTool, {"screenshot", dir, off}).status, 0);
        // The test plays the program itself, through the emulator's calls, which take the
        // display's directory as an argument.
        const int fd = emu::open(dir, "/dev/fb0", O_RDWR);
        ASSERT_GE(fd, 0);
        // FBIOBLANK takes its value directly in the argument, not through a pointer to it, hence
        // the cast from integer to pointer.
        ASSERT_EQ(emu::ioctl(dir, fd, FBIOBLANK, reinterpret_cast<void *>(uintptr_t(FB_BLANK_UNBLANK))), 0);
        emu::close(dir, fd);
        ASSERT_EQ(e2e::run(kTool, {"screenshot", dir, on}).status, 0);
        const Png dark = read_png(off), lit = read_png(on);
        // The dark picture was taken before the ioctl, with the same white memory and opaque
        // attribute, so the blank state alone accounts for the difference.
        EXPECT_EQ(std::count(dark.rgb.begin(), dark.rgb.end(), 0), std::ptrdiff_t(dark.rgb.size())) << pc;
        EXPECT_EQ(std::count(lit.rgb.begin(), lit.rgb.end(), 255), std::ptrdiff_t(lit.rgb.size())) << pc;
        // The log keeps the path as the caller wrote it, /dev/fb0 here and not /dev/fb/0.
        EXPECT_NE(fixtures::read_file(dir + "/calls.log").find("ioctl /dev/fb0 FBIOBLANK 0\n"),
                  std::string::npos);
    }
}

// A driver that lays out lines of its own length: a program that asks for
// 480 x 272 at 16 bits gets lines of 1024 bytes, draws at that stride, and
// the screenshot reads the rows there.
TEST(DisplayTool, LinesOfTheLengthThePutRuleSays)
{
    Display display;
    display.fault("put /dev/fb/0 line_length=1024");
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0x77));
    const std::string dir = display.dir();
    const int fd = emu::open(dir, "/dev/fb/0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo var{};
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOGET_VSCREENINFO, &var), 0);
    var.xres = var.xres_virtual = 480;
    var.yres = 272;
    var.yres_virtual = 544;
    var.bits_per_pixel = 16;
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var), 0);
    fb_fix_screeninfo fix{};
    // Asked for after the mode is set, because the line length is a result of that call; the usual
    // one would be 960.
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOGET_FSCREENINFO, &fix), 0);
    ASSERT_EQ(fix.line_length, 1024u);
    // Both pages at the real stride: 1024 * 544 = 557056 bytes. With width times two it would be
    // too short for the last lines.
    const std::size_t length = std::size_t(fix.line_length) * var.yres_virtual;
    void *mapped = emu::mmap(dir, nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // Red left of the diagonal x = y, blue elsewhere; the line's tail green.
    auto *bytes = static_cast<uint8_t *>(mapped);
    for (uint32_t y = 0; y < 272; ++y) {
        // Each row is found by the reported line length and holds 512 pixels, 32 more than are
        // shown. Read at 960 bytes a row, the picture would show the green tail and a diagonal
        // that drifts.
        auto *row = reinterpret_cast<uint16_t *>(bytes + std::size_t(y) * fix.line_length);
        for (uint32_t x = 0; x < 512; ++x)
            row[x] = x >= 480 ? 0x07E0 : x < y ? 0xF800 : 0x001F;
    }
    emu::munmap(dir, mapped, length);
    emu::close(dir, fd);
    const std::string shot = display.file("shot.png");
    ASSERT_EQ(e2e::run(kTool, {"screenshot", dir, shot}).status, 0);
    const Png png = read_png(shot);
    int wrong = 0;
    for (uint32_t y = 0; y < 272; ++y)
        for (uint32_t x = 0; x < 480; ++x)
            wrong += !same(png.at(x, y), x < y ? display::Rgb{255, 0, 0} : display::Rgb{0, 0, 255});
    EXPECT_EQ(wrong, 0);
    // The length from the rule is also kept in the display's geometry, which is where a later
    // reader finds it.
    EXPECT_EQ(display.window(0).line_length, 1024u);
}

// Input steps have bounds: points on the panel, a script of at most 1 MiB
// and 10000 steps (checked before any step runs), and what the tool echoes
// of a bad step is escaped.  None of these needs a program reading.
TEST(DisplayTool, InputStepsAndScriptsHaveBounds)
{
    Display display;
    const std::string script = display.file("steps");
    std::string many;
    // One step more than allowed. At 10 bytes each they take 100010 bytes, far below the size
    // limit, so the number of steps is what gets refused.
    for (int i = 0; i < 10001; ++i)
        many += "tap 10 10\n";
    struct Case {
        const char *what;
        // The file's contents, and the message expected after the tool's name.
        std::string text, err;
    };
    const std::vector<Case> cases = {
        {"past the right edge", "tap 480 10\n", script + ":1: (480, 10) is off the panel (480 x 272)"},
        {"above the top", "# first\ntap 5 -1\n", script + ":2: (5, -1) is off the panel (480 x 272)"},
        {"a drag a million pixels away", "drag 10 10 1000000 10\n",
         script + ":1: (1000000, 10) is off the panel (480 x 272)"},
        {"a drag from off the panel", "drag 10 272 10 10\n",
         script + ":1: (10, 272) is off the panel (480 x 272)"},
        {"an escape sequence", "\x1b[2J\x1b]0;owned\x07 1\n",
         script + ":1: unknown step '\\x1b[2J\\x1b]0;owned\\x07'"},
        {"too many steps", many, script + " has more than 10000 steps"},
        {"too large", std::string(1 << 20, '#') + "\ntap 1 1\n",
         script + " is larger than 1048576 bytes: not a script"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::write_file(script, c.text);
        const Result r = e2e::run(kTool, {"script", display.dir(), script});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velquist-display: " + c.err + "\n");
    }
    // A tap given on the command line meets the same bounds, but its message has no script name or
    // line in front.
    const Result r = e2e::run(kTool, {"tap", display.dir(), "100", "272"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velquist-display: (100, 272) is off the panel (480 x 272)\n");
}

// A device file whose kind cannot be read is named when the device it
// should be is not found.
TEST(DisplayTool, ADeviceFileWithABadKindIsNamed)
{
    Display display;
    ASSERT_EQ(e2e::run(kTool, {"key", display.dir(), "KEY_UP"}).status, 1); // makes input/
    // Both device files get the bad kind, so neither a touch device nor a key device is left to
    // find.
    for (const int n : {0, 1}) {
        const std::string file = display.dir() + "/input/event" + std::to_string(n);
        std::string text = fixtures::read_file(file);
        const std::size_t at = text.find("kind = ");
        ASSERT_NE(at, std::string::npos);
        // Replaces the text from "kind = " up to the end of its line and leaves the other settings
        // as they are.
        text.replace(at, text.find('\n', at) - at, "kind = tuch");
        fixtures::write_file(file, text);
    }
    // One expected ending serves both commands: each names event0, the first file that cannot be
    // read, although event1 is bad as well.
    const std::string why =
        " (" + display.dir() + "/input/event0: unknown kind 'tuch')\n";
    Result r = e2e::run(kTool, {"tap", display.dir(), "10", "10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velquist-display: no touch device in " + display.dir() + "/input" + why);
    r = e2e::run(kTool, {"key", display.dir(), "KEY_UP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velquist-display: no key device in " + display.dir() + "/input" + why);
}

} // namespace
