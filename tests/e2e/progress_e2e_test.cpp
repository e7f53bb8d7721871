// The resident splash (velquistd) and its client (velquist-write), run
// against the emulated display: the protocol step by step with the pixels
// checked after each step, the page flips, and the FIFO's corner cases.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/jpeg_files.h"
#include "tools/render.h"

extern char **environ;

namespace {

using e2e::Display;
using fixtures::rgb565;

const std::string kDaemon = VELQUISTD_BIN;
const std::string kWrite = VELQUIST_WRITE_BIN;
const std::string kVelquist = VELQUIST_BIN;
const std::string kSplash = SPLASH_BIN;

// The layout every test gives: a bar whose inside is exactly 200 columns, so
// n percent fill 2n of them.
const std::vector<std::string> kLayout = {
    "--bar",           "20,200,204,12", "--bar-border",   "2",           "--bar-color",
    "255,0,0",         "--bar-background", "0,0,255",     "--border-color", "0,255,0",
    "--message",       "10,180",        "--message-size", "10",          "--message-color",
    "255,255,255"};
constexpr int kBarX = 20, kBarY = 200, kBarW = 204, kBarH = 12, kBorder = 2;
constexpr int kInX = kBarX + kBorder, kInY = kBarY + kBorder, kInW = 200, kInH = kBarH - 2 * kBorder;
constexpr int kMsgX = 10, kMsgY = 180;
constexpr uint16_t kFill = rgb565(255, 0, 0), kEmpty = rgb565(0, 0, 255),
                   kEdge = rgb565(0, 255, 0);

long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A program of the host (a shell), started as it is also under a cross
// build, where the programs built here run under the emulator.
struct HostProgram {
    std::string path;
};

// A program started in the background with its standard output and error
// read through pipes.
class Process {
public:
    // closed_output: started with its standard output and error closed.
    Process(const std::string &binary, const std::vector<std::string> &args,
            const std::map<std::string, std::string> &env, bool closed_output = false)
    {
        start(binary, e2e::command_words(binary, args), env, closed_output);
    }
    Process(const HostProgram &host, const std::vector<std::string> &args,
            const std::map<std::string, std::string> &env)
    {
        std::vector<std::string> words{host.path};
        words.insert(words.end(), args.begin(), args.end());
        start(host.path, words, env, false);
    }
    ~Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_fd_);
        close(err_fd_);
    }

    // Reads what is there for up to ms milliseconds, until done() holds.
    template <class Done> bool read_until(Done done, long ms = 10000)
    {
        const long end = now_ms() + ms;
        while (!done()) {
            const long left = end - now_ms();
            if (left <= 0)
                return false;
            pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (poll(p, 2, int(left)) <= 0)
                continue;
            for (int i = 0; i < 2; ++i)
                if (p[i].revents != 0) {
                    char buffer[4096];
                    const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
                    if (n > 0)
                        (i == 0 ? out_ : err_).append(buffer, std::size_t(n));
                    else if (i == 0)
                        out_eof_ = true;
                    else
                        err_eof_ = true;
                }
            if (out_eof_ && err_eof_)
                return done();
        }
        return true;
    }

    // Waits for the end; returns the exit status, or -1 when it did not end
    // through exit within ms milliseconds.  What it wrote is read as it
    // goes (a child it left running may keep the pipes open).
    int wait(long ms = 10000)
    {
        const long end = now_ms() + ms;
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_)
                break;
            if (now_ms() > end)
                return -1;
            if (out_eof_ && err_eof_)
                usleep(1000);
            else
                read_until([] { return false; }, 5);
        }
        pid_ = -1;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Reads what is in the pipes now, without waiting.
    void drain()
    {
        for (bool more = true; more;) {
            more = false;
            pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (poll(p, 2, 0) <= 0)
                return;
            for (int i = 0; i < 2; ++i)
                if (p[i].revents & POLLIN) {
                    char buffer[4096];
                    const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
                    if (n > 0) {
                        (i == 0 ? out_ : err_).append(buffer, std::size_t(n));
                        more = true;
                    }
                }
        }
    }

    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    void start(const std::string &binary, std::vector<std::string> argv_strings,
               const std::map<std::string, std::string> &env, bool closed_output)
    {
        std::vector<std::string> env_strings;
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('='));
            if (env.count(key) == 0 && key != "NOTIFY_SOCKET" && key != "VELQUIST_FIFO_DIR")
                env_strings.push_back(entry);
        }
        for (const auto &kv : env)
            env_strings.push_back(kv.first + "=" + kv.second);
        const std::vector<char *> envp = e2e::exec_pointers(env_strings);
        const std::vector<char *> argv = e2e::exec_pointers(argv_strings);

        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (closed_output) {
            posix_spawn_file_actions_addclose(&actions, 1);
            posix_spawn_file_actions_addclose(&actions, 2);
        } else {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        }
        const int spawned = posix_spawnp(&pid_, argv_strings[0].c_str(), &actions, nullptr,
                                         argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start " + binary);
    }
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    bool out_eof_ = false, err_eof_ = false;
};

// The daemon on a display, with its FIFO in a directory of the test and a
// notification socket that tells when it is ready.
class Daemon {
public:
    Daemon(const Display &display, const std::string &fifo_dir,
           std::vector<std::string> extra = {}, const std::string &tmpdir = "",
           bool verbose = true, bool closed_output = false, bool notify_full = false)
        : notify_path_(display.file("notify-" + std::to_string(++count_)))
    {
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, notify_path_.c_str(), sizeof address.sun_path - 1);
        if (bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + notify_path_);
        if (notify_full) {
            // A service manager that reads nothing: its queue filled up.
            const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            for (int n = 0; n < 100000; ++n)
                if (sendto(sender, "X", 1, 0, reinterpret_cast<sockaddr *>(&address),
                           sizeof address) < 0)
                    break;
            close(sender);
        }
        std::vector<std::string> args;
        if (verbose)
            args.push_back("-v");
        args.insert(args.end(), kLayout.begin(), kLayout.end());
        args.insert(args.end(), extra.begin(), extra.end());
        std::map<std::string, std::string> env = {{"VELQUIST_EMULATOR", display.dir()},
                                                  {"VELQUIST_FIFO_DIR", fifo_dir},
                                                  {"NOTIFY_SOCKET", notify_path_}};
        if (!tmpdir.empty())
            env["TMPDIR"] = tmpdir;
        process_ = std::make_unique<Process>(kDaemon, args, env, closed_output);
    }
    ~Daemon()
    {
        close(socket_);
        unlink(notify_path_.c_str());
    }

    // The datagram the daemon sends when it is ready, or "" after ms.
    std::string ready(long ms = 10000)
    {
        pollfd p{socket_, POLLIN, 0};
        if (poll(&p, 1, int(ms)) <= 0)
            return "";
        char buffer[256];
        const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, std::size_t(n)) : "";
    }

    // Waits until the daemon has acknowledged acks commands in all (stdout
    // lines other than its status line) and written errors lines on stderr.
    bool settle(std::size_t acks, std::size_t errors)
    {
        return process_->read_until([&] { return this->acks().size() >= acks &&
                                                 split_lines(process_->err()).size() >= errors; });
    }
    std::vector<std::string> acks() const
    {
        std::vector<std::string> lines;
        for (const auto &line : split_lines(process_->out()))
            if (line.compare(0, 10, "velquistd:") != 0)
                lines.push_back(line);
        return lines;
    }
    Process &process() { return *process_; }

private:
    static inline int count_ = 0;
    std::string notify_path_;
    int socket_ = -1;
    std::unique_ptr<Process> process_;
};

// The FIFO opened for writing once a reader has it open, as a blocking
// open would, but -1 after ten seconds without one (a daemon that died)
// instead of blocking for ever.  The descriptor blocks on writes.
int open_for_writing(const std::string &fifo)
{
    const long end = now_ms() + 10000;
    for (;;) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || now_ms() >= end)
            return -1;
        usleep(1000);
    }
}

// Writes each piece to the FIFO in its own write, a little apart.
void send(const std::string &fifo, const std::vector<std::string> &pieces)
{
    const int fd = open_for_writing(fifo);
    ASSERT_GE(fd, 0) << fifo;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            usleep(30000);
        ASSERT_EQ(write(fd, pieces[i].data(), pieces[i].size()), ssize_t(pieces[i].size()));
    }
    close(fd);
}

uint16_t picture_pixel(int x, int y) { return uint16_t((x * 37 + y * 101) ^ 0x9A5C); }

// The shown page of the OSD window as pixels, read through the geometry the
// window has now.
struct Page {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;
    uint16_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

Page read_page(const Display &display, bool shown = true)
{
    const emu::Window w = display.window(0);
    const std::vector<uint8_t> memory = display.memory(0);
    uint32_t top = w.yoffset;
    if (!shown)
        top = w.yoffset == 0 ? w.yres : 0;
    Page page;
    page.width = int(w.xres);
    page.height = int(w.yres);
    for (uint32_t y = 0; y < w.yres; ++y)
        for (uint32_t x = 0; x < w.xres; ++x)
            page.pixels.push_back(e2e::u16(memory, (top + y) * w.line_length + (w.xoffset + x) * 2));
    return page;
}

// Fills the first page with the test picture (and the rest of the memory
// with zeros), as velquist would have left it.
void paint_picture(Display &display)
{
    const emu::Window w = display.window(0);
    std::vector<uint8_t> memory(w.memory, 0);
    for (uint32_t y = 0; y < w.yres; ++y)
        for (uint32_t x = 0; x < w.xres; ++x) {
            const uint16_t v = picture_pixel(int(x), int(y));
            const std::size_t at = y * w.line_length + x * 2;
            memory[at] = uint8_t(v);
            memory[at + 1] = uint8_t(v >> 8);
        }
    display.set_memory(0, memory);
}

bool in_bar(int x, int y) { return x >= kBarX && x < kBarX + kBarW && y >= kBarY && y < kBarY + kBarH; }

// The bar exactly as percent says: border, then the filled columns (from
// the left, or from the right for a negative percent), the rest empty.
::testing::AssertionResult bar_shows(const Page &page, int percent)
{
    const int filled = 2 * (percent < 0 ? -percent : percent);
    for (int y = kBarY; y < kBarY + kBarH; ++y)
        for (int x = kBarX; x < kBarX + kBarW; ++x) {
            uint16_t want = kEdge;
            if (x >= kInX && x < kInX + kInW && y >= kInY && y < kInY + kInH) {
                const int column = x - kInX;
                const bool full = percent < 0 ? column >= kInW - filled : column < filled;
                want = full ? kFill : kEmpty;
            }
            if (page.at(x, y) != want)
                return ::testing::AssertionFailure()
                       << "bar pixel (" << x << ", " << y << ") is " << page.at(x, y)
                       << ", not " << want << " at " << percent << "%";
        }
    return ::testing::AssertionSuccess();
}

// Waits until the shown page has the bar at percent, or until end
// (now_ms()); then whether it has.
::testing::AssertionResult bar_shows_by(const Display &display, int percent, long end)
{
    while (!bar_shows(read_page(display), percent) && now_ms() < end)
        usleep(10000);
    return bar_shows(read_page(display), percent);
}

// Pixels outside the bar that differ from the picture: where the message is.
struct Changes {
    int count = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

Changes changes(const Page &page)
{
    Changes c;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (!in_bar(x, y) && page.at(x, y) != picture_pixel(x, y)) {
                ++c.count;
                c.left = std::min(c.left, x);
                c.right = std::max(c.right, x);
                c.top = std::min(c.top, y);
                c.bottom = std::max(c.bottom, y);
            }
    return c;
}

// A message is drawn on its baseline from its pen position, within a line's
// height; no message leaves the picture as it was.
::testing::AssertionResult message_shows(const Page &page, const std::string &message)
{
    const Changes c = changes(page);
    if (message.empty())
        return c.count == 0 ? ::testing::AssertionSuccess()
                            : ::testing::AssertionFailure()
                                  << c.count << " pixels of the picture changed, from (" << c.left
                                  << ", " << c.top << ") to (" << c.right << ", " << c.bottom << ")";
    if (c.count == 0)
        return ::testing::AssertionFailure() << "no message drawn";
    if (c.top < kMsgY - 20 || c.bottom > kMsgY + 8 || c.left < kMsgX - 1)
        return ::testing::AssertionFailure()
               << "message drawn from (" << c.left << ", " << c.top << ") to (" << c.right << ", "
               << c.bottom << ")";
    return ::testing::AssertionSuccess();
}

std::vector<uint16_t> band(const Page &page)
{
    return std::vector<uint16_t>(page.pixels.begin() + (kMsgY - 20) * page.width,
                                 page.pixels.begin() + (kMsgY + 9) * page.width);
}

struct Step {
    const char *what;
    std::vector<std::string> writes;
    int percent;         // the bar afterwards
    std::string message; // the message afterwards ("" none)
    int acks;            // commands acknowledged by this step
    int errors;          // lines on standard error from this step
};

const std::string kLong = "MSG " + std::string(10000, 'W') + "\n";

const std::vector<Step> kSteps = {
    {"percent", {"PROGRESS 10\n"}, 10, "", 1, 0},
    {"message", {"MSG Loading\n"}, 10, "Loading", 1, 0},
    {"split write", {"PROG", "RESS 25\n"}, 25, "Loading", 1, 0},
    {"split message", {"MSG Mounting ", "file systems\n"}, 25, "Mounting file systems", 1, 0},
    {"two in one write", {"PROGRESS 30\nMSG Two in one\n"}, 30, "Two in one", 2, 0},
    {"NUL ends commands", {std::string("PROGRESS 35\0MSG Nul\0", 20)}, 35, "Nul", 2, 0},
    {"from the right", {"PROGRESS -40\n"}, -40, "Nul", 1, 0},
    {"bare number with a sign", {"+50\n"}, 50, "Nul", 1, 0},
    {"bare number", {"55\n"}, 55, "Nul", 1, 0},
    {"over 100", {"PROGRESS 101\n"}, 55, "Nul", 0, 1},
    {"under -100", {"PROGRESS -101\n"}, 55, "Nul", 0, 1},
    {"not a number", {"PROGRESS 4x\n"}, 55, "Nul", 0, 1},
    {"bare number out of range", {"-5\n101\n"}, 55, "Nul", 0, 2},
    {"unknown command", {"FROB 3\n"}, 55, "Nul", 0, 1},
    {"unknown binary command", {std::string("\x01\xff\x7f\n", 4)}, 55, "Nul", 0, 1},
    {"blank lines", {"\n\r\n  \n"}, 55, "Nul", 0, 0},
    {"CRLF", {"PROGRESS 60\r\n"}, 60, "Nul", 1, 0},
    {"10,000-byte message", {kLong}, 60, "long", 1, 0},
    {"binary message", {std::string("MSG \x01\x7f\xff\xe9t\xc3\xa9\n")}, 60, "binary", 1, 0},
    {"empty message", {"MSG\n"}, 60, "", 1, 0},
    {"full", {"PROGRESS 100\n"}, 100, "", 1, 0},
    {"empty", {"PROGRESS 0\n"}, 0, "", 1, 0},
    {"short message after a long one", {kLong, "MSG .\n"}, 0, ".", 2, 0},
};

class Protocol : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Protocol, EachStepShowsExactlyTheBarAndTheMessage)
{
    Display display;
    const uint32_t line_length = GetParam();
    display.change(0, [&](emu::Window &w) { w.line_length = line_length; });
    paint_picture(display);
    const std::string fifo_dir = display.file("run");
    mkdir(fifo_dir.c_str(), 0755);
    const std::string fifo = fifo_dir + "/velquist_fifo";
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    ASSERT_TRUE(bar_shows(read_page(display), 0));
    ASSERT_TRUE(message_shows(read_page(display), ""));

    std::size_t acks = 0, errors = 0;
    std::vector<uint16_t> previous_band = band(read_page(display));
    std::string previous_message;
    for (const Step &step : kSteps) {
        SCOPED_TRACE(step.what);
        send(fifo, step.writes);
        acks += std::size_t(step.acks);
        errors += std::size_t(step.errors);
        ASSERT_TRUE(daemon.settle(acks, errors)) << daemon.process().out() << daemon.process().err();
        EXPECT_EQ(daemon.acks().size(), acks);
        EXPECT_EQ(split_lines(daemon.process().err()).size(), errors) << daemon.process().err();
        const Page page = read_page(display);
        EXPECT_TRUE(bar_shows(page, step.percent));
        EXPECT_TRUE(message_shows(page, step.message));
        if (step.message == previous_message)
            EXPECT_EQ(band(page), previous_band) << "the message changed";
        else
            EXPECT_NE(band(page), previous_band) << "the message stayed";
        if (step.message == "long") {
            const Changes c = changes(page);
            EXPECT_GE(c.right, page.width - 12) << "cut at the screen's edge";
        }
        if (step.message == ".") {
            const Changes c = changes(page);
            EXPECT_LT(c.right, kMsgX + 12) << "the long message is gone";
        }
        previous_band = band(page);
        previous_message = step.message;
    }
    for (const auto &line : split_lines(daemon.process().err()))
        EXPECT_EQ(line.compare(0, 11, "velquistd: "), 0) << line;

    const Page before = read_page(display);
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_EQ(read_page(display).pixels, before.pixels) << "QUIT left the picture";
    EXPECT_TRUE(display.log_matching("ioctl /dev/fb/0 FBIOPUT_VSCREENINFO").empty());
    EXPECT_FALSE(std::filesystem::exists(fifo)) << "the FIFO it made is removed";
}

// 960 bytes a line as the board's driver has it; 1024 as a driver that pads
// lines further.
INSTANTIATE_TEST_SUITE_P(LineLengths, Protocol, ::testing::Values(960u, 1024u));

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        paint_picture(display);
        fifo_dir = display.file("run");
        mkdir(fifo_dir.c_str(), 0755);
        fifo = fifo_dir + "/velquist_fifo";
    }
    Display display;
    std::string fifo_dir, fifo;
};

TEST_F(Fixture, TheOtherDialectsBareNumberAndExitWork)
{
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1");
    send(fifo, {"70\n"});
    ASSERT_TRUE(daemon.settle(1, 0));
    send(fifo, {"exit\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_TRUE(bar_shows(read_page(display), 70));
    EXPECT_EQ(daemon.acks(), (std::vector<std::string>{"PROGRESS 70", "QUIT"}));
}

TEST_F(Fixture, SigtermLeavesTheLastPictureAndEndsWithStatusZero)
{
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1");
    send(fifo, {"PROGRESS 45\nMSG Almost\n"});
    ASSERT_TRUE(daemon.settle(2, 0));
    const Page before = read_page(display);
    const std::size_t calls = display.log().size();
    daemon.process().signal(SIGTERM);
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_EQ(read_page(display).pixels, before.pixels);
    EXPECT_TRUE(bar_shows(read_page(display), 45));
    // Only the window is let go: no pan, no mode change after the signal.
    const auto log = display.log();
    for (std::size_t i = calls; i < log.size(); ++i)
        EXPECT_TRUE(log[i].rfind("munmap", 0) == 0 || log[i].rfind("close", 0) == 0) << log[i];
    EXPECT_FALSE(std::filesystem::exists(fifo));
}

// A FIFO that never runs dry (writers that keep it full, and more in it
// than the daemon reads at once) does not keep SIGTERM from ending the
// daemon.
TEST_F(Fixture, SigtermEndsTheDaemonWhileTheFifoKeepsBringingCommands)
{
    Daemon daemon(display, fifo_dir, {}, "", false);
    ASSERT_EQ(daemon.ready(), "READY=1");
    const int fd = open_for_writing(fifo);
    ASSERT_GE(fd, 0);
    ASSERT_GE(fcntl(fd, F_SETPIPE_SZ, 1 << 20), 1 << 20);
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    auto flood = [&] {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        std::string chunk;
        while (chunk.size() < 4000)
            chunk += "PROGRESS 10\nPROGRESS 20\n";
        while (!stop && write(fd, chunk.data(), chunk.size()) > 0)
            written += long(chunk.size());
    };
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back(flood);
    // A daemon that stopped reading would keep the count where it is: the
    // wait is bounded, and the signal and the clean-up follow either way.
    const long end = now_ms() + 60000;
    while (written < 4 << 20 && now_ms() < end)
        usleep(1000);
    const bool flooded = written >= 4 << 20;
    daemon.process().signal(SIGTERM);
    const int status = daemon.process().wait(3000);
    stop = true;
    if (status != 0) {
        daemon.process().signal(SIGKILL);
        daemon.process().wait();
    }
    for (auto &writer : writers)
        writer.join();
    close(fd);
    EXPECT_TRUE(flooded) << "the daemon stopped reading after " << written << " bytes";
    EXPECT_EQ(status, 0) << "SIGTERM did not end the daemon";
    const Page page = read_page(display);
    EXPECT_TRUE(bar_shows(page, 10) || bar_shows(page, 20));
}

// Tear-free: each update is drawn into the hidden page and shown by one pan
// after one wait for the vertical blank; a driver whose wait fails or never
// answers is tried once and every update is still shown.
struct FlipCase {
    const char *name;
    const char *fault; // rule for the display's faults file, or null
    bool waits;        // every pan follows a wait
};

std::ostream &operator<<(std::ostream &out, const FlipCase &c) { return out << c.name; }

class TearFree : public ::testing::TestWithParam<FlipCase> {};

TEST_P(TearFree, EachUpdateLandsInTheHiddenPageAndIsShownByOnePan)
{
    Display display;
    paint_picture(display);
    if (GetParam().fault != nullptr)
        display.fault(GetParam().fault);
    const std::string fifo_dir = display.file("run");
    mkdir(fifo_dir.c_str(), 0755);
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    EXPECT_EQ(daemon.process().err(), "");

    const std::string pan = "ioctl /dev/fb/0 FBIOPAN_DISPLAY";
    const std::string vsync = "ioctl /dev/fb/0 FBIO_WAITFORVSYNC";
    std::size_t pans = display.log_matching(pan).size();
    EXPECT_EQ(pans, 2u) << "the probe, then the first picture";
    uint32_t shown = display.window(0).yoffset;
    for (int step = 1; step <= 6; ++step) {
        SCOPED_TRACE(step);
        send(fifo_dir + "/velquist_fifo", {"PROGRESS " + std::to_string(step * 15) + "\n"});
        ASSERT_TRUE(daemon.settle(std::size_t(step), 0));
        EXPECT_EQ(display.log_matching(pan).size(), ++pans);
        const uint32_t now = display.window(0).yoffset;
        EXPECT_NE(now, shown) << "shown by a pan to the other page";
        shown = now;
        EXPECT_TRUE(bar_shows(read_page(display), step * 15));
        // The page now hidden was not drawn on: it holds the update before.
        EXPECT_TRUE(bar_shows(read_page(display, false), (step - 1) * 15));
    }
    const auto log = display.log();
    std::size_t waits = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind(vsync, 0) == 0)
            ++waits;
        if (GetParam().waits && log[i].rfind(pan, 0) == 0) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(log[i - 1], vsync) << "pan " << i << " without a wait before it";
        }
    }
    EXPECT_EQ(waits, GetParam().waits ? pans : 1u) << "a failing wait is tried once";
    send(fifo_dir + "/velquist_fifo", {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Vsync, TearFree,
    ::testing::Values(FlipCase{"answered", nullptr, true},
                      FlipCase{"refused", "ioctl /dev/fb/0 FBIO_WAITFORVSYNC ENOTTY", false},
                      FlipCase{"never_answered", "hang /dev/fb/0 FBIO_WAITFORVSYNC", false}),
    [](const ::testing::TestParamInfo<FlipCase> &info) { return info.param.name; });

// Where the driver cannot pan, the daemon draws in the shown page, and only
// the bar and the message regions.
struct InPlaceCase {
    const char *name;
    const char *fault;
    uint32_t yres_virtual;
};

std::ostream &operator<<(std::ostream &out, const InPlaceCase &c) { return out << c.name; }

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlace, DrawsInTheShownPage)
{
    Display display;
    display.change(0, [&](emu::Window &w) { w.yres_virtual = GetParam().yres_virtual; });
    paint_picture(display);
    if (GetParam().fault != nullptr)
        display.fault(GetParam().fault);
    const std::string fifo_dir = display.file("run");
    mkdir(fifo_dir.c_str(), 0755);
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    ASSERT_TRUE(daemon.settle(0, 1));
    EXPECT_NE(daemon.process().err().find("velquistd: drawing in place: "), std::string::npos)
        << daemon.process().err();
    send(fifo_dir + "/velquist_fifo", {"PROGRESS 35\nMSG In place\n"});
    ASSERT_TRUE(daemon.settle(2, 1));
    EXPECT_EQ(display.window(0).yoffset, 0u);
    const Page page = read_page(display);
    EXPECT_TRUE(bar_shows(page, 35));
    EXPECT_TRUE(message_shows(page, "In place"));
    send(fifo_dir + "/velquist_fifo", {"PROGRESS 80\n"});
    ASSERT_TRUE(daemon.settle(3, 1));
    EXPECT_TRUE(bar_shows(read_page(display), 80));
    for (const auto &line : display.log_matching("ioctl /dev/fb/0 FBIOPAN_DISPLAY"))
        EXPECT_NE(line.find("failed"), std::string::npos) << line;
    send(fifo_dir + "/velquist_fifo", {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_EQ(split_lines(daemon.process().err()).size(), 1u) << daemon.process().err();
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, InPlace,
    ::testing::Values(InPlaceCase{"pan_refused", "ioctl /dev/fb/0 FBIOPAN_DISPLAY EINVAL", 544},
                      InPlaceCase{"one_page", nullptr, 272}),
    [](const ::testing::TestParamInfo<InPlaceCase> &info) { return info.param.name; });

// Started with standard output and error closed, the daemon's lines never
// go into its own FIFO (whose ends would otherwise take those numbers) to
// come back as commands, each bringing the next, for ever.
TEST(ClosedOutput, TheDaemonsLinesDoNotComeBackThroughItsFifo)
{
    Display display;
    // One page: the daemon says at once that it draws in place.
    display.change(0, [&](emu::Window &w) { w.yres_virtual = w.yres; });
    paint_picture(display);
    const std::string fifo_dir = display.file("run");
    mkdir(fifo_dir.c_str(), 0755);
    const std::string fifo = fifo_dir + "/velquist_fifo";
    Daemon daemon(display, fifo_dir, {}, "", true, true);
    ASSERT_EQ(daemon.ready(), "READY=1");
    // A second reader of the FIFO takes a share of whatever goes through it.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string seen;
    const long end = now_ms() + 1000;
    for (long left; (left = end - now_ms()) > 0;) {
        pollfd p{reader, POLLIN, 0};
        if (poll(&p, 1, int(left)) > 0) {
            char buffer[4096];
            const ssize_t n = read(reader, buffer, sizeof buffer);
            if (n > 0)
                seen.append(buffer, std::size_t(n));
        }
    }
    close(reader);
    EXPECT_EQ(seen, "");
    send(fifo, {"PROGRESS 30\nQUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_TRUE(bar_shows(read_page(display), 30));
}

TEST_F(Fixture, TheUsualBootLineKeepsTheSplashUnderTheBar)
{
    const std::string png = display.file("splash.png");
    ASSERT_EQ(e2e::run(kSplash, {png}).status, 0);
    ASSERT_EQ(display.run(kVelquist, e2e::six(png)).status, 0);
    const Page splash = read_page(display);
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        send(fifo, {"PROGRESS " + std::to_string(step * 25) + "\n"});
        ASSERT_TRUE(daemon.settle(std::size_t(step), 0));
        const Page page = read_page(display);
        EXPECT_TRUE(bar_shows(page, step * 25));
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
                if (!in_bar(x, y)) {
                    ASSERT_EQ(page.at(x, y), splash.at(x, y)) << x << ", " << y;
                }
        // The LCD shows the page panned to, whichever of the two it is.
        display::Picture lcd;
        std::string error;
        ASSERT_TRUE(display::screenshot(display.dir(), &lcd, &error)) << error;
        for (int y : {0, kInY, 100})
            for (int x = 0; x < page.width; ++x) {
                const e2e::Colour want = e2e::lcd_colour(page.at(x, y));
                const uint8_t *got = &lcd.rgb[(std::size_t(y) * lcd.width + x) * 3];
                ASSERT_TRUE(got[0] == want.r && got[1] == want.g && got[2] == want.b)
                    << "LCD pixel (" << x << ", " << y << ") at yoffset "
                    << display.window(0).yoffset;
            }
    }
}

// The client never blocks a boot script: without a daemon it ends at once.
TEST_F(Fixture, WithoutADaemonTheClientEndsAtOnceSilently)
{
    struct Case {
        const char *what;
        bool stale_fifo;
        bool verbose;
    };
    for (const Case c : {Case{"no FIFO", false, false}, Case{"no FIFO, -v", false, true},
                         Case{"FIFO without reader", true, false},
                         Case{"FIFO without reader, -v", true, true}}) {
        SCOPED_TRACE(c.what);
        if (c.stale_fifo)
            mkfifo(fifo.c_str(), 0600);
        std::vector<std::string> args;
        if (c.verbose)
            args.push_back("-v");
        args.insert(args.end(), {"PROGRESS", "10"});
        Process client(kWrite, args, {{"VELQUIST_FIFO_DIR", fifo_dir}, {"TMPDIR", fifo_dir}});
        EXPECT_EQ(client.wait(5000), 0);
        EXPECT_EQ(client.out(), "");
        if (c.verbose)
            EXPECT_EQ(client.err(), "velquist-write: no daemon listening on " + fifo + "\n");
        else
            EXPECT_EQ(client.err(), "");
    }
}

TEST_F(Fixture, ManyWritersAtOnceAreAllHeard)
{
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1");
    std::vector<std::unique_ptr<Process>> clients;
    for (int i = 1; i <= 24; ++i)
        clients.push_back(std::make_unique<Process>(
            kWrite,
            i % 2 ? std::vector<std::string>{"PROGRESS", std::to_string(i)}
                  : std::vector<std::string>{"MSG", "writer", std::to_string(i)},
            std::map<std::string, std::string>{{"VELQUIST_FIFO_DIR", fifo_dir}}));
    for (auto &client : clients) {
        EXPECT_EQ(client->wait(), 0);
        EXPECT_EQ(client->err(), "");
    }
    ASSERT_TRUE(daemon.settle(24, 0)) << daemon.process().out();
    EXPECT_EQ(daemon.process().err(), "");
    std::string last_progress;
    for (const auto &ack : daemon.acks())
        if (ack.rfind("PROGRESS ", 0) == 0)
            last_progress = ack.substr(9);
    EXPECT_TRUE(bar_shows(read_page(display), std::stoi(last_progress)));
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
}

TEST_F(Fixture, KilledAndRestartedTheDaemonTakesUpTheFifoAgain)
{
    {
        Daemon first(display, fifo_dir);
        ASSERT_EQ(first.ready(), "READY=1");
        send(fifo, {"PROGRESS 40\n"});
        ASSERT_TRUE(first.settle(1, 0));
        first.process().signal(SIGKILL);
        first.process().wait();
    }
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a killed daemon leaves its FIFO";
    Daemon second(display, fifo_dir);
    ASSERT_EQ(second.ready(), "READY=1") << second.process().err();
    EXPECT_EQ(second.process().err(), "");
    EXPECT_TRUE(bar_shows(read_page(display), 0));
    send(fifo, {"PROGRESS 70\n"});
    ASSERT_TRUE(second.settle(1, 0));
    EXPECT_TRUE(bar_shows(read_page(display), 70));
    // The client finds it too.
    Process client(kWrite, {"PROGRESS", "90"}, {{"VELQUIST_FIFO_DIR", fifo_dir}});
    EXPECT_EQ(client.wait(), 0);
    ASSERT_TRUE(second.settle(2, 0));
    EXPECT_TRUE(bar_shows(read_page(display), 90));
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(second.process().wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(fifo))
        << "the FIFO that the killed daemon left is the new one's, removed as it ends";
}

// The FIFO's directory missing or not writable: the daemon falls back to
// $TMPDIR (/tmp on the board), and the client follows it there.
TEST_F(Fixture, AnUnwritableFifoDirectoryFallsBackToTheTemporaryDirectory)
{
    const std::string fallback = display.file("tmp");
    mkdir(fallback.c_str(), 0755);
    const std::string file = display.file("plain-file");
    fixtures::write_file(file, "x");
    for (const std::string &dir : {display.file("missing"), std::string("/proc/self"), file}) {
        SCOPED_TRACE(dir);
        Daemon daemon(display, dir, {}, fallback);
        ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
        ASSERT_TRUE(daemon.settle(0, 1));
        EXPECT_EQ(daemon.process().err(), "velquistd: " + dir +
                                              " is not a writable directory: the FIFO goes to " +
                                              fallback + "\n");
        Process client(kWrite, {"PROGRESS", "20"},
                       {{"VELQUIST_FIFO_DIR", dir}, {"TMPDIR", fallback}});
        EXPECT_EQ(client.wait(), 0);
        EXPECT_EQ(client.err(), "");
        ASSERT_TRUE(daemon.settle(1, 1));
        EXPECT_TRUE(bar_shows(read_page(display), 20));
        send(fallback + "/velquist_fifo", {"PROGRESS 0\nQUIT\n"});
        EXPECT_EQ(daemon.process().wait(), 0);
    }
}

// A name that is anything but a FIFO is left alone: not removed, not
// followed, and the display is not touched.
TEST_F(Fixture, TheFifoNameTakenByAnotherFileIsRefused)
{
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *is;
    };
    const std::string target = display.file("target");
    const std::string real_fifo = display.file("real-fifo");
    mkfifo(real_fifo.c_str(), 0600);
    const std::vector<Case> cases = {
        {"regular file", [&] { fixtures::write_file(fifo, "keep me"); }, "a regular file"},
        {"dangling symlink", [&] { ASSERT_EQ(symlink(target.c_str(), fifo.c_str()), 0); },
         "a symbolic link"},
        {"symlink to a FIFO", [&] { ASSERT_EQ(symlink(real_fifo.c_str(), fifo.c_str()), 0); },
         "a symbolic link"},
        {"directory", [&] { ASSERT_EQ(mkdir(fifo.c_str(), 0700), 0); }, "a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(fifo);
        c.make();
        struct stat before {};
        ASSERT_EQ(lstat(fifo.c_str(), &before), 0);
        std::filesystem::remove(display.dir() + "/calls.log");
        Daemon daemon(display, fifo_dir);
        EXPECT_EQ(daemon.process().wait(), 0);
        EXPECT_EQ(daemon.process().err(), "velquistd: " + fifo + " exists and is " + c.is +
                                              ", not a FIFO: left alone\n");
        EXPECT_EQ(daemon.process().out(), "");
        struct stat after {};
        ASSERT_EQ(lstat(fifo.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_FALSE(std::filesystem::exists(target)) << "the link was not followed";
        EXPECT_TRUE(display.log().empty()) << "the display was not touched";
    }
}

// A FIFO of the daemon's own user that no daemon holds (one left by a
// daemon that was killed) is taken over, and removed at the end like one it
// made: the next start finds no stale FIFO.
TEST_F(Fixture, AnExistingFifoOfItsOwnIsTakenOverAndRemovedAtTheEnd)
{
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    send(fifo, {"PROGRESS 5\nQUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_TRUE(bar_shows(read_page(display), 5));
    EXPECT_FALSE(std::filesystem::exists(fifo));
}

TEST_F(Fixture, WithoutVerboseNothingGoesToStandardOutput)
{
    Daemon daemon(display, fifo_dir, {}, "", false);
    ASSERT_EQ(daemon.ready(), "READY=1");
    send(fifo, {"MSG Quiet\nPROGRESS 20\nQUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_EQ(daemon.process().out(), "");
    EXPECT_EQ(daemon.process().err(), "");
    EXPECT_TRUE(bar_shows(read_page(display), 20));
    EXPECT_TRUE(message_shows(read_page(display), "Quiet"));
}

TEST_F(Fixture, AMadeFifoHasMode0600)
{
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1");
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
}

TEST_F(Fixture, BadOptionsAndAMissingWindowAreOneLineAndStatusZero)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases = {
        {{"--bar", "1,2,3"}, "velquistd: --bar 1,2,3: expected X,Y,WIDTH,HEIGHT\n"},
        {{"--bar-color", "256,0,0"}, "velquistd: --bar-color 256,0,0: expected R,G,B (0 to 255)\n"},
        {{"--frobnicate"}, "velquistd: unknown argument --frobnicate (velquistd --help)\n"},
        {{"--device", "/dev/fb/7"}, "velquistd: cannot open /dev/fb/7 (No such file or directory)\n"},
    };
    // A driver that reports lines of no length: the geometry says why, no
    // error number left over from before.
    display.change(0, [](emu::Window &w) { w.line_length = 0; });
    cases.push_back({{}, "velquistd: cannot map 0 bytes of /dev/fb/0 (line_length 0, yres_virtual 544)\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        Daemon daemon(display, fifo_dir, c.args);
        EXPECT_EQ(daemon.process().wait(), 0);
        EXPECT_EQ(daemon.process().err(), c.err);
        EXPECT_EQ(daemon.process().out(), "");
        EXPECT_FALSE(std::filesystem::exists(fifo));
    }
}


// A FIFO directory that other users may write to (the /tmp fallback): a
// FIFO that another user made first or linked there, or one that others may
// write to, is refused by the daemon and by the client, so that nobody else
// feeds the splash or reads the commands meant for it.
TEST_F(Fixture, AFifoThatAnotherUserCouldUseIsRefused)
{
#ifdef VELQUIST_TEST_EMULATOR
    GTEST_SKIP() << "needs a second user";
#endif
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv for a second user";
    fixtures::TempDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    const std::string dir = shared.path().string();
    const std::string name = dir + "/velquist_fifo";
    // Runs a shell line as the user nobody (65534).
    const auto as_nobody = [](const std::string &line) {
        return e2e::run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             "--", "/bin/sh", "-c", line})
            .status;
    };
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"another user's FIFO, mode 0666",
         [&] { ASSERT_EQ(as_nobody("mkfifo -m 0666 " + name), 0); }, "belongs to user 65534"},
        {"another user's FIFO, mode 0600",
         [&] { ASSERT_EQ(as_nobody("mkfifo -m 0600 " + name), 0); }, "belongs to user 65534"},
        {"another user's FIFO linked here",
         [&] { ASSERT_EQ(as_nobody("mkfifo -m 0600 " + dir + "/mine && ln " + dir +
                                   "/mine " + name), 0); },
         "belongs to user 65534"},
        {"own FIFO that others may write to",
         [&] {
             ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
             ASSERT_EQ(chmod(name.c_str(), 0622), 0);
         },
         "may be written by others (mode 0622)"},
        {"own FIFO with a second name",
         [&] {
             ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
             ASSERT_EQ(link(name.c_str(), (dir + "/other").c_str()), 0);
         },
         "has another name (2 links)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &entry : std::filesystem::directory_iterator(shared.path()))
            std::filesystem::remove(entry.path());
        c.make();
        std::filesystem::remove(display.dir() + "/calls.log");
        Daemon daemon(display, dir);
        EXPECT_EQ(daemon.process().wait(), 0);
        EXPECT_EQ(daemon.process().err(), "velquistd: " + name + " " + c.why + ": left alone\n");
        EXPECT_TRUE(display.log().empty()) << "the display was not touched";
        EXPECT_TRUE(std::filesystem::exists(name)) << "left alone";
        // The client does not write into it either, even with a reader there.
        const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        Process client(kWrite, {"PROGRESS", "10"}, {{"VELQUIST_FIFO_DIR", dir}});
        EXPECT_EQ(client.wait(), 0);
        EXPECT_EQ(client.err(), "velquist-write: " + name + " " + c.why + ": not used\n");
        char buffer[64];
        EXPECT_EQ(read(reader, buffer, sizeof buffer), 0) << "nothing was written";
        close(reader);
    }
}

// A second daemon (a start script run twice) is refused while the first
// lives, so that the two never split the commands between them.
TEST_F(Fixture, ASecondDaemonIsRefusedWhileTheFirstLives)
{
    Daemon first(display, fifo_dir);
    ASSERT_EQ(first.ready(), "READY=1") << first.process().err();
    {
        Daemon second(display, fifo_dir);
        EXPECT_EQ(second.process().wait(), 0);
        EXPECT_EQ(second.process().err(),
                  "velquistd: another velquistd reads " + fifo + ": not started\n");
        EXPECT_EQ(second.ready(0), "");
    }
    for (int step = 1; step <= 10; ++step)
        send(fifo, {"PROGRESS " + std::to_string(step) + "\n"});
    ASSERT_TRUE(first.settle(10, 0)) << first.process().out();
    EXPECT_TRUE(bar_shows(read_page(display), 10));
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(first.process().wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(fifo));
}


// The FIFO's name removed by hand and a second daemon started: the second
// makes the FIFO and has the screen; the first, looking for its FIFO,
// finds it held, says so once and ends, leaving the second's FIFO alone.
TEST_F(Fixture, ADaemonWhosePlaceAnotherTookEnds)
{
    Daemon first(display, fifo_dir);
    ASSERT_EQ(first.ready(), "READY=1") << first.process().err();
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    Daemon second(display, fifo_dir);
    ASSERT_EQ(second.ready(), "READY=1") << second.process().err();
    EXPECT_EQ(first.process().wait(), 0);
    EXPECT_EQ(first.process().err(), "velquistd: " + fifo + " is gone: making it again\n" +
                                         "velquistd: another velquistd reads " + fifo +
                                         ": this one ends\n");
    ASSERT_TRUE(std::filesystem::exists(fifo)) << "the first daemon removed the second's FIFO";
    send(fifo, {"PROGRESS 30\n"});
    ASSERT_TRUE(second.settle(1, 0)) << second.process().out();
    EXPECT_TRUE(bar_shows(read_page(display), 30));
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(second.process().wait(), 0);
    EXPECT_EQ(second.process().err(), "");
}

// Signals that a boot leaves around (the hangup of a session that ends,
// user signals, an alarm) do not end the splash, whose FIFO would stay.
TEST_F(Fixture, StraySignalsDoNotEndTheSplash)
{
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    int step = 0;
    for (const int number : {SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE}) {
        SCOPED_TRACE(strsignal(number));
        daemon.process().signal(number);
        ++step;
        send(fifo, {"PROGRESS " + std::to_string(step * 10) + "\n"});
        ASSERT_TRUE(daemon.settle(std::size_t(step), 0)) << "the daemon still reads";
        EXPECT_TRUE(bar_shows(read_page(display), step * 10));
    }
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(fifo));
}

// velquist-write --listening: status 0 exactly when a daemon reads the FIFO.
TEST_F(Fixture, TheClientTellsWhetherADaemonListens)
{
    const std::map<std::string, std::string> env = {{"VELQUIST_FIFO_DIR", fifo_dir},
                                                    {"TMPDIR", fifo_dir}};
    Process none(kWrite, {"--listening"}, env);
    EXPECT_EQ(none.wait(), 1);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Process stale(kWrite, {"--listening"}, env);
    EXPECT_EQ(stale.wait(), 1) << "a FIFO without a reader";
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    Process live(kWrite, {"--listening"}, env);
    EXPECT_EQ(live.wait(), 0);
    EXPECT_EQ(live.err(), "");
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_TRUE(daemon.acks() == std::vector<std::string>{"QUIT"}) << "--listening sent nothing";
}


// A service manager that does not read its notification socket: the daemon
// does not wait to tell it (with SIGTERM held off all the while), but goes on
// to its work.
TEST_F(Fixture, AFullNotificationSocketDoesNotHoldTheDaemon)
{
    Daemon daemon(display, fifo_dir, {}, "", true, false, true);
    const long end = now_ms() + 10000;
    while (!std::filesystem::exists(fifo) && now_ms() < end)
        usleep(1000);
    send(fifo, {"PROGRESS 35\n"});
    ASSERT_TRUE(daemon.settle(1, 1)) << daemon.process().err();
    EXPECT_TRUE(bar_shows(read_page(display), 35));
    EXPECT_EQ(daemon.process().err(),
              "velquistd: the service manager's socket is full: not told it is ready\n");
    daemon.process().signal(SIGTERM);
    EXPECT_EQ(daemon.process().wait(), 0);
}

// The number in each "velquistd: N lines left out" line of text, added up.
long left_out(const std::string &text)
{
    long total = 0;
    for (const auto &line : split_lines(text)) {
        long n = 0;
        char tail[32] = {};
        if (std::sscanf(line.c_str(), "velquistd: %ld lines left %31s", &n, tail) == 2 &&
            std::string(tail) == "out")
            total += n;
    }
    return total;
}

// A writer that sends nothing but bad commands gets a few error lines a
// second, and a count of the others: every one is accounted for.
TEST_F(Fixture, ErrorLinesAreLimitedAndTheRestCounted)
{
    Daemon daemon(display, fifo_dir, {}, "", false);
    ASSERT_EQ(daemon.ready(), "READY=1");
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += "bogus " + std::to_string(i) + "\n";
    send(fifo, {flood, "PROGRESS 25\nQUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_TRUE(bar_shows(read_page(display), 25));
    long shown = 0;
    for (const auto &line : split_lines(daemon.process().err()))
        if (line.rfind("velquistd: unknown command \"bogus ", 0) == 0)
            ++shown;
    EXPECT_GE(shown, 1);
    EXPECT_LE(shown, 100) << "limited";
    EXPECT_EQ(shown + left_out(daemon.process().err()), 1000) << daemon.process().err();
}

// A standard error that nobody reads, already full: the daemon drops its
// lines (counting them) instead of waiting, keeps drawing, and ends on
// SIGTERM.
TEST_F(Fixture, AFullStandardErrorDoesNotHoldTheDaemon)
{
    int stream[2];
    ASSERT_EQ(pipe(stream), 0); // inherited as the daemon's standard error
    fcntl(stream[0], F_SETFD, FD_CLOEXEC);
    {
        // Filled through a descriptor of its own, so that the daemon's
        // stays blocking.
        const int filler =
            open(("/proc/self/fd/" + std::to_string(stream[1])).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(filler, 0);
        const std::string chunk(4096, 'x');
        while (write(filler, chunk.data(), chunk.size()) > 0) {
        }
        while (write(filler, "x", 1) > 0) {
        }
        close(filler);
    }
    // The shell of the host puts the pipe on the daemon's standard error and
    // starts it as the tests start it (under the emulator in a cross build).
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&" + std::to_string(stream[1])};
    const std::vector<std::string> words = e2e::command_words(kDaemon, kLayout);
    args.insert(args.end(), words.begin(), words.end());
    Process daemon(HostProgram{"/bin/sh"}, args,
                   {{"VELQUIST_EMULATOR", display.dir()}, {"VELQUIST_FIFO_DIR", fifo_dir}});
    close(stream[1]);
    const long end = now_ms() + 10000;
    while (!std::filesystem::exists(fifo) && now_ms() < end)
        usleep(1000);
    const int fd = open_for_writing(fifo);
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::string bad = "bogus 1\nbogus 2\nbogus 3\nbogus 4\nbogus 5\nPROGRESS 50\n";
    ASSERT_EQ(write(fd, bad.data(), bad.size()), ssize_t(bad.size()));
    close(fd);
    EXPECT_TRUE(bar_shows_by(display, 50, end)) << "the daemon kept drawing";
    // Emptied now: the count gets through by the end.
    fcntl(stream[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    while (read(stream[0], buffer, sizeof buffer) > 0) {
    }
    daemon.signal(SIGTERM);
    EXPECT_EQ(daemon.wait(), 0);
    std::string said;
    for (ssize_t n; (n = read(stream[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, std::size_t(n));
    close(stream[0]);
    EXPECT_EQ(said, "velquistd: 5 lines left out\n");
}


// One invocation is one command: newlines inside its arguments are spaces.
TEST_F(Fixture, ANewlineInsideAnArgumentIsASpace)
{
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1");
    struct Case {
        std::vector<std::string> args;
        std::string ack, err;
    };
    const std::vector<Case> cases = {
        {{"MSG", "Welcome\nQUIT"}, "MSG Welcome QUIT", ""},
        {{"MSG", "a\n\nb", "c\n"}, "MSG a  b c", ""}, // trailing blanks dropped
        {{"PROGRESS", "10\nPROGRESS 90"}, "",
         "velquistd: PROGRESS 10 PROGRESS 90: not a number: ignored"},
    };
    std::size_t acks = 0, errors = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        Process client(kWrite, c.args, {{"VELQUIST_FIFO_DIR", fifo_dir}});
        EXPECT_EQ(client.wait(), 0);
        acks += c.ack.empty() ? 0 : 1;
        errors += c.err.empty() ? 0 : 1;
        ASSERT_TRUE(daemon.settle(acks, errors)) << daemon.process().err();
        if (!c.ack.empty()) {
            EXPECT_EQ(daemon.acks().back(), c.ack);
        }
        if (!c.err.empty()) {
            EXPECT_EQ(split_lines(daemon.process().err()).back(), c.err);
        }
    }
    EXPECT_TRUE(bar_shows(read_page(display), 0)) << "the bar did not move";
    send(fifo, {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_EQ(daemon.acks().size(), acks + 1) << "nothing else came";
}


// A name that is no FIFO: the client says so plainly with -v, and nothing
// without it, whatever the name is.
TEST_F(Fixture, TheClientSaysPlainlyThatTheNameIsNotAFifo)
{
    const std::string target = display.file("elsewhere");
    fixtures::write_file(target, "");
    const std::vector<std::pair<const char *, std::function<void()>>> makes = {
        {"regular file", [&] { fixtures::write_file(fifo, "keep"); }},
        {"symbolic link", [&] { ASSERT_EQ(symlink(target.c_str(), fifo.c_str()), 0); }},
        {"directory", [&] { ASSERT_EQ(mkdir(fifo.c_str(), 0700), 0); }},
    };
    for (const auto &[what, make] : makes) {
        SCOPED_TRACE(what);
        std::filesystem::remove_all(fifo);
        make();
        for (const bool verbose : {true, false}) {
            std::vector<std::string> args = {"PROGRESS", "10"};
            if (verbose)
                args.insert(args.begin(), "-v");
            Process client(kWrite, args, {{"VELQUIST_FIFO_DIR", fifo_dir}, {"TMPDIR", fifo_dir}});
            EXPECT_EQ(client.wait(), 0);
            EXPECT_EQ(client.err(), verbose ? "velquist-write: " + fifo + " is not a FIFO\n" : "");
        }
    }
    EXPECT_EQ(fixtures::read_file(target), "") << "the link was not followed";
}
} // namespace

namespace {

// Lays out dir as the start script finds the programs' directory: the three
// programs and the fonts, linked from the build.
void link_programs(const std::string &dir)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/data");
    for (const auto &[program, name] : {std::pair{kVelquist, "velquist"},
                                        std::pair{kDaemon, "velquistd"},
                                        std::pair{kWrite, "velquist-write"}}) {
        const std::string binary = fs::absolute(program).string(), place = dir + "/" + name;
#ifdef VELQUIST_TEST_EMULATOR
        // Programs of another CPU: a script in their place runs each under
        // the emulator, as the tests run them, with the arguments it gets.
        std::string script = "#!/bin/sh\nexec";
        for (const std::string &word : e2e::command_words(binary))
            script += " '" + word + "'";
        fixtures::write_file(place, script + " \"$@\"\n");
        fs::permissions(place, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
#else
        fs::create_symlink(binary, place);
#endif
    }
    fs::create_symlink(fs::absolute("data/fonts"), dir + "/data/fonts");
}

// The test layout as the defaults file gives it to the daemon: the words one
// after the other, each followed by a space.
std::string layout_options()
{
    std::string options;
    for (const auto &word : kLayout)
        options += word + " ";
    return options;
}

// The start script over the programs linked into opt/ of the display's
// directory, with a defaults file that names the splash (written next to
// them), the test layout and the lines of more; the environment to run it in.
struct StartScript {
    std::string path;
    std::map<std::string, std::string> env;
};

void set_up_start_script(const Display &display, const std::string &fifo_dir,
                         const std::string &more, StartScript *script)
{
    namespace fs = std::filesystem;
    const std::string dir = display.file("opt");
    link_programs(dir);
    const std::string png = display.file("splash.png");
    ASSERT_EQ(e2e::run(kSplash, {png}).status, 0);
    const std::string defaults = display.file("default-velquist");
    fixtures::write_file(defaults, "VELQUIST_PICTURE=" + png + "\nVELQUISTD_OPTIONS=\"" +
                                       layout_options() + "\"\n" + more);
    script->env = {{"VELQUIST_DIR", dir},
                   {"VELQUIST_DEFAULTS", defaults},
                   {"VELQUIST_FIFO_DIR", fifo_dir},
                   {"TMPDIR", fifo_dir},
                   {"VELQUIST_EMULATOR", display.dir()}};
    script->path = fs::absolute("boot/S05velquist").string();
}

// The busybox/sysvinit start script: the picture, the daemon in the
// background with the layout from the defaults file, then stop.
TEST_F(Fixture, TheStartScriptShowsThePictureStartsTheDaemonAndStopsIt)
{
    namespace fs = std::filesystem;
    StartScript start_script;
    ASSERT_NO_FATAL_FAILURE(set_up_start_script(display, fifo_dir, "", &start_script));
    const std::map<std::string, std::string> &env = start_script.env;
    const std::string &script = start_script.path;
    Process start(HostProgram{"/bin/sh"}, {script, "start"}, env);
    EXPECT_EQ(start.wait(), 0);
    EXPECT_EQ(start.err(), "");
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0) << "the FIFO is there when start returns";
    Process client(kWrite, {"PROGRESS", "30"}, env);
    EXPECT_EQ(client.wait(), 0);
    // The daemon is not a child of the test: wait for the bar.
    const long end = now_ms() + 10000;
    EXPECT_TRUE(bar_shows_by(display, 30, end));
    // A restart ends the daemon before the next one takes up the FIFO: the
    // new one hears the next step.
    Process restart(HostProgram{"/bin/sh"}, {script, "restart"}, env);
    EXPECT_EQ(restart.wait(), 0);
    EXPECT_EQ(restart.err(), "");
    Process again(kWrite, {"PROGRESS", "60"}, env);
    EXPECT_EQ(again.wait(), 0);
    EXPECT_TRUE(bar_shows_by(display, 60, end));
    Process stop(HostProgram{"/bin/sh"}, {script, "stop"}, env);
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_FALSE(fs::exists(fifo)) << "stop returns once the daemon has ended";
    EXPECT_TRUE(bar_shows(read_page(display), 60));
}

// A defaults file that moves the programs' directory alone: the picture that
// follows from it (splash.png there) follows it too.
TEST_F(Fixture, TheStartScriptTakesThePictureFromTheDirectoryTheDefaultsFileGives)
{
    namespace fs = std::filesystem;
    const std::string dir = display.file("moved dir");
    link_programs(dir);
    const std::string png = dir + "/splash.png";
    ASSERT_EQ(e2e::run(kSplash, {png}).status, 0);
    ASSERT_EQ(display.run(kVelquist, e2e::six(png)).status, 0);
    const Page splash = read_page(display);
    paint_picture(display);
    const std::string defaults = display.file("default-velquist");
    fixtures::write_file(defaults, "VELQUIST_DIR=\"" + dir + "\"\nVELQUISTD_OPTIONS=\"" +
                                       layout_options() + "\"\n");
    const std::map<std::string, std::string> env = {{"VELQUIST_DEFAULTS", defaults},
                                                    {"VELQUIST_FIFO_DIR", fifo_dir},
                                                    {"VELQUIST_EMULATOR", display.dir()}};
    const std::string script = fs::absolute("boot/S05velquist").string();
    Process start(HostProgram{"/bin/sh"}, {script, "start"}, env);
    EXPECT_EQ(start.wait(), 0);
    EXPECT_EQ(start.err(), "");
    const long end = now_ms() + 10000;
    while (!bar_shows(read_page(display), 0) && now_ms() < end)
        usleep(10000);
    const Page page = read_page(display);
    EXPECT_TRUE(bar_shows(page, 0));
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (!in_bar(x, y)) {
                ASSERT_EQ(page.at(x, y), splash.at(x, y)) << "the splash is not shown at " << x
                                                          << ", " << y;
            }
    Process stop(HostProgram{"/bin/sh"}, {script, "stop"}, env);
    EXPECT_EQ(stop.wait(), 0);
    while (fs::exists(fifo) && now_ms() < end)
        usleep(10000);
    EXPECT_FALSE(fs::exists(fifo)) << "the daemon ended";
}

// A FIFO left by a daemon that was killed on the spot: the start script
// returns only once the new daemon reads it, so the step sent right after is
// never lost, and that daemon removes the FIFO as it ends, so a stop does not
// wait for it.
TEST_F(Fixture, TheStartScriptOverAStaleFifoReturnsOnceTheDaemonReads)
{
    namespace fs = std::filesystem;
    StartScript start_script;
    ASSERT_NO_FATAL_FAILURE(set_up_start_script(display, fifo_dir, "", &start_script));
    const std::map<std::string, std::string> &env = start_script.env;
    const std::string &script = start_script.path;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << "the FIFO a killed daemon left";
        Process start(HostProgram{"/bin/sh"}, {script, "start"}, env);
        EXPECT_EQ(start.wait(), 0);
        EXPECT_EQ(start.err(), "");
        Process client(kWrite, {"-v", "PROGRESS", std::to_string(round * 20)}, env);
        EXPECT_EQ(client.wait(), 0);
        EXPECT_EQ(client.err(), "velquist-write: sent to " + fifo + "\n");
        const long end = now_ms() + 10000;
        EXPECT_TRUE(bar_shows_by(display, round * 20, end));
        Process stop(HostProgram{"/bin/sh"}, {script, "stop"}, env);
        EXPECT_EQ(stop.wait(), 0);
        ASSERT_FALSE(fs::exists(fifo)) << "the daemon removed the FIFO it took over";
    }
}

// The start script run where its output is captured (out=$(...), ssh): it
// returns, because the daemon keeps none of the caller's streams; its lines
// go to the log.
TEST_F(Fixture, TheStartScriptReturnsWhenItsOutputIsCaptured)
{
    namespace fs = std::filesystem;
    const std::string log = display.file("velquist.log");
    StartScript start_script;
    ASSERT_NO_FATAL_FAILURE(
        set_up_start_script(display, fifo_dir, "VELQUIST_LOG=" + log + "\n", &start_script));
    const std::map<std::string, std::string> &env = start_script.env;
    const std::string &script = start_script.path;
    Process start(HostProgram{"/bin/sh"}, {"-c", "out=$(/bin/sh \"$0\" start 2>&1); printf '[%s]' \"$out\"",
                              script},
                  env);
    EXPECT_EQ(start.wait(), 0) << "start returned";
    EXPECT_EQ(start.out(), "[]");
    Process client(kWrite, {"bogus"}, env);
    EXPECT_EQ(client.wait(), 0);
    const std::string want = "velquistd: unknown command \"bogus\": ignored\n";
    const long end = now_ms() + 10000;
    while (fixtures::read_file(log).find(want) == std::string::npos && now_ms() < end)
        usleep(10000);
    EXPECT_EQ(fixtures::read_file(log), want);
    Process stop(HostProgram{"/bin/sh"}, {script, "stop"}, env);
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_FALSE(fs::exists(fifo));
}

// A log that cannot be opened (here a directory that is not there; for an
// ordinary user, the console) sends the daemon's lines nowhere, and the
// start still starts the daemon and succeeds.
TEST_F(Fixture, TheStartScriptStartsTheDaemonWhenItsLogCannotBeOpened)
{
    namespace fs = std::filesystem;
    const std::string log = display.file("no such directory") + "/velquist.log";
    StartScript start_script;
    ASSERT_NO_FATAL_FAILURE(
        set_up_start_script(display, fifo_dir, "VELQUIST_LOG=\"" + log + "\"\n", &start_script));
    Process start(HostProgram{"/bin/sh"}, {start_script.path, "start"}, start_script.env);
    EXPECT_EQ(start.wait(), 0);
    EXPECT_EQ(start.err(), "");
    Process client(kWrite, {"PROGRESS", "30"}, start_script.env);
    EXPECT_EQ(client.wait(), 0);
    const long end = now_ms() + 10000;
    EXPECT_TRUE(bar_shows_by(display, 30, end));
    Process stop(HostProgram{"/bin/sh"}, {start_script.path, "stop"}, start_script.env);
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_FALSE(fs::exists(fifo));
    EXPECT_FALSE(fs::exists(log));
}

// A log whose open waits (a FIFO that nobody reads yet) never holds up the
// boot: the start returns within its own bound, and the daemon starts once
// the log is read.
TEST_F(Fixture, TheStartScriptReturnsWhileItsLogWaitsForAReader)
{
    namespace fs = std::filesystem;
    const std::string log = display.file("log.fifo");
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    StartScript start_script;
    ASSERT_NO_FATAL_FAILURE(
        set_up_start_script(display, fifo_dir, "VELQUIST_LOG=" + log + "\n", &start_script));
    Process start(HostProgram{"/bin/sh"}, {start_script.path, "start"}, start_script.env);
    EXPECT_EQ(start.wait(), 0) << "the start waits for its log";
    const int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const long end = now_ms() + 10000;
    while (!fs::exists(fifo) && now_ms() < end)
        usleep(10000);
    Process client(kWrite, {"PROGRESS", "30"}, start_script.env);
    EXPECT_EQ(client.wait(), 0);
    EXPECT_TRUE(bar_shows_by(display, 30, end));
    Process stop(HostProgram{"/bin/sh"}, {start_script.path, "stop"}, start_script.env);
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_FALSE(fs::exists(fifo));
    close(reader);
}

// The start script run twice: the second run leaves the running splash as it
// is (its picture is not drawn again over the bar), and one daemon hears
// every command.
TEST_F(Fixture, TheStartScriptRunTwiceKeepsTheRunningSplash)
{
    namespace fs = std::filesystem;
    const std::string log = display.file("velquist.log");
    StartScript start_script;
    ASSERT_NO_FATAL_FAILURE(
        set_up_start_script(display, fifo_dir, "VELQUIST_LOG=" + log + "\n", &start_script));
    const std::map<std::string, std::string> &env = start_script.env;
    const std::string &script = start_script.path;
    Process start(HostProgram{"/bin/sh"}, {script, "start"}, env);
    EXPECT_EQ(start.wait(), 0);
    Process client(kWrite, {"PROGRESS", "30"}, env);
    EXPECT_EQ(client.wait(), 0);
    const long end = now_ms() + 10000;
    ASSERT_TRUE(bar_shows_by(display, 30, end));
    Process again(HostProgram{"/bin/sh"}, {script, "start"}, env);
    EXPECT_EQ(again.wait(), 0);
    EXPECT_TRUE(bar_shows(read_page(display), 30)) << "the picture was not drawn again";
    for (int step = 31; step <= 40; ++step) {
        Process next(kWrite, {"PROGRESS", std::to_string(step)}, env);
        EXPECT_EQ(next.wait(), 0);
    }
    EXPECT_TRUE(bar_shows_by(display, 40, end));
    Process stop(HostProgram{"/bin/sh"}, {script, "stop"}, env);
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_FALSE(fs::exists(fifo));
    EXPECT_EQ(fixtures::read_file(log), "") << "no second daemon said anything";
}


// --- The daemon's own picture (--picture), on any window, turned or not ---

// A display made as a stock system's or the board's, replacing the boot
// state the harness made.
void make_display(const Display &display, uint32_t width, uint32_t height, bool pc, uint32_t bpp)
{
    emu::Setup setup;
    setup.pc = pc;
    setup.bpp = bpp;
    std::string error;
    ASSERT_TRUE(emu::init(display.dir(), width, height, setup, &error)) << error;
}

// What the LCD shows, read as the turned screen of a panel mounted angle
// degrees clockwise: the turned screen's first row runs along the panel's
// top edge from the left (0), down its right edge (90), along its bottom
// edge from the right (180) or up its left edge (270).  Pixels in RGB565
// (the LCD's 8-bit channels with their repeated low bits dropped).
Page turned_lcd(const Display &display, int angle)
{
    display::Picture lcd;
    std::string error;
    EXPECT_TRUE(display::screenshot(display.dir(), &lcd, &error)) << error;
    const int W = int(lcd.width), H = int(lcd.height);
    Page page;
    const bool quarter = angle == 90 || angle == 270;
    page.width = quarter ? H : W;
    page.height = quarter ? W : H;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            int px = x, py = y;
            if (angle == 90) {
                px = W - 1 - y;
                py = x;
            } else if (angle == 180) {
                px = W - 1 - x;
                py = H - 1 - y;
            } else if (angle == 270) {
                px = y;
                py = H - 1 - x;
            }
            const uint8_t *c = &lcd.rgb[(std::size_t(py) * lcd.width + std::size_t(px)) * 3];
            page.pixels.push_back(rgb565(c[0], c[1], c[2]));
        }
    return page;
}

// A 6 x 4 picture, every pixel its own colour (each exact in RGB565).
constexpr int kPicW = 6, kPicH = 4;
uint16_t test_picture_pixel(int x, int y)
{
    return rgb565(unsigned(8 + 40 * x), unsigned(4 * (1 + y) * 12), unsigned(248 - 40 * x));
}
std::string write_test_picture(const Display &display)
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kPicH; ++y)
        for (int x = 0; x < kPicW; ++x) {
            rgb.push_back(uint8_t(8 + 40 * x));
            rgb.push_back(uint8_t(4 * (1 + y) * 12));
            rgb.push_back(uint8_t(248 - 40 * x));
        }
    const std::string path = display.file("picture.png");
    fixtures::write_png_rgb(path, kPicW, kPicH, rgb);
    return path;
}

struct PictureCase {
    const char *name;
    uint32_t width, height, bpp;
    int angle;
};
std::ostream &operator<<(std::ostream &out, const PictureCase &c) { return out << c.name; }

class OwnPicture : public ::testing::TestWithParam<PictureCase> {};

// On a stock system's window (no attribute window) the picture is centred on
// the turned screen over black, with the bar and the message on it, at every
// depth, size and angle.
TEST_P(OwnPicture, IsCentredOnTheTurnedScreenUnderTheBar)
{
    const PictureCase c = GetParam();
    Display display;
    make_display(display, c.width, c.height, true, c.bpp);
    const std::string picture = write_test_picture(display);
    const std::string fifo_dir = display.file("run");
    mkdir(fifo_dir.c_str(), 0755);
    Daemon daemon(display, fifo_dir, {"--picture", picture, "--angle", std::to_string(c.angle)});
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    send(fifo_dir + "/velquist_fifo", {"PROGRESS 35\n"});
    ASSERT_TRUE(daemon.settle(1, 0));
    const Page page = turned_lcd(display, c.angle);
    const bool quarter = c.angle == 90 || c.angle == 270;
    ASSERT_EQ(page.width, int(quarter ? c.height : c.width));
    const int left = (page.width - kPicW) / 2, top = (page.height - kPicH) / 2;
    for (int y = 0; y < kPicH; ++y)
        for (int x = 0; x < kPicW; ++x)
            ASSERT_EQ(page.at(left + x, top + y), test_picture_pixel(x, y)) << x << ", " << y;
    // Black around it, the bar where the layout puts it on the turned screen.
    for (const auto &p : {std::pair{left - 1, top}, std::pair{left + kPicW, top + kPicH - 1},
                          std::pair{0, 0}, std::pair{page.width - 1, page.height - 1}})
        EXPECT_EQ(page.at(p.first, p.second), 0) << p.first << ", " << p.second;
    EXPECT_TRUE(bar_shows(page, 35));
    EXPECT_EQ(daemon.process().err(), "");
    send(fifo_dir + "/velquist_fifo", {"QUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, OwnPicture,
    ::testing::Values(PictureCase{"b16_480x272_0", 480, 272, 16, 0},
                      PictureCase{"b32_480x272_0", 480, 272, 32, 0},
                      PictureCase{"b16_800x480_90", 800, 480, 16, 90},
                      PictureCase{"b32_800x480_180", 800, 480, 32, 180},
                      PictureCase{"b32_480x272_270", 480, 272, 32, 270},
                      PictureCase{"b16_480x272_90", 480, 272, 16, 90},
                      PictureCase{"b32_800x480_0", 800, 480, 32, 0},
                      PictureCase{"b24_480x272_180", 480, 272, 24, 180}),
    [](const ::testing::TestParamInfo<PictureCase> &info) { return std::string(info.param.name); });

// A picture larger than the window, centred or placed at a corner left of
// and above the window's (it covers the window: its rows are taken as they
// are), or placed so that it leaves a column and a row black: above the
// message band every pixel is the picture's, or black where it does not reach.
TEST_F(Fixture, APictureLargerThanTheWindowShowsItsPartOnTheWindow)
{
    make_display(display, 480, 272, true, 16);
    constexpr int kW = 490, kH = 280;
    auto pixel = [](int x, int y) {
        return rgb565(unsigned(x * 8) & 0xF8, unsigned(y * 4) & 0xFC, unsigned((x + y) * 8) & 0xF8);
    };
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (const unsigned c : {unsigned(x * 8) & 0xF8, unsigned(y * 4) & 0xFC,
                                     unsigned((x + y) * 8) & 0xF8})
                rgb.push_back(uint8_t(c));
    const std::string picture = display.file("large.png");
    fixtures::write_png_rgb(picture, kW, kH, rgb);
    struct Placement {
        const char *at; // --picture-at, or null: centred
        int x, y;
    };
    for (const Placement p : {Placement{nullptr, (480 - kW) / 2, (272 - kH) / 2},
                              Placement{"-7,-1", -7, -1}, Placement{"1,1", 1, 1}}) {
        SCOPED_TRACE(p.at != nullptr ? p.at : "centred");
        std::vector<std::string> args = {"--picture", picture};
        if (p.at != nullptr)
            args.insert(args.end(), {"--picture-at", p.at});
        Daemon daemon(display, fifo_dir, args);
        ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
        const Page page = turned_lcd(display, 0);
        int wrong = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 480; ++x) {
                const int px = x - p.x, py = y - p.y;
                const uint16_t want = px >= 0 && py >= 0 && px < kW && py < kH ? pixel(px, py) : 0;
                wrong += page.at(x, y) != want;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(daemon.process().err(), "");
        send(fifo_dir + "/velquist_fifo", {"QUIT\n"});
        EXPECT_EQ(daemon.process().wait(), 0);
    }
}

// --picture-at puts the picture's top-left pixel there; a JPEG is told from
// a PNG by its content, whatever its name.
TEST_F(Fixture, APictureGoesWhereItIsToldAndAJpegIsKnownByItsContent)
{
    make_display(display, 800, 480, true, 32);
    // Four flat 8 x 8 quadrants, stored without a colour transform: exact.
    const uint8_t quadrant[4][3] = {{248, 0, 0}, {0, 252, 0}, {0, 0, 248}, {248, 252, 248}};
    std::vector<uint8_t> samples;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 3; ++k)
                samples.push_back(quadrant[(y / 8) * 2 + x / 8][k]);
    const std::string jpeg = display.file("picture.png"); // named as a PNG
    fixtures::write_jpeg(jpeg, 16, 16, fixtures::JpegKind::Rgb, samples);
    Daemon daemon(display, fifo_dir, {"--picture", jpeg, "--picture-at", "100,50"});
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    const Page page = turned_lcd(display, 0);
    for (int q = 0; q < 4; ++q) {
        const int x = 100 + (q % 2) * 8 + 4, y = 50 + (q / 2) * 8 + 4;
        EXPECT_EQ(page.at(x, y), rgb565(quadrant[q][0], quadrant[q][1], quadrant[q][2])) << q;
    }
    EXPECT_EQ(page.at(99, 50), 0);
    EXPECT_EQ(page.at(116, 66), 0);
    EXPECT_EQ(daemon.process().err(), "");
}

// A picture that is missing or damaged: the decoder's line, and the bar on
// black.
TEST_F(Fixture, AMissingOrDamagedPictureLeavesTheBarOnBlack)
{
    const std::string missing = display.file("missing.png");
    const std::string damaged = display.file("damaged.png");
    fixtures::write_file(damaged, std::string("\x89PNG\r\n\x1a\n", 8) + "not a picture at all");
    // The decoder's lines for the damaged file, as velquist gets them.
    const e2e::Result velquist = display.run(kVelquist, e2e::six(damaged));
    const std::string own = "Interface Error: Failed to create filenam png image\n";
    ASSERT_GE(velquist.err.size(), own.size());
    ASSERT_EQ(velquist.err.substr(velquist.err.size() - own.size()), own);
    const std::string decoder = velquist.err.substr(0, velquist.err.size() - own.size());
    ASSERT_NE(decoder, "");
    for (const auto &[picture, err] :
         {std::pair{missing, "PNG Error: Failed to open image file [" + missing + "]\n"},
          std::pair{damaged, decoder}}) {
        SCOPED_TRACE(picture);
        make_display(display, 480, 272, true, 32);
        Daemon daemon(display, fifo_dir, {"--picture", picture});
        ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
        send(fifo, {"PROGRESS 60\n"});
        ASSERT_TRUE(daemon.settle(1, split_lines(err).size()));
        EXPECT_EQ(daemon.process().err(), err);
        const Page page = turned_lcd(display, 0);
        EXPECT_TRUE(bar_shows(page, 60));
        for (const auto &p : {std::pair{0, 0}, std::pair{240, 100}, std::pair{479, 271}})
            EXPECT_EQ(page.at(p.first, p.second), 0) << p.first << ", " << p.second;
        send(fifo, {"QUIT\n"});
        EXPECT_EQ(daemon.process().wait(), 0);
    }
}

// A daemon restarted after one was killed redraws from its picture: its
// screen is that of a first start, the old message gone.
TEST_F(Fixture, ARestartedDaemonRedrawsCleanlyFromItsPicture)
{
    for (const bool pc : {true, false}) {
        SCOPED_TRACE(pc ? "stock window" : "board OSD");
        const std::string png = display.file("splash.png");
        ASSERT_EQ(e2e::run(kSplash, {png}).status, 0);
        make_display(display, 480, 272, pc, 0);
        Page fresh;
        {
            Daemon first(display, fifo_dir, {"--picture", png});
            ASSERT_EQ(first.ready(), "READY=1") << first.process().err();
            fresh = turned_lcd(display, 0);
            send(fifo, {"MSG An old message to go\nPROGRESS 80\n"});
            ASSERT_TRUE(first.settle(1, 0));
            ASSERT_NE(turned_lcd(display, 0).pixels, fresh.pixels);
            first.process().signal(SIGKILL);
            first.process().wait();
        }
        Daemon second(display, fifo_dir, {"--picture", png});
        ASSERT_EQ(second.ready(), "READY=1") << second.process().err();
        EXPECT_EQ(second.process().err(), "");
        const Page again = turned_lcd(display, 0);
        ASSERT_EQ(again.pixels.size(), fresh.pixels.size());
        for (int y = 0; y < again.height; ++y)
            for (int x = 0; x < again.width; ++x)
                ASSERT_EQ(again.at(x, y), fresh.at(x, y)) << x << ", " << y;
        send(fifo, {"QUIT\n"});
        EXPECT_EQ(second.process().wait(), 0);
    }
}

// The calls of the log with the descriptor numbers left out (one process
// opens its FIFO and socket before the window, the other does not).
std::vector<std::string> calls_without_descriptors(const Display &display)
{
    std::vector<std::string> lines;
    for (std::string line : display.log()) {
        const std::size_t at = line.find(" fd=");
        if (at != std::string::npos)
            line.erase(at);
        lines.push_back(line);
    }
    return lines;
}

// On the board's OSD, velquistd --picture is velquist and then velquistd in
// one process: the same calls in the same order (the OSD's mode, the
// virtual width asked for again, the attribute window filled), the same
// pixels in the window's memory.
TEST(BoardPicture, IsVelquistThenTheDaemon)
{
    for (const uint32_t virtual_width : {480u, 720u}) {
        SCOPED_TRACE(virtual_width);
        Display two, one;
        const std::string png = one.file("splash.png");
        ASSERT_EQ(e2e::run(kSplash, {png}).status, 0);
        for (Display *d : {&two, &one}) {
            d->change(0, [&](emu::Window &w) { w.xres_virtual = virtual_width; });
            mkdir(d->file("run").c_str(), 0755);
        }
        ASSERT_EQ(two.run(kVelquist, e2e::six(png)).status, 0);
        std::vector<std::string> progress = {"MSG Starting network\nPROGRESS 45\n", "QUIT\n"};
        for (const Display *d : {&two, &one}) {
            Daemon daemon(*d, d->file("run"),
                          d == &one ? std::vector<std::string>{"--picture", png}
                                    : std::vector<std::string>{});
            ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
            send(d->file("run") + "/velquist_fifo", {progress[0]});
            ASSERT_TRUE(daemon.settle(2, 0));
            send(d->file("run") + "/velquist_fifo", {progress[1]});
            EXPECT_EQ(daemon.process().wait(), 0);
            EXPECT_EQ(daemon.process().err(), "");
        }
        EXPECT_EQ(calls_without_descriptors(one), calls_without_descriptors(two));
        EXPECT_EQ(one.memory(0), two.memory(0));
        EXPECT_EQ(one.memory(2), two.memory(2));
        EXPECT_EQ(one.window(0).yoffset, two.window(0).yoffset);
        EXPECT_TRUE(bar_shows(read_page(one), 45));
    }
}


// --- A FIFO that stays where the writers look ---

// Neither the FIFO's directory nor the temporary one writable (missing, a
// plain file): the FIFO goes to the third place, and the client finds it
// there in the same order.
TEST_F(Fixture, WithRunAndTmpUnwritableTheFifoGoesToTheEarlyDirectory)
{
    const std::string missing = display.file("missing"), file = display.file("plain-file");
    fixtures::write_file(file, "x");
    const std::string early = display.file("dev");
    mkdir(early.c_str(), 0755);
    std::map<std::string, std::string> env = {{"VELQUIST_EMULATOR", display.dir()},
                                              {"VELQUIST_FIFO_DIR", missing},
                                              {"TMPDIR", file},
                                              {"VELQUIST_FIFO_EARLY_DIR", early}};
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), kLayout.begin(), kLayout.end());
    Process daemon(kDaemon, args, env);
    ASSERT_TRUE(daemon.read_until([&] { return split_lines(daemon.out()).size() >= 1; }))
        << daemon.err();
    EXPECT_EQ(daemon.err(), "velquistd: " + missing + " and " + file +
                                " are not writable directories: the FIFO goes to " + early + "\n");
    Process client(kWrite, {"PROGRESS", "20"}, env);
    EXPECT_EQ(client.wait(), 0);
    EXPECT_EQ(client.err(), "");
    ASSERT_TRUE(daemon.read_until([&] { return split_lines(daemon.out()).size() >= 2; }));
    EXPECT_TRUE(bar_shows(read_page(display), 20));
    Process quit(kWrite, {"QUIT"}, env);
    EXPECT_EQ(quit.wait(), 0);
    EXPECT_EQ(daemon.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(early + "/velquist_fifo"));
    // With none of the three writable: one line, no FIFO, status 0.
    const std::string missing_too = display.file("missing-too");
    env["VELQUIST_FIFO_EARLY_DIR"] = missing_too;
    Process none(kDaemon, args, env);
    EXPECT_EQ(none.wait(), 0);
    EXPECT_EQ(none.err(), "velquistd: none of " + missing + ", " + file + " and " + missing_too +
                              " is a writable directory: no FIFO\n");
}

// A file system mounted over the FIFO's directory after the daemon started
// (a tmpfs on /run, as a busybox boot mounts it) hides the FIFO; the daemon
// makes it again there, and writers reach it.  In a private mount namespace
// of its own, so nothing outside sees the mount.
TEST_F(Fixture, AFileSystemMountedOverTheFifosDirectoryIsFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    Process probe(HostProgram{"/usr/bin/unshare"}, {"-m", "true"}, {});
    if (probe.wait() != 0)
        GTEST_SKIP() << "no private mount namespace here (unshare -m: " << probe.err() << ")";
    // The client, as the script runs it (under a cross build, through the
    // emulator).
    const std::string write = display.file("write.sh");
    std::string words;
    for (const std::string &w : e2e::command_words(kWrite))
        words += "'" + w + "' ";
    fixtures::write_file(write, "#!/bin/sh\nexec " + words + "\"$@\"\n");
    chmod(write.c_str(), 0755);
    const std::string script = R"(
        "$@" &
        pid=$!
        reachable() {
            n=0
            until "$WRITE" --listening; do
                n=$((n + 1))
                [ $n -lt 100 ] || return 1
                sleep 0.05
            done
        }
        reachable || { echo "no daemon" >&2; kill $pid; exit 3; }
        mount -t tmpfs velquist-test "$VELQUIST_FIFO_DIR" || { kill $pid; exit 4; }
        [ -e "$VELQUIST_FIFO_DIR/velquist_fifo" ] && echo "the FIFO still shows" >&2
        reachable || { echo "not reachable again" >&2; kill $pid; exit 5; }
        "$WRITE" PROGRESS 50
        "$WRITE" QUIT
        wait $pid
        echo "daemon status $?"
        [ -e "$VELQUIST_FIFO_DIR/velquist_fifo" ] || echo "FIFO removed"
        umount "$VELQUIST_FIFO_DIR"
    )";
    std::vector<std::string> args = {"-m", "--propagation", "private", "/bin/sh", "-c", script,
                                      "sh"};
    std::vector<std::string> daemon_args = {"-v"};
    daemon_args.insert(daemon_args.end(), kLayout.begin(), kLayout.end());
    for (const std::string &w : e2e::command_words(kDaemon, daemon_args))
        args.push_back(w);
    Process run(HostProgram{"/usr/bin/unshare"}, args,
                {{"VELQUIST_EMULATOR", display.dir()},
                 {"VELQUIST_FIFO_DIR", fifo_dir},
                 {"VELQUIST_FIFO_EARLY_DIR", display.file("no-early-dir")},
                 {"TMPDIR", display.file("no-tmp")},
                 {"WRITE", write}});
    EXPECT_EQ(run.wait(20000), 0) << run.err();
    EXPECT_EQ(run.err(), "velquistd: " + fifo + " is gone: making it again\n");
    const std::vector<std::string> out = split_lines(run.out());
    ASSERT_GE(out.size(), 4u) << run.out();
    EXPECT_EQ(std::vector<std::string>(out.end() - 4, out.end()),
              (std::vector<std::string>{"PROGRESS 50", "QUIT", "daemon status 0", "FIFO removed"}))
        << run.out();
    EXPECT_TRUE(bar_shows(read_page(display), 50));
    // The FIFO under the mount, hidden from the daemon's end, is still there.
    EXPECT_TRUE(std::filesystem::exists(fifo));
}

} // namespace

// --- Prepared frames: the picture laid out once, shown at the next start ---

// A second 6 x 4 picture, the first one mirrored: the same file size (the
// same bytes in each row, in another order), other pixels.
std::string write_mirrored_picture(const std::string &path)
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kPicH; ++y)
        for (int x = kPicW - 1; x >= 0; --x) {
            rgb.push_back(uint8_t(8 + 40 * x));
            rgb.push_back(uint8_t(4 * (1 + y) * 12));
            rgb.push_back(uint8_t(248 - 40 * x));
        }
    fixtures::write_png_rgb(path, kPicW, kPicH, rgb);
    return path;
}

ino_t inode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// On the board's OSD where the driver does not give the board's mode (another
// size; the board's size on lines of another length), or shows the second
// page: the picture is laid out once, on the window as the driver has it,
// its frame made for that window is shown at the next start, and every line
// is the daemon's own.
TEST(BoardPicture, AModeOtherThanAskedGetsThePictureAsTheWindowIs)
{
    struct Refusal {
        const char *name;
        bool left_at_720;
        const char *rule;
    };
    for (const Refusal &r : {Refusal{"another size", false, "put /dev/fb/0 xres=640 yres=480"},
                             Refusal{"other lines", true, "put /dev/fb/0 xres_virtual=720"},
                             Refusal{"the second page shown", false, "put /dev/fb/0 yoffset=272"}}) {
        SCOPED_TRACE(r.name);
        Display display;
        if (r.left_at_720)
            display.change(0, [](emu::Window &w) {
                w.xres = 720;
                w.xres_virtual = 720;
                w.line_length = emu::padded_line_length(720, 16);
            });
        display.fault(r.rule);
        const std::string picture = write_test_picture(display);
        const std::string run = display.file("run"), cache = display.file("frames");
        mkdir(run.c_str(), 0755);
        mkdir(cache.c_str(), 0755);
        const std::string frame = cache + "/picture.png.frame";
        ino_t made = 0;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            Daemon daemon(display, run, {"--picture", picture, "--frame-dir", cache});
            ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
            send(run + "/velquist_fifo", {"PROGRESS 40\n"});
            ASSERT_TRUE(daemon.settle(1, 0));
            send(run + "/velquist_fifo", {"QUIT\n"});
            EXPECT_EQ(daemon.process().wait(), 0);
            std::istringstream err(daemon.process().err());
            for (std::string line; std::getline(err, line);) {
                EXPECT_EQ(line.rfind("velquistd: ", 0), 0u) << line;
                EXPECT_EQ(line.find("another window"), std::string::npos) << line;
            }
            const Page page = turned_lcd(display, 0);
            for (int y = 0; y < kPicH; ++y)
                for (int x = 0; x < kPicW; ++x)
                    ASSERT_EQ(page.at(x, y), test_picture_pixel(x, y)) << x << ", " << y;
            EXPECT_TRUE(bar_shows(page, 40));
            if (start == 1)
                made = inode_of(frame);
            else
                EXPECT_EQ(inode_of(frame), made) << "the first start's frame is shown, not made again";
        }
        EXPECT_NE(made, 0u);
    }
}

class Frames : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        make_display(display, 480, 272, true, 16);
        picture = write_test_picture(display);
        cache = display.file("frames");
        mkdir(cache.c_str(), 0755);
        frame = cache + "/picture.png.frame";
    }
    // One start with the options; what the LCD shows with the bar at 40, and
    // what the daemon said on standard error.
    Page start(std::vector<std::string> extra, std::string *err, std::size_t lines)
    {
        Daemon daemon(display, fifo_dir, std::move(extra));
        EXPECT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
        send(fifo, {"PROGRESS 40\n"});
        EXPECT_TRUE(daemon.settle(1, lines));
        send(fifo, {"QUIT\n"});
        EXPECT_EQ(daemon.process().wait(), 0);
        *err = daemon.process().err();
        return turned_lcd(display, 0);
    }
    Page start(std::string *err, std::size_t lines = 0)
    {
        return start({"--picture", picture, "--frame-dir", cache}, err, lines);
    }
    // The picture as decoded, with no frame anywhere.
    Page decoded()
    {
        const std::string none = display.file("no-frames-" + std::to_string(++count_));
        mkdir(none.c_str(), 0755);
        std::string err;
        const Page page = start({"--picture", picture, "--frame-dir", none}, &err, 0);
        EXPECT_EQ(err, "");
        return page;
    }
    std::string picture, cache, frame;
    int count_ = 0;
};

// The first start decodes and keeps the frame; the next shows it (the frame
// is not made again) with the same pixels, at every angle and placement.
TEST_F(Frames, AFrameShowsThePicturesOwnPixels)
{
    for (const auto &extra : std::vector<std::vector<std::string>>{
             {}, {"--angle", "90"}, {"--angle", "270", "--picture-at", "3,200"}}) {
        SCOPED_TRACE(extra.empty() ? "upright" : extra[1]);
        unlink(frame.c_str());
        std::vector<std::string> options = {"--picture", picture, "--frame-dir", cache};
        options.insert(options.end(), extra.begin(), extra.end());
        std::string err;
        const Page first = start(options, &err, 0);
        EXPECT_EQ(err, "");
        const ino_t made = inode_of(frame);
        ASSERT_NE(made, 0u) << "no frame kept";
        const Page second = start(options, &err, 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(inode_of(frame), made) << "the frame was made again: it was not used";
        EXPECT_EQ(second.pixels, first.pixels);
        if (extra.empty()) {
            EXPECT_TRUE(bar_shows(second, 40));
        }
    }
    // Beside the picture without --frame-dir.
    std::string err;
    const Page first = start({"--picture", picture}, &err, 0);
    const ino_t made = inode_of(picture + ".frame");
    ASSERT_NE(made, 0u);
    const Page second = start({"--picture", picture}, &err, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(inode_of(picture + ".frame"), made);
    EXPECT_EQ(second.pixels, first.pixels);
}

// A picture changed in any way after its frame was made: the frame is
// passed over with one line and the picture shown now is decoded (and its
// frame made again).
TEST_F(Frames, AChangedPictureIsNeverShownFromAnOldFrame)
{
    const std::string other = display.file("other.png");
    write_mirrored_picture(other);
    const std::string stale = "velquistd: " + frame +
                              " was made for another version of the picture: the picture is decoded\n";
    struct Change {
        const char *name;
        std::function<void()> apply;
    };
    const std::vector<Change> changes = {
        {"rewritten with the same size and modification time",
         [&] {
             struct stat st {};
             ASSERT_EQ(stat(picture.c_str(), &st), 0);
             const std::string bytes = fixtures::read_file(other);
             ASSERT_EQ(bytes.size(), std::size_t(st.st_size));
             const int fd = open(picture.c_str(), O_WRONLY);
             ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
             close(fd);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, picture.c_str(), times, 0), 0);
         }},
        {"renamed over",
         [&] {
             const std::string next = display.file("next.png");
             fixtures::write_file(next, fixtures::read_file(other));
             ASSERT_EQ(rename(next.c_str(), picture.c_str()), 0);
         }},
        {"touched", [&] { ASSERT_EQ(utimensat(AT_FDCWD, picture.c_str(), nullptr, 0), 0); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        write_test_picture(display);
        unlink(frame.c_str());
        std::string err;
        start(&err);
        ASSERT_EQ(err, "");
        c.apply();
        const Page shown = start(&err, 1);
        EXPECT_EQ(err, stale);
        EXPECT_EQ(shown.pixels, decoded().pixels);
        // The frame made again serves the next start.
        start(&err);
        EXPECT_EQ(err, "");
    }
}

// A frame that is cut, has a bit flipped, or was made for another window's
// size or depth: passed over with one line, the picture decoded.
TEST_F(Frames, ADamagedOrForeignFrameFallsBackToThePicture)
{
    struct Damage {
        const char *name;
        std::function<void()> apply;
        const char *why;
    };
    const auto rewrite = [&](const std::function<void(std::string *)> &change) {
        std::string bytes = fixtures::read_file(frame);
        change(&bytes);
        fixtures::write_file(frame, bytes);
    };
    const std::vector<Damage> damages = {
        {"cut", [&] { rewrite([](std::string *b) { b->resize(b->size() - 7); }); }, "is damaged"},
        {"cut into its header", [&] { rewrite([](std::string *b) { b->resize(20); }); }, "is not a frame"},
        {"a bit flipped in the pixels",
         [&] { rewrite([](std::string *b) { (*b)[b->size() - 3] ^= 0x10; }); }, "is damaged"},
        {"a bit flipped in its checksum",
         [&] { rewrite([](std::string *b) { (*b)[96] ^= 0x01; }); }, "is damaged"},
        // Opened without waiting for a writer, and refused.
        {"a named pipe in its place",
         [&] { unlink(frame.c_str()); ASSERT_EQ(mkfifo(frame.c_str(), 0644), 0); }, "is not a frame"},
        {"another size", [&] { make_display(display, 800, 480, true, 16); }, "was made for another window"},
        {"another depth", [&] { make_display(display, 480, 272, true, 32); }, "was made for another window"},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        make_display(display, 480, 272, true, 16);
        unlink(frame.c_str());
        std::string err;
        start(&err);
        ASSERT_EQ(err, "");
        d.apply();
        const Page shown = start(&err, 1);
        EXPECT_EQ(err, "velquistd: " + frame + " " + d.why + ": the picture is decoded\n");
        EXPECT_EQ(shown.pixels, decoded().pixels);
    }
}

// Nowhere to keep the frame: the picture is shown, with one line when the
// directory was named, silently beside a picture in a directory the daemon
// may not write.  A frame whose picture is gone shows nothing of it.
TEST_F(Frames, NoPlaceForTheFrameOrNoPictureShowsWhatTheDecoderGives)
{
    const std::string missing_dir = display.file("no-such-dir");
    std::string err;
    const Page shown = start({"--picture", picture, "--frame-dir", missing_dir}, &err, 1);
    EXPECT_EQ(err.compare(0, 46 + missing_dir.size(),
                          "velquistd: cannot write the frame " + missing_dir + "/picture.png"),
              0)
        << err;
    EXPECT_NE(err.find("(No such file or directory)\n"), std::string::npos) << err;
    EXPECT_EQ(split_lines(err).size(), 1u);
    EXPECT_EQ(shown.pixels, decoded().pixels);
    if (geteuid() != 0) {
        // A directory the daemon may not write (root writes any).
        chmod(cache.c_str(), 0555);
        start(&err, 1);
        EXPECT_NE(err.find("(Permission denied)"), std::string::npos) << err;
        chmod(cache.c_str(), 0755);
    }

    // The picture gone, its frame left: the decoder's line, the bar on black.
    start(&err);
    ASSERT_NE(inode_of(frame), 0u);
    unlink(picture.c_str());
    const Page gone = start(&err, 1);
    EXPECT_EQ(err, "PNG Error: Failed to open image file [" + picture + "]\n");
    EXPECT_TRUE(bar_shows(gone, 40));
    EXPECT_EQ(gone.at(240, 136), 0);
}

// --make-frame makes at install time the frame that a start on that window
// then shows: the board's OSD, or another framebuffer by its size and depth.
// A window it was not made for, or a bad value, is said.
TEST_F(Frames, AFrameMadeAtInstallTimeServesTheFirstStart)
{
    struct Window {
        const char *make;
        bool pc;
        uint32_t width, height, bpp;
    };
    for (const Window &w : {Window{"board", false, 480, 272, 16}, Window{"800,480,32", true, 800, 480, 32},
                            Window{"480,272,16", true, 480, 272, 16}}) {
        SCOPED_TRACE(w.make);
        make_display(display, w.width, w.height, w.pc, w.bpp);
        unlink(frame.c_str());
        const e2e::Result made = display.run(kDaemon, {"--picture", picture, "--frame-dir", cache,
                                                       "--make-frame", w.make});
        EXPECT_EQ(made.status, 0);
        EXPECT_EQ(made.err, "");
        const ino_t kept = inode_of(frame);
        ASSERT_NE(kept, 0u);
        std::string err;
        const Page shown = start(&err);
        EXPECT_EQ(err, "");
        EXPECT_EQ(inode_of(frame), kept) << "the frame made was not the window's";
        EXPECT_EQ(shown.pixels, decoded().pixels);
    }
    for (const auto &[value, line] :
         {std::pair{std::string("480,272"), "velquistd: --make-frame 480,272: expected board or WIDTH,HEIGHT,BPP (16, 24 or 32)\n"},
          std::pair{std::string("480,272,8"), "velquistd: --make-frame 480,272,8: expected board or WIDTH,HEIGHT,BPP (16, 24 or 32)\n"}}) {
        const e2e::Result made = display.run(kDaemon, {"--picture", picture, "--make-frame", value});
        EXPECT_EQ(made.status, 1);
        EXPECT_EQ(made.err, line);
    }
    const e2e::Result none = display.run(kDaemon, {"--make-frame", "board"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "velquistd: --make-frame needs --picture\n");
}
