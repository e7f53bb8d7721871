// The emulated display behaves as the board's framebuffer driver does: the
// tests here pin the driver rules that the program's own tests rely on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "tests/support/fixtures.h"

namespace {

// Gives each test a fresh 480x272 display in a temporary directory of its own and calls the
// emulated driver on it directly, without the platform layer. Descriptors from open_node are
// closed when the test ends. Fault rules go in and the call log comes out through files in that
// directory, and the rules have to be written before the window they concern is opened, since the
// open reads them.
class Emulator : public ::testing::Test {
protected:
    // Throws because an ASSERT macro can't be used in a constructor. The test framework turns the
    // exception into a failure of the test.
    Emulator() : dir(temp.file("display"))
    {
        std::string error;
        if (!emu::init(dir, 480, 272, &error))
            throw std::runtime_error(error);
    }

    // A failed open is reported here but does not stop the test, which goes on with -1. The
    // descriptor is closed by the destructor, so a test that closes one itself opens it with
    // emu::open instead.
    int open_node(int n)
    {
        const int fd = emu::open(dir, emu::node_path(n).c_str(), O_RDWR);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        fds.push_back(fd);
        return fd;
    }
    // Runs before the members are destroyed, so the display's directory is still there while the
    // windows are closed.
    ~Emulator() override
    {
        for (int fd : fds)
            emu::close(dir, fd);
    }

    // A function that returns a value can't use ASSERT, so a failed call is recorded and the
    // zeroed structure is returned. Each call also adds a line to the log, which matters to tests
    // that compare the log whole.
    fb_var_screeninfo get_var(int fd)
    {
        fb_var_screeninfo var{};
        EXPECT_EQ(emu::ioctl(dir, fd, FBIOGET_VSCREENINFO, &var), 0);
        return var;
    }
    fb_fix_screeninfo get_fix(int fd)
    {
        fb_fix_screeninfo fix{};
        EXPECT_EQ(emu::ioctl(dir, fd, FBIOGET_FSCREENINFO, &fix), 0);
        return fix;
    }
    // Appends, so several calls add up to several rules. The stream is a temporary that closes at
    // the end of the statement, which puts the rule on disk before the next call.
    void fault(const std::string &rule) { std::ofstream(dir + "/faults", std::ios::app) << rule << '\n'; }
    // Reads the file anew, so the result holds the calls made up to now.
    std::string log() const { return fixtures::read_file(dir + "/calls.log"); }

    // Declared before dir, because members are initialised in this order and dir is made from it.
    fixtures::TempDir temp;
    std::string dir;
    std::vector<int> fds;
};

// What one window shows before any program has set a mode.
struct Boot {
    int node;
    uint32_t bpp, yres_virtual, line_length;
};

// The fixture already is a testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class BootState : public Emulator, public ::testing::WithParamInterface<Boot> {};

TEST_P(BootState, GeometryAsTheBoardBoots)
{
    const Boot &b = GetParam();
    const int fd = open_node(b.node);
    const fb_var_screeninfo var = get_var(fd);
    const fb_fix_screeninfo fix = get_fix(fd);
    EXPECT_EQ(var.xres, 480u);
    EXPECT_EQ(var.yres, 272u);
    EXPECT_EQ(var.xres_virtual, 480u);
    EXPECT_EQ(var.yres_virtual, b.yres_virtual);
    EXPECT_EQ(var.bits_per_pixel, b.bpp);
    EXPECT_EQ(fix.line_length, b.line_length);
    // 1658880 bytes, room for two pages of 720x576 at 16 bits. The 4-bit window 2 reports the same
    // amount.
    EXPECT_EQ(fix.smem_len, 720u * 576u * 2u * 2u);
}

// Lines are padded to 32 bytes: 480 pixels at 16 bits take 960, already a multiple, while at 4
// bits they take 240 and become 256. The 16-bit windows have two pages of 272 lines, window 2 has
// one.
INSTANTIATE_TEST_SUITE_P(Windows, BootState,
                         ::testing::Values(Boot{0, 16, 544, 960}, Boot{1, 16, 544, 960},
                                           Boot{2, 4, 272, 256}, Boot{3, 16, 544, 960}));

TEST(EmulatorDirectory, CreatedInBootStateOnFirstUse)
{
    fixtures::TempDir temp;
    // The parent directory does not exist either, so ensure has to create both levels.
    const std::string dir = temp.file("new/display");
    std::string error;
    ASSERT_TRUE(emu::ensure(dir, &error)) << error;
    emu::Window w;
    ASSERT_TRUE(emu::load_window(dir, 0, &w, &error)) << error;
    EXPECT_EQ(w.line_length, 960u);
    EXPECT_EQ(fixtures::read_file(dir + "/mode"), "LCD480x272\n");
    // A display already there is left alone.
    w.xres = 320;
    // The changed window is written as a marker: if the second ensure set the display up again,
    // the width would be back at 480.
    ASSERT_TRUE(emu::save_window(dir, 0, w, &error));
    ASSERT_TRUE(emu::ensure(dir, &error));
    ASSERT_TRUE(emu::load_window(dir, 0, &w, &error));
    EXPECT_EQ(w.xres, 320u);
}

// A mode request and its outcome. The got_ numbers are what the driver makes of the request and
// are not looked at when an error is expected.
struct Put {
    const char *name;
    int node;
    uint32_t xres, yres, xres_virtual, yres_virtual, yoffset, bpp;
    int error; // 0: accepted
    uint32_t got_xres_virtual, got_yres_virtual, got_line_length;
};
// Prints the case's name; without it a failure would dump the struct's bytes.
void PrintTo(const Put &c, std::ostream *os) { *os << c.name; }

class PutMode : public Emulator, public ::testing::WithParamInterface<Put> {};

TEST_P(PutMode, LikeAFramebufferDriver)
{
    const Put &p = GetParam();
    const int fd = open_node(p.node);
    // Kept for two uses: it supplies valid values for the fields the table does not set, and it is
    // what a refused request must leave in force.
    const fb_var_screeninfo before = get_var(fd);
    fb_var_screeninfo var = before;
    var.xres = p.xres;
    var.yres = p.yres;
    var.xres_virtual = p.xres_virtual;
    var.yres_virtual = p.yres_virtual;
    var.yoffset = p.yoffset;
    var.bits_per_pixel = p.bpp;
    const int rc = emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var);
    if (p.error != 0) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, p.error);
        // A refusal has to be complete, so visible size, virtual size and depth are each compared
        // with the mode before.
        const fb_var_screeninfo after = get_var(fd);
        EXPECT_EQ(after.xres, before.xres);
        EXPECT_EQ(after.yres_virtual, before.yres_virtual);
        EXPECT_EQ(after.bits_per_pixel, before.bits_per_pixel);
        return;
    }
    ASSERT_EQ(rc, 0) << std::strerror(errno);
    // Handed back in the structure, and in force afterwards.
    for (const fb_var_screeninfo &v : {var, get_var(fd)}) {
        EXPECT_EQ(v.xres, p.xres);
        EXPECT_EQ(v.yres, p.yres);
        EXPECT_EQ(v.xres_virtual, p.got_xres_virtual);
        EXPECT_EQ(v.yres_virtual, p.got_yres_virtual);
        EXPECT_EQ(v.bits_per_pixel, p.bpp);
    }
    // The request has no field for the line length. The driver works it out from the virtual width
    // and the depth, and it can be read back through the fixed information alone.
    EXPECT_EQ(get_fix(fd).line_length, p.got_line_length);
}

// Worked numbers: 500 pixels at 16 bits are 1000 bytes, padded to 1024; 100 pixels at 4 bits are
// 50, padded to 64. 1152 lines of 1440 bytes are exactly the 1658880 bytes of memory, so 1153 are
// refused. Offset 273 plus 272 visible lines ends at 545, one past the 544 virtual lines. A
// virtual size below the visible one is not an error but is raised to it.
INSTANTIATE_TEST_SUITE_P(
    Requests, PutMode,
    ::testing::Values(
        Put{"Boot", 0, 480, 272, 480, 544, 0, 16, 0, 480, 544, 960},
        Put{"GrowsVirtualToVisible", 0, 480, 272, 100, 10, 0, 16, 0, 480, 272, 960},
        Put{"PadsLinesTo32Bytes", 0, 500, 272, 500, 544, 0, 16, 0, 500, 544, 1024},
        Put{"AttributePadding", 2, 100, 50, 100, 50, 0, 4, 0, 100, 50, 64},
        Put{"FillsMemoryExactly", 3, 720, 576, 720, 1152, 0, 16, 0, 720, 1152, 1440},
        Put{"VirtualBeyondMemory", 3, 720, 576, 720, 1153, 0, 16, EINVAL, 0, 0, 0},
        // 721 pixels take 1442 bytes, padded 1472: 1127 such lines fit unpadded only.
        Put{"PaddedLineBeyondMemory", 0, 721, 576, 721, 1127, 0, 16, EINVAL, 0, 0, 0},
        Put{"UnsupportedDepthOsd", 0, 480, 272, 480, 544, 0, 8, EINVAL, 0, 0, 0},
        Put{"UnsupportedDepthVideo", 3, 480, 272, 480, 544, 0, 32, EINVAL, 0, 0, 0},
        Put{"UnsupportedDepthAttribute", 2, 480, 272, 480, 272, 0, 16, EINVAL, 0, 0, 0},
        Put{"OffsetBeyondVirtual", 0, 480, 272, 480, 544, 273, 16, EINVAL, 0, 0, 0},
        Put{"EmptyMode", 0, 0, 272, 480, 544, 0, 16, EINVAL, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Emulator, PutWithActivateTestChangesNothing)
{
    const int fd = open_node(0);
    fb_var_screeninfo var = get_var(fd);
    var.xres = 320;
    // With this flag the request is a trial: the driver answers with the mode it would set, here
    // 320 wide, and keeps the one in force.
    var.activate = FB_ACTIVATE_TEST;
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.xres, 320u);
    EXPECT_EQ(get_var(fd).xres, 480u);
}

TEST_F(Emulator, PanWithinTheVirtualAreaOnly)
{
    const int fd = open_node(3);
    fb_var_screeninfo var = get_var(fd);
    // The last offset that fits: 272 plus 272 visible lines reach the 544 virtual ones exactly.
    // One line more is refused, and the earlier offset stays.
    var.yoffset = 272;
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOPAN_DISPLAY, &var), 0);
    EXPECT_EQ(get_var(fd).yoffset, 272u);
    var.yoffset = 273;
    EXPECT_EQ(emu::ioctl(dir, fd, FBIOPAN_DISPLAY, &var), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(get_var(fd).yoffset, 272u);
}

// The colour map request is a genuine framebuffer request that this display does not carry out.
// ENOTTY is the kernel's usual answer to a request a device does not know.
TEST_F(Emulator, UnknownRequestIsNotATerminalRequest)
{
    const int fd = open_node(0);
    fb_cmap map{};
    EXPECT_EQ(emu::ioctl(dir, fd, FBIOGETCMAP, &map), -1);
    EXPECT_EQ(errno, ENOTTY);
}

// A mapping to ask for and whether the window's memory covers it.
struct MapCase {
    std::size_t length;
    off_t offset;
    bool ok;
};

class MapLimits : public Emulator, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapLimits, NothingBeyondTheWindowMemory)
{
    const int fd = open_node(0);
    const MapCase &m = GetParam();
    void *p = emu::mmap(dir, nullptr, m.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, m.offset);
    if (!m.ok) {
        EXPECT_EQ(p, MAP_FAILED);
        EXPECT_EQ(errno, EINVAL);
        return;
    }
    ASSERT_NE(p, MAP_FAILED) << std::strerror(errno);
    // Unmapped with the length it was mapped with, through the emulated call.
    EXPECT_EQ(emu::munmap(dir, p, m.length), 0);
}

// 261120 bytes is one page of 480x272 at 16 bits. A mapping must end within the memory, so the
// full length fits at offset 0 but not at 4096. The memory is exactly 405 blocks of 4096 bytes, so
// the offset at its very end is well aligned and is refused for its position. An empty mapping is
// refused as mmap itself does.
INSTANTIATE_TEST_SUITE_P(Lengths, MapLimits,
                         ::testing::Values(MapCase{emu::kBootMemory, 0, true},
                                           MapCase{261120, 0, true},
                                           MapCase{emu::kBootMemory + 1, 0, false},
                                           MapCase{emu::kBootMemory, 4096, false},
                                           MapCase{4096, off_t(emu::kBootMemory), false},
                                           MapCase{0, 0, false}));

TEST_F(Emulator, PixelsStayAfterTheProcessLetsGo)
{
    // Opened without open_node, because the test closes the descriptor itself and the destructor
    // must not close it again.
    const int fd = emu::open(dir, "/dev/fb/0", O_RDWR);
    ASSERT_GE(fd, 0);
    void *p = emu::mmap(dir, nullptr, 261120, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    // The second 16-bit pixel covers bytes 2 and 3. They are checked low byte first, so the test
    // counts on a little-endian host.
    static_cast<uint16_t *>(p)[1] = 0xBEEF;
    ASSERT_EQ(emu::munmap(dir, p, 261120), 0);
    ASSERT_EQ(emu::close(dir, fd), 0);
    // Read after both the unmap and the close, so the pixels come from the display's file and not
    // from a live mapping.
    const std::string mem = fixtures::read_file(emu::memory_path(dir, 0));
    EXPECT_EQ(uint8_t(mem[2]), 0xEF);
    EXPECT_EQ(uint8_t(mem[3]), 0xBE);
    // The log is compared whole: one line per call, in call order and nothing between. An extra
    // get_var in this test would break it.
    EXPECT_EQ(log(), "open /dev/fb/0 fd=" + std::to_string(fd) +
                         "\nmmap /dev/fb/0 length=261120 offset=0\n"
                         "munmap /dev/fb/0 length=261120\nclose /dev/fb/0\n");
}

TEST_F(Emulator, InjectedFaultsHitOnlyTheirNodeAndCall)
{
    // The three rules are in place before the first open, as an open is what reads them. They
    // cover an error by name, one with a comment behind it, and one by number: 13 is EACCES on
    // Linux.
    fault("open /dev/fb/1 EBUSY");
    fault("ioctl /dev/fb/2 FBIOGET_FSCREENINFO EIO   # comment");
    fault("mmap /dev/fb/3 13");
    EXPECT_EQ(emu::open(dir, "/dev/fb/1", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    // The rule for this window concerns one ioctl, so the open itself has to succeed.
    const int attr = open_node(2);
    fb_fix_screeninfo fix{};
    EXPECT_EQ(emu::ioctl(dir, attr, FBIOGET_FSCREENINFO, &fix), -1);
    EXPECT_EQ(errno, EIO);
    // The check is inside the helper, which expects the request to succeed.
    get_var(attr); // another request on the node still works
    get_fix(open_node(0)); // and the same request on another node
    const int video = open_node(3);
    EXPECT_EQ(emu::mmap(dir, nullptr, 4096, PROT_READ, MAP_SHARED, video, 0), MAP_FAILED);
    EXPECT_EQ(errno, EACCES);
    EXPECT_NE(log().find("open /dev/fb/1 failed EBUSY\n"), std::string::npos);
    EXPECT_NE(log().find("ioctl /dev/fb/2 FBIOGET_FSCREENINFO failed EIO\n"), std::string::npos);
    // The rule gave 13, yet the log shows the error's name.
    EXPECT_NE(log().find("mmap /dev/fb/3 length=4096 offset=0 failed EACCES\n"), std::string::npos);
}

TEST_F(Emulator, PutFaultHandsBackAndSetsTheDriversOwnMode)
{
    // A put rule does not fail the call. It makes the driver choose values of its own, as real
    // drivers may, and a program has to read back what it got.
    fault("put /dev/fb/0 xres=640 yres=480");
    const int fd = open_node(0);
    fb_var_screeninfo var = get_var(fd);
    // The request is the boot mode unchanged, so the differences below come from the rule.
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var), 0);
    EXPECT_EQ(var.xres, 640u);
    EXPECT_EQ(var.yres, 480u);
    // The rule sets the visible size alone. The virtual width of 480 is then raised to 640, which
    // gives lines of 640 x 2 = 1280 bytes.
    EXPECT_EQ(var.xres_virtual, 640u);
    EXPECT_EQ(get_var(fd).xres, 640u);
    EXPECT_EQ(get_fix(fd).line_length, 1280u);
}

// The board's windows are numbered 0 to 3, so 4 is the first number past the end.
TEST_F(Emulator, NoSuchWindow)
{
    EXPECT_EQ(emu::open(dir, "/dev/fb/4", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Emulator, ModeFileFromTheDirectoryOtherFilesUnchanged)
{
    // The result is an ordinary C stream, so it is read and closed with the standard functions.
    std::FILE *mode = emu::fopen(dir, emu::kModePath, "r");
    ASSERT_NE(mode, nullptr);
    char word[32] = "";
    // 31 characters and the closing null fill the array of 32.
    EXPECT_EQ(std::fscanf(mode, "%31s", word), 1);
    std::fclose(mode);
    EXPECT_STREQ(word, "LCD480x272");
    std::remove((dir + "/mode").c_str());
    // With the display's own file gone the open fails. It does not fall back to a file of that
    // path on the host.
    EXPECT_EQ(emu::fopen(dir, emu::kModePath, "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);

    fixtures::write_file(temp.file("plain"), "x");
    // A path that is no part of the display goes to the real file system, and its open and close
    // leave no trace in the log.
    const int fd = emu::open(dir, temp.file("plain").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(emu::close(dir, fd), 0);
    EXPECT_EQ(log().find("plain"), std::string::npos);
}

// Every rule form the display takes, and the lines it cannot read: each of
// those names what was wrong.
struct RuleCase {
    // One line of a faults file and a piece of the complaint it should draw.
    const char *line;
    const char *problem; // empty: understood
};
void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.line; }

// Needs no display: parse_faults works on text alone.
class FaultRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FaultRule, UnderstoodOrNamedAsNot)
{
    const RuleCase &c = GetParam();
    const emu::Faults faults = emu::parse_faults(std::string("# a comment\n\n") + c.line + "\n");
    ASSERT_EQ(faults.lines.size(), 1u);
    EXPECT_EQ(faults.lines[0].number, 3);
    // A broken line is still listed, with its problem, but yields no rule to apply.
    EXPECT_EQ(faults.rules.size(), std::string(c.problem).empty() ? 1u : 0u);
    if (std::string(c.problem).empty())
        EXPECT_EQ(faults.lines[0].problem, "");
    else
        EXPECT_NE(faults.lines[0].problem.find(c.problem), std::string::npos) << faults.lines[0].problem;
}

// In "ioctl /dev/fb/0 EIO" the third word is taken as the request, so what is missing is the
// error. Requests may be given by name or number, windows by either form of their path. Error
// names must be in capitals, and 0 is refused since it means no error. Field values run up to
// 4294967295, so the next number is refused, and so is -1.
INSTANTIATE_TEST_SUITE_P(
    Lines, FaultRule,
    ::testing::Values(RuleCase{"open /dev/fb/0 ENOENT", ""}, RuleCase{"open /dev/fb/0 13  # why", ""},
                      RuleCase{"ioctl /dev/fb/2 FBIOGET_FSCREENINFO EIO", ""},
                      RuleCase{"ioctl /dev/fb/0 0x4600 EIO", ""},
                      RuleCase{"mmap /dev/fb/3 ENOMEM", ""},
                      RuleCase{"put /dev/fb/0 xres=640 yres=480", ""},
                      RuleCase{"put /dev/fb/0 line_length=0x500", ""},
                      RuleCase{"hang /dev/fb/0 FBIO_WAITFORVSYNC", ""},
                      RuleCase{"ioctl /dev/fb/0 FBIO_WAITFORVSYNC EINTR", ""},
                      RuleCase{"ioctl /dev/fb/0 FBIOBLANK EIO", ""},
                      RuleCase{"open /dev/fb0 ENOENT", ""},
                      RuleCase{"bogus rule here", "unknown rule 'bogus'"},
                      RuleCase{"open /dev/fb/0 enoent", "unknown error 'enoent'"},
                      RuleCase{"open /dev/fb/0 NOTANERRNO", "unknown error 'NOTANERRNO'"},
                      RuleCase{"open /dev/fb/0 0", "unknown error '0'"},
                      RuleCase{"open /dev/fb/0", "no error"},
                      RuleCase{"open /dev/fb/0 EIO EBUSY", "unexpected 'EBUSY'"},
                      RuleCase{"open /dev/fb/7 EIO", "no such window '/dev/fb/7'"},
                      RuleCase{"mmap fb0 EIO", "no such window 'fb0'"},
                      RuleCase{"ioctl /dev/fb/0 FBIOGET_NOTHING EIO", "unknown request 'FBIOGET_NOTHING'"},
                      RuleCase{"ioctl /dev/fb/0 EIO", "no error"},
                      RuleCase{"hang /dev/fb/0", "no request"},
                      RuleCase{"put /dev/fb/0 xres=", "'xres=' has no number"},
                      RuleCase{"put /dev/fb/0 xres=-1", "'xres=-1' has no number"},
                      RuleCase{"put /dev/fb/0 xres=4294967296", "has no number up to 4294967295"},
                      RuleCase{"put /dev/fb/0 width=640", "unknown field 'width'"},
                      RuleCase{"put /dev/fb/0 640", "'640' is not KEY=VALUE"},
                      RuleCase{"put /dev/fb/0", "no KEY=VALUE"}));

TEST_F(Emulator, HangRuleIsFoundForItsNodeAndRequestOnly)
{
    fault("hang /dev/fb/0 FBIO_WAITFORVSYNC");
    // The rules are read straight from the directory and then asked about. Carrying out the
    // request would hang the test.
    const emu::Faults faults = emu::read_faults(dir);
    EXPECT_TRUE(faults.hangs(0, FBIO_WAITFORVSYNC));
    EXPECT_FALSE(faults.hangs(0, FBIOPAN_DISPLAY));
    EXPECT_FALSE(faults.hangs(1, FBIO_WAITFORVSYNC));
    EXPECT_EQ(emu::request_name(FBIO_WAITFORVSYNC), "FBIO_WAITFORVSYNC");
}

// A rule the display cannot read is named on standard error, with the file
// and the line, at every read of the file (each open), and is not applied.
TEST_F(Emulator, UnreadableRuleNamedOnStandardErrorAtEveryRead)
{
    // Opened without append, so these two lines are the whole file and their numbers are 1 and 2.
    std::ofstream(dir + "/faults") << "open /dev/fb/0 enoent\nput /dev/fb/0 xres=\n";
    // A second round shows that the complaint is not made just once per process.
    for (int round = 0; round < 2; ++round) {
        ::testing::internal::CaptureStderr();
        // The open has to succeed, which also shows that the rule with the unreadable error name
        // was not applied.
        const int fd = open_node(0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "emulated display: " + dir + "/faults line 1: unknown error 'enoent', rule "
                       "ignored: open /dev/fb/0 enoent\n"
                       "emulated display: " + dir + "/faults line 2: 'xres=' has no number up to "
                       "4294967295, rule ignored: put /dev/fb/0 xres=\n");
        fb_var_screeninfo var = get_var(fd);
        ASSERT_EQ(emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var), 0);
        EXPECT_EQ(var.xres, 480u); // not set to 0 by the broken put rule
    }
}

// Each field of the table goes to the geometry file and back under its name.
TEST_F(Emulator, EveryFieldOfTheTableSavedAndLoaded)
{
    // Begins with a complete boot window, then gives each table field its own number (1000, 1001
    // and so on), so two fields that were swapped on the way would be noticed. Numbers like these
    // are no usable mode: saving and loading do not judge that.
    emu::Window w = emu::boot_window(0, 480, 272);
    for (std::size_t i = 0; i < emu::kFieldCount; ++i)
        w.*emu::kFields[i].member = uint32_t(1000 + i);
    std::string error;
    ASSERT_TRUE(emu::save_window(dir, 0, w, &error)) << error;
    const std::string text = fixtures::read_file(emu::geometry_path(dir, 0));
    emu::Window back;
    ASSERT_TRUE(emu::load_window(dir, 0, &back, &error)) << error;
    for (std::size_t i = 0; i < emu::kFieldCount; ++i) {
        const emu::Field &field = emu::kFields[i];
        // Compares addresses: the lookup returns a pointer into the table and not to a copy.
        EXPECT_EQ(emu::find_field(field.name), &field);
        // The line break belongs to the search, so the number has to end there.
        EXPECT_NE(text.find(std::string(field.name) + " = " + std::to_string(1000 + i) + "\n"),
                  std::string::npos);
        EXPECT_EQ(back.*field.member, 1000 + i) << field.name;
    }
    // A name outside the table gives null, so callers can tell an unknown key.
    EXPECT_EQ(emu::find_field("memory"), nullptr);
}

// A geometry value that is not a whole 32-bit number is refused by name.
TEST_F(Emulator, GeometryWithAValueThatIsNoNumber)
{
    for (const char *value : {"", "abc", "4294967296", "-1", "12x"}) {
        std::string text = fixtures::read_file(emu::geometry_path(dir, 1));
        const auto at = text.find("yres = 272");
        ASSERT_NE(at, std::string::npos);
        // 10 is the length of "yres = 272", so the number is exchanged and the rest of the line
        // stays.
        text.replace(at, 10, std::string("yres = ") + value);
        fixtures::write_file(emu::geometry_path(dir, 1), text);
        emu::Window w;
        std::string error;
        EXPECT_FALSE(emu::load_window(dir, 1, &w, &error)) << value;
        EXPECT_NE(error.find("yres is not a number"), std::string::npos) << error;
        std::string init_error;
        // Makes the display afresh, since the next value again looks for the line with 272.
        ASSERT_TRUE(emu::init(dir, 480, 272, &init_error)) << init_error;
    }
}

// The panel file, a window's depth list and its numbers go by one rule:
// decimal (a leading 0 is no octal prefix) or 0x hexadecimal, nothing else;
// a bad one fails with one line naming the file, the key and the value.
TEST_F(Emulator, EveryNumberOfTheStateFilesByOneRule)
{
    // An edit to one state file: the line holding "from" gets "to" in its place. The problem is
    // the start of the expected message, from the file name on.
    struct Case {
        const char *file, *from, *to;
        const char *problem; // empty: taken
    };
    const std::string geometry = emu::geometry_path(dir, 0), lcd = dir + "/lcd";
    // The taken cases write the same number another way: 0x110 is 272, and 0480 stays 480 because
    // the leading zero has no meaning. In 48O the last character is a letter. Entries of the depth
    // list are checked one by one, so the message names the entry x and not the whole list.
    for (const Case &c : {Case{"lcd", "width = 480", "width = 48O", "lcd: width is not a number up to 4294967295: '48O'"},
                          Case{"lcd", "height = 272", "height = 0x110", ""},
                          Case{"lcd", "height = 272", "height = 0x0x110", "lcd: height is not a number"},
                          Case{"lcd", "height = 272", "height = -272", "lcd: height is not a number"},
                          Case{"fb0.geometry", "depths = 16", "depths = 16,x", "fb0.geometry: depth 'x' is not a number"},
                          Case{"fb0.geometry", "xres = 480", "xres = 0480", ""},
                          Case{"fb0.geometry", "blank = 0", "blank = off", "fb0.geometry: blank is not a number up to 4294967295: 'off'"}}) {
        std::string error;
        // Each case edits a fresh display, so an earlier bad line can't cause the failure looked
        // for here.
        ASSERT_TRUE(emu::init(dir, 480, 272, &error)) << error;
        const std::string path = dir + "/" + c.file;
        std::string text = fixtures::read_file(path);
        // The line break makes sure that the match ends the line. It is left out of the
        // replacement and so stays in the file.
        const auto at = text.find(std::string(c.from) + "\n");
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::strlen(c.from), c.to);
        fixtures::write_file(path, text);
        uint32_t width = 0, height = 0;
        emu::Window w;
        // The panel file and a window's geometry have loaders of their own. The test sends each
        // case to the one that reads the edited file.
        const bool ok = std::string(c.file) == "lcd" ? emu::load_lcd(dir, &width, &height, &error)
                                                     : emu::load_window(dir, 0, &w, &error);
        if (std::string(c.problem).empty()) {
            EXPECT_TRUE(ok) << c.to << ": " << error;
            EXPECT_TRUE(height == 272 || w.xres == 480) << c.to;
            continue;
        }
        EXPECT_FALSE(ok) << c.to;
        // The message must begin with the file's full path, which is put together here from the
        // directory and the case's text.
        EXPECT_EQ(error.rfind(dir + "/" + c.problem, 0), 0u) << error;
        if (std::string(c.file) != "lcd") {
            // The program's calls on the window fail, after one line.
            ::testing::internal::CaptureStderr();
            // The open itself still gives a descriptor, which open_node checks. The damage shows
            // in the calls on it, which fail with EIO.
            const int fd = open_node(0);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(err, "emulated display: " + error + "\n");
            fb_var_screeninfo var{};
            EXPECT_EQ(emu::ioctl(dir, fd, FBIOGET_VSCREENINFO, &var), -1);
            EXPECT_EQ(errno, EIO);
        }
    }
}

// The geometry and the rules are read when a window is opened: the calls on
// that descriptor go by what was read then, and what they change is on disk
// at once for the next process.
TEST_F(Emulator, StateReadAtOpenWrittenBackAsItChanges)
{
    const int fd = open_node(0);
    // Stands for another process that edits the window while this one has it open.
    emu::Window edited = emu::boot_window(0, 480, 272);
    edited.xres = 320;
    std::string error;
    ASSERT_TRUE(emu::save_window(dir, 0, edited, &error));
    // The open descriptor still goes by the geometry read before the edit.
    EXPECT_EQ(get_var(fd).xres, 480u);
    EXPECT_EQ(get_var(open_node(0)).xres, 320u); // a new open reads it
    EXPECT_EQ(get_var(fd).xres, 320u);           // one geometry per window in a process
    fb_var_screeninfo var = get_var(fd);
    var.yoffset = 272;
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOPAN_DISPLAY, &var), 0);
    emu::Window on_disk;
    // Loads from the file, not from what the process remembers, so it sees what another process
    // would. The width of 320 shows that the pan wrote back the geometry picked up by the second
    // open.
    ASSERT_TRUE(emu::load_window(dir, 0, &on_disk, &error));
    EXPECT_EQ(on_disk.yoffset, 272u);
    EXPECT_EQ(on_disk.xres, 320u);
}

TEST(EmulatorDirectory, InitReplacesADisplayButNoOtherDirectory)
{
    fixtures::TempDir temp;
    const std::string dir = temp.file("d");
    std::string error;
    // A size other than the usual one, so the mode file tells the old display from its
    // replacement.
    ASSERT_TRUE(emu::init(dir, 800, 480, &error)) << error;
    EXPECT_EQ(fixtures::read_file(dir + "/mode"), "LCD800x480\n");
    // A faults file belongs to the display it was written for, and the next init has to remove it
    // with the rest.
    fixtures::write_file(dir + "/faults", "open /dev/fb/0 EIO\n");
    ASSERT_TRUE(emu::init(dir, 480, 272, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "/faults"));
    EXPECT_EQ(fixtures::read_file(dir + "/mode"), "LCD480x272\n");
    // Nothing is left beside it.
    std::vector<std::string> names;
    // The listing must hold the display alone; a working directory left over from the replacement
    // would appear as a second name.
    for (const auto &entry : std::filesystem::directory_iterator(temp.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"d"});

    // A directory of other files is not a display: left as it is.
    const std::string mine = temp.file("mine");
    std::filesystem::create_directory(mine);
    fixtures::write_file(mine + "/notes.txt", "keep");
    // Refused because of the one unknown file. Both init and ensure must leave such a directory as
    // it is, since replacing it would delete someone's data.
    EXPECT_FALSE(emu::init(mine, 480, 272, &error));
    EXPECT_NE(error.find("not an emulated display's"), std::string::npos) << error;
    EXPECT_FALSE(emu::ensure(mine, &error));
    EXPECT_EQ(fixtures::read_file(mine + "/notes.txt"), "keep");
    // A display's input devices are its own: replaced with it; anything
    // else in their directory is not.
    std::filesystem::create_directory(dir + "/input");
    // A description and its pipe, the two kinds of file a device has. The pipe shows that the
    // replacement copes with more than plain files.
    fixtures::write_file(dir + "/input/event0", "kind = touch\n");
    ASSERT_EQ(::mkfifo((dir + "/input/event0.fifo").c_str(), 0600), 0);
    ASSERT_TRUE(emu::init(dir, 480, 272, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "/input"));
    std::filesystem::create_directory(dir + "/input");
    fixtures::write_file(dir + "/input/notes.txt", "keep");
    // One strange file under input is enough to refuse the whole replacement.
    EXPECT_FALSE(emu::init(dir, 480, 272, &error));
    EXPECT_EQ(fixtures::read_file(dir + "/input/notes.txt"), "keep");
    // An empty directory, or one that a killed run left half-made, is made whole.
    const std::string empty = temp.file("empty");
    std::filesystem::create_directory(empty);
    // A panel file with half its content and nothing else, as an interrupted run might leave it.
    // The names present are all a display's own, so ensure may finish the job.
    fixtures::write_file(empty + "/lcd", "width = 480\n");
    ASSERT_TRUE(emu::ensure(empty, &error)) << error;
    emu::Window w;
    // Window 3 is the last one, so the check reaches past the first files that were made.
    EXPECT_TRUE(emu::load_window(empty, 3, &w, &error)) << error;
    // Widths of 0 and 8193 are refused before anything is created, which the check for the
    // directory below confirms.
    EXPECT_FALSE(emu::init(temp.file("bad"), 0, 272, &error));
    EXPECT_FALSE(emu::init(temp.file("bad"), 8193, 272, &error));
    EXPECT_FALSE(std::filesystem::exists(temp.file("bad")));
}

} // namespace

namespace {

// A display of a given setup, for the tests of deeper windows and of a PC's.
class Machine : public ::testing::Test {
protected:
    // May be called again within a test, as init replaces the display in the same directory. An
    // ASSERT here leaves just this function, so the test goes on after a failed setup.
    void make(const emu::Setup &setup)
    {
        std::string error;
        ASSERT_TRUE(emu::init(dir, 480, 272, setup, &error)) << error;
    }
    ~Machine() override
    {
        for (int fd : fds)
            emu::close(dir, fd);
    }
    // Takes the path as text, since the tests here also use the second form of the names. A failed
    // open is reported and not put on the list to close.
    int open_path(const char *path)
    {
        const int fd = emu::open(dir, path, O_RDWR);
        EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    fb_var_screeninfo get_var(int fd)
    {
        fb_var_screeninfo var{};
        EXPECT_EQ(emu::ioctl(dir, fd, FBIOGET_VSCREENINFO, &var), 0);
        return var;
    }
    fb_fix_screeninfo get_fix(int fd)
    {
        fb_fix_screeninfo fix{};
        EXPECT_EQ(emu::ioctl(dir, fd, FBIOGET_FSCREENINFO, &fix), 0);
        return fix;
    }
    std::string log() const { return fixtures::read_file(dir + "/calls.log"); }

    fixtures::TempDir temp;
    // Made from temp, which must stay declared above it.
    std::string dir = temp.file("display");
    std::vector<int> fds;
};

// The kernel's structure is plain C and has no comparison of its own, so its three members are
// compared here.
bool same(const fb_bitfield &a, const fb_bitfield &b)
{
    return a.offset == b.offset && a.length == b.length && a.msb_right == b.msb_right;
}

// Each depth a window takes, asked for with FBIOPUT_VSCREENINFO: the pixel
// layout handed back and the lines laid out again for it.
struct Depth {
    uint32_t bpp;
    fb_bitfield red, green, blue, transp;
    uint32_t line_length; // 480 pixels, padded to 32 bytes
};
void PrintTo(const Depth &d, std::ostream *os) { *os << d.bpp << " bpp"; }

class Depths : public Machine, public ::testing::WithParamInterface<Depth> {};

TEST_P(Depths, LayoutHandedBackAndLinesLaidOutAgain)
{
    const Depth &d = GetParam();
    // The same layouts are expected on a board with a 24-bit OSD and on a PC's display. The mode
    // in force before the request therefore must not matter.
    for (const emu::Setup setup : {emu::Setup{false, 24}, emu::Setup{true, 0}}) {
        make(setup);
        const int fd = open_path("/dev/fb/0");
        fb_var_screeninfo var = get_var(fd);
        var.bits_per_pixel = d.bpp;
        ASSERT_EQ(emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var), 0) << std::strerror(errno);
        // The structure handed back and the mode read afresh have to agree, as a program may rely
        // on either.
        for (const fb_var_screeninfo &v : {var, get_var(fd)}) {
            EXPECT_EQ(v.bits_per_pixel, d.bpp);
            EXPECT_TRUE(same(v.red, d.red)) << v.red.offset << "/" << v.red.length;
            EXPECT_TRUE(same(v.green, d.green)) << v.green.offset << "/" << v.green.length;
            EXPECT_TRUE(same(v.blue, d.blue)) << v.blue.offset << "/" << v.blue.length;
            EXPECT_TRUE(same(v.transp, d.transp));
            EXPECT_EQ(v.nonstd, 0u);
        }
        EXPECT_EQ(get_fix(fd).line_length, d.line_length);
        EXPECT_EQ(get_fix(fd).visual, uint32_t(FB_VISUAL_TRUECOLOR));
        // Closed by hand because the next round replaces the display under it. The list is emptied
        // so that the destructor does not close the same number again.
        emu::close(dir, fd);
        fds.clear();
    }
}

// A bit field is offset, length and bit order, so {11, 5, 0} is five red bits from bit 11 up. At
// 24 and 32 bits blue is in the lowest byte, and even at 32 no bits are given to transparency. 480
// pixels of three bytes are 1440, already a multiple of 32, so nothing is padded.
INSTANTIATE_TEST_SUITE_P(
    Rgb, Depths,
    ::testing::Values(Depth{16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0}, 960},
                      Depth{24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}, 1440},
                      Depth{32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0}, 1920}));

// The memory check goes by the lines of the depth asked for: the board's
// window memory (1658880 bytes) holds 576 lines of 720 pixels at 32 bits
// (2880 bytes each), not 577; at 24 bits lines of 2160 bytes padded to 2176,
// 762 of them; and at 16 bits 1152.
TEST_F(Machine, DeeperLinesCheckedAgainstTheWindowMemory)
{
    make(emu::Setup{false, 32});
    const int fd = open_path("/dev/fb/0");
    struct Ask {
        uint32_t bpp, yres_virtual;
        bool fits;
    };
    // The row at 8 bits would fit easily, 576 lines of 736 bytes at most, and is refused because
    // the depth is not on offer.
    for (const Ask &a : {Ask{32, 576, true}, Ask{32, 577, false}, Ask{24, 762, true},
                         Ask{24, 763, false}, Ask{16, 1152, true}, Ask{8, 576, false}}) {
        // Read again for each row, since an accepted request changes the mode in force. The fields
        // that matter to the size are then all set anew.
        fb_var_screeninfo var = get_var(fd);
        var.xres = var.xres_virtual = 720;
        var.yres = 576;
        var.yres_virtual = a.yres_virtual;
        var.yoffset = 0;
        var.bits_per_pixel = a.bpp;
        EXPECT_EQ(emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var), a.fits ? 0 : -1)
            << a.bpp << " bpp, " << a.yres_virtual << " lines";
    }
}

// The board's boot state is unchanged by the setup that others use; --bpp
// changes the OSD only.
TEST_F(Machine, BootStates)
{
    make(emu::Setup{false, 24});
    const int osd = open_path("/dev/fb/0");
    EXPECT_EQ(get_var(osd).bits_per_pixel, 24u);
    EXPECT_EQ(get_fix(osd).line_length, 1440u);
    // A deeper window gets no more memory: two pages of 1440 x 544 = 783360 bytes fit in what the
    // board has.
    EXPECT_EQ(get_fix(osd).smem_len, emu::kBootMemory);
    const int video = open_path("/dev/fb/1");
    EXPECT_EQ(get_var(video).bits_per_pixel, 16u);
    EXPECT_EQ(fixtures::read_file(dir + "/mode"), "LCD480x272\n");

    // A PC's: one window of the panel's size at 32 bits, two pages of
    // memory (1920 bytes x 544 lines), nothing else.
    make(emu::Setup{true, 0});
    fds.clear();
    const int fb = open_path("/dev/fb/0");
    const fb_var_screeninfo var = get_var(fb);
    EXPECT_EQ(var.xres, 480u);
    EXPECT_EQ(var.yres, 272u);
    EXPECT_EQ(var.yres_virtual, 544u);
    EXPECT_EQ(var.bits_per_pixel, 32u);
    EXPECT_EQ(get_fix(fb).line_length, 1920u);
    EXPECT_EQ(get_fix(fb).smem_len, 1920u * 544u);
    // Window 2 is tried under both forms of its name, as neither may reach a window that this
    // machine does not have.
    for (const char *path : {"/dev/fb/1", "/dev/fb/2", "/dev/fb/3", "/dev/fb2"}) {
        EXPECT_EQ(emu::open(dir, path, O_RDWR), -1) << path;
        EXPECT_EQ(errno, ENOENT) << path;
        // The failed open is logged under the path as it was given.
        EXPECT_NE(log().find(std::string("open ") + path + " failed ENOENT\n"), std::string::npos);
    }
    // The mode file belongs to the board, so a PC's display answers as if the path did not exist.
    EXPECT_EQ(emu::fopen(dir, emu::kModePath, "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Back to 16 bits, and memory enough for two pages at any depth.
    fb_var_screeninfo put = var;
    put.bits_per_pixel = 16;
    ASSERT_EQ(emu::ioctl(dir, fb, FBIOPUT_VSCREENINFO, &put), 0);
    // Half the depth halves the line, from 1920 to 960 bytes.
    EXPECT_EQ(get_fix(fb).line_length, 960u);
    std::string error;
    // The starting depth is checked when the display is made, and the message lists the depths
    // that are allowed.
    EXPECT_FALSE(emu::init(temp.file("other"), 480, 272, emu::Setup{false, 8}, &error));
    EXPECT_NE(error.find("16, 24 or 32"), std::string::npos) << error;
}

// The names udev gives on stock systems reach the same windows; the log
// names the path the program used.
TEST_F(Machine, StockNodeNamesAreTheSameWindows)
{
    make(emu::Setup{});
    const int fd = open_path("/dev/fb0");
    fb_var_screeninfo var = get_var(fd);
    var.yoffset = 272;
    ASSERT_EQ(emu::ioctl(dir, fd, FBIOPAN_DISPLAY, &var), 0);
    // The pan and the pixel both go in through the stock name and are looked for through the
    // board's name and the window's memory file.
    void *p = emu::mmap(dir, nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    static_cast<uint8_t *>(p)[0] = 0x5A;
    ASSERT_EQ(emu::munmap(dir, p, 4096), 0);
    // Opened while the first descriptor is still in use, so both names are live on one window at
    // once.
    const int other = open_path("/dev/fb/0");
    EXPECT_EQ(get_var(other).yoffset, 272u);
    EXPECT_EQ(uint8_t(fixtures::read_file(emu::memory_path(dir, 0))[0]), 0x5A);
    ASSERT_EQ(emu::close(dir, fd), 0);
    // The first entry is the descriptor just closed. It is taken off the list so that the
    // destructor does not close it a second time.
    fds.erase(fds.begin());
    // The whole log is compared, so the lines must match the calls above one for one. Each keeps
    // the name its descriptor was opened with, down to the close at the end.
    EXPECT_EQ(log(), "open /dev/fb0 fd=" + std::to_string(fd) +
                         "\nioctl /dev/fb0 FBIOGET_VSCREENINFO\n"
                         "ioctl /dev/fb0 FBIOPAN_DISPLAY xoffset=0 yoffset=272\n"
                         "mmap /dev/fb0 length=4096 offset=0\nmunmap /dev/fb0 length=4096\n"
                         "open /dev/fb/0 fd=" + std::to_string(other) +
                         "\nioctl /dev/fb/0 FBIOGET_VSCREENINFO\nclose /dev/fb0\n");
    // The number must be the whole rest of the name: none at all, letters behind the digits or a
    // minus sign give -1.
    for (const char *path : {"/dev/fb", "/dev/fb0x", "/dev/fb00a", "/dev/fb-1"})
        EXPECT_EQ(emu::node_of(path), -1) << path;
    EXPECT_EQ(emu::node_of("/dev/fb3"), 3);
}

// FBIOBLANK takes its level as the argument itself; the level stays in the
// window's geometry.
struct Blank {
    // As wide as a pointer, because the level travels in the ioctl's pointer argument.
    uintptr_t level;
    int error; // 0: taken
};

TEST_F(Machine, BlankLevelsKeptUnknownOnesRefused)
{
    make(emu::Setup{});
    const int fd = open_path("/dev/fb/0");
    const std::string open_line = "open /dev/fb/0 fd=" + std::to_string(fd) + "\n";
    std::string expected_log = open_line;
    // The level that should be in the file: 0 at boot, then the last one taken. A refused level
    // leaves it alone.
    uint32_t kept = 0;
    // Powerdown (4) comes first, so the first check can't pass on the boot value of 0. The two
    // refused levels come last: one just past the highest, and one with all bits set, which must
    // not be cut down to a small number.
    for (const Blank &b : {Blank{FB_BLANK_POWERDOWN, 0}, Blank{FB_BLANK_UNBLANK, 0},
                           Blank{FB_BLANK_NORMAL, 0}, Blank{FB_BLANK_VSYNC_SUSPEND, 0},
                           Blank{FB_BLANK_HSYNC_SUSPEND, 0}, Blank{5, EINVAL},
                           Blank{uintptr_t(-1), EINVAL}}) {
        const int rc = emu::ioctl(dir, fd, FBIOBLANK, reinterpret_cast<void *>(b.level));
        // Saved before the window is loaded, as that may change errno.
        const int why = errno;
        emu::Window w;
        std::string error;
        ASSERT_TRUE(emu::load_window(dir, 0, &w, &error)) << error;
        if (b.error == 0) {
            EXPECT_EQ(rc, 0) << b.level;
            kept = uint32_t(b.level);
            expected_log += "ioctl /dev/fb/0 FBIOBLANK " + std::to_string(b.level) + "\n";
        } else {
            EXPECT_EQ(rc, -1) << b.level;
            EXPECT_EQ(why, b.error);
        }
        EXPECT_EQ(w.blank, kept) << b.level;
    }
    // Compares the beginning of the log alone. This works because the taken levels all come before
    // the refused ones, whose lines are not spelled out.
    EXPECT_EQ(log().compare(0, expected_log.size(), expected_log), 0) << log();
    EXPECT_NE(fixtures::read_file(emu::geometry_path(dir, 0)).find("blank = 3\n"), std::string::npos);
    // A fault rule takes the request by name.
    std::ofstream(dir + "/faults") << "ioctl /dev/fb/0 FBIOBLANK EIO\n";
    // The first descriptor goes by the rules read at its own open, so a new open is needed for the
    // rule to count.
    const int again = open_path("/dev/fb/0");
    // A null argument is level 0, which was taken before. The failure therefore comes from the
    // rule and not from the level.
    EXPECT_EQ(emu::ioctl(dir, again, FBIOBLANK, nullptr), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(log().find("ioctl /dev/fb/0 FBIOBLANK failed EIO\n"), std::string::npos);
}

// A put rule's line_length is the driver's own layout: handed back and kept,
// unless it is shorter than the visible row or does not fit the memory.
struct Lines {
    // The rule to put in force, the error it should lead to (0 for none) and the line length kept
    // when it is accepted.
    const char *rule;
    int error;
    uint32_t line_length;
};
void PrintTo(const Lines &l, std::ostream *os) { *os << l.rule; }

class PutLineLength : public Machine, public ::testing::WithParamInterface<Lines> {};

TEST_P(PutLineLength, KeptOrRefused)
{
    const Lines &l = GetParam();
    make(emu::Setup{});
    // Written before the window is opened, because the open reads the rules.
    std::ofstream(dir + "/faults") << l.rule << "\n";
    const int fd = open_path("/dev/fb/0");
    fb_var_screeninfo var = get_var(fd);
    // Asks for the mode already in force, which is valid, so a refusal comes from the line length
    // or width the rule puts in.
    const int rc = emu::ioctl(dir, fd, FBIOPUT_VSCREENINFO, &var);
    if (l.error != 0) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, l.error);
        // After a refusal the boot layout of 480 x 2 = 960 bytes is still in force.
        EXPECT_EQ(get_fix(fd).line_length, 960u);
        return;
    }
    ASSERT_EQ(rc, 0) << std::strerror(errno);
    EXPECT_EQ(get_fix(fd).line_length, l.line_length);
    emu::Window w;
    std::string error;
    // Loaded from disk to show that the rule's line length was saved and not worked out again from
    // the width.
    ASSERT_TRUE(emu::load_window(dir, 0, &w, &error)) << error;
    EXPECT_EQ(w.line_length, l.line_length);
}

// 3048 bytes x 544 lines = 1658112 still fits in the memory. 3048 is no multiple of 32, so a
// length given by a rule is kept without padding. 959 is one byte short of a visible row. The last
// row gives no length, so the usual calculation applies to the rule's width: 640 x 2 = 1280.
INSTANTIATE_TEST_SUITE_P(
    Rules, PutLineLength,
    ::testing::Values(Lines{"put /dev/fb/0 line_length=1024", 0, 1024},
                      Lines{"put /dev/fb/0 line_length=960", 0, 960},
                      // 3056 bytes x 544 lines = 1662464, beyond 1658880
                      Lines{"put /dev/fb/0 line_length=3056", EINVAL, 0},
                      Lines{"put /dev/fb/0 line_length=3048", 0, 3048},
                      Lines{"put /dev/fb/0 line_length=959", EINVAL, 0},
                      // 640 pixels at 16 bits are 1280 bytes a row
                      Lines{"put /dev/fb/0 xres=640 line_length=1024", EINVAL, 0},
                      Lines{"put /dev/fb/0 xres=640", 0, 1280}));

} // namespace
