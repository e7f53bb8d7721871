// The emulated display's input devices: the toolkit's input module opens and
// reads them through the platform layer, and the display tool's screen-to-raw
// conversion comes back to the same pixel through the toolkit's calibration.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "platform/emulator_input.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "toolkit/input.h"

namespace {

// Every pixel of the screen, through the tool's conversion to raw units and
// back through the calibration a program sets for the same mounting.
TEST(EmulatorInput, EveryPixelComesBackThroughTheCalibration)
{
    // One mounting feeds both sides of the round trip: it is copied into the device description
    // for the way out and into the calibration for the way back, so the two can't describe
    // different panels.
    struct Mount {
        int32_t x_min, x_max, y_min, y_max;
        bool swap, invert_x, invert_y;
    };
    // The mounts go from the plain one through each switch alone to all three together on uneven
    // ranges. A minimum above its maximum (4095 to 0) stands for an axis that counts backwards.
    // The last mount has 480 raw values for 480 columns and 272 for 272 rows, so a rounding slip
    // of one raw unit lands on the wrong pixel.
    const Mount mounts[] = {
        {0, 4095, 0, 4095, false, false, false}, {0, 4095, 0, 4095, true, false, false},
        {0, 4095, 0, 4095, false, true, false},  {0, 4095, 0, 4095, false, false, true},
        {150, 3950, 300, 3700, true, true, true}, {4095, 0, 0, 1023, false, false, false},
        {0, 479, 0, 271, false, false, false},
    };
    for (const Mount &m : mounts) {
        emu_input::Device d;
        d.x_min = m.x_min, d.x_max = m.x_max, d.y_min = m.y_min, d.y_max = m.y_max;
        d.swap_axes = m.swap, d.invert_x = m.invert_x, d.invert_y = m.invert_y;
        simplewidget_calibration c{};
        c.width = 480;
        c.height = 272;
        c.x_min = m.x_min, c.x_max = m.x_max, c.y_min = m.y_min, c.y_max = m.y_max;
        c.swap_axes = m.swap, c.invert_x = m.invert_x, c.invert_y = m.invert_y;
        // Mismatches are counted and checked once per mount. An expectation per pixel could print
        // up to 130560 failures (480 x 272) for one broken mount.
        int wrong = 0;
        for (int32_t y = 0; y < 272; ++y)
            for (int32_t x = 0; x < 480; ++x) {
                int32_t rx, ry, sx, sy;
                emu_input::to_raw(d, 480, 272, x, y, &rx, &ry);
                simplewidget_calibration_map(&c, rx, ry, &sx, &sy);
                // The comparison yields 0 or 1, so a pixel that is off on both axes still counts
                // once.
                wrong += sx != x || sy != y;
            }
        EXPECT_EQ(wrong, 0) << "ranges " << m.x_min << ".." << m.x_max << " " << m.y_min << ".."
                            << m.y_max << " swap " << m.swap << " invert " << m.invert_x
                            << m.invert_y;
    }
}

// Starts from the two devices that init writes, saves a changed copy of the first under a new
// number, and loads it back into a fresh object.
TEST(EmulatorInput, DeviceFilesRoundTrip)
{
    fixtures::TempDir dir;
    std::string error;
    // The directory is a bare temporary one with no display in it: the device files need nothing
    // from emu::init.
    ASSERT_TRUE(emu_input::init(dir.path().string(), &error)) << error;
    auto all = emu_input::devices(dir.path().string());
    // An assertion, not an expectation, because the next lines index the vector.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, emu_input::Kind::Touch);
    EXPECT_EQ(all[1].kind, emu_input::Kind::Keys);
    emu_input::Device d = all[0];
    // The number inside the description decides where save puts it; load then asks for 3. The
    // original device 0 is not the target.
    d.number = 3;
    d.kind = emu_input::Kind::MultiTouch;
    d.release_tracking_id = false;
    d.slots = 5;
    d.swap_axes = true;
    d.x_max = 1023;
    ASSERT_TRUE(emu_input::save(dir.path().string(), d, &error)) << error;
    // A separate object, so a field that save or load skipped shows up as a default here and
    // cannot survive from d.
    emu_input::Device back;
    ASSERT_TRUE(emu_input::load(dir.path().string(), 3, &back, &error)) << error;
    EXPECT_EQ(back.kind, emu_input::Kind::MultiTouch);
    EXPECT_FALSE(back.release_tracking_id);
    EXPECT_EQ(back.slots, 5);
    EXPECT_TRUE(back.swap_axes);
    EXPECT_EQ(back.x_max, 1023);
    EXPECT_EQ(back.name, d.name);
    // The number is what follows "event". A path with no digits there, another input node and a
    // framebuffer node all give -1, which means not one of these devices.
    EXPECT_EQ(emu_input::node_of("/dev/input/event3"), 3);
    EXPECT_EQ(emu_input::node_of("/dev/input/event"), -1);
    EXPECT_EQ(emu_input::node_of("/dev/input/mice"), -1);
    EXPECT_EQ(emu_input::node_of("/dev/fb/0"), -1);
}

// The toolkit's input module through the platform layer on an emulated
// display: found by capability, its ranges from EVIOCGABS, records from the
// device's pipe.
TEST(EmulatorInput, TheToolkitReadsTheEmulatedDevices)
{
    fixtures::TempDir dir;
    const std::string display = dir.file("display");
    std::string error;
    // The display comes first and its input devices second, because making a display replaces the
    // input devices already in its directory.
    ASSERT_TRUE(emu::init(display, 480, 272, &error)) << error;
    ASSERT_TRUE(emu_input::init(display, &error)) << error;
    emu_input::Device touch;
    ASSERT_TRUE(emu_input::load(display, 0, &touch, &error));
    touch.kind = emu_input::Kind::MultiTouch;
    // An x range other than the 0 to 4095 that init writes, so the calibration checked below can't
    // be right by way of defaults.
    touch.x_min = 10;
    touch.x_max = 2010;
    ASSERT_TRUE(emu_input::save(display, touch, &error));
    // The platform layer finds the display through this variable, so it is set before the toolkit
    // makes its first call through the functions below.
    setenv("VELQUIST_EMULATOR", display.c_str(), 1);
    const simplewidget_input_io io = {platform_open, platform_close, platform_read,
                                      platform_ioctl, platform_poll};
    ASSERT_EQ(simplewidget_input_set_io(&io), 0);

    simplewidget_input *in = nullptr, *keys = nullptr;
    // The touchscreen is looked up with no name and the keypad with its full name, which covers
    // both ways to search.
    ASSERT_EQ(simplewidget_input_find(SIMPLEWIDGET_INPUT_TOUCH, nullptr, 480, 272, &in), 0);
    ASSERT_EQ(simplewidget_input_find(SIMPLEWIDGET_INPUT_KEYS, "velquist emulated keypad", 480,
                                      272, &keys),
              0);
    EXPECT_STREQ(simplewidget_input_path(in), "/dev/input/event0");
    EXPECT_STREQ(simplewidget_input_name(in), "velquist emulated touchscreen");
    EXPECT_STREQ(simplewidget_input_path(keys), "/dev/input/event1");
    simplewidget_calibration c{};
    simplewidget_input_get_calibration(in, &c);
    EXPECT_EQ(c.x_min, 10);
    EXPECT_EQ(c.x_max, 2010);

    // A non-blocking open of a pipe for writing fails with ENXIO while nobody reads it. It
    // therefore has to follow the find above, which opened the device.
    const int pipe = ::open(emu_input::fifo_path(display, 0).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    // One finger put down: slot 0 gets contact 1 at the right end of the x range, and SYN_REPORT
    // closes the group so that it counts as one event.
    std::vector<input_event> records;
    for (const auto &r : std::vector<std::array<int, 3>>{{EV_ABS, ABS_MT_SLOT, 0},
                                                          {EV_ABS, ABS_MT_TRACKING_ID, 1},
                                                          {EV_ABS, ABS_MT_POSITION_X, 2010},
                                                          {EV_ABS, ABS_MT_POSITION_Y, 0},
                                                          {EV_KEY, BTN_TOUCH, 1},
                                                          {EV_SYN, SYN_REPORT, 0}}) {
        input_event e{};
        e.type = uint16_t(r[0]);
        e.code = uint16_t(r[1]);
        e.value = r[2];
        records.push_back(e);
    }
    ASSERT_EQ(::write(pipe, records.data(), records.size() * sizeof(input_event)),
              ssize_t(records.size() * sizeof(input_event)));
    ::close(pipe);
    // The idle keypad stands first, so the wait has to notice the device behind it. The reads then
    // show which of the two had data.
    simplewidget_input *both[] = {keys, in};
    EXPECT_EQ(simplewidget_input_wait(both, 2, 5000), 1);
    simplewidget_input_event e{};
    EXPECT_EQ(simplewidget_input_read(keys, &e), 0);
    ASSERT_EQ(simplewidget_input_read(in, &e), 1);
    EXPECT_EQ(e.type, SIMPLEWIDGET_POINTER_DOWN);
    // Raw 2010 is x_max, so it maps to the last of the 480 columns, 479.
    EXPECT_EQ(e.x, 479);
    EXPECT_EQ(e.y, 0);
    // Nothing more, and the closed writer is no end of the device.
    EXPECT_EQ(simplewidget_input_read(in, &e), 0);
    // A plain pipe whose last writer has gone reports a hang-up to poll; a result of 0 shows that
    // the toolkit's wait does not take that for input.
    EXPECT_EQ(simplewidget_input_wait(both, 2, 0), 0);
    // Both devices are closed while the platform functions are still set, since they were opened
    // through them. The close line looked for in the log below depends on this order.
    simplewidget_input_close(in);
    simplewidget_input_close(keys);
    simplewidget_input_set_io(nullptr);
    const std::string log = fixtures::read_file(display + "/calls.log");
    EXPECT_NE(log.find("open /dev/input/event0 fd="), std::string::npos);
    EXPECT_NE(log.find("close /dev/input/event1"), std::string::npos);
}

// A directory of devices that cannot be looked into (here a link to itself)
// is a failure of the calls, never an exception through the toolkit's C
// functions or an abort of the display tool.
TEST(EmulatorInput, AnUnreadableDeviceDirectoryFails)
{
    fixtures::TempDir dir;
    const std::string display = dir.file("display");
    std::string error;
    ASSERT_TRUE(emu::init(display, 480, 272, &error)) << error;
    // The relative target resolves to the link itself, so looking up anything below it fails with
    // ELOOP. No emu_input::init comes before, which leaves the name free for the link.
    ASSERT_EQ(::symlink("input", (display + "/input").c_str()), 0);
    // Both results start at values the test would reject, so a call that throws before it assigns
    // can't pass for the expected failure.
    bool ensured = true;
    int fd = 0;
    std::vector<emu_input::Device> all;
    EXPECT_NO_THROW(ensured = emu_input::ensure(display, &error));
    EXPECT_FALSE(ensured);
    EXPECT_NE(error.find("/input"), std::string::npos) << error;
    EXPECT_NO_THROW(fd = emu_input::open(display, "/dev/input/event0", O_RDONLY));
    EXPECT_EQ(fd, -1);
    // The caller gets the general I/O error, not the ELOOP of the lookup underneath.
    EXPECT_EQ(errno, EIO);
    EXPECT_NO_THROW(all = emu_input::devices(display));
    EXPECT_TRUE(all.empty());
}

// A description that is a named pipe (or a directory) is refused at once: the
// open fails as an unreadable device and never waits for a writer.
TEST(EmulatorInput, ADescriptionThatIsNotAFileFailsAtOnce)
{
    fixtures::TempDir dir;
    const std::string display = dir.file("display");
    std::string error;
    ASSERT_TRUE(emu::init(display, 480, 272, &error)) << error;
    ASSERT_TRUE(emu_input::init(display, &error)) << error;
    // This is the description, a text file, and not the pipe that fifo_path names and that carries
    // the records.
    const std::string path = emu_input::device_path(display, 0);
    // mkfifo does not replace an existing file, so the description has to go first.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    emu_input::Device d;
    EXPECT_FALSE(emu_input::load(display, 0, &d, &error));
    EXPECT_NE(error.find("named pipe"), std::string::npos) << error;
    EXPECT_EQ(emu_input::open(display, "/dev/input/event0", O_RDONLY), -1);
    EXPECT_EQ(errno, EIO);
}

// Every number of a device's description is read as strictly as a
// geometry file's: a bad one refuses the description with one line that
// names the file, the key and the value, and opening the device fails.
struct DeviceNumber {
    // The pair is appended to a device's description as one "key = value" line. For a refused row
    // the two range numbers are not looked at.
    const char *key, *value;
    bool taken;
    int32_t x_min, x_max; // when taken (x_min/x_max rows)
};
// Test output shows the setting through this in place of the raw bytes of the struct. It has to
// stay in the struct's namespace to be found.
void PrintTo(const DeviceNumber &c, std::ostream *os) { *os << c.key << " = '" << c.value << "'"; }

class DeviceNumbers : public ::testing::TestWithParam<DeviceNumber> {};

TEST_P(DeviceNumbers, TakenOrTheDeviceRefused)
{
    const DeviceNumber &c = GetParam();
    fixtures::TempDir dir;
    const std::string display = dir.file("display");
    std::string error;
    ASSERT_TRUE(emu::init(display, 480, 272, &error)) << error;
    ASSERT_TRUE(emu_input::init(display, &error)) << error;
    const std::string path = emu_input::device_path(display, 0);
    // The line goes at the end of a complete description, so a taken value must win over an
    // earlier line with the same key.
    fixtures::write_file(path, fixtures::read_file(path) + c.key + " = " + c.value + "\n");
    emu_input::Device d;
    const bool loaded = emu_input::load(display, 0, &d, &error);
    ::testing::internal::CaptureStderr();
    const int fd = emu_input::open(display, "/dev/input/event0", O_RDONLY);
    // errno is saved at once, before the capture is read back and can change it.
    const int why = errno;
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.taken) {
        ASSERT_TRUE(loaded) << error;
        // Rows for other keys expect the untouched range 0 to 4095, which shows that the added
        // line changed nothing else in it.
        EXPECT_EQ(d.x_min, c.x_min);
        EXPECT_EQ(d.x_max, c.x_max);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(err, "");
        if (fd >= 0)
            emu_input::close(display, fd);
        return;
    }
    EXPECT_FALSE(loaded);
    // rfind with position 0 matches at the start alone, so the message must begin with the file
    // and the key.
    EXPECT_EQ(error.rfind(path + ": " + c.key, 0), 0u) << error;
    EXPECT_NE(error.find(std::string("'") + c.value + "'"), std::string::npos) << error;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(why, EIO);
    // The open prints the very message load gave, once, behind its prefix.
    EXPECT_EQ(err, "emulated display: " + error + "\n");
}

// The limits are those of a signed 32-bit number: -2147483648 is taken, -2147483649 and 2147483648
// are one step too far. Slots are refused at 0 and at 65. In a list such as "28 abc" one bad item
// refuses the whole value, and the message quotes all of it.
INSTANTIATE_TEST_SUITE_P(
    Values, DeviceNumbers,
    ::testing::Values(DeviceNumber{"x_max", "abc", false, 0, 0},
                      DeviceNumber{"x_max", "", false, 0, 0},
                      DeviceNumber{"x_max", "12x", false, 0, 0},
                      DeviceNumber{"x_max", "2147483648", false, 0, 0},
                      DeviceNumber{"x_min", "-2147483649", false, 0, 0},
                      DeviceNumber{"x_min", "--1", false, 0, 0},
                      DeviceNumber{"x_min", "+5", false, 0, 0},
                      DeviceNumber{"y_max", "0x", false, 0, 0},
                      DeviceNumber{"slots", "0", false, 0, 0},
                      DeviceNumber{"slots", "65", false, 0, 0},
                      DeviceNumber{"swap_axes", "2", false, 0, 0},
                      DeviceNumber{"invert_x", "yes", false, 0, 0},
                      DeviceNumber{"keys", "28 abc", false, 0, 0},
                      DeviceNumber{"keys", "0", false, 0, 0},
                      DeviceNumber{"x_min", "-100", true, -100, 4095},
                      DeviceNumber{"x_min", "-2147483648", true, INT32_MIN, 4095},
                      DeviceNumber{"x_max", "0x10", true, 0, 16},
                      DeviceNumber{"x_max", "010", true, 0, 10}, // decimal, not octal
                      DeviceNumber{"invert_y", "1", true, 0, 4095},
                      DeviceNumber{"keys", "28 0x67", true, 0, 4095}));

} // namespace
