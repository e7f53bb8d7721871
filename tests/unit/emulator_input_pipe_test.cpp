// The emulated input device's record pipe: what one writer does wrong does
// not spoil what the next one writes.  A program of its own, as the platform
// layer takes the emulated display's directory once per process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "platform/emulator_input.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "toolkit/input.h"

namespace {

// A writer that wrote part of a record (killed, or hostile) does not put the
// device out of step for good: the taps written after it still count.
TEST(EmulatorInput, AShortWriteDoesNotPutTheRecordsOutOfStep)
{
    fixtures::TempDir dir;
    const std::string display = dir.file("display");
    std::string error;
    ASSERT_TRUE(emu::init(display, 480, 272, &error)) << error;
    ASSERT_TRUE(emu_input::init(display, &error)) << error;
    emu_input::Device touch;
    ASSERT_TRUE(emu_input::load(display, 0, &touch, &error));
    touch.x_max = 479;
    touch.y_max = 271;
    ASSERT_TRUE(emu_input::save(display, touch, &error));
    setenv("VELQUIST_EMULATOR", display.c_str(), 1);
    const simplewidget_input_io io = {platform_open, platform_close, platform_read,
                                      platform_ioctl, platform_poll};
    ASSERT_EQ(simplewidget_input_set_io(&io), 0);
    simplewidget_input *in = nullptr;
    ASSERT_EQ(simplewidget_input_open("/dev/input/event0", 480, 272, &in), 0);
    const int pipe = ::open(emu_input::fifo_path(display, 0).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    // A tap at (x, y) as the kernel's records.
    const auto tap = [](int x, int y) {
        std::vector<input_event> records;
        for (const auto &r : std::vector<std::array<int, 3>>{{EV_KEY, BTN_TOUCH, 1},
                                                              {EV_ABS, ABS_X, x},
                                                              {EV_ABS, ABS_Y, y},
                                                              {EV_SYN, SYN_REPORT, 0},
                                                              {EV_KEY, BTN_TOUCH, 0},
                                                              {EV_SYN, SYN_REPORT, 0}}) {
            input_event e{};
            e.input_event_sec = 1700000001;
            e.input_event_usec = 250000;
            e.type = uint16_t(r[0]);
            e.code = uint16_t(r[1]);
            e.value = r[2];
            records.push_back(e);
        }
        return records;
    };
    const auto events = [&] {
        std::vector<std::array<int, 3>> got;
        simplewidget_input_event e{};
        for (int tries = 0; tries < 100 && got.size() < 2; ++tries) {
            simplewidget_input_wait(&in, 1, 100);
            while (simplewidget_input_read(in, &e) == 1)
                got.push_back({e.type, e.x, e.y});
        }
        return got;
    };
    for (const std::size_t cut : {std::size_t(5), std::size_t(1), sizeof(input_event) - 1}) {
        SCOPED_TRACE(cut);
        const std::vector<input_event> first = tap(1, 1);
        ASSERT_EQ(::write(pipe, first.data(), cut), ssize_t(cut)) << "the short write";
        for (const int x : {100, 200}) {
            const std::vector<input_event> records = tap(x, 50);
            const std::size_t size = records.size() * sizeof(input_event);
            ASSERT_EQ(::write(pipe, records.data(), size), ssize_t(size));
            EXPECT_EQ(events(), (std::vector<std::array<int, 3>>{
                                    {SIMPLEWIDGET_POINTER_DOWN, x, 50},
                                    {SIMPLEWIDGET_POINTER_UP, x, 50}}))
                << "the tap at " << x;
        }
    }
    ::close(pipe);
    simplewidget_input_close(in);
    simplewidget_input_set_io(nullptr);
    const std::string log = fixtures::read_file(display + "/calls.log");
    EXPECT_NE(log.find("read /dev/input/event0 dropped "), std::string::npos);
}

} // namespace
