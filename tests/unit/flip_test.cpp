// The page flipper on the emulated display, in this process: what it refuses,
// when it draws in place, and what it leaves of the process's signal state.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/emulator.h"
#include "platform/flip.h"
#include "platform/osd.h"
#include "tests/support/fixtures.h"

namespace {

// The platform layer reads VELQUIST_EMULATOR once per process, so every test
// here uses one directory, set back to the boot state before each.
class FlipTest : public ::testing::Test {
protected:
    static std::string dir()
    {
        static fixtures::TempDir temp;
        // The initializer runs once, on the first call, so the variable is set before SetUp hands
        // the path to emu::init and before a test opens a device. Both statics last until the
        // process ends, which keeps the directory there for every test.
        static const std::string path = [] {
            const std::string p = temp.file("display");
            setenv("VELQUIST_EMULATOR", p.c_str(), 1);
            return p;
        }();
        return path;
    }
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(emu::init(dir(), 480, 272, &error)) << error;
    }
    // Rewrites the saved state of window 0. The tests call it before open_as_is, so the device is
    // opened with the edit already in place. A failed ASSERT here leaves only this helper, not the
    // calling test.
    void change(const std::function<void(emu::Window &)> &edit)
    {
        emu::Window w;
        std::string error;
        ASSERT_TRUE(emu::load_window(dir(), 0, &w, &error));
        edit(w);
        ASSERT_TRUE(emu::save_window(dir(), 0, w, &error));
    }
    // Appends one rule per line, so earlier rules stay. The temporary stream closes at the end of
    // the statement, which puts the rule on disk before the next call.
    void fault(const std::string &rule) { std::ofstream(dir() + "/faults", std::ios::app) << rule << "\n"; }
    // Reads the emulator's saved state rather than asking Flip, so the tests compare what Flip
    // reports with what the display shows.
    uint32_t yoffset()
    {
        emu::Window w;
        std::string error;
        emu::load_window(dir(), 0, &w, &error);
        return w.yoffset;
    }
    // Declared before flip, so it is destroyed after it: flip is started with a pointer to this
    // object.
    Osd osd;
    Flip flip;
    std::string why;
};

TEST_F(FlipTest, PagesSwapOnEachShowAndTheHiddenPageStartsAsACopy)
{
    ASSERT_EQ(osd.open_as_is("/dev/fb/0"), 0);
    osd.page(0)[100] = 0x5A;
    ASSERT_EQ(flip.start(&osd, &why), 0) << why;
    EXPECT_EQ(flip.mode(), Flip::Mode::Paging);
    EXPECT_EQ(flip.vsync(), Flip::Vsync::Waits);
    EXPECT_EQ(osd.page(1)[100], 0x5A);
    // 272 is one page height, so page 1 is on show and page 0 is free to draw on. After show() the
    // two trade places: offset 0, drawing index 1.
    EXPECT_EQ(yoffset(), 272u) << "the probe showed the copy";
    EXPECT_EQ(flip.index(), 0u);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(flip.pixels()), osd.page(0));
    // Counted in pixels; the same line is 960 bytes at two bytes a pixel.
    EXPECT_EQ(flip.stride(), 480);
    ASSERT_EQ(flip.show(), 0);
    EXPECT_EQ(yoffset(), 0u);
    EXPECT_EQ(flip.index(), 1u);
}

TEST_F(FlipTest, WindowsItCannotDrawOnAreRefusedWithAReason)
{
    struct Case {
        const char *what;
        std::function<void(emu::Window &)> edit;
    };
    // A line needs 480 * 2 = 960 bytes: 900 is too few, 961 is not a whole number of pixels, and
    // an xoffset of 10 would need 490 pixels.
    const Case cases[] = {
        {"32 bpp", [](emu::Window &w) { w.bits_per_pixel = 32; }},
        {"short lines", [](emu::Window &w) { w.line_length = 900; }},
        {"odd line length", [](emu::Window &w) { w.line_length = 961; }},
        {"xoffset past the line", [](emu::Window &w) { w.xoffset = 10; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case's edit, so each window has just one thing wrong with it.
        SetUp();
        change(c.edit);
        Osd window;
        Flip flipper;
        ASSERT_EQ(window.open_as_is("/dev/fb/0"), 0);
        // Emptied so that the text checked below can only come from this start().
        why.clear();
        EXPECT_EQ(flipper.start(&window, &why), -1);
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(FlipTest, AShownPageOffThePageGridIsDrawnInPlace)
{
    // Neither 0 nor 272, so the shown rows straddle both pages and there is no hidden page to draw
    // on.
    change([](emu::Window &w) { w.yoffset = 100; });
    ASSERT_EQ(osd.open_as_is("/dev/fb/0"), 0);
    ASSERT_EQ(flip.start(&osd, &why), 0) << why;
    EXPECT_EQ(flip.mode(), Flip::Mode::InPlace);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(flip.pixels()), osd.memory() + 100 * 960);
    EXPECT_EQ(flip.show(), 0);
    EXPECT_EQ(yoffset(), 100u);
}

TEST_F(FlipTest, APanRefusedLaterSwitchesToTheShownPage)
{
    ASSERT_EQ(osd.open_as_is("/dev/fb/0"), 0);
    ASSERT_EQ(flip.start(&osd, &why), 0) << why;
    ASSERT_EQ(flip.mode(), Flip::Mode::Paging);
    // Added after start(), whose own probe pans too; paging has to be chosen before the refusal
    // comes.
    fault("ioctl /dev/fb/0 FBIOPAN_DISPLAY EBUSY");
    EXPECT_EQ(flip.show(), -1);
    EXPECT_EQ(flip.mode(), Flip::Mode::InPlace);
    // The refused pan leaves page 1 on show, so drawing moves there from page 0.
    EXPECT_EQ(reinterpret_cast<unsigned char *>(flip.pixels()), osd.page(1)) << "the shown page";
    EXPECT_NE(flip.mode_reason().find("FBIOPAN_DISPLAY failed"), std::string::npos);
    EXPECT_EQ(flip.show(), 0);
}

// Does nothing; its address is what the test looks for afterwards.
void other_alarm(int) {}

TEST_F(FlipTest, AWaitThatNeverAnswersEndsByTheTimerAndLeavesTheSignalStateAsItWas)
{
    fault("hang /dev/fb/0 FBIO_WAITFORVSYNC");
    struct sigaction mine {};
    mine.sa_handler = other_alarm;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGALRM, &mine, nullptr);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGALRM);
    // Flip starts with SIGALRM blocked and handled by someone else, so its timer has to end the
    // wait despite both.
    sigprocmask(SIG_BLOCK, &blocked, &before);

    ASSERT_EQ(osd.open_as_is("/dev/fb/0"), 0);
    ASSERT_EQ(flip.start(&osd, &why), 0) << why;
    EXPECT_EQ(flip.vsync(), Flip::Vsync::Hangs);
    EXPECT_EQ(flip.mode(), Flip::Mode::Paging);
    EXPECT_EQ(flip.show(), 0) << "not waited for again";

    struct sigaction now {};
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &other_alarm);
    sigset_t mask;
    // One call does two jobs: it fetches the mask as Flip left it and puts back the one from
    // before the test.
    sigprocmask(SIG_SETMASK, &before, &mask);
    EXPECT_TRUE(sigismember(&mask, SIGALRM)) << "still blocked";
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    // Zero in both fields means the timer is disarmed, so no late SIGALRM can arrive from it.
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0);
    signal(SIGALRM, SIG_DFL);
}

} // namespace
