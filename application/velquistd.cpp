// velquistd: the resident boot splash.  Keeps the picture that is on the
// window, or shows its own (--picture), and draws a progress bar and a
// message line over it, as init scripts ask through a FIFO, until it is told
// to quit.  Each update is drawn into the hidden page and shown by a pan at
// the vertical blank (or drawn in place where the driver cannot pan).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/progress_fifo.h"
#include "application/progress_frame.h"
#include "application/progress_picture.h"
#include "application/progress_log.h"
#include "application/progress_protocol.h"
#include "application/progress_splash.h"
#include "application/velquist.h"
#include "platform/platform.h"
#include "toolkit/display.h"

namespace {

const char kUsage[] =
    "usage: velquistd [-v] [--device NODE] [--picture FILE] [--picture-at X,Y]\n"
    "       [--frame-dir DIR] [--make-frame board|W,H,BPP] [--angle 0|90|180|270] [--bar X,Y,W,H] [--bar-border N] [--bar-color R,G,B]\n"
    "       [--bar-background R,G,B] [--border-color R,G,B] [--message X,Y] [--message-size N]\n"
    "       [--message-color R,G,B] [--message-background R,G,B|none]\n";

volatile sig_atomic_t stop_signal = 0;

// How often the daemon looks that its FIFO is still there.
constexpr long kLookMs = 1000;

using progress::now_ms;

void on_stop(int signal) { stop_signal = signal; }

// Neither stream may hold the splash up: error lines are limited to ten a
// second (a writer sending nothing but bad commands), and what a stream
// cannot take at once is counted, not waited for.
progress::Log errors(2, 10), output(1, 0);

void say(const std::string &line) { errors.line("velquistd: " + line); }

struct Options {
    bool verbose = false;
    std::string device = "/dev/fb/0";
    std::string picture; // empty: the picture on the window at start
    std::string frame_dir; // empty: prepared frames beside the picture
    std::string make_frame; // the window to make a frame for, then end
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
        } else if (name == "--device" || name == "--picture" || name == "--frame-dir" || name == "--make-frame" || progress::is_option(name)) {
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
        else if (name == "--picture")
            options->picture = value;
        else if (name == "--frame-dir")
            options->frame_dir = value;
        else if (name == "--make-frame")
            options->make_frame = value;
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
    // Never waits: a service manager that reads nothing does not hold the
    // splash (and its SIGTERM) before its loop.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    static const char ready[] = "READY=1";
    if (fd < 0 ||
        sendto(fd, ready, sizeof ready - 1, MSG_NOSIGNAL | MSG_DONTWAIT,
               reinterpret_cast<sockaddr *>(&address),
               socklen_t(offsetof(sockaddr_un, sun_path) + length)) < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            say("the service manager's socket is full: not told it is ready");
        else
            say(std::string("cannot tell the service manager it is ready (") +
                std::strerror(errno) + ")");
    }
    if (fd >= 0)
        close(fd);
}

// Opens the window as the driver has it, its screen in RGB565 whatever the
// window's depth; prints one line on failure.
simplewidget_display *open_window(const std::string &device, bool blank)
{
    simplewidget_display *display = nullptr;
    // With a picture of its own not yet on the window, what the window shows
    // is not read back: the picture replaces all of it.
    if (simplewidget_display_open(device.c_str(), nullptr,
                                  SIMPLEWIDGET_DISPLAY_RGB565 | SIMPLEWIDGET_DISPLAY_QUIET |
                                      (blank ? SIMPLEWIDGET_DISPLAY_BLANK : 0),
                                  &display) == 0)
        return display;
    simplewidget_display_failure f{};
    simplewidget_display_last_failure(&f);
    const std::string error = std::strerror(f.error);
    switch (f.step) {
    case SIMPLEWIDGET_DISPLAY_STEP_OPEN:
        say("cannot open " + device + " (" + error + ")");
        break;
    case SIMPLEWIDGET_DISPLAY_STEP_GEOMETRY:
        say("cannot read the geometry of " + device + " (" + error + ")");
        break;
    case SIMPLEWIDGET_DISPLAY_STEP_MAP: {
        // The system's error, or the geometry that makes nothing to map.
        const std::string text = f.text;
        const std::size_t why = text.rfind(" (");
        say("cannot map " + std::to_string(f.bytes) + " bytes of " + device +
            (why == std::string::npos ? "" : text.substr(why)));
        break;
    }
    default:
        say("cannot draw on " + device + ": " + f.text);
        break;
    }
    return nullptr;
}

simplewidget_display_info info_of(const simplewidget_display *display)
{
    simplewidget_display_info info{};
    simplewidget_display_get_info(display, &info);
    return info;
}

// The picture the splash draws over, on its turned screen: its own
// (--picture) on black, or what the window showed at start.
struct Base {
    bool own = false;
    std::vector<uint16_t> pixels;
};

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string> &names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The FIFO in the first writable directory of the writers' order; null
// after one line saying why there is none.  *taken (where given) tells
// whether another living daemon holds the FIFO there; running says that
// this daemon is making its FIFO again, not starting.
std::unique_ptr<progress::Fifo> make_fifo(bool *taken = nullptr, bool running = false)
{
    const std::vector<std::string> dirs = progress::fifo_dirs();
    std::vector<std::string> skipped;
    for (const std::string &dir : dirs) {
        if (!progress::writable_directory(dir)) {
            skipped.push_back(dir);
            continue;
        }
        if (!skipped.empty())
            say(listed(skipped) +
                (skipped.size() == 1 ? " is not a writable directory" : " are not writable directories") +
                ": the FIFO goes to " + dir);
        auto fifo = std::make_unique<progress::Fifo>();
        std::string why;
        if (!fifo->open(progress::fifo_path(dir), &why)) {
            if (taken != nullptr)
                *taken = fifo->held_by_another();
            if (running && fifo->held_by_another())
                say("another velquistd reads " + progress::fifo_path(dir) + ": this one ends");
            else
                say(why);
            return nullptr;
        }
        return fifo;
    }
    say((dirs.size() == 2 ? "neither " + dirs[0] + " nor " + dirs[1]
                          : "none of " + listed(dirs)) +
        " is a writable directory: no FIFO");
    return nullptr;
}

// The picture on black, laid out on the turned screen: at --picture-at, or
// centred (at the top-left corner on the board's OSD).  A prepared frame made
// for this picture and this window is shown as it is; otherwise the picture
// is decoded, and its frame kept for the next start where it can be.
// true when the frame is there for the next start.  loud (--make-frame):
// every frame that cannot be written is said, and frames are packed hard.
bool compose(const Options &options, const progress::Turn &turn, bool centred, int32_t depth,
             std::vector<uint16_t> *pixels, bool loud = false)
{
    const progress::Layout &l = options.layout;
    progress::FrameKey key;
    key.width = turn.width();
    key.height = turn.height();
    key.angle = turn.angle();
    key.depth = depth;
    key.centred = centred && !l.picture_given;
    key.x = l.picture_x;
    key.y = l.picture_y;
    const std::string frame = progress::frame_path(options.picture, options.frame_dir);
    progress::PictureStamp before;
    const bool known = progress::stamp_picture(options.picture, &before);
    std::string why;
    if (known) {
        const progress::FrameRead read = progress::read_frame(frame, key, before, pixels, &why);
        if (read == progress::FrameRead::Loaded)
            return true;
        if (read == progress::FrameRead::Rejected)
            say(frame + " " + why + ": the picture is decoded");
    }
    if (!progress::compose_picture(options.picture, turn.width(), turn.height(), key.centred,
                                   l.picture_x, l.picture_y, pixels))
        return false;
    // Kept only when the picture did not change while it was decoded.
    // Beside the picture, a directory the daemon may not write is no fault.
    progress::PictureStamp after;
    if (!known || !progress::stamp_picture(options.picture, &after) || after != before) {
        if (loud)
            say(options.picture + " changed while it was decoded: no frame made");
        return false;
    }
    int error = 0;
    if (progress::write_frame(frame, key, after, *pixels, loud, &why, &error))
        return true;
    if (loud || !options.frame_dir.empty() || (error != EACCES && error != EROFS && error != EPERM))
        say(why);
    return false;
}

// --make-frame: the frame for a window of the board's OSD (the picture at
// the top-left corner, or at --picture-at) or of another framebuffer (W,H at
// BPP bits a pixel: the picture centred, or at --picture-at), made at
// install time.  Status 0 once the frame is there, 1 otherwise.
int make_frame(const Options &options)
{
    const bool board = options.make_frame == "board";
    int32_t width = SCREEN_WIDTH, height = SCREEN_HEIGHT, depth = 16;
    if (!board) {
        char tail = 0;
        if (std::sscanf(options.make_frame.c_str(), "%d,%d,%d%c", &width, &height, &depth, &tail) != 3 ||
            width < 1 || height < 1 || width > 8192 || height > 8192 ||
            (depth != 16 && depth != 24 && depth != 32)) {
            say("--make-frame " + progress::printable(options.make_frame) +
                ": expected board or WIDTH,HEIGHT,BPP (16, 24 or 32)");
            return 1;
        }
    }
    if (options.picture.empty()) {
        say("--make-frame needs --picture");
        return 1;
    }
    const progress::Turn turn(options.layout.angle, width, height);
    std::vector<uint16_t> pixels;
    return compose(options, turn, !board, depth, &pixels, true) ? 0 : 1;
}

// velquist's set-up lines as the daemon's own: its error lines on standard
// error without their line ends; its progress lines are velquist's alone.
struct SaidLines : OsdSetupLines {
    void progress(const char *) override {}
    void error(const char *line) override
    {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        say(text);
    }
};

class Daemon {
public:
    // on_window: the window shows base already (the display read it back).
    Daemon(const Options &options, simplewidget_display *display, Base base, bool on_window)
        : options_(options), display_(display), screen_(simplewidget_display_screen(display)),
          stride_(screen_->stride != 0 ? screen_->stride : screen_->width),
          turn_(options.layout.angle, screen_->width, screen_->height),
          upright_(turn_.angle() == 0),
          splash_(progress::fit(options.layout, turn_.width(), turn_.height()), turn_.width(),
                  turn_.height(),
                  base.own ? std::move(base.pixels) : turn_.take(screen_->pixels, stride_))
    {
        // Upright, the splash draws on the window's screen itself; turned,
        // on a turned screen of its own, put onto the window's screen.
        if (!upright_)
            turned_ = splash_.picture();
        // Its own picture replaces all that the window showed (a message
        // left by a daemon before it included).
        if (base.own && !on_window) {
            const progress::Box whole{0, 0, turn_.width(), turn_.height()};
            turn_.put(splash_.picture().data(), whole, screen_->pixels, stride_);
            damage(whole);
        }
    }

    // Draws want on the turned screen, puts what changed onto the window's
    // screen and shows it: the display brings the page to show up to date
    // with what changed there (or, where panning has just been refused, the
    // shown page itself).
    void update()
    {
        const int32_t pages = info_of(display_).pages;
        if (upright_)
            splash_.draw(screen_->pixels, stride_, &drawn_, want_);
        else
            splash_.draw(turned_.data(), turn_.width(), &drawn_, want_);
        for (const progress::Box &box : splash_.written())
            put(box);
        simplewidget_display_show(display_);
        const simplewidget_display_info info = info_of(display_);
        if (info.pages != pages)
            say(std::string("drawing in place from now on: ") + info.note);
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
            output.line(line);
        done_.clear();
    }

private:
    // Box of the turned screen drawn: onto the window's screen (upright, it
    // was drawn there), and damaged there.
    void put(const progress::Box &box)
    {
        if (!upright_)
            turn_.put(turned_.data(), box, screen_->pixels, stride_);
        damage(box);
    }

    void damage(const progress::Box &box)
    {
        const progress::Box on = turn_.to_screen(box);
        simplewidget_display_damage(display_, on.x, on.y, on.width, on.height);
    }

    void acknowledge(std::string line)
    {
        if (options_.verbose)
            done_.push_back(std::move(line));
    }

    const Options &options_;
    simplewidget_display *display_;
    simplewidget_screen *screen_;
    int32_t stride_;
    progress::Turn turn_;
    bool upright_;
    progress::Splash splash_;
    std::vector<uint16_t> turned_; // turned: the turned screen, as drawn
    progress::PageState drawn_; // what the screen holds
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
    if (!options.make_frame.empty())
        return make_frame(options);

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
    // Signals whose default would end the splash and leave its FIFO behind:
    // a hangup from the boot script's session going, stray user signals and
    // alarms.  Only QUIT, SIGTERM and SIGINT end it.
    for (const int ignored : {SIGPIPE, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM})
        signal(ignored, SIG_IGN);

    std::unique_ptr<progress::Fifo> fifo = make_fifo();
    if (!fifo)
        return 0;

    // On the board's OSD its own picture goes up as velquist puts it there:
    // the same set-up of the window and the attribute window, the picture at
    // the top-left corner of the first page, where the driver gave the
    // board's mode (otherwise it is laid out below as the driver has it).
    const bool board = !options.picture.empty() && options.device == "/dev/fb/0" &&
                       platform_exists("/dev/fb/2") == 1;
    Base base;
    bool on_window = false; // base is on the window's shown page
    if (board) {
        Osd osd;
        SaidLines lines;
        if (velquistSetUpOsd(osd, lines) == 0 && osdHasBoardMode(osd.var)) {
            const progress::Turn turn(options.layout.angle, SCREEN_WIDTH, SCREEN_HEIGHT);
            base.own = true;
            compose(options, turn, false, 16, &base.pixels);
            turn.put(base.pixels.data(), {0, 0, turn.width(), turn.height()}, gbl, SCREEN_WIDTH);
            // There it is on the shown lines, unless the driver shows others.
            on_window = osd.var.xoffset == 0 && osd.var.yoffset == 0;
        }
    }

    simplewidget_display *display = open_window(options.device, !options.picture.empty() && !on_window);
    if (display == nullptr)
        return 0;
    // Closed on every way out; the picture stays on the screen.
    const std::unique_ptr<simplewidget_display, int (*)(simplewidget_display *)> window(
        display, simplewidget_display_close);
    const simplewidget_display_info info = info_of(display);
    if (info.pages == 1)
        say(std::string("drawing in place: ") + info.note);
    // Elsewhere (or where the driver did not give the board's size) the
    // picture is laid out on the window as the driver has it.
    if (!options.picture.empty() &&
        (!base.own || base.pixels.size() != std::size_t(info.width) * std::size_t(info.height))) {
        const progress::Turn turn(options.layout.angle, info.width, info.height);
        base.own = true;
        on_window = false;
        compose(options, turn, !board, info.bits_per_pixel, &base.pixels);
    }
    Daemon daemon(options, display, std::move(base), on_window);
    daemon.update();
    if (options.verbose) {
        const simplewidget_display_info now = info_of(display);
        output.line(std::string("velquistd: ") + (now.pages == 2 ? "two pages" : "in place") +
                    " on " + options.device + ", " +
                    (now.vsync == 1                       ? "waiting for the vertical blank"
                     : now.pages == 1 || now.note[0] == 0 ? "no vertical blank to wait for"
                                                          : now.note) +
                    "; FIFO " + fifo->path());
    }
    notify_ready();

    progress::Reader reader;
    std::vector<std::string> lines;
    const std::unique_ptr<char[]> buffer(new char[65536]);
    const std::size_t buffer_size = 65536;
    bool quit = false;
    long next_look = now_ms() + kLookMs;
    bool lost_said = false;
    while (!quit && stop_signal == 0) {
        pollfd poller{fifo ? fifo->fd() : -1, POLLIN, 0};
        // Woken when a count of lines left out is due, and once a second to
        // see that the FIFO is still where the writers look.
        const int due_errors = errors.due_ms(), due_output = output.due_ms();
        int due = int(std::max(0L, next_look - now_ms()));
        for (const int d : {due_errors, due_output})
            if (d >= 0)
                due = std::min(due, d);
        const timespec timeout{due / 1000, long(due % 1000) * 1000000};
        const int ready = ppoll(&poller, 1, &timeout, &waiting);
        errors.tick();
        output.tick();
        if (now_ms() >= next_look) {
            next_look = now_ms() + kLookMs;
            // A file system mounted over the FIFO's directory (a tmpfs on
            // /run once the boot gets there) hides it: made again, by the
            // same rules as at start, where writers find it.
            if (!fifo || !fifo->still_named()) {
                const std::string was = fifo ? fifo->path() : std::string();
                if (!lost_said)
                    say((was.empty() ? std::string("the FIFO") : was) +
                        " is gone: making it again");
                // Another daemon took the place meanwhile (its name removed
                // by hand, a second one started): it has the screen now.
                bool taken = false;
                std::unique_ptr<progress::Fifo> again = make_fifo(&taken, true);
                if (taken)
                    return 0;
                lost_said = !again;
                if (again) {
                    fifo = std::move(again);
                    reader = progress::Reader();
                }
                continue;
            }
        }
        if (ready == 0 || !fifo)
            continue;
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
        const ssize_t got = read(fifo->fd(), buffer.get(), buffer_size);
        if (got > 0)
            reader.feed(buffer.get(), std::size_t(got), &lines);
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

int main(int argc, char **argv)
{
    const int status = run(argc, argv);
    // What was left out is said before the end, if the streams take it.
    errors.tick(true);
    output.tick(true);
    return status;
}
