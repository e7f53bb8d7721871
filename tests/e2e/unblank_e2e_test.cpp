// Every program that shows a picture switches the display on: a display
// controller left off (blanked) by whatever ran before would otherwise keep
// the picture in memory and show nothing.  The emulated display starts
// powered down here, and each program must leave it unblanked, with its
// picture on the LCD.

#include <linux/fb.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/render.h"

namespace {

// How a program is run until its picture is up: to its end, or in the
// background until a line says it is drawn (then it is stopped).
struct ProgramCase {
    const char *name;
    const char *binary;
    std::vector<std::string> args;
    std::vector<std::string> env; // more NAME=VALUE for its environment
    const char *ready_prefix;     // null: it runs to its end
};

void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

class Unblank : public ::testing::TestWithParam<ProgramCase> {};

// Whether any pixel of the LCD is lit.
bool lit(const std::string &dir)
{
    display::Picture shot;
    std::string error;
    if (!display::screenshot(dir, &shot, &error))
        return false;
    for (uint8_t c : shot.rgb)
        if (c != 0)
            return true;
    return false;
}

TEST_P(Unblank, ADisplayLeftOffIsSwitchedOnAndShowsThePicture)
{
    const ProgramCase &c = GetParam();
    e2e::Display display;
    display.change(0, [](emu::Window &w) { w.blank = FB_BLANK_POWERDOWN; });
    // The OSD opaque, as velquist leaves it at boot (the daemon relies on
    // that; the other programs make it so themselves).
    display.set_memory(2, std::vector<uint8_t>(display.memory(2).size(), 0x77));
    std::vector<std::string> env = c.env;
    for (std::string &word : env)
        if (word.find("@DIR@") != std::string::npos)
            word.replace(word.find("@DIR@"), 5, display.file("fifo"));
    if (c.ready_prefix == nullptr) {
        const e2e::Result r = display.run(c.binary, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
    } else {
        std::filesystem::create_directories(display.file("fifo"));
        e2e::Background program(c.binary, c.args, display.dir(), env);
        std::string line;
        do
            line = program.next_line();
        while (!line.empty() && line.rfind(c.ready_prefix, 0) != 0);
        ASSERT_FALSE(line.empty()) << "no line beginning " << c.ready_prefix << ": "
                                   << program.err();
        EXPECT_EQ(display.window(0).blank, uint32_t(FB_BLANK_UNBLANK));
        EXPECT_TRUE(lit(display.dir())) << "the LCD shows nothing";
        EXPECT_EQ(program.finish(true), 0);
    }
    EXPECT_EQ(display.window(0).blank, uint32_t(FB_BLANK_UNBLANK));
    const std::vector<std::string> calls = display.log_matching("ioctl /dev/fb/0 FBIOBLANK");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "ioctl /dev/fb/0 FBIOBLANK 0");
    EXPECT_TRUE(lit(display.dir())) << "the LCD shows nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Unblank,
    ::testing::Values(
        ProgramCase{"Daemon", VELQUISTD_BIN, {"-v"}, {"VELQUIST_FIFO_DIR=@DIR@"}, "velquistd:"},
        ProgramCase{"Demo", DEMO_BIN, {}, {}, "button "},
        ProgramCase{"Gallery", GALLERY_BIN, {}, {}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
