// velquist-display view DIR [--scale 1|2|3]: a desktop window that shows what
// the LCD of the emulated display in DIR shows, as `screenshot` composes it,
// and follows it live as programs draw and flip.  The mouse is the first
// touch device and the keyboard the first key device.
//
// The viewer opens no window through the emulated driver and writes none of
// the display's state: it reads the state files and the window memory, and
// writes only the input pipes, for the events a person makes.  It redraws
// only when what the LCD shows may have changed (a state file replaced, the
// bytes of a shown page changed), and between its checks it sleeps in the
// window system's event wait.

#include "tools/view.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/emulator.h"
#include "tools/display_input.h"
#include "tools/render.h"

const char kDisplayViewUsage[] = "       velquist-display view DIR [--scale 1|2|3]\n";

namespace {

int fail(const std::string &message)
{
    std::fprintf(stderr, "velquist-display: %s\n", message.c_str());
    return 1;
}

// How often the display's files are looked at, in milliseconds.
constexpr Uint32 kCheckMs = 40;
constexpr int kMaxScale = 3;

// What stat says of a file: a file replaced through a rename, or written,
// has another stamp.
struct Stamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long mtime_sec = 0, mtime_nsec = 0;

    bool operator==(const Stamp &o) const
    {
        return present == o.present && device == o.device && inode == o.inode && size == o.size &&
               mtime_sec == o.mtime_sec && mtime_nsec == o.mtime_nsec;
    }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};

Stamp stamp_of(const std::string &path)
{
    struct stat st {};
    Stamp s;
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.present = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtime_sec = long(st.st_mtim.tv_sec);
    s.mtime_nsec = st.st_mtim.tv_nsec;
    return s;
}

// Reads rows [first_row, first_row + rows) of a memory file with
// line_length bytes per row into *bytes, as far as the file holds them.
// Nothing waits: a file that is not a plain file reads as empty.  The
// vector's room is reused from one call to the next.
void read_rows(const std::string &path, uint64_t first_row, uint64_t rows, uint64_t line_length,
               std::vector<uint8_t> *bytes)
{
    std::size_t done = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        const uint64_t size = uint64_t(st.st_size);
        uint64_t start = 0, length = 0;
        if (!__builtin_mul_overflow(first_row, line_length, &start) && start < size &&
            !__builtin_mul_overflow(rows, line_length, &length)) {
            bytes->resize(std::size_t(std::min(length, size - start)));
            while (done < bytes->size()) {
                const ssize_t n = ::pread(fd, bytes->data() + done, bytes->size() - done,
                                          off_t(start + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += std::size_t(n);
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
    bytes->resize(done);
}

// Tells when what the LCD shows may have changed: the panel file, the
// windows' geometry files and memory files by their stamps, and the bytes of
// each window's shown page (the rows from its yoffset on that the panel
// shows) against the last ones.
class Watch {
public:
    explicit Watch(std::string dir) : dir_(std::move(dir)) {}

    // True when something changed since the last call (and at the first).
    bool changed()
    {
        std::array<Stamp, 1 + 2 * emu::kWindows> now;
        now[0] = stamp_of(dir_ + "/lcd");
        for (int n = 0; n < emu::kWindows; ++n) {
            now[std::size_t(1 + n)] = stamp_of(emu::geometry_path(dir_, n));
            now[std::size_t(1 + emu::kWindows + n)] = stamp_of(emu::memory_path(dir_, n));
        }
        bool any = !started_ || now != stamps_;
        if (any) {
            stamps_ = now;
            started_ = true;
            find_pages();
        }
        for (Page &page : pages_) {
            if (page.rows == 0)
                continue;
            read_rows(page.path, page.first_row, page.rows, page.line_length, &page.read);
            if (page.read != page.bytes) {
                page.bytes.swap(page.read);
                any = true;
            }
        }
        return any;
    }

private:
    struct Page {
        std::string path;
        uint64_t first_row = 0, rows = 0, line_length = 0;
        std::vector<uint8_t> bytes; // as last seen
        std::vector<uint8_t> read;  // room for the next look
    };

    // Where each window's shown page lies, from the geometry as it is now.
    void find_pages()
    {
        uint32_t width = 0, height = 0;
        std::string error;
        const bool panel = emu::load_lcd(dir_, &width, &height, &error);
        for (int n = 0; n < emu::kWindows; ++n) {
            Page &page = pages_[std::size_t(n)];
            page = Page{};
            emu::Window w;
            if (!panel || !emu::load_window(dir_, n, &w, &error))
                continue;
            page.path = emu::memory_path(dir_, n);
            page.first_row = w.yoffset;
            page.rows = std::min(w.yres, height);
            page.line_length = w.line_length;
        }
    }

    std::string dir_;
    bool started_ = false;
    std::array<Stamp, 1 + 2 * emu::kWindows> stamps_;
    std::array<Page, emu::kWindows> pages_;
};

// Linux key codes of the keys a person presses, by SDL's scancode (the
// key's place on the keyboard).
struct KeyCode {
    SDL_Scancode scancode;
    int code;
};

const KeyCode kKeyCodes[] = {
    {SDL_SCANCODE_UP, KEY_UP},         {SDL_SCANCODE_DOWN, KEY_DOWN},
    {SDL_SCANCODE_LEFT, KEY_LEFT},     {SDL_SCANCODE_RIGHT, KEY_RIGHT},
    {SDL_SCANCODE_RETURN, KEY_ENTER},  {SDL_SCANCODE_KP_ENTER, KEY_KPENTER},
    {SDL_SCANCODE_ESCAPE, KEY_ESC},    {SDL_SCANCODE_SPACE, KEY_SPACE},
    {SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE}, {SDL_SCANCODE_TAB, KEY_TAB},
    {SDL_SCANCODE_MINUS, KEY_MINUS},   {SDL_SCANCODE_EQUALS, KEY_EQUAL},
    {SDL_SCANCODE_KP_PLUS, KEY_KPPLUS}, {SDL_SCANCODE_KP_MINUS, KEY_KPMINUS},
    {SDL_SCANCODE_1, KEY_1}, {SDL_SCANCODE_2, KEY_2}, {SDL_SCANCODE_3, KEY_3},
    {SDL_SCANCODE_4, KEY_4}, {SDL_SCANCODE_5, KEY_5}, {SDL_SCANCODE_6, KEY_6},
    {SDL_SCANCODE_7, KEY_7}, {SDL_SCANCODE_8, KEY_8}, {SDL_SCANCODE_9, KEY_9},
    {SDL_SCANCODE_0, KEY_0},
    {SDL_SCANCODE_A, KEY_A}, {SDL_SCANCODE_B, KEY_B}, {SDL_SCANCODE_C, KEY_C},
    {SDL_SCANCODE_D, KEY_D}, {SDL_SCANCODE_E, KEY_E}, {SDL_SCANCODE_F, KEY_F},
    {SDL_SCANCODE_G, KEY_G}, {SDL_SCANCODE_H, KEY_H}, {SDL_SCANCODE_I, KEY_I},
    {SDL_SCANCODE_J, KEY_J}, {SDL_SCANCODE_K, KEY_K}, {SDL_SCANCODE_L, KEY_L},
    {SDL_SCANCODE_M, KEY_M}, {SDL_SCANCODE_N, KEY_N}, {SDL_SCANCODE_O, KEY_O},
    {SDL_SCANCODE_P, KEY_P}, {SDL_SCANCODE_Q, KEY_Q}, {SDL_SCANCODE_R, KEY_R},
    {SDL_SCANCODE_S, KEY_S}, {SDL_SCANCODE_T, KEY_T}, {SDL_SCANCODE_U, KEY_U},
    {SDL_SCANCODE_V, KEY_V}, {SDL_SCANCODE_W, KEY_W}, {SDL_SCANCODE_X, KEY_X},
    {SDL_SCANCODE_Y, KEY_Y}, {SDL_SCANCODE_Z, KEY_Z},
};

// The key that cycles the scale, kept from the devices.
constexpr SDL_Scancode kScaleKey = SDL_SCANCODE_F2;

int linux_code(SDL_Scancode scancode)
{
    for (const KeyCode &k : kKeyCodes)
        if (k.scancode == scancode)
            return k.code;
    return 0;
}

// A memory file cut short while a picture is being made from its mapping
// (by `truncate`, or a test rewriting it) would end the viewer with SIGBUS.
// The pages past the file's new end are mapped to zeros instead and the
// picture is made to its end; the file's changed stamp has the next check
// make it again from what the file now holds.  Any other SIGBUS ends the
// viewer as it would have.
void on_bus_error(int signal, siginfo_t *info, void *)
{
    const long page = sysconf(_SC_PAGESIZE);
    if (info->si_code == BUS_ADRERR && page > 0) {
        void *at = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(info->si_addr) &
                                            ~uintptr_t(page - 1));
        if (::mmap(at, std::size_t(page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                   0) != MAP_FAILED)
            return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void survive_cut_files()
{
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

struct WindowDeleter {
    void operator()(SDL_Window *w) const { SDL_DestroyWindow(w); }
};
struct SurfaceDeleter {
    void operator()(SDL_Surface *s) const { SDL_FreeSurface(s); }
};

// SDL's video subsystem for as long as the viewer runs.
class Video {
public:
    bool start(std::string *error)
    {
        // Left to itself SDL ends up drawing off screen where no window
        // system is found (a viewer without a window, running on): unless
        // SDL_VIDEODRIVER says otherwise, only the window systems that the
        // environment names are tried, then the console's display device.
        const char *asked = std::getenv("SDL_VIDEODRIVER");
        if (asked == nullptr || *asked == 0) {
            std::string drivers;
            if (const char *x = std::getenv("DISPLAY"); x != nullptr && *x != 0)
                drivers += "x11,";
            if (const char *w = std::getenv("WAYLAND_DISPLAY"); w != nullptr && *w != 0)
                drivers += "wayland,";
            drivers += "kmsdrm";
            SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        }
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            *error = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        started_ = true;
        return true;
    }
    ~Video()
    {
        if (started_)
            SDL_Quit();
    }
    // Left to end with the process.
    void keep() { started_ = false; }

private:
    bool started_ = false;
};

class Viewer {
public:
    Viewer(std::string dir, int scale) : dir_(std::move(dir)), scale_(scale), watch_(dir_), input_(dir_) {}

    int run()
    {
        std::string error;
        if (!emu::exists(dir_))
            return fail("no emulated display in " + dir_);
        // A program that ends while a record is on its way is no reason to end.
        ::signal(SIGPIPE, SIG_IGN);
        survive_cut_files();
        // What the first picture is made from, looked at before it: a change
        // in between is seen at the first check.
        watch_.changed();
        if (!display::screenshot(dir_, &picture_, &error))
            return fail(dir_ + ": " + error);
        // The window's pixels are the picture's, through the plain window
        // surface: no renderer (which would make the window anew for it).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        Video video;
        if (!video.start(&error))
            return fail(error);
        window_.reset(SDL_CreateWindow(title().c_str(), SDL_WINDOWPOS_UNDEFINED,
                                       SDL_WINDOWPOS_UNDEFINED, int(picture_.width) * scale_,
                                       int(picture_.height) * scale_, 0));
        if (!window_)
            return fail(std::string("cannot open a window: ") + SDL_GetError());
        SDL_StopTextInput(); // keys, not text: no input method
        present();

        Uint32 next_check = SDL_GetTicks() + kCheckMs;
        while (running_) {
            const Uint32 now = SDL_GetTicks();
            const int wait = SDL_TICKS_PASSED(now, next_check) ? 0 : int(next_check - now);
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, wait)) {
                handle(event);
                while (running_ && SDL_PollEvent(&event))
                    handle(event);
            }
            if (SDL_TICKS_PASSED(SDL_GetTicks(), next_check)) {
                if (watch_.changed())
                    refresh();
                next_check = SDL_GetTicks() + kCheckMs;
            }
        }
        // The window and SDL end with the process.  SDL wakes its event wait
        // with a message to the window sent on a second connection to the X
        // server; one still on its way when the window is destroyed would be
        // an X error at SDL_Quit, which ends the process with status 1.  A
        // process that ends leaves both connections to the server, which
        // takes the window away itself.
        SDL_HideWindow(window_.release());
        video.keep();
        return 0;
    }

private:
    std::string title() const
    {
        return "velquist-display view " + dir_ + " (" + std::to_string(scale_) + "x)" +
               (missing_ ? " - no display" : "");
    }

    // A new picture of the LCD; while the display is away (being made anew,
    // or removed) the last one stays, and the title says so.
    void refresh()
    {
        display::Picture picture;
        std::string error;
        const bool ok = display::screenshot(dir_, &picture, &error);
        if (ok != !missing_) {
            missing_ = !ok;
            SDL_SetWindowTitle(window_.get(), title().c_str());
        }
        if (!ok)
            return;
        const bool resized = picture.width != picture_.width || picture.height != picture_.height;
        picture_ = std::move(picture);
        if (resized)
            resize();
        present();
    }

    void resize()
    {
        SDL_SetWindowSize(window_.get(), int(picture_.width) * scale_,
                          int(picture_.height) * scale_);
        SDL_SetWindowTitle(window_.get(), title().c_str());
    }

    // The picture, each pixel scale x scale, into the window.
    void present()
    {
        SDL_Surface *target = SDL_GetWindowSurface(window_.get());
        if (target == nullptr)
            return;
        const int width = int(picture_.width) * scale_, height = int(picture_.height) * scale_;
        scaled_.resize(std::size_t(width) * std::size_t(height) * 3);
        const std::size_t row = std::size_t(width) * 3;
        for (uint32_t y = 0; y < picture_.height; ++y) {
            uint8_t *out = scaled_.data() + std::size_t(y) * std::size_t(scale_) * row;
            const uint8_t *in = picture_.rgb.data() + std::size_t(y) * picture_.width * 3;
            for (uint32_t x = 0; x < picture_.width; ++x, in += 3)
                for (int i = 0; i < scale_; ++i, out += 3)
                    std::memcpy(out, in, 3);
            for (int i = 1; i < scale_; ++i)
                std::memcpy(out - row + std::size_t(i) * row, out - row, row);
        }
        std::unique_ptr<SDL_Surface, SurfaceDeleter> source(SDL_CreateRGBSurfaceWithFormatFrom(
            scaled_.data(), width, height, 24, int(row), SDL_PIXELFORMAT_RGB24));
        if (!source)
            return;
        SDL_BlitSurface(source.get(), nullptr, target, nullptr);
        SDL_UpdateWindowSurface(window_.get());
    }

    // The screen pixel under a window position, on the panel.
    void to_screen(int wx, int wy, int32_t *x, int32_t *y) const
    {
        *x = std::clamp(wx / scale_, 0, int(picture_.width) - 1);
        *y = std::clamp(wy / scale_, 0, int(picture_.height) - 1);
    }

    // A press (of the mouse button or a key) that reached no program is
    // one line; the rest of a contact or a key that the program left as
    // it ended is not worth one.
    void report(bool ok, const std::string &error)
    {
        if (!ok)
            fail(error);
    }

    void handle(const SDL_Event &event)
    {
        std::string error;
        int32_t x = 0, y = 0;
        switch (event.type) {
        case SDL_QUIT:
            running_ = false;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                present();
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT || pressed_)
                break;
            pressed_ = true;
            to_screen(event.button.x, event.button.y, &x, &y);
            last_x_ = x, last_y_ = y;
            report(input_.press(x, y, &error), error);
            break;
        case SDL_MOUSEMOTION:
            if (!pressed_)
                break;
            to_screen(event.motion.x, event.motion.y, &x, &y);
            if (x == last_x_ && y == last_y_)
                break;
            last_x_ = x, last_y_ = y;
            input_.move(x, y, &error);
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT || !pressed_)
                break;
            pressed_ = false;
            to_screen(event.button.x, event.button.y, &x, &y);
            input_.release(x, y, &error);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const SDL_Scancode scancode = event.key.keysym.scancode;
            if (scancode == kScaleKey) {
                if (event.type == SDL_KEYDOWN && !event.key.repeat) {
                    scale_ = scale_ % kMaxScale + 1;
                    resize();
                    present();
                }
                break;
            }
            const int code = linux_code(scancode);
            if (code == 0)
                break;
            // A key whose press reached no program sends nothing more.
            const int32_t value = event.type == SDL_KEYUP ? 0 : event.key.repeat ? 2 : 1;
            const bool held = keys_held_.count(code) != 0;
            if (value == 1) {
                const bool sent = input_.key(code, value, &error);
                report(sent, error);
                if (sent)
                    keys_held_.insert(code);
            } else if (held) {
                input_.key(code, value, &error);
                if (value == 0)
                    keys_held_.erase(code);
            }
            break;
        }
        default:
            break;
        }
    }

    std::string dir_;
    int scale_;
    Watch watch_;
    LiveInput input_;
    display::Picture picture_;
    std::vector<uint8_t> scaled_;
    std::unique_ptr<SDL_Window, WindowDeleter> window_;
    bool running_ = true, missing_ = false, pressed_ = false;
    int32_t last_x_ = 0, last_y_ = 0;
    std::set<int> keys_held_; // pressed keys that reached a program
};

} // namespace

int display_view_command(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[1], "view") != 0)
        return -1;
    int scale = 1;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--scale" && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value != "1" && value != "2" && value != "3")
                return fail("bad scale " + value + " (1, 2 or 3)");
            scale = value[0] - '0';
        } else {
            return -1; // the usage
        }
    }
    return Viewer(argv[2], scale).run();
}
