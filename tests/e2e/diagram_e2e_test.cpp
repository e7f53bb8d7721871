// The program built with display type "V": the raw diagram copied into the
// second video window, run against the emulated display.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::Display;
using e2e::Result;
using e2e::six;

// Runs the program on an emulated display and checks how a raw picture file reaches the memory of
// video window 3. The fixture fills that memory with one known byte, so each test can tell copied
// bytes from untouched ones. Tests then adjust the window's geometry or plant a driver fault, run
// the program with a patterned file, and compare its output, the log of device calls and the
// window's memory. The order matters: the display is prepared first, and the log and memory are
// read after the program has ended.
const std::string kBin = VELQUIST_V_BIN;
// 480 pixels of 2 bytes make a row of 960, and 272 such rows make 261120 bytes.
constexpr std::size_t kBytes = 261120, kRow = 960, kRows = 272;
const std::string kOk = "Drawn to video window OK\n\r";
const std::string kFailed = "Failed to draw to video window\n\r";
const std::string kBefore = "Mode=LCD480x272\n\rScreenSize=261120\n\r";
// Fill value for the window memory before a run; a byte that still has it counts as not written.
constexpr uint8_t kOld = 0xA5;

std::vector<uint8_t> diagram(std::size_t size)
{
    std::vector<uint8_t> bytes(size);
    // Neighbouring rows differ at the same column, so a row copied to the wrong line is noticed:
    // byte 0 is 3, while byte 960, the first of row 1, is 74.
    for (std::size_t k = 0; k < size; ++k)
        bytes[k] = uint8_t((k * 131 + k / kRow * 7 + 3) & 0xFF);
    return bytes;
}

class Diagram : public ::testing::Test {
protected:
    // Runs before each test body, so a change() or fault() made there acts on a window that is
    // already filled.
    Diagram() { display.set_memory(3, std::vector<uint8_t>(emu::kBootMemory, kOld)); }

    std::string write(std::size_t size)
    {
        const std::string path = display.file("diagram.raw");
        const std::vector<uint8_t> bytes = diagram(size);
        // Building the string from a pair of iterators keeps zero bytes, which the pattern
        // contains.
        fixtures::write_file(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    // Every descriptor and mapping of the video window was given back.
    void expect_released() const
    {
        // Only open lines that carry a descriptor are counted, so a refused open needs no matching
        // close.
        const auto opened = display.log_matching("open /dev/fb/3 fd=").size();
        EXPECT_EQ(opened, display.log_matching("close /dev/fb/3").size());
        std::vector<std::string> maps;
        for (const auto &line : display.log_matching("mmap /dev/fb/3"))
            if (line.find(" failed") == std::string::npos)
                maps.push_back(line);
        const auto unmaps = display.log_matching("munmap /dev/fb/3");
        // Must stop here on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(maps.size(), unmaps.size());
        for (std::size_t i = 0; i < maps.size(); ++i) {
            // Cuts "length=522240" out of "mmap /dev/fb/3 length=522240 offset=0", so each unmap
            // must give back the full length of its mapping.
            const std::string length = maps[i].substr(maps[i].find("length="));
            EXPECT_EQ("munmap /dev/fb/3 " + length.substr(0, length.find(' ')), unmaps[i]);
        }
    }

    void expect_mode_set_and_panned() const
    {
        const emu::Window w = display.window(3);
        EXPECT_EQ(w.xres, 480u);
        EXPECT_EQ(w.yres, 272u);
        // Two pages of 272 lines, with the first one shown.
        EXPECT_EQ(w.yres_virtual, 544u);
        EXPECT_EQ(w.bits_per_pixel, 16u);
        EXPECT_EQ(w.yoffset, 0u);
    }

    void expect_untouched() const
    {
        const std::vector<uint8_t> mem = display.memory(3);
        // The whole memory is counted, not just the picture area, so a stray write past it fails
        // too.
        EXPECT_EQ(std::count(mem.begin(), mem.end(), kOld), std::ptrdiff_t(mem.size()));
    }

    Display display;
};

TEST_F(Diagram, ExactFileCopiedWholeWithTheCallsInOrder)
{
    const std::string path = write(kBytes);
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kBefore + kOk);
    const std::vector<uint8_t> mem = display.memory(3);
    // The first 261120 bytes must be the file; the next check covers the remainder, including the
    // second page.
    EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + kBytes, diagram(kBytes).begin()));
    EXPECT_EQ(std::count(mem.begin() + kBytes, mem.end(), kOld), std::ptrdiff_t(mem.size() - kBytes));
    const std::vector<std::string> calls = display.log_matching("");
    std::vector<std::string> video;
    // Calls on other windows are left out, and the text from " fd=" on is cut because descriptor
    // numbers are not part of the contract; a line without it is kept whole.
    for (const auto &line : calls)
        if (line.find("/dev/fb/3") != std::string::npos)
            video.push_back(line.substr(0, line.find(" fd=")));
    // The mapping is made before the mode is set, so its length comes from the earlier geometry:
    // 544 lines of 960 bytes are 522240.
    const std::vector<std::string> expected = {
        "open /dev/fb/3",
        "ioctl /dev/fb/3 FBIOGET_VSCREENINFO",
        "ioctl /dev/fb/3 FBIOGET_FSCREENINFO",
        "ioctl /dev/fb/3 FBIOPAN_DISPLAY xoffset=0 yoffset=0",
        "mmap /dev/fb/3 length=522240 offset=0",
        "ioctl /dev/fb/3 FBIOPUT_VSCREENINFO 480x272 virtual 480x544 bpp 16 line_length 960",
        "munmap /dev/fb/3 length=522240",
        "close /dev/fb/3",
    };
    EXPECT_EQ(video, expected);
    // The main window is closed last, after the video window has been given back.
    EXPECT_EQ(calls.back(), "close /dev/fb/0");
    expect_mode_set_and_panned();
}

TEST_F(Diagram, LongerFileOnlyItsFirstPictureIsUsed)
{
    // The 5000 extra bytes continue the pattern, so copying them would change memory after the
    // first picture.
    const std::string path = write(kBytes + 5000);
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kBefore + kOk);
    const std::vector<uint8_t> mem = display.memory(3);
    EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + kBytes, diagram(kBytes).begin()));
    EXPECT_EQ(std::count(mem.begin() + kBytes, mem.end(), kOld), std::ptrdiff_t(mem.size() - kBytes));
}

TEST_F(Diagram, WiderLinesEachRowAtTheStartOfItsLineTheRestKept)
{
    // 512 pixels of 2 bytes need 1024 per line, so each 960-byte row is followed by 64 bytes that
    // are not part of the picture.
    display.change(3, [](emu::Window &w) {
        w.xres_virtual = 512;
        w.line_length = emu::padded_line_length(512, 16); // 1024
    });
    const std::string path = write(kBytes);
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kBefore + kOk);
    // 544 lines of 1024 bytes.
    EXPECT_EQ(display.log_matching("mmap /dev/fb/3"),
              std::vector<std::string>{"mmap /dev/fb/3 length=557056 offset=0"});
    const std::vector<uint8_t> mem = display.memory(3);
    const std::vector<uint8_t> picture = diagram(kBytes);
    for (std::size_t row = 0; row < kRows; ++row) {
        // Rows are 1024 bytes apart in the window but 960 apart in the file; a single block copy
        // would match row 0 and fail at row 1.
        const auto line = mem.begin() + std::ptrdiff_t(row * 1024);
        ASSERT_TRUE(std::equal(line, line + kRow, picture.begin() + std::ptrdiff_t(row * kRow)))
            << "row " << row;
        ASSERT_EQ(std::count(line + kRow, line + 1024, kOld), 64) << "row " << row;
    }
    EXPECT_EQ(std::count(mem.begin() + 272 * 1024, mem.end(), kOld),
              std::ptrdiff_t(mem.size() - 272 * 1024));
    EXPECT_EQ(display.window(3).xres_virtual, 512u); // passed back unchanged
}

// Mappings shorter than the copy needs: only whole rows inside the mapping
// are copied, and nothing after it changes.
struct Short {
    const char *name;
    std::function<void(emu::Window &)> edit;
    // Length in bytes the program is expected to map, from the geometry that edit leaves.
    std::size_t mapped;
    std::size_t line_length;
    // Number of rows that fit whole in the mapping, counted from the first.
    std::size_t rows;
};
// Lets the test framework print a case by its name instead of dumping its bytes.
void PrintTo(const Short &c, std::ostream *os) { *os << c.name; }

class ShortMapping : public Diagram, public ::testing::WithParamInterface<Short> {};

TEST_P(ShortMapping, WritesNothingOutsideTheMapping)
{
    const Short &s = GetParam();
    display.change(3, s.edit);
    const std::string path = write(kBytes);
    const Result r = display.run(kBin, six(path));
    // A mapping that is too short is no error: the program reports OK and copies what fits.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kBefore + kOk);
    EXPECT_EQ(display.log_matching("mmap /dev/fb/3"),
              std::vector<std::string>{"mmap /dev/fb/3 length=" + std::to_string(s.mapped) +
                                       " offset=0"});
    const std::vector<uint8_t> mem = display.memory(3);
    // Bytes after the mapping still belong to the window's memory, so a write past its end would
    // show up here.
    EXPECT_EQ(std::count(mem.begin() + std::ptrdiff_t(s.mapped), mem.end(), kOld),
              std::ptrdiff_t(mem.size() - s.mapped));
    // The last row copied is whole, where its line starts.
    const std::size_t last = s.rows - 1;
    const std::vector<uint8_t> picture = diagram(kBytes);
    EXPECT_TRUE(std::equal(mem.begin() + std::ptrdiff_t(last * s.line_length),
                           mem.begin() + std::ptrdiff_t(last * s.line_length + kRow),
                           picture.begin() + std::ptrdiff_t(last * kRow)));
    expect_released();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortMapping,
    ::testing::Values(
        Short{"FewLines", [](emu::Window &w) { w.yres = w.yres_virtual = 200; }, 200 * 960, 960,
              200},
        Short{"OneLine", [](emu::Window &w) { w.yres = w.yres_virtual = 1; }, 960, 960, 1},
        Short{"ShortLines",
              [](emu::Window &w) {
                  // 240 pixels of 2 bytes give the 480-byte line.
                  w.xres = w.xres_virtual = 240;
                  w.yres = w.yres_virtual = 272;
                  w.line_length = 480;
              },
              480 * 272, 480, 271}),
    [](const auto &info) { return std::string(info.param.name); });

// Failures after the mode change: the window is already set and panned,
// nothing is copied.

TEST_F(Diagram, FileOneByteShortReadFailureAfterTheModeChange)
{
    // Starts from another size with the second part of the window shown, so the mode check below
    // passes only if the program really set the mode and panned.
    display.change(3, [](emu::Window &w) {
        w.xres = 320;
        w.yres = 240;
        w.yoffset = 240;
        w.yres_virtual = 544;
    });
    const std::string path = write(kBytes - 1);
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.status, 0);
    // Reaching the end of the file is not a system error, so errno is still 0 and its text is
    // "Success".
    EXPECT_EQ(r.err, "Interface Error: Error reading data from diagram file (Success)\n");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kBefore + kFailed);
    expect_mode_set_and_panned();
    expect_untouched();
    expect_released();
}

TEST_F(Diagram, MissingFileLineNamesNoFile)
{
    const std::string path = display.file("no-such-diagram.raw");
    const Result r = display.run(kBin, six(path));
    EXPECT_EQ(r.status, 0);
    // The path appears in the FN= line of standard output, not in this message.
    EXPECT_EQ(r.err, "Interface Error: Failed to open demo diagram file (No such file or directory)\n");
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kBefore + kFailed);
    expect_mode_set_and_panned();
    expect_untouched();
    expect_released();
}

// One row of the failure table of the diagram path, caused by the driver.
struct Failure {
    const char *name;
    // Plants the fault or changes the window before the program starts.
    std::function<void(Display &)> setup;
    // The complete expected standard error, a single line.
    const char *err;
};
void PrintTo(const Failure &c, std::ostream *os) { *os << c.name; }

class DiagramFailure : public Diagram, public ::testing::WithParamInterface<Failure> {};

TEST_P(DiagramFailure, OneLineResultFailedNothingCopied)
{
    // The file written next is complete and valid, so the failure can come only from the display.
    GetParam().setup(display);
    const std::string path = write(kBytes);
    const Result r = display.run(kBin, six(path));
    EXPECT_TRUE(r.exited);
    // The exit status is 0 even though drawing failed; the failure shows in the output alone.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.out, "FN=" + path + "\n" + kBefore + kFailed);
    expect_untouched();
    // Checked for each failing step, since each leaves a different set of things to give back:
    // nothing after a refused open, a descriptor after a refused mmap, both after a refused mode
    // change.
    expect_released();
    EXPECT_EQ(display.log().back(), "close /dev/fb/0");
}

// Shared by the three rows in which the driver accepts the mode but hands back another width,
// height or depth.
const char kSizeLine[] =
    "Interface Error: Failed to get the requested screen size: 480x272 at 16 bpp\n";

// MapBeyondMemory leaves 500000 bytes of window memory, less than the 522240 to be mapped.
// PutDepthRefused offers depths of 8 and 32 bits, so the 16 asked for is turned down.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiagramFailure,
    ::testing::Values(
        Failure{"Open", [](Display &d) { d.fault("open /dev/fb/3 ENOENT"); },
                "Interface Error: Failed to open fb device /dev/fb/3 (No such file or directory)\n"},
        Failure{"GetVar", [](Display &d) { d.fault("ioctl /dev/fb/3 FBIOGET_VSCREENINFO EIO"); },
                "Interface Error: Failed FBIOGET_VSCREENINFO on /dev/fb/3 (Input/output error)\n"},
        Failure{"GetFix", [](Display &d) { d.fault("ioctl /dev/fb/3 FBIOGET_FSCREENINFO ENODEV"); },
                "Interface Error: Failed FBIOGET_FSCREENINFO on /dev/fb/3 (No such device)\n"},
        Failure{"Pan", [](Display &d) { d.fault("ioctl /dev/fb/3 FBIOPAN_DISPLAY EINVAL"); },
                "Interface Error: Failed FBIOPAN_DISPLAY (Invalid argument)\n"},
        Failure{"Map", [](Display &d) { d.fault("mmap /dev/fb/3 ENOMEM"); },
                "Interface Error: Failed mmap on /dev/fb/3 (Cannot allocate memory)\n"},
        Failure{"MapBeyondMemory",
                [](Display &d) { d.change(3, [](emu::Window &w) { w.memory = 500000; }); },
                "Interface Error: Failed mmap on /dev/fb/3 (Invalid argument)\n"},
        Failure{"Put", [](Display &d) { d.fault("ioctl /dev/fb/3 FBIOPUT_VSCREENINFO EBUSY"); },
                "Interface Error: Failed FBIOPUT_VSCREENINFO on /dev/fb/3 (Device or resource busy)\n"},
        Failure{"PutDepthRefused",
                [](Display &d) { d.change(3, [](emu::Window &w) { w.depths = {8, 32}; }); },
                "Interface Error: Failed FBIOPUT_VSCREENINFO on /dev/fb/3 (Invalid argument)\n"},
        Failure{"HandsBackWidth", [](Display &d) { d.fault("put /dev/fb/3 xres=320"); }, kSizeLine},
        Failure{"HandsBackHeight", [](Display &d) { d.fault("put /dev/fb/3 yres=240"); }, kSizeLine},
        Failure{"HandsBackDepth", [](Display &d) { d.fault("put /dev/fb/3 bits_per_pixel=8"); },
                kSizeLine}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Diagram, PrintBuildShowsNoDiagram)
{
    // The shipped build ("P") never touches the video window.
    const std::string path = write(kBytes);
    // The same arguments and a valid file are used as in the passing case, so the missing picture
    // is due to the build and not to the input.
    const Result r = display.run(VELQUIST_BIN, six(path));
    EXPECT_EQ(r.out.find(kOk), std::string::npos);
    EXPECT_TRUE(display.log_matching("open /dev/fb/3").empty());
    expect_untouched();
}

} // namespace
