// velquistd: the resident boot splash.  Keeps the picture that is on the OSD
// window and draws a progress bar and a message line over it, as init scripts
// ask through a FIFO, until it is told to quit.  Each update is drawn into the
// hidden page and shown by a pan at the vertical blank (or drawn in place
// where the driver cannot pan).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "application/progress_fifo.h"
#include "application/progress_protocol.h"
#include "application/progress_splash.h"
#include "platform/flip.h"
#include "platform/osd.h"

namespace {

const char kUsage[] =
    "usage: velquistd [-v] [--device NODE] [--bar X,Y,W,H] [--bar-border N] [--bar-color R,G,B]\n"
    "       [--bar-background R,G,B] [--border-color R,G,B] [--message X,Y] [--message-size N]\n"
    "       [--message-color R,G,B] [--message-background R,G,B|none]\n";

volatile sig_atomic_t stop_signal = 0;

void on_stop(int signal) { stop_signal = signal; }

void say(const std::string &line) { std::fprintf(stderr, "velquistd: %s\n", line.c_str()); }

struct Options {
    bool verbose = false;
    std::string device = "/dev/fb/0";
    progress::Layout layout;
};

// Returns false after printing why.
bool parse_options(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i], value;
        if (name == "-v" || name == "--verbose") {
            options->verbose = true;
            continue;
        }
        if (name == "-h" || name == "--help") {
            std::fputs(kUsage, stderr);
            return false;
        }
        const auto eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (name == "--device" || progress::is_option(name)) {
            if (i + 1 == argc) {
                say(name + " needs a value");
                return false;
            }
            value = argv[++i];
        } else {
            say("unknown argument " + progress::printable(name) + " (velquistd --help)");
            return false;
        }
        std::string why;
        if (name == "--device")
            options->device = value;
        else if (!progress::set_option(&options->layout, name, value, &why)) {
            say(why);
            return false;
        }
    }
    return true;
}

// READY=1 as one datagram to $NOTIFY_SOCKET, when the service manager set it.
void notify_ready()
{
    const char *socket_path = std::getenv("NOTIFY_SOCKET");
    if (socket_path == nullptr || *socket_path == '\0')
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socket_path);
    if ((socket_path[0] != '/' && socket_path[0] != '@') || length >= sizeof address.sun_path) {
        say(std::string("NOTIFY_SOCKET ") + progress::printable(socket_path) +
            " is not a socket path");
        return;
    }
    std::memcpy(address.sun_path, socket_path, length);
    if (socket_path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract name
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    static const char ready[] = "READY=1";
    if (fd < 0 ||
        sendto(fd, ready, sizeof ready - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + length)) < 0)
        say(std::string("cannot tell the service manager it is ready (") + std::strerror(errno) +
            ")");
    if (fd >= 0)
        close(fd);
}

// Opens the window as the driver has it; prints one line on failure.
bool open_window(Osd *osd, const std::string &device)
{
    if (osd->open(device.c_str(), O_RDWR) != 0) {
        say("cannot open " + device + " (" + std::strerror(errno) + ")");
        return false;
    }
    if (osd->get_var() != 0 || osd->get_fix() != 0) {
        say("cannot read the geometry of " + device + " (" + std::strerror(errno) + ")");
        return false;
    }
    const std::size_t length = std::size_t(osd->fix.line_length) * osd->var.yres_virtual;
    if (length == 0 || osd->map(length) != 0) {
        say("cannot map " + std::to_string(length) + " bytes of " + device + " (" +
            std::strerror(errno) + ")");
        return false;
    }
    return true;
}

class Daemon {
public:
    Daemon(const Options &options, Flip *flip)
        : options_(options), flip_(flip),
          splash_(options.layout, flip->width(), flip->height(), picture(*flip))
    {
    }

    // Draws want into the page to draw and shows it; where panning has just
    // been refused, draws it again in place.
    void update()
    {
        draw();
        if (flip_->show() != 0) {
            say("drawing in place from now on: " + flip_->mode_reason());
            draw();
        }
        shown_ = want_;
        shown_.drawn = true;
    }

    // Applies one command; returns false for QUIT.
    bool apply(const progress::Command &command)
    {
        switch (command.kind) {
        case progress::Kind::Empty:
            return true;
        case progress::Kind::Invalid:
            say(command.text + ": ignored");
            return true;
        case progress::Kind::Progress:
            want_.percent = command.percent;
            acknowledge("PROGRESS " + std::to_string(command.percent));
            return true;
        case progress::Kind::Message:
            want_.message = command.text;
            if (options_.verbose)
                acknowledge("MSG " + progress::printable(command.text, 200));
            return true;
        case progress::Kind::Quit:
            acknowledge("QUIT");
            return false;
        }
        return true;
    }

    bool changed() const
    {
        return !shown_.drawn || shown_.percent != want_.percent || shown_.message != want_.message;
    }

    // With -v, one line per command once it is on the screen.
    void report()
    {
        for (const auto &line : done_)
            std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        done_.clear();
    }

private:
    static std::vector<uint16_t> picture(const Flip &flip)
    {
        std::vector<uint16_t> pixels(std::size_t(flip.width()) * flip.height());
        for (int32_t y = 0; y < flip.height(); ++y)
            std::memcpy(&pixels[std::size_t(y) * flip.width()],
                        flip.pixels() + std::size_t(y) * flip.stride(),
                        std::size_t(flip.width()) * 2);
        return pixels;
    }

    void acknowledge(std::string line)
    {
        if (options_.verbose)
            done_.push_back(std::move(line));
    }

    void draw()
    {
        splash_.draw(flip_->pixels(), flip_->stride(), &pages_[flip_->index()], want_);
    }

    const Options &options_;
    Flip *flip_;
    progress::Splash splash_;
    std::map<unsigned, progress::PageState> pages_; // what each page holds
    progress::PageState want_, shown_;
    std::vector<std::string> done_;
};

int run(int argc, char **argv)
{
    // Standard input, output or error that the caller closed become
    // /dev/null: otherwise the FIFO's two ends would take those numbers, and
    // the daemon's own lines would go into its FIFO and come back to it as
    // commands, each bringing the next.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR); // the lowest free number: fd
    Options options;
    if (!parse_options(argc, argv, &options))
        return 0;

    // SIGTERM and SIGINT are taken only while waiting for input, so an update
    // is never cut short: the last picture stays whole on the screen.
    sigset_t stop_set, waiting;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    sigaddset(&stop_set, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_set, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string dir = progress::fifo_dir();
    if (!progress::writable_directory(dir)) {
        const std::string fallback = progress::fallback_dir();
        if (!progress::writable_directory(fallback)) {
            say("neither " + dir + " nor " + fallback + " is a writable directory: no FIFO");
            return 0;
        }
        say(dir + " is not a writable directory: the FIFO goes to " + fallback);
        dir = fallback;
    }
    progress::Fifo fifo;
    std::string why;
    if (!fifo.open(progress::fifo_path(dir), &why)) {
        say(why);
        return 0;
    }

    Osd osd;
    if (!open_window(&osd, options.device))
        return 0;
    Flip flip;
    if (flip.start(&osd, &why) != 0) {
        say("cannot draw on " + options.device + ": " + why);
        return 0;
    }
    if (flip.mode() == Flip::Mode::InPlace)
        say("drawing in place: " + flip.mode_reason());
    Daemon daemon(options, &flip);
    daemon.update();
    if (options.verbose) {
        std::printf("velquistd: %s on %s, %s; FIFO %s\n",
                    flip.mode() == Flip::Mode::Paging ? "two pages" : "in place",
                    options.device.c_str(),
                    flip.vsync() == Flip::Vsync::Waits ? "waiting for the vertical blank"
                                                      : flip.vsync_reason().empty()
                                                            ? "no vertical blank to wait for"
                                                            : flip.vsync_reason().c_str(),
                    fifo.path().c_str());
        std::fflush(stdout);
    }
    notify_ready();

    progress::Reader reader;
    std::vector<std::string> lines;
    std::vector<char> buffer(65536);
    bool quit = false;
    while (!quit && stop_signal == 0) {
        pollfd poller{fifo.fd(), POLLIN, 0};
        const int ready = ppoll(&poller, 1, nullptr, &waiting);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            say(std::string("cannot wait for the FIFO (") + std::strerror(errno) + ")");
            return 0;
        }
        // ppoll takes a signal only when it has to wait: while the FIFO
        // always has input at hand, a SIGTERM would stay pending as long.
        sigset_t pending;
        if (sigpending(&pending) == 0 &&
            (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1))
            break;
        // What one read brings (at most the buffer: a writer that floods the
        // FIFO still gets the screen updated between reads), then one update
        // for all of it.
        const ssize_t got = read(fifo.fd(), buffer.data(), buffer.size());
        if (got > 0)
            reader.feed(buffer.data(), std::size_t(got), &lines);
        for (const auto &line : lines)
            if (!daemon.apply(progress::parse(line))) {
                quit = true;
                break;
            }
        lines.clear();
        if (daemon.changed())
            daemon.update();
        daemon.report();
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) { return run(argc, argv); }
