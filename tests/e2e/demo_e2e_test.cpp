// velquist-demo on the emulated display, driven by velquist-display's taps,
// drags and keys: the counter it shows, in its screenshot.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/emulator_input.h"
#include "tests/e2e/harness.h"
#include "tools/render.h"

namespace {

using e2e::command_words;

// Runs the demo as a child process on an emulated display and compares what it prints and draws
// with the input sent to it. A Demo object starts the program, learns the button positions from
// its first four lines and reads later lines through one shared buffer. The display tool, run as a
// separate process, sends taps, drags, keys and scripts, and the tests wait for the resulting
// count lines. Screenshots are mostly taken after finish(), when the picture can no longer change.
struct Button {
    int x, y, width, height;
    // Integer division keeps the centre on a pixel of the button: x 10 and width 5 give 12.
    int cx() const { return x + width / 2; }
    int cy() const { return y + height / 2; }
};

// The demo running in the background on a display, its standard output read
// line by line.
class Demo {
public:
    Demo(const std::string &display, const std::vector<std::string> &args = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        // The pointer arrays passed to the spawn call point into these strings, so env_strings and
        // words must stay alive and unchanged until it returns.
        std::vector<std::string> env_strings = e2e::environment(display);
        const std::vector<char *> env = e2e::exec_pointers(env_strings);
        std::vector<std::string> words = command_words(DEMO_BIN, args);
        const std::vector<char *> argv = e2e::exec_pointers(words);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child writes its standard output into the pipe and drops its copy of the read end.
        // The parent closes its write end after the spawn, since otherwise read() would not report
        // the end of output when the demo exits.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        // A constructor that throws runs no destructor: the demo is ended
        // here, not left running.
        try {
            if (spawned != 0)
                throw std::runtime_error("cannot start the demo");
            // It has its devices open once it has printed its buttons.
            for (int i = 0; i < 4; ++i) {
                // A timeout or an early end gives an empty line, which fails the parse below and
                // so ends the constructor with an exception instead of a hang.
                std::string line = next_line();
                std::istringstream words_in(line);
                std::string word, label;
                Button b{};
                // Extraction stops at blanks, so a label must be a single word, as "+1" or "Reset"
                // are.
                words_in >> word >> label >> b.x >> b.y >> b.width >> b.height;
                if (word != "button" || !words_in)
                    throw std::runtime_error("not a button line: " + line);
                buttons[label] = b;
            }
        } catch (...) {
            // The saved exception is thrown on after the child has been killed and reaped and the
            // pipe closed.
            stop();
            throw;
        }
    }
    ~Demo() { stop(); }

    // The next line of its output ("" when it ended or the time passed).
    std::string next_line(int timeout_ms = 20000)
    {
        // One deadline covers the whole line, however many reads it takes; restarting the timeout
        // at each chunk would let a slow writer stretch the wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            // One read may bring several lines or part of one. Complete lines are served from the
            // buffer before the pipe is polled, and an unfinished line stays there for the next
            // call, even after a timeout.
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return "";
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            // 0 is the end of output, once no process holds the write end any more; text without a
            // final newline is not returned as a line.
            if (n <= 0)
                return "";
            buffer_.append(chunk, std::size_t(n));
        }
    }

    // Reads lines until "count N"; false when it does not come.
    bool wait_count(int n)
    {
        const std::string want = "count " + std::to_string(n);
        // Lines with other counts are read and dropped, so a later wait sees only what was printed
        // after the match. The timeout applies to each line, not to the whole wait.
        for (std::string line = next_line(); !line.empty(); line = next_line())
            if (line == want)
                return true;
        return false;
    }

    // The exit status after it ended by itself or on SIGTERM; -1 when it
    // has not ended within timeout_ms (the destructor then kills it).
    int finish(bool terminate, int timeout_ms = 20000)
    {
        if (terminate)
            kill(pid_, SIGTERM);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        pid_t ended = 0;
        // WNOHANG makes waitpid() return 0 while the demo runs, so the loop can watch the
        // deadline, sleeping a millisecond between looks.
        while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (ended != pid_)
            return -1;
        // The process is reaped and its number may be reused, so stop() must no longer signal it.
        pid_ = -1;
        rest_ = buffer_;
        for (std::string line = next_line(); !line.empty(); line = next_line())
            rest_ += line + "\n";
        // Death by a signal gives -1, so a 0 after SIGTERM shows that the demo caught the signal
        // and exited in order.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &rest() const { return rest_; }

    std::map<std::string, Button> buttons;

private:
    // Kills the demo if it still runs and closes its output.
    void stop()
    {
        // Both the constructor's catch block and the destructor come here, also after finish();
        // the fields are reset so that a second call does nothing. SIGKILL cannot be ignored, so
        // the waitpid() that follows does not wait on a demo that is stuck.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_, rest_;
};

void tool(const std::vector<std::string> &args)
{
    const e2e::Result r = e2e::run(DISPLAY_TOOL_BIN, args);
    // A failed assertion returns from this helper only; the test that called it goes on, already
    // marked as failed.
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
}

void tap(const e2e::Display &d, const Button &b)
{
    tool({"tap", d.dir(), std::to_string(b.cx()), std::to_string(b.cy())});
}

void key(const e2e::Display &d, const std::string &code) { tool({"key", d.dir(), code}); }

display::Picture screenshot(const e2e::Display &d)
{
    display::Picture p;
    std::string error;
    // ASSERT macros need a function returning void, so failure is reported by an exception here.
    if (!display::screenshot(d.dir(), &p, &error))
        throw std::runtime_error(error);
    return p;
}

// Rows in which two pictures differ: first and last, or -1, -1.
std::pair<int, int> differing_rows(const display::Picture &a, const display::Picture &b)
{
    // Both pictures must have the same size, since the width and height of the first are used for
    // both. A row is three bytes per pixel.
    int first = -1, last = -1;
    const std::size_t row = std::size_t(a.width) * 3;
    for (uint32_t y = 0; y < a.height; ++y)
        if (std::memcmp(&a.rgb[y * row], &b.rgb[y * row], row) != 0) {
            if (first < 0)
                first = int(y);
            last = int(y);
        }
    return {first, last};
}

void edit_touchscreen(const e2e::Display &d, void (*edit)(emu_input::Device &))
{
    std::string error;
    // This has to run before the demo starts, so that the demo opens the touchscreen in its edited
    // form.
    ASSERT_TRUE(emu_input::ensure(d.dir(), &error)) << error;
    emu_input::Device touch;
    ASSERT_TRUE(emu_input::load(d.dir(), 0, &touch, &error)) << error;
    edit(touch);
    ASSERT_TRUE(emu_input::save(d.dir(), touch, &error)) << error;
}

TEST(DemoE2e, TapsAndKeysShowTheCounter)
{
    e2e::Display fresh;
    display::Picture at_zero;
    {
        Demo demo(fresh.dir());
        // The demo is ended before the screenshot, and the picture it drew for a count of 0 stays
        // on the display.
        EXPECT_EQ(demo.finish(true), 0);
        at_zero = screenshot(fresh);
    }

    e2e::Display tapped;
    Demo a(tapped.dir());
    ASSERT_EQ(a.buttons.size(), 4u);
    ASSERT_EQ(a.buttons.count("+1"), 1u);
    ASSERT_EQ(a.buttons.count("-1"), 1u);
    ASSERT_EQ(a.buttons.count("Reset"), 1u);
    ASSERT_EQ(a.buttons.count("Quit"), 1u);
    // The counter goes 1, 2, 3, then 0 on Reset and -1 on the minus button; two up keys and the
    // keypad plus then bring it through 0 and 1 to 2.
    for (int i = 0; i < 3; ++i)
        tap(tapped, a.buttons["+1"]);
    ASSERT_TRUE(a.wait_count(3));
    tap(tapped, a.buttons["Reset"]);
    ASSERT_TRUE(a.wait_count(0));
    tap(tapped, a.buttons["-1"]);
    ASSERT_TRUE(a.wait_count(-1));
    key(tapped, "KEY_UP");
    key(tapped, "KEY_UP");
    key(tapped, "KEY_KPPLUS");
    ASSERT_TRUE(a.wait_count(2));
    EXPECT_EQ(a.finish(true), 0);
    const display::Picture by_taps = screenshot(tapped);

    // The same count reached by keys alone: the same picture.
    e2e::Display keyed;
    Demo b(keyed.dir());
    // The tool takes key names with or without the KEY_ prefix.
    key(keyed, "UP");
    key(keyed, "UP");
    ASSERT_TRUE(b.wait_count(2));
    EXPECT_EQ(b.finish(true), 0);
    const display::Picture by_keys = screenshot(keyed);
    EXPECT_EQ(by_taps.rgb, by_keys.rgb);

    // Against the count of 0, only the label differs: rows above the buttons.
    const auto rows = differing_rows(at_zero, by_taps);
    // A first row of -1 would mean equal pictures, which would also pass the check on the last
    // row.
    ASSERT_GE(rows.first, 0) << "the counter did not change the picture";
    EXPECT_LT(rows.second, a.buttons["+1"].y);
}

TEST(DemoE2e, QuitButtonEndsTheDemoAndASlideOffIsNoClick)
{
    e2e::Display d;
    Demo demo(d.dir());
    // Taken while the demo waits for input, to compare with the picture left after it has quit.
    const display::Picture before = screenshot(d);
    const Button plus = demo.buttons["+1"], reset = demo.buttons["Reset"];
    // Pressed on +1, released on Reset: neither counts.
    tool({"drag", d.dir(), std::to_string(plus.cx()), std::to_string(plus.cy()),
          std::to_string(reset.cx()), std::to_string(reset.cy())});
    tap(d, demo.buttons["Quit"]);
    // No signal is sent, so the exit has to come from the tap on Quit.
    EXPECT_EQ(demo.finish(false), 0);
    // A click on +1 or Reset would have left a count line in the output.
    EXPECT_EQ(demo.rest(), "");
    // The last picture stays: as at the start, with every button released.
    EXPECT_EQ(screenshot(d).rgb, before.rgb);
}

TEST(DemoE2e, MountedDevicesThroughTheirCalibration)
{
    struct Case {
        const char *name;
        void (*edit)(emu_input::Device &);
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"swapped and mirrored",
         [](emu_input::Device &t) {
             // The raw ranges are set on the device only; the options passed to the demo name the
             // swap and the mirroring but no range.
             t.x_min = 100, t.x_max = 3900, t.y_min = 250, t.y_max = 3800;
             t.swap_axes = t.invert_x = true;
         },
         {"--swap-axes", "--invert-x"}},
        {"upside down", [](emu_input::Device &t) { t.invert_x = t.invert_y = true; },
         {"--invert-x", "--invert-y"}},
        {"multi-touch released by BTN_TOUCH 0 only",
         [](emu_input::Device &t) {
             t.kind = emu_input::Kind::MultiTouch;
             t.release_tracking_id = false;
             t.x_max = 1023, t.y_max = 599;
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        e2e::Display d;
        edit_touchscreen(d, c.edit);
        Demo demo(d.dir(), c.options);
        const Button p = demo.buttons["+1"], m = demo.buttons["-1"];
        // Centres, then the corners of the faces: every tap counts once.
        const int taps[][3] = {{p.cx(), p.cy(), 1},
                               {m.cx(), m.cy(), 0},
                               {p.x, p.y, 1},
                               {p.x + p.width - 1, p.y + p.height - 1, 2},
                               {m.x + m.width - 1, m.y, 1},
                               {m.x, m.y + m.height - 1, 0}};
        // The third number is the count expected after the tap, carried on from the tap before.
        // Corners use width - 1 and height - 1 because a face at x 10 with width 20 ends at pixel
        // 29.
        for (const auto &t : taps) {
            tool({"tap", d.dir(), std::to_string(t[0]), std::to_string(t[1])});
            // The very next line is compared, without skipping as wait_count() does, so a tap
            // counted twice leaves a line that fails the following check.
            EXPECT_EQ(demo.next_line(5000), "count " + std::to_string(t[2]))
                << "tap at " << t[0] << "," << t[1];
        }
        EXPECT_EQ(demo.finish(true), 0);
    }
}

TEST(DemoE2e, ScriptOfSteps)
{
    e2e::Display d;
    Demo demo(d.dir());
    const Button plus = demo.buttons["+1"];
    const std::string script = d.file("steps");
    // Names with and without prefix, a bare code (103 is KEY_UP), a wait and comments are mixed;
    // the count goes 1, 2, 3 and back to 2.
    fixtures::write_file(script, "# three up, one down\ntap " + std::to_string(plus.cx()) + " " +
                                     std::to_string(plus.cy()) + "\nkey KEY_UP\nwait 5\nkey 103\n"
                                     "key DOWN   # the last\n");
    tool({"script", d.dir(), script});
    EXPECT_TRUE(demo.wait_count(2));
    EXPECT_EQ(demo.finish(true), 0);

    // The demo has ended by now, yet the message expected is the one about the missing Y, with the
    // script's path and line number.
    fixtures::write_file(script, "tap 1\n");
    const e2e::Result r = e2e::run(DISPLAY_TOOL_BIN, {"script", d.dir(), script});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velquist-display: " + script + ":1: tap takes X Y\n");
}

// A script that cannot be read through fails, as one that cannot be opened.
TEST(DemoE2e, AnUnreadableScriptFails)
{
    e2e::Display d;
    // A directory can be opened for reading but read() on it fails with EISDIR, so the error
    // arises after a successful open.
    const std::string folder = d.file("steps.d");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const e2e::Result r = e2e::run(DISPLAY_TOOL_BIN, {"script", d.dir(), folder});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velquist-display: cannot read " + folder + ": Is a directory\n");
}

TEST(DemoE2e, TapWithoutAProgramFails)
{
    e2e::Display d;
    // No Demo was started on this display, so nothing holds the touchscreen open to receive the
    // tap.
    const e2e::Result r = e2e::run(DISPLAY_TOOL_BIN, {"tap", d.dir(), "10", "10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velquist-display: no program has /dev/input/event0 of " + d.dir() + " open\n");
}

} // namespace
