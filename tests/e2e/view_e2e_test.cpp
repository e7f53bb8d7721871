// velquist-display view under a real X server of each test's own (Xvfb): the
// window's pixels, read back from the server with xwd, against the
// screenshot of the same state; the mouse and keys, made with xdotool, reach
// velquist-demo under it as touches and key presses.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tools/render.h"

#if VIEWER_TEST_X11
#include <X11/Xlib.h>
#endif

namespace {

using namespace std::chrono_literals;

bool on_path(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Why the viewer cannot be tested here, or "" when it can.
std::string skip_reason(bool needs_x = true)
{
    if (!VIEWER_BUILT)
        return std::string("velquist-display was built without the viewer (") + VIEWER_MISSING + ")";
    if (!needs_x)
        return "";
    for (const char *tool : {"Xvfb", "xdotool", "xwd"})
        if (!on_path(tool))
            return std::string(tool) + " is not installed (tools/deps.sh viewer installs it)";
    return "";
}

#define SKIP_UNLESS_VIEWER(...)                                                                    \
    do {                                                                                           \
        const std::string why = skip_reason(__VA_ARGS__);                                          \
        if (!why.empty())                                                                          \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

// An X server of the test's own, on a display number that it found free;
// DISPLAY names it for the programs that the test starts.
class XServer {
public:
    XServer()
        : server_("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                           "-noreset"})
    {
        const std::string number = server_.next_line(20000);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("Xvfb did not start: " + server_.err());
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~XServer() { server_.finish(true, 5000); }

private:
    e2e::Background server_;
};

std::string xdotool(const std::vector<std::string> &args)
{
    const e2e::Result r = e2e::run("xdotool", args);
    if (!r.exited || r.status != 0)
        throw std::runtime_error("xdotool failed: " + r.err);
    return r.out;
}

uint32_t be32(const std::string &bytes, std::size_t at)
{
    if (at + 4 > bytes.size())
        throw std::runtime_error("xwd file too short");
    const auto b = [&](std::size_t i) { return uint32_t(uint8_t(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// An xwd file of a true-colour window as an RGB picture.  Its header is 25
// big-endian 32-bit words (then the window's name up to header_size), then
// ncolors colour entries of 12 bytes, then the rows of pixels.
display::Picture parse_xwd(const std::string &bytes)
{
    uint32_t h[25];
    for (std::size_t i = 0; i < 25; ++i)
        h[i] = be32(bytes, i * 4);
    const uint32_t header_size = h[0], format = h[2], width = h[4], height = h[5];
    const uint32_t byte_order = h[7], bits = h[11], line = h[12];
    const uint32_t masks[3] = {h[14], h[15], h[16]};
    const uint32_t colours = h[19];
    if (h[1] != 7 || format != 2 || (bits != 32 && bits != 24))
        throw std::runtime_error("not a true-colour xwd file");
    const std::size_t data = std::size_t(header_size) + std::size_t(colours) * 12;
    if (data + std::size_t(line) * height > bytes.size())
        throw std::runtime_error("xwd file too short");
    display::Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(std::size_t(width) * height * 3);
    const uint32_t step = bits / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const auto *px = reinterpret_cast<const uint8_t *>(bytes.data()) + data +
                             std::size_t(y) * line + std::size_t(x) * step;
            uint32_t value = 0;
            for (uint32_t i = 0; i < step; ++i)
                value |= uint32_t(px[i]) << (8 * (byte_order == 0 ? i : step - 1 - i));
            for (int c = 0; c < 3; ++c) {
                const uint32_t mask = masks[c];
                if (mask == 0)
                    throw std::runtime_error("xwd file without colour masks");
                const int shift = __builtin_ctz(mask);
                p.rgb[(std::size_t(y) * width + x) * 3 + std::size_t(c)] =
                    uint8_t((value & mask) >> shift);
            }
        }
    return p;
}

// The window's pixels as the X server holds them.
display::Picture grab(const std::string &window)
{
    fixtures::TempDir temp;
    const std::string file = temp.file("window.xwd");
    const e2e::Result r = e2e::run("xwd", {"-silent", "-id", window, "-out", file});
    if (!r.exited || r.status != 0)
        throw std::runtime_error("xwd failed: " + r.err);
    return parse_xwd(fixtures::read_file(file));
}

display::Picture screenshot(const std::string &dir)
{
    display::Picture p;
    std::string error;
    if (!display::screenshot(dir, &p, &error))
        throw std::runtime_error(error);
    return p;
}

// Each pixel as a square of scale x scale.
display::Picture scaled(const display::Picture &p, uint32_t scale)
{
    display::Picture s;
    s.width = p.width * scale;
    s.height = p.height * scale;
    s.rgb.resize(std::size_t(s.width) * s.height * 3);
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            std::memcpy(&s.rgb[(std::size_t(y) * s.width + x) * 3],
                        &p.rgb[(std::size_t(y / scale) * p.width + x / scale) * 3], 3);
    return s;
}

// A picture of one colour.
display::Picture filled(uint32_t width, uint32_t height, display::Rgb c)
{
    display::Picture p;
    p.width = width;
    p.height = height;
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        p.rgb.insert(p.rgb.end(), {c.r, c.g, c.b});
    return p;
}

std::string describe(const display::Picture &got, const display::Picture &want)
{
    if (got.width != want.width || got.height != want.height)
        return "window " + std::to_string(got.width) + "x" + std::to_string(got.height) +
               ", expected " + std::to_string(want.width) + "x" + std::to_string(want.height);
    for (std::size_t i = 0; i < got.rgb.size(); i += 3)
        if (std::memcmp(&got.rgb[i], &want.rgb[i], 3) != 0) {
            const std::size_t px = i / 3;
            char text[160];
            std::snprintf(text, sizeof text, "first difference at (%zu, %zu): %d,%d,%d, expected %d,%d,%d",
                          px % got.width, px / got.width, got.rgb[i], got.rgb[i + 1], got.rgb[i + 2],
                          want.rgb[i], want.rgb[i + 1], want.rgb[i + 2]);
            return text;
        }
    return "equal";
}

// The viewer on a display, and its window once it is there.
class Viewer {
public:
    // In the sanitizer build, the libraries that SDL2 loads (D-Bus, input
    // methods) keep memory to the end, which LeakSanitizer would call leaks:
    // its leak check is off for the viewer, the rest of its checks are on.
    Viewer(const std::string &dir, int scale)
        : process_(DISPLAY_TOOL_BIN, {"view", dir, "--scale", std::to_string(scale)}, "",
                   {"LSAN_OPTIONS=detect_leaks=0"})
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (window.empty() && std::chrono::steady_clock::now() < deadline) {
            if (!process_.running())
                throw std::runtime_error("the viewer ended: " + process_.err());
            // Only once it is mapped: a press sent to a window not yet on
            // the screen is lost.
            const e2e::Result r =
                e2e::run("xdotool", {"search", "--onlyvisible", "--name", "^velquist-display view "});
            std::istringstream(r.out) >> window;
            if (window.empty())
                std::this_thread::sleep_for(50ms);
        }
        if (window.empty()) {
            const e2e::Result all = e2e::run("xdotool", {"search", "--name", "."});
            throw std::runtime_error("no viewer window; windows: " + all.out + all.err +
                                     "; the viewer's errors: " + process_.err());
        }
        // Keys go to the window under the pointer (no window manager here).
        xdotool({"mousemove", "--window", window, "1", "1"});
        // Ready once it shows the screen: the viewer is then reading its
        // events, and a press sent from now on is not lost.
        const ::testing::AssertionResult ready = shows(scaled(screenshot(dir), uint32_t(scale)));
        if (!ready)
            throw std::runtime_error(std::string("the viewer never showed the screen: ") + ready.message());
    }

    // Waits until the window shows want; its last pixels otherwise.
    ::testing::AssertionResult shows(const display::Picture &want)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        display::Picture got;
        for (;;) {
            if (!process_.running())
                return ::testing::AssertionFailure()
                       << "the viewer ended (status " << process_.finish(false) << "): " << process_.err();
            try {
                got = grab(window);
            } catch (const std::exception &e) {
                std::this_thread::sleep_for(200ms);
                return ::testing::AssertionFailure()
                       << e.what() << " (viewer running: " << process_.running() << ", status "
                       << (process_.running() ? 0 : process_.finish(false)) << "): " << process_.err();
            }
            if (got.width == want.width && got.height == want.height && got.rgb == want.rgb)
                return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() >= deadline)
                return ::testing::AssertionFailure() << describe(got, want);
            std::this_thread::sleep_for(50ms);
        }
    }

    e2e::Background &process() { return process_; }
    std::string window;

private:
    e2e::Background process_;
};

struct Button {
    int x, y, width, height;
    int cx() const { return x + width / 2; }
    int cy() const { return y + height / 2; }
};

// velquist-demo on a display, with the buttons it printed.
class Demo {
public:
    explicit Demo(const std::string &dir) : process(DEMO_BIN, {}, dir)
    {
        for (int i = 0; i < 4; ++i) {
            const std::string line = process.next_line();
            std::istringstream words(line);
            std::string word, label;
            Button b{};
            words >> word >> label >> b.x >> b.y >> b.width >> b.height;
            if (word != "button" || !words)
                throw std::runtime_error("not a button line: " + line);
            buttons[label] = b;
        }
    }
    e2e::Background process;
    std::map<std::string, Button> buttons;
};

void tool(const std::vector<std::string> &args)
{
    const e2e::Result r = e2e::run(DISPLAY_TOOL_BIN, args);
    if (!r.exited || r.status != 0)
        throw std::runtime_error("velquist-display failed: " + r.err);
}

// The window, exactly as `screenshot` composes the LCD, at each scale: given
// on the command line, and cycled by F2 (1, 2, 3, 1, ...).
TEST(ViewE2e, WindowShowsTheScreenshot)
{
    SKIP_UNLESS_VIEWER();
    XServer x;
    e2e::Display d;
    Demo demo(d.dir());
    // A picture with more than the start in it: a count of 2, drawn by taps.
    for (int i = 0; i < 2; ++i)
        tool({"tap", d.dir(), std::to_string(demo.buttons["+1"].cx()),
              std::to_string(demo.buttons["+1"].cy())});
    ASSERT_TRUE(demo.process.wait_line("count 2"));
    const display::Picture lcd = screenshot(d.dir());

    struct Case {
        int option, f2_presses;
        uint32_t shown;
    };
    for (const Case c : {Case{1, 0, 1}, Case{2, 0, 2}, Case{1, 1, 2}, Case{2, 2, 1}}) {
        SCOPED_TRACE("--scale " + std::to_string(c.option) + ", F2 pressed " +
                     std::to_string(c.f2_presses) + " times");
        Viewer viewer(d.dir(), c.option);
        for (int i = 0; i < c.f2_presses; ++i)
            xdotool({"key", "F2"});
        EXPECT_TRUE(viewer.shows(scaled(lcd, c.shown)));
        // F2 is the viewer's own: the program under it saw no key.
        EXPECT_EQ(demo.process.next_line(200), "");
        EXPECT_EQ(viewer.process().finish(true), 0);
    }
}

// A click on +1 counts; a press on +1 dragged off it and released elsewhere
// clicks nothing; the window follows what the demo draws.
TEST(ViewE2e, MouseIsTheTouchscreen)
{
    SKIP_UNLESS_VIEWER();
    XServer x;
    e2e::Display d;
    Demo demo(d.dir());
    const display::Picture at_zero = screenshot(d.dir());
    Viewer viewer(d.dir(), 2);
    ASSERT_TRUE(viewer.shows(scaled(at_zero, 2)));

    const Button plus = demo.buttons["+1"];
    xdotool({"mousemove", "--window", viewer.window, std::to_string(plus.cx() * 2),
             std::to_string(plus.cy() * 2), "click", "1"});
    ASSERT_TRUE(demo.process.wait_line("count 1"));
    const display::Picture at_one = screenshot(d.dir());
    EXPECT_NE(at_one.rgb, at_zero.rgb);
    EXPECT_TRUE(viewer.shows(scaled(at_one, 2)));

    // Pressed on +1, moved up above the buttons in steps, released there.
    std::vector<std::string> drag{"mousemove", "--window", viewer.window,
                                  std::to_string(plus.cx() * 2), std::to_string(plus.cy() * 2),
                                  "mousedown", "1"};
    for (int y = plus.cy() - 10; y > plus.y - 60; y -= 10)
        drag.insert(drag.end(), {"sleep", "0.02", "mousemove", "--window", viewer.window,
                                 std::to_string(plus.cx() * 2), std::to_string(y * 2)});
    drag.insert(drag.end(), {"mouseup", "1"});
    xdotool(drag);
    // The next count is the key's: the drag counted nothing.
    xdotool({"key", "Up"});
    EXPECT_EQ(demo.process.next_line(10000), "count 2");
    EXPECT_TRUE(viewer.shows(scaled(screenshot(d.dir()), 2)));
    EXPECT_EQ(viewer.process().err(), "");
}

// The keyboard is the key device: Up and Down count, R resets, Escape quits
// the demo; the viewer goes on without it, and with the next program.
TEST(ViewE2e, KeyboardIsTheKeypad)
{
    SKIP_UNLESS_VIEWER();
    XServer x;
    e2e::Display d;
    Demo demo(d.dir());
    Viewer viewer(d.dir(), 1);
    const struct {
        const char *key;
        const char *line;
    } steps[] = {{"Up", "count 1"}, {"Up", "count 2"}, {"Down", "count 1"}, {"r", "count 0"},
                 {"KP_Add", "count 1"}};
    for (const auto &s : steps) {
        xdotool({"key", s.key});
        EXPECT_EQ(demo.process.next_line(10000), s.line) << "after " << s.key;
    }
    EXPECT_TRUE(viewer.shows(screenshot(d.dir())));
    xdotool({"key", "Escape"});
    EXPECT_EQ(demo.process.finish(false), 0);
    EXPECT_TRUE(viewer.process().running());
    // A key with no program to read it: one line, and the viewer goes on.
    xdotool({"key", "Up"});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(viewer.process().running());
    EXPECT_EQ(viewer.process().err(),
              "velquist-display: no program has /dev/input/event1 of " + d.dir() + " open\n");
    // The next program on the display gets the keys and the mouse, and the
    // window shows what it draws.
    Demo next(d.dir());
    xdotool({"key", "Up"});
    EXPECT_EQ(next.process.next_line(10000), "count 1");
    const Button plus = next.buttons["+1"];
    xdotool({"mousemove", "--window", viewer.window, std::to_string(plus.cx()),
             std::to_string(plus.cy()), "click", "1"});
    EXPECT_EQ(next.process.next_line(10000), "count 2");
    EXPECT_TRUE(viewer.shows(screenshot(d.dir())));
    EXPECT_EQ(viewer.process().finish(true), 0);
}

// On a display without input devices a press is one line, and none are
// made: the viewer writes no state of the display.
TEST(ViewE2e, NoDevicesIsOneLinePerPressAndMakesNone)
{
    SKIP_UNLESS_VIEWER();
    XServer x;
    e2e::Display d;
    const std::string input = d.dir() + "/input";
    std::filesystem::remove_all(input);
    Viewer viewer(d.dir(), 1);
    xdotool({"mousemove", "--window", viewer.window, "100", "100", "click", "1"});
    xdotool({"key", "Up"});
    const std::string want = "velquist-display: no touch device in " + input +
                             "\nvelquist-display: no key device in " + input + "\n";
    for (int i = 0; i < 100 && viewer.process().err() != want; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(viewer.process().err(), want);
    EXPECT_FALSE(std::filesystem::exists(input));
    EXPECT_EQ(viewer.process().finish(true), 0);
}

void fill(e2e::Display &d, int n, std::size_t from, std::size_t bytes, uint16_t value)
{
    std::vector<uint8_t> memory = d.memory(n);
    for (std::size_t i = from; i + 1 < from + bytes && i + 1 < memory.size(); i += 2) {
        memory[i] = uint8_t(value & 0xFF);
        memory[i + 1] = uint8_t(value >> 8);
    }
    d.set_memory(n, memory);
}

// The OSD red on its first page and blue on its second, shown opaque.
void two_pages(e2e::Display &d)
{
    const emu::Window osd = d.window(0), attribute = d.window(2);
    const std::size_t page = std::size_t(osd.line_length) * osd.yres;
    fill(d, 0, 0, page, 0xF800);
    fill(d, 0, page, page, 0x001F);
    fill(d, 2, 0, std::size_t(attribute.line_length) * attribute.yres, 0x7777);
}

// A flip shows the other page; a display that goes away and comes back, and
// one made anew by init, are followed.
TEST(ViewE2e, FollowsFlipsAndANewDisplay)
{
    SKIP_UNLESS_VIEWER();
    XServer x;
    e2e::Display d;
    two_pages(d);
    const display::Picture red = filled(480, 272, {255, 0, 0}), blue = filled(480, 272, {0, 0, 255});
    Viewer viewer(d.dir(), 1);
    ASSERT_TRUE(viewer.shows(red));
    d.change(0, [](emu::Window &w) { w.yoffset = w.yres; });
    EXPECT_TRUE(viewer.shows(blue));
    d.change(0, [](emu::Window &w) { w.yoffset = 0; });
    EXPECT_TRUE(viewer.shows(red));

    // Drawn in place through a mapping, as a program draws: no state file
    // replaced, only the shown page's bytes change.
    {
        const std::string path = emu::memory_path(d.dir(), 0);
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        const std::size_t page = std::size_t(d.window(0).line_length) * 272;
        void *p = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(p, MAP_FAILED);
        auto *pixels = static_cast<uint16_t *>(p);
        for (std::size_t i = 0; i < page / 2; ++i)
            pixels[i] = 0xFFFF;
        EXPECT_TRUE(viewer.shows(filled(480, 272, {255, 255, 255})));
        for (std::size_t i = 0; i < page / 2; ++i)
            pixels[i] = 0xF800;
        ::munmap(p, page);
    }
    EXPECT_TRUE(viewer.shows(red));

    // Away for a while, then back with another picture.
    const std::string away = d.dir() + ".away";
    ASSERT_EQ(std::rename(d.dir().c_str(), away.c_str()), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(viewer.process().running());
    ASSERT_EQ(std::rename(away.c_str(), d.dir().c_str()), 0);
    d.change(0, [](emu::Window &w) { w.yoffset = w.yres; });
    EXPECT_TRUE(viewer.shows(blue));

    // The OSD's memory file cut short and written again, over and over, as
    // the viewer makes its pictures from it: it goes on, and shows the end.
    const std::vector<uint8_t> whole = d.memory(0);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(::truncate(emu::memory_path(d.dir(), 0).c_str(), 4096), 0);
        std::this_thread::sleep_for(5ms);
        d.set_memory(0, whole);
    }
    EXPECT_TRUE(viewer.shows(blue));

    // Made anew by init, on a smaller panel: the window follows its size.
    tool({"init", d.dir(), "--lcd", "320x240"});
    fill(d, 0, 0, std::size_t(d.window(0).line_length) * 240, 0x07E0);
    fill(d, 2, 0, std::size_t(d.window(2).line_length) * 240, 0x7777);
    EXPECT_TRUE(viewer.shows(filled(320, 240, {0, 255, 0})));
    EXPECT_EQ(viewer.process().finish(true), 0);
}

// Every file of the display with its stat: what the viewer must not change.
std::map<std::string, std::string> stamps(const std::string &dir)
{
    std::map<std::string, std::string> all;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        all[entry.path().string()] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
                                     " " + std::to_string(st.st_mtim.tv_sec) + "." +
                                     std::to_string(st.st_mtim.tv_nsec);
    }
    return all;
}

// User and system time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command's name, which ends with the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Idle, the viewer does next to no work (CPU time, not wall-clock speed) and
// leaves the display's files as they are.
TEST(ViewE2e, IdleViewerUsesNoCpuAndWritesNothing)
{
    SKIP_UNLESS_VIEWER();
    XServer x;
    e2e::Display d;
    two_pages(d);
    Viewer viewer(d.dir(), 2);
    ASSERT_TRUE(viewer.shows(filled(960, 544, {255, 0, 0})));
    const auto files = stamps(d.dir());
    const long before = cpu_ticks(viewer.process().pid());
    std::this_thread::sleep_for(5s);
    const long used = cpu_ticks(viewer.process().pid()) - before;
    // 0.5 s of CPU in 5 s: ten times what the checks take.
    EXPECT_LT(double(used) / double(sysconf(_SC_CLK_TCK)), 0.5);
    EXPECT_EQ(stamps(d.dir()), files);
    EXPECT_EQ(viewer.process().finish(true), 0);
}

// What a window manager sends when the window's close button is pressed.
void ask_to_close(const std::string &window)
{
#if VIEWER_TEST_X11
    Display *x = XOpenDisplay(nullptr);
    if (x == nullptr)
        throw std::runtime_error("cannot open the X display");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(std::stoul(window));
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    XFlush(x);
    XCloseDisplay(x);
#else
    (void)window;
    GTEST_SKIP() << "built without Xlib (libx11-dev) to close the window";
#endif
}

// Closing the window, or SIGTERM, ends the viewer with status 0.
TEST(ViewE2e, ClosingTheWindowEndsIt)
{
    SKIP_UNLESS_VIEWER();
    XServer x;
    e2e::Display d;
    {
        Viewer viewer(d.dir(), 1);
        ask_to_close(viewer.window);
        EXPECT_EQ(viewer.process().finish(false), 0);
        EXPECT_EQ(viewer.process().err(), "");
    }
    Viewer viewer(d.dir(), 1);
    EXPECT_EQ(viewer.process().finish(true), 0);
}

// A display that is not there, or not whole, a bad option and no window
// system: one line and status 1, before any window opens.
TEST(ViewE2e, FailuresAreOneLine)
{
    SKIP_UNLESS_VIEWER(false);
    e2e::Display d;
    e2e::Display incomplete;
    std::remove((incomplete.dir() + "/lcd").c_str());
    const std::string gone = d.file("nothing-here");
    struct Case {
        std::vector<std::string> args;
        std::string line; // the whole line, or its start when it ends in "..."
    };
    const Case cases[] = {
        {{"view", gone}, "velquist-display: no emulated display in " + gone},
        {{"view", incomplete.dir()}, "velquist-display: " + incomplete.dir() + ": ..."},
        {{"view", d.dir(), "--scale", "4"}, "velquist-display: bad scale 4 (1, 2 or 3)"},
        {{"view", d.dir(), "--scale", "0"}, "velquist-display: bad scale 0 (1, 2 or 3)"},
    };
    // No window system named by the environment (and no display device for
    // the console's): one line, not a viewer drawing off screen.
    if (!std::filesystem::exists("/dev/dri")) {
        const e2e::Result r = e2e::run("/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                                        "-u", "SDL_VIDEODRIVER", DISPLAY_TOOL_BIN,
                                                        "view", d.dir()});
        EXPECT_TRUE(r.exited) << "the viewer ran on without a window";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("velquist-display: cannot open a window: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        const e2e::Result r = e2e::run(DISPLAY_TOOL_BIN, c.args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        const std::string line = r.err.substr(0, r.err.size() - 1);
        if (c.line.size() > 3 && c.line.compare(c.line.size() - 3, 3, "...") == 0)
            EXPECT_EQ(line.substr(0, c.line.size() - 3), c.line.substr(0, c.line.size() - 3));
        else
            EXPECT_EQ(line, c.line);
    }
}

} // namespace
