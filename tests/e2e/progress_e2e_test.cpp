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

// A program started in the background with its standard output and error
// read through pipes.
class Process {
public:
    // closed_output: started with its standard output and error closed.
    Process(const std::string &binary, const std::vector<std::string> &args,
            const std::map<std::string, std::string> &env, bool closed_output = false)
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
        std::vector<std::string> argv_strings = e2e::command_words(binary, args);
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
           bool verbose = true, bool closed_output = false)
        : notify_path_(display.file("notify-" + std::to_string(++count_)))
    {
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, notify_path_.c_str(), sizeof address.sun_path - 1);
        if (bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + notify_path_);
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
#ifdef VELQUIST_TEST_EMULATOR
    GTEST_SKIP() << "the emulator's own descriptors take the closed numbers";
#endif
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
                const display::Rgb want = display::rgb565_to_rgb(page.at(x, y));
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
    EXPECT_TRUE(std::filesystem::exists(fifo)) << "a FIFO it did not make stays";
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

TEST_F(Fixture, AnExistingFifoIsUsedAndKept)
{
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Daemon daemon(display, fifo_dir);
    ASSERT_EQ(daemon.ready(), "READY=1") << daemon.process().err();
    send(fifo, {"PROGRESS 5\nQUIT\n"});
    EXPECT_EQ(daemon.process().wait(), 0);
    EXPECT_TRUE(bar_shows(read_page(display), 5));
    EXPECT_TRUE(std::filesystem::exists(fifo));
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
    const std::vector<Case> cases = {
        {{"--bar", "1,2,3"}, "velquistd: --bar 1,2,3: expected X,Y,WIDTH,HEIGHT\n"},
        {{"--bar-color", "256,0,0"}, "velquistd: --bar-color 256,0,0: expected R,G,B (0 to 255)\n"},
        {{"--frobnicate"}, "velquistd: unknown argument --frobnicate (velquistd --help)\n"},
        {{"--device", "/dev/fb/7"}, "velquistd: cannot open /dev/fb/7 (No such file or directory)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        Daemon daemon(display, fifo_dir, c.args);
        EXPECT_EQ(daemon.process().wait(), 0);
        EXPECT_EQ(daemon.process().err(), c.err);
        EXPECT_EQ(daemon.process().out(), "");
        EXPECT_FALSE(std::filesystem::exists(fifo));
    }
}

} // namespace

namespace {

// Lays out dir as the start script finds the programs' directory: the three
// programs and the fonts, linked from the build.
void link_programs(const std::string &dir)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/data");
    fs::create_symlink(fs::absolute(kVelquist), dir + "/velquist");
    fs::create_symlink(fs::absolute(kDaemon), dir + "/velquistd");
    fs::create_symlink(fs::absolute(kWrite), dir + "/velquist-write");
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

// The busybox/sysvinit start script: the picture, the daemon in the
// background with the layout from the defaults file, then stop.
TEST_F(Fixture, TheStartScriptShowsThePictureStartsTheDaemonAndStopsIt)
{
#ifdef VELQUIST_TEST_EMULATOR
    GTEST_SKIP() << "the script starts the programs directly";
#endif
    namespace fs = std::filesystem;
    const std::string dir = display.file("opt");
    link_programs(dir);
    const std::string png = display.file("splash.png");
    ASSERT_EQ(e2e::run(kSplash, {png}).status, 0);
    const std::string defaults = display.file("default-velquist");
    fixtures::write_file(defaults, "VELQUIST_PICTURE=" + png + "\nVELQUISTD_OPTIONS=\"" +
                                       layout_options() + "\"\n");
    const std::map<std::string, std::string> env = {{"VELQUIST_DIR", dir},
                                                    {"VELQUIST_DEFAULTS", defaults},
                                                    {"VELQUIST_FIFO_DIR", fifo_dir},
                                                    {"VELQUIST_EMULATOR", display.dir()}};
    const std::string script = fs::absolute("boot/S05velquist").string();
    Process start("/bin/sh", {script, "start"}, env);
    EXPECT_EQ(start.wait(), 0);
    EXPECT_EQ(start.err(), "");
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0) << "the FIFO is there when start returns";
    Process client(kWrite, {"PROGRESS", "30"}, env);
    EXPECT_EQ(client.wait(), 0);
    // The daemon is not a child of the test: wait for the bar.
    const long end = now_ms() + 10000;
    while (!bar_shows(read_page(display), 30) && now_ms() < end)
        usleep(10000);
    EXPECT_TRUE(bar_shows(read_page(display), 30));
    // A restart ends the daemon before the next one takes up the FIFO: the
    // new one hears the next step.
    Process restart("/bin/sh", {script, "restart"}, env);
    EXPECT_EQ(restart.wait(), 0);
    EXPECT_EQ(restart.err(), "");
    Process again(kWrite, {"PROGRESS", "60"}, env);
    EXPECT_EQ(again.wait(), 0);
    while (!bar_shows(read_page(display), 60) && now_ms() < end)
        usleep(10000);
    EXPECT_TRUE(bar_shows(read_page(display), 60));
    Process stop("/bin/sh", {script, "stop"}, env);
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_FALSE(fs::exists(fifo)) << "stop returns once the daemon has ended";
    EXPECT_TRUE(bar_shows(read_page(display), 60));
}

// A defaults file that moves the programs' directory alone: the picture that
// follows from it (splash.png there) follows it too.
TEST_F(Fixture, TheStartScriptTakesThePictureFromTheDirectoryTheDefaultsFileGives)
{
#ifdef VELQUIST_TEST_EMULATOR
    GTEST_SKIP() << "the script starts the programs directly";
#endif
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
    Process start("/bin/sh", {script, "start"}, env);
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
    Process stop("/bin/sh", {script, "stop"}, env);
    EXPECT_EQ(stop.wait(), 0);
    while (fs::exists(fifo) && now_ms() < end)
        usleep(10000);
    EXPECT_FALSE(fs::exists(fifo)) << "the daemon ended";
}

} // namespace
