// The program's OSD image path, run against the emulated display.

#include <gtest/gtest.h>

#include <linux/fb.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::Display;
using e2e::Result;
using e2e::six;
using fixtures::rgb565;

// Starts the real binary as a separate process on an emulated display and judges it by its output
// text, the window memory and the call log. A test first prepares the display (faults, geometry,
// filler bytes) and writes its PNG, then runs the program and reads the state back, so changes
// made after the run would not be seen by it. pattern_rgb supplies file contents and pattern_pixel
// predicts the same pixels in memory. Exit status 0 is expected for failures too, so the text, the
// log and the untouched memory are what tell a failed run from a good one.
const std::string kBin = VELQUIST_BIN;
const std::string kBanner = "\n---------------------------------\n"
                            "Velquist: display utility for the board's LCD\n"
                            "---------------------------------\n"
                            "Velquist Fn X Y [P/V/J] P T\n\n";
const std::string kMode = "Mode=LCD480x272\n\r";
// One screen of 16-bit pixels in bytes: 480 * 272 * 2 = 261120. The same number returns as the
// length of the OSD mapping.
const std::string kSize = "ScreenSize=261120\n\r";

// Three bytes a pixel, rows without padding. Red follows x, green follows y and blue mixes both,
// so a shifted or transposed picture does not match: pixel (3, 2) is 22, 12, 1. The casts wrap:
// red at x = 37 is 260, stored as 4.
std::vector<uint8_t> pattern_rgb(int width, int height)
{
    std::vector<uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 7 + 1);
            p[1] = uint8_t(y * 5 + 2);
            p[2] = uint8_t(x ^ y);
        }
    return rgb;
}

// Must stay in step with pattern_rgb. Red and green are passed here without the wrap to 8 bits, so
// for x above 36 or y above 50 the match relies on rgb565 dropping the higher bits.
uint16_t pattern_pixel(int x, int y) { return rgb565(x * 7 + 1, y * 5 + 2, (x ^ y) & 0xFF); }

class OsdTest : public ::testing::Test {
protected:
    // Writes the pattern into the display's own directory and returns its path. The file name is
    // fixed, so a second call in one test replaces the first picture.
    std::string image(int width = 16, int height = 8)
    {
        const std::string path = display.file("image.png");
        fixtures::write_png_rgb(path, width, height, pattern_rgb(width, height));
        return path;
    }
    Display display;
};

class Banner : public ::testing::TestWithParam<int> {};

// The arguments are all plausible file names, so nothing but their number can cause the refusal.
// An empty call log shows that the count is checked before any device is opened.
TEST_P(Banner, WrongArgumentCountPrintsBannerAndOpensNothing)
{
    Display display;
    const std::vector<std::string> args(std::size_t(GetParam()), "a.png");
    const Result r = display.run(kBin, args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(display.log().empty());
}

// 5 and 7 sit on either side of the accepted count of six; 0 is a run with no arguments at all.
INSTANTIATE_TEST_SUITE_P(ArgumentCounts, Banner, ::testing::Values(0, 1, 5, 7, 12));

// Compares the whole log as one list, so an extra, missing or reordered call fails just as a wrong
// one does. The virtual height of 544 is two screens of 272 rows, yet the mapping covers one: 960
// * 272 = 261120. The attribute mapping is 69632 = 256 * 272 bytes, and it is released and closed
// before the OSD is closed.
TEST_F(OsdTest, SuccessfulRunPrintsProgressAndMakesTheCallsInOrder)
{
    const std::string path = image();
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kMode + kSize);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> expected = {
        "open /dev/fb/0 fd=N",
        "ioctl /dev/fb/0 FBIOGET_VSCREENINFO",
        "fopen /sys/class/davinci_display/ch0/mode",
        "ioctl /dev/fb/0 FBIOPUT_VSCREENINFO 480x272 virtual 480x544 bpp 16 line_length 960",
        // The display switched on: FBIOBLANK, FB_BLANK_UNBLANK.
        "ioctl /dev/fb/0 FBIOBLANK 0",
        "mmap /dev/fb/0 length=261120 offset=0",
        "open /dev/fb/2 fd=N",
        "ioctl /dev/fb/2 FBIOGET_FSCREENINFO",
        "ioctl /dev/fb/2 FBIOGET_VSCREENINFO",
        "mmap /dev/fb/2 length=69632 offset=0",
        "munmap /dev/fb/2 length=69632",
        "close /dev/fb/2",
        "close /dev/fb/0",
    };
    std::vector<std::string> log = display.log();
    for (auto &line : log) // descriptor numbers depend on what the process inherited
        line = std::regex_replace(line, std::regex("fd=[0-9]+"), "fd=N");
    EXPECT_EQ(log, expected);
    // The emulated window keeps its state after the program has ended, so this reads the geometry
    // that the FBIOPUT_VSCREENINFO call left behind.
    const emu::Window osd = display.window(0);
    EXPECT_EQ(osd.xres, 480u);
    EXPECT_EQ(osd.yres, 272u);
    EXPECT_EQ(osd.yres_virtual, 544u);
    EXPECT_EQ(osd.bits_per_pixel, 16u);
}

// A display controller left off at boot (a driver that did no mode set,
// because the mode asked for was already set, may leave it so) is switched
// on; a driver that does not know the request, or fails it, changes nothing
// else: the same lines, the same picture, status 0.
struct UnblankCase {
    const char *name;
    const char *fault; // a rule for FBIOBLANK, or none
    // The blank level the window must have after the run: 0 once switched on, or still
    // FB_BLANK_POWERDOWN where the request was made to fail.
    uint32_t blank_after;
};

void PrintTo(const UnblankCase &c, std::ostream *os) { *os << c.name; }

class Unblank : public ::testing::TestWithParam<UnblankCase> {};

TEST_P(Unblank, DisplayLeftOffIsSwitchedOnOrTheRunGoesOnWithoutIt)
{
    const UnblankCase c = GetParam();
    Display display;
    // Has to come before the run: the window starts powered down, so a final level of 0 can come
    // only from the program's own request.
    display.change(0, [](emu::Window &w) { w.blank = FB_BLANK_POWERDOWN; });
    if (c.fault != nullptr)
        display.fault(c.fault);
    const std::string path = display.file("image.png");
    fixtures::write_png_rgb(path, 16, 8, pattern_rgb(16, 8));
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kMode + kSize);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(display.window(0).blank, c.blank_after);
    // The log holds refused calls as well, so one entry is expected in each case: the request is
    // made once and not repeated after an error.
    EXPECT_EQ(display.log_matching("ioctl /dev/fb/0 FBIOBLANK").size(), 1u);
    const std::vector<uint8_t> mem = display.memory(0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Two bytes a pixel on lines of 480 pixels: (3, 2) lies at (2 * 480 + 3) * 2 = 1926.
            const std::size_t at = (std::size_t(y) * 480 + x) * 2;
            ASSERT_EQ(uint16_t(mem[at] | mem[at + 1] << 8), pattern_pixel(x, y)) << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Unblank,
    ::testing::Values(UnblankCase{"SwitchedOn", nullptr, 0},
                      UnblankCase{"DriverWithoutTheRequest", "ioctl /dev/fb/0 FBIOBLANK ENOTTY",
                                  FB_BLANK_POWERDOWN},
                      UnblankCase{"DriverFailsIt", "ioctl /dev/fb/0 FBIOBLANK EIO",
                                  FB_BLANK_POWERDOWN}),
    [](const auto &info) { return std::string(info.param.name); });

// Without VELQUIST_EMULATOR the program goes to the real device nodes, which
// a PC does not have.
TEST(Board, WithoutTheEmulatorTheRealDeviceIsOpened)
{
    // On a machine that has this node the program would open and draw on real hardware, so the
    // test steps aside.
    if (access("/dev/fb/0", F_OK) == 0)
        GTEST_SKIP() << "this machine has /dev/fb/0";
    // With no display given, run leaves VELQUIST_EMULATOR out of the environment, which is what
    // sends the program to the real node.
    const Result r = e2e::run(kBin, six("none.png"));
    EXPECT_EQ(r.status, 0);
    // No Mode line appears, because the open fails before the mode file is read.
    EXPECT_EQ(r.out, "FN=none.png\nScreen init failed\n\r");
    EXPECT_EQ(r.err, "Interface Error: Failed to open fb device /dev/fb/0\n");
}

// The second run gets the same path, so the FN= lines can be compared too, but its other five
// arguments are a negative number, words and a large number. Each run has a display of its own;
// otherwise the second would be compared with memory the first had already drawn.
TEST_F(OsdTest, OnlyTheFirstArgumentMatters)
{
    const std::string path = image();
    const Result a = display.run(kBin, six(path));
    Display other;
    const Result b = other.run(kBin, {path, "-5", "x", "V", "J", "999"});
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(display.memory(0), other.memory(0));
    EXPECT_EQ(display.memory(3), other.memory(3));
}

// text is used only when present is true; with present false the mode file is removed instead.
// line is the exact output expected between the FN= and ScreenSize= lines.
struct ModeCase {
    const char *name;
    bool present;
    const char *text;
    const char *line;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class ModeFile : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeFile, ModeLineAndTheRunGoesOn)
{
    const ModeCase &c = GetParam();
    Display display;
    if (c.present)
        display.set_mode_text(c.text);
    else
        display.remove_mode_file();
    const std::string path = display.file("one.png");
    fixtures::write_png_rgb(path, 1, 1, {255, 255, 255});
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "FN=" + path + "\n" + c.line + kSize);
    EXPECT_EQ(r.err, "");
    // The single white pixel turns all 16 bits on, so this shows that a missing or odd mode file
    // does not stop the drawing.
    EXPECT_EQ(e2e::u16(display.memory(0), 0), 0xFFFF); // the picture is still drawn
}

// The two 15-letter cases fix the limit from both sides: a word of exactly 15 letters is kept
// whole, and the 26-letter one loses everything from P on. Leading blanks are skipped, text after
// the first word is ignored, and an empty file gives an empty name, not the error line of a
// missing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeFile,
    ::testing::Values(
        ModeCase{"Missing", false, "", "Fail on /sys/class/davinci_display/ch0/mode READ\n\r"},
        ModeCase{"Word", true, "NTSC\n", "Mode=NTSC\n\r"},
        ModeCase{"FirstWordOnly", true, "  PAL  640x480\n", "Mode=PAL\n\r"},
        ModeCase{"Exactly15", true, "ABCDEFGHIJKLMNO\n", "Mode=ABCDEFGHIJKLMNO\n\r"},
        ModeCase{"LongWordCutAt15", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ more\n",
                 "Mode=ABCDEFGHIJKLMNO\n\r"},
        ModeCase{"Empty", true, "", "Mode=\n\r"}),
    [](const auto &info) { return std::string(info.param.name); });

// rule makes the emulated driver hand back a geometry other than the one asked for, and got is the
// size the program must report. Depth is not part of that message, so the Depth case reports the
// usual 480x272 and still counts as a mismatch.
struct HandedBack {
    const char *name;
    const char *rule;
    const char *got;
};
void PrintTo(const HandedBack &c, std::ostream *os) { *os << c.name; }

class OtherGeometry : public ::testing::TestWithParam<HandedBack> {};

TEST_P(OtherGeometry, BothLinesAndTheRunGoesOn)
{
    Display display;
    display.fault(GetParam().rule);
    const std::string path = display.file("one.png");
    fixtures::write_png_rgb(path, 1, 1, {255, 0, 0});
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("Interface Error: Got ") + GetParam().got +
                         "\n\rInterface Error: Failed to get the requested screen size: 480x272 "
                         "at 16 bpp\n");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kMode + kSize);
    // The mapping keeps the length of the mode asked for, whatever the driver handed back.
    EXPECT_EQ(display.log_matching("mmap /dev/fb/0"),
              std::vector<std::string>{"mmap /dev/fb/0 length=261120 offset=0"});
    // Pure red in RGB565 is the top five bits: 31 << 11 = 0xF800.
    EXPECT_EQ(e2e::u16(display.memory(0), 0), 0xF800);
    EXPECT_EQ(e2e::u16(display.memory(2), 0), 0x7777); // transparency still set
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherGeometry,
    ::testing::Values(HandedBack{"Larger", "put /dev/fb/0 xres=640 yres=480", "640x480"},
                      HandedBack{"Width", "put /dev/fb/0 xres=320", "320x272"},
                      HandedBack{"Height", "put /dev/fb/0 yres=240", "480x240"},
                      HandedBack{"Depth", "put /dev/fb/0 bits_per_pixel=8", "480x272"}),
    [](const auto &info) { return std::string(info.param.name); });

// Gives the attribute window lines and a height unlike the OSD's, so a fill sized from fixed
// numbers would miss. The expected size is 288 * 200 = 57600 bytes, not the 69632 of the boot
// geometry.
TEST_F(OsdTest, AttributeFillCoversLineLengthTimesYresAsTheDriverReports)
{
    display.change(2, [](emu::Window &w) {
        w.xres_virtual = 576;
        w.line_length = emu::padded_line_length(576, 4); // 288
        w.yres = 200;
        w.yres_virtual = 200;
    });
    // Filler other than the 0x77 the program writes, so both a short fill and one that runs past
    // the end show up in the two counts below.
    display.set_memory(2, std::vector<uint8_t>(emu::kBootMemory, 0x11));
    const Result r = display.run(kBin, six(image()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> attr = display.memory(2);
    const std::size_t filled = 288 * 200;
    EXPECT_EQ(std::count(attr.begin(), attr.begin() + filled, 0x77), std::ptrdiff_t(filled));
    EXPECT_EQ(std::count(attr.begin() + filled, attr.end(), 0x11),
              std::ptrdiff_t(attr.size() - filled));
    EXPECT_EQ(display.log_matching("mmap /dev/fb/2"),
              std::vector<std::string>{"mmap /dev/fb/2 length=57600 offset=0"});
    EXPECT_EQ(display.log_matching("munmap /dev/fb/2"),
              std::vector<std::string>{"munmap /dev/fb/2 length=57600"});
    // The attribute window's own geometry is left as it was.
    EXPECT_EQ(display.window(2).line_length, 288u);
}

// One row of the failure tables of main and of the transparency set-up.
struct Failure {
    const char *name;
    std::function<void(Display &)> setup;
    const char *err;
    const char *out_after_fn; // stdout after the "FN=" line
    // True for rows that fail after the OSD was set up, where closing it must be the last call.
    // When false, the end of the log is not checked.
    bool closes_osd;
};
void PrintTo(const Failure &c, std::ostream *os) { *os << c.name; }

class FailureRow : public ::testing::TestWithParam<Failure> {};

TEST_P(FailureRow, LinesInOrderStatusZeroNothingDrawn)
{
    const Failure &f = GetParam();
    Display display;
    f.setup(display);
    const std::string path = display.file("one.png");
    fixtures::write_png_rgb(path, 1, 1, {255, 255, 255});
    // Taken after setup, since a setup may resize the window's memory, and before the run it is
    // compared with.
    const std::vector<uint8_t> before = display.memory(0);
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.out, "FN=" + path + "\n" + f.out_after_fn);
    EXPECT_TRUE(display.memory(0) == before) << "the OSD window was drawn on";
    if (f.closes_osd) {
        EXPECT_EQ(display.log().back(), "close /dev/fb/0");
    }
}

const std::string kFail = "Screen init failed\n\r";

// The rows follow the order of the program's calls, and the expected output shows how far each run
// came: no Mode line before the mode file is read, and ScreenSize already printed when the OSD
// mapping fails. PutTooLittleMemory leaves 400000 bytes, enough for one screen (261120) but not
// for the two asked for (960 * 544 = 522240). AttributeLargerThanItsMemory leaves 4096 bytes where
// 69632 are to be mapped.
INSTANTIATE_TEST_SUITE_P(
    Main, FailureRow,
    ::testing::Values(
        Failure{"OpenOsd", [](Display &d) { d.fault("open /dev/fb/0 ENOENT"); },
                "Interface Error: Failed to open fb device /dev/fb/0\n", "Screen init failed\n\r",
                false},
        Failure{"OpenOsdBusy", [](Display &d) { d.fault("open /dev/fb/0 EBUSY"); },
                "Interface Error: Failed to open fb device /dev/fb/0\n", "Screen init failed\n\r",
                false},
        Failure{"GetVar", [](Display &d) { d.fault("ioctl /dev/fb/0 FBIOGET_VSCREENINFO EIO"); },
                "Interface Error: Failed ioctl FBIOGET_VSCREENINFO on /dev/fb/0\n",
                "Screen init failed\n\r", false},
        Failure{"PutVar", [](Display &d) { d.fault("ioctl /dev/fb/0 FBIOPUT_VSCREENINFO EINVAL"); },
                "Interface Error: Failed ioctl FBIOPUT_VSCREENINFO on /dev/fb/0\n",
                "Mode=LCD480x272\n\rScreen init failed\n\r", false},
        Failure{"PutDepthUnsupported",
                [](Display &d) { d.change(0, [](emu::Window &w) { w.depths = {8}; }); },
                "Interface Error: Failed ioctl FBIOPUT_VSCREENINFO on /dev/fb/0\n",
                "Mode=LCD480x272\n\rScreen init failed\n\r", false},
        Failure{"PutTooLittleMemory",
                [](Display &d) { d.change(0, [](emu::Window &w) { w.memory = 400000; }); },
                "Interface Error: Failed ioctl FBIOPUT_VSCREENINFO on /dev/fb/0\n",
                "Mode=LCD480x272\n\rScreen init failed\n\r", false},
        Failure{"MapOsd", [](Display &d) { d.fault("mmap /dev/fb/0 ENOMEM"); },
                "Interface Error: Failed mmap on /dev/fb/0\n",
                "Mode=LCD480x272\n\rScreenSize=261120\n\rScreen init failed\n\r", false},
        Failure{"OpenAttribute", [](Display &d) { d.fault("open /dev/fb/2 ENODEV"); },
                "Interface Error: Failed to open attribute window /dev/fb/2\n",
                "Mode=LCD480x272\n\rScreenSize=261120\n\rTransparency set fail\n\r", true},
        Failure{"AttributeFix", [](Display &d) { d.fault("ioctl /dev/fb/2 FBIOGET_FSCREENINFO EIO"); },
                "Interface Error: Failed FBIOGET_FSCREENINFO on /dev/fb/2 (Input/output error)\n",
                "Mode=LCD480x272\n\rScreenSize=261120\n\rTransparency set fail\n\r", true},
        Failure{"AttributeVar", [](Display &d) { d.fault("ioctl /dev/fb/2 FBIOGET_VSCREENINFO EIO"); },
                "Interface Error: Error reading variable information.\n",
                "Mode=LCD480x272\n\rScreenSize=261120\n\rTransparency set fail\n\r", true},
        Failure{"MapAttribute", [](Display &d) { d.fault("mmap /dev/fb/2 ENOMEM"); },
                "Interface Error: Failed mmap on /dev/fb/2\n",
                "Mode=LCD480x272\n\rScreenSize=261120\n\rTransparency set fail\n\r", true},
        Failure{"AttributeLargerThanItsMemory",
                [](Display &d) { d.change(2, [](emu::Window &w) { w.memory = 4096; }); },
                "Interface Error: Failed mmap on /dev/fb/2\n",
                "Mode=LCD480x272\n\rScreenSize=261120\n\rTransparency set fail\n\r", true}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadFile {
    const char *name;
    std::function<std::string(Display &)> make; // returns the path
    // When true, standard error must be exactly the decoder's open failure plus the final line.
    // When false, other lines may come before the final one, but none with "PNG Error" in it.
    bool decoder_line;
};
void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class ImageFailure : public ::testing::TestWithParam<BadFile> {};

TEST_P(ImageFailure, DecoderLinesThenInterfaceLine)
{
    Display display;
    const std::string path = GetParam().make(display);
    const std::vector<uint8_t> before = display.memory(0);
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // The full progress text is expected: the screen is set up before the picture is decoded, so a
    // bad file shows up only on standard error.
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kMode + kSize);
    // The spelling is the program's own output and is compared byte for byte.
    const std::string tail = "Interface Error: Failed to create filenam png image\n";
    // Guards the subtraction on the next line: with a shorter text the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    if (GetParam().decoder_line)
        EXPECT_EQ(r.err, "PNG Error: Failed to open image file [" + path + "]\n" + tail);
    else
        EXPECT_EQ(r.err.find("PNG Error"), std::string::npos);
    // Holds for the truncated file as well, so rows decoded before the error was met must not
    // reach the screen.
    EXPECT_TRUE(display.memory(0) == before);
    EXPECT_EQ(display.log().back(), "close /dev/fb/0");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageFailure,
    ::testing::Values(
        BadFile{"Missing", [](Display &d) { return d.file("missing.png"); }, true},
        BadFile{"NotPng",
                [](Display &d) {
                    fixtures::write_file(d.file("text.png"), "this is not a picture\n");
                    return d.file("text.png");
                },
                false},
        BadFile{"Truncated",
                [](Display &d) {
                    const std::string path = d.file("cut.png");
                    fixtures::write_png_rgb(path, 64, 64, pattern_rgb(64, 64));
                    const std::string bytes = fixtures::read_file(path);
                    // Half of a valid file still begins as a PNG, so the failure comes during
                    // decoding and not at the first look at the content.
                    fixtures::write_file(path, bytes.substr(0, bytes.size() / 2));
                    return path;
                },
                false}),
    [](const auto &info) { return std::string(info.param.name); });

class Placement : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Placement, PictureAtTopLeftAndTheRestUntouched)
{
    const auto [width, height] = GetParam();
    Display display;
    const std::string path = display.file("p.png");
    fixtures::write_png_rgb(path, width, height, pattern_rgb(width, height));
    // Fills the whole window memory, the part after the first screen included, so that a write
    // anywhere outside the picture can be seen.
    display.set_memory(0, std::vector<uint8_t>(emu::kBootMemory, 0xA5));
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> osd = display.memory(0);
    ASSERT_EQ(osd.size(), emu::kBootMemory);
    // A picture larger than the screen is cut at the right and bottom, not scaled: 640x480 shows
    // its top-left 480x272.
    const int shown_w = std::min(width, 480), shown_h = std::min(height, 272);
    int wrong = 0;
    for (std::size_t offset = 0; offset < osd.size(); offset += 2) {
        // Turns a byte offset back into a pixel on 960-byte lines: offset 1926 is y = 2 and x = 6
        // / 2 = 3. Offset 261120 gives y = 272, the first row below the screen, where the filler
        // must remain.
        const int y = int(offset / 960), x = int(offset % 960 / 2);
        const bool inside = offset < 261120 && x < shown_w && y < shown_h;
        const uint16_t want = inside ? pattern_pixel(x, y) : 0xA5A5;
        // The counter goes up for each wrong pixel, but only the first five are printed, so a
        // badly placed picture does not flood the report.
        if (e2e::u16(osd, offset) != want && ++wrong <= 5)
            ADD_FAILURE() << "pixel at byte " << offset << " (" << x << ", " << y << ") is "
                          << e2e::u16(osd, offset) << ", want " << want;
    }
    EXPECT_EQ(wrong, 0);
}

// Smaller than the screen, exactly its size, larger both ways, then too tall and too wide alone
// with the other side a single pixel, so that each direction is cut independently.
INSTANTIATE_TEST_SUITE_P(Sizes, Placement,
                         ::testing::Values(std::pair{100, 50}, std::pair{480, 272},
                                           std::pair{640, 480}, std::pair{1, 300},
                                           std::pair{700, 1}));

} // namespace
