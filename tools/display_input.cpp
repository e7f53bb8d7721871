// velquist-display tap / drag / key / script: the kernel's event records,
// written into the pipes of the emulated display's input devices.  Screen
// pixels become raw units through the ranges in the device's file, mounted
// (swapped, inverted) as that file says.

#include "tools/display_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/emulator.h"
#include "platform/emulator_input.h"

const char kDisplayInputUsage[] =
    "       velquist-display tap DIR X Y\n"
    "       velquist-display drag DIR X1 Y1 X2 Y2\n"
    "       velquist-display key DIR CODE\n"
    "       velquist-display script DIR FILE\n";

namespace {

// Returns 1 so that a caller can write "return fail(...)"; -1 stays free to mean that the command
// line was not accepted.
int fail(const std::string &message)
{
    std::fprintf(stderr, "velquist-display: %s\n", message.c_str());
    return 1;
}

// An event without its time, which Sender::send adds for a whole batch at once.
struct Record {
    uint16_t type, code;
    int32_t value;
};

using Frame = std::vector<Record>;

// One device's pipe, open for writing while a program reads it.
class Sender {
public:
    Sender() = default;
    ~Sender()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    bool open(const std::string &dir, int n, std::string *error)
    {
        // O_NONBLOCK makes the open of a pipe that nobody reads fail at once with ENXIO; without
        // it the open would block until a reader came.
        fd_ = ::open(emu_input::fifo_path(dir, n).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0)
            return true;
        if (errno == ENXIO || errno == ENOENT)
            *error = "no program has /dev/input/event" + std::to_string(n) + " of " + dir + " open";
        else
            *error = "cannot open " + emu_input::fifo_path(dir, n) + ": " + std::strerror(errno);
        return false;
    }

    // The frames in one write, each record stamped with the time now.
    bool send(const std::vector<Frame> &frames, std::string *error)
    {
        // One time for the whole batch, so the press and release of a tap carry the same stamp.
        timeval now{};
        gettimeofday(&now, nullptr);
        std::vector<unsigned char> bytes;
        for (const Frame &frame : frames)
            for (const Record &r : frame) {
                input_event e{};
                e.input_event_sec = now.tv_sec;
                e.input_event_usec = now.tv_usec;
                e.type = r.type;
                e.code = r.code;
                e.value = r.value;
                const auto *p = reinterpret_cast<const unsigned char *>(&e);
                bytes.insert(bytes.end(), p, p + sizeof e);
            }
        std::size_t done = 0;
        // done counts the bytes already taken, since a large batch may go in by parts. A tap is at
        // most 12 records, 288 bytes at 24 bytes each on a 64-bit system, which is under PIPE_BUF
        // and so goes in whole or waits.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                // The program has not read what came before: wait for room.
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 10000) == 1)
                    continue;
                *error = "the program does not read its input";
                return false;
            }
            if (n < 0 && errno == EINTR)
                continue;
            *error = std::string("cannot write the records: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
};

struct Named {
    const char *name;
    int code;
};

// Looked up before numbers are tried, so "0" is the key KEY_0 (code 11), while "1" is not in the
// table and is read as code 1, which is KEY_ESC.
const Named kKeys[] = {
    {"ESC", KEY_ESC},     {"ENTER", KEY_ENTER},     {"SPACE", KEY_SPACE},
    {"UP", KEY_UP},       {"DOWN", KEY_DOWN},       {"LEFT", KEY_LEFT},
    {"RIGHT", KEY_RIGHT}, {"KPPLUS", KEY_KPPLUS},   {"KPMINUS", KEY_KPMINUS},
    {"0", KEY_0},         {"Q", KEY_Q},             {"R", KEY_R},
    {"MINUS", KEY_MINUS}, {"EQUAL", KEY_EQUAL},     {"BACKSPACE", KEY_BACKSPACE},
};

bool parse_key(const std::string &text, int *code)
{
    std::string name = text.compare(0, 4, "KEY_") == 0 ? text.substr(4) : text;
    for (const Named &k : kKeys)
        if (name == k.name) {
            *code = k.code;
            return true;
        }
    char *end = nullptr;
    // Base 0 reads decimal, hex and octal: "0x67" is 103, KEY_UP. The whole text is parsed, not
    // the shortened name, so KEY_ before a number is refused.
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value <= 0 || value >= KEY_CNT)
        return false;
    *code = int(value);
    return true;
}

// The limit of a million either way matters later: in drag the difference of two coordinates is at
// most 2000000 and so fits int32_t.
bool parse_int(const std::string &text, int32_t *value)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < -1000000 || v > 1000000)
        return false;
    *value = int32_t(v);
    return true;
}

// The touch or key device the commands go to, and the LCD it lies on.
class Target {
public:
    explicit Target(std::string dir) : dir_(std::move(dir)) {}

    // Loads the display's size and opens the touch pipe on first use; once that has worked, later
    // calls return at once. contact() depends on the size and device filled in here.
    bool touch(std::string *error)
    {
        if (touch_ready_)
            return true;
        std::string why;
        if (!emu::load_lcd(dir_, &width_, &height_, &why) || width_ == 0 || height_ == 0) {
            *error = "no emulated display in " + dir_ + (why.empty() ? "" : ": " + why);
            return false;
        }
        if (!emu_input::ensure(dir_, error))
            return false;
        // The first device that is not a key device is taken; if its pipe cannot be opened, no
        // other is tried.
        for (const auto &d : emu_input::devices(dir_))
            if (d.kind != emu_input::Kind::Keys) {
                device_ = d;
                touch_ready_ = touch_sender_.open(dir_, d.number, error);
                return touch_ready_;
            }
        *error = "no touch device in " + dir_ + "/input";
        return false;
    }

    bool keys(int code, std::string *error)
    {
        if (!emu_input::ensure(dir_, error))
            return false;
        // The first key device that has the key, else the first key device.
        const emu_input::Device *chosen = nullptr;
        // Held in a named variable because chosen points into it until the end of the method.
        const auto all = emu_input::devices(dir_);
        for (const auto &d : all) {
            if (d.kind != emu_input::Kind::Keys)
                continue;
            if (std::find(d.keys.begin(), d.keys.end(), code) != d.keys.end()) {
                chosen = &d;
                break;
            }
            // Only a fallback, so the search goes on: a later device that has the code still
            // replaces it.
            if (chosen == nullptr)
                chosen = &d;
        }
        if (chosen == nullptr) {
            *error = "no key device in " + dir_ + "/input";
            return false;
        }
        // Successive keys for one device share an open pipe. For another device a new Sender is
        // made, and the old one closes its pipe when reset destroys it.
        if (key_device_ != chosen->number) {
            key_sender_.reset(new Sender);
            if (!key_sender_->open(dir_, chosen->number, error))
                return false;
            key_device_ = chosen->number;
        }
        return true;
    }

    // The records of a contact at screen pixel (x, y): its start, a move,
    // or its end.
    Frame contact(int32_t x, int32_t y, int what) // 0 down, 1 move, 2 up
    {
        int32_t rx = 0, ry = 0;
        emu_input::to_raw(device_, width_, height_, x, y, &rx, &ry);
        Frame f;
        const bool multi = device_.kind == emu_input::Kind::MultiTouch;
        // A release carries no position. BTN_TOUCH 0 is sent in either case, but the tracking id
        // -1 that ends the slot's contact only when the device has release_tracking_id set.
        if (what == 2) {
            if (multi && device_.release_tracking_id)
                f.push_back({EV_ABS, ABS_MT_SLOT, 0}), f.push_back({EV_ABS, ABS_MT_TRACKING_ID, -1});
            f.push_back({EV_KEY, BTN_TOUCH, 0});
        } else {
            if (multi) {
                f.push_back({EV_ABS, ABS_MT_SLOT, 0});
                // A new id for each press, counting from 1; moves send none, so they continue the
                // contact in slot 0.
                if (what == 0)
                    f.push_back({EV_ABS, ABS_MT_TRACKING_ID, ++tracking_id_});
                f.push_back({EV_ABS, ABS_MT_POSITION_X, rx});
                f.push_back({EV_ABS, ABS_MT_POSITION_Y, ry});
            }
            if (what == 0)
                f.push_back({EV_KEY, BTN_TOUCH, 1});
            // Sent for multitouch devices too, beside the slot's position, so a reader of the
            // single-touch axes gets the same point.
            f.push_back({EV_ABS, ABS_X, rx});
            f.push_back({EV_ABS, ABS_Y, ry});
        }
        f.push_back({EV_SYN, SYN_REPORT, 0});
        return f;
    }

    // touch() must succeed before contact() runs, since it fills in the device and size that the
    // pixel is converted with; the && keeps that order.
    bool tap(int32_t x, int32_t y, std::string *error)
    {
        // Press and release in one write, as a quick finger on a busy
        // program gives them.
        return touch(error) && touch_sender_.send({contact(x, y, 0), contact(x, y, 2)}, error);
    }

    bool drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2, std::string *error)
    {
        if (!touch(error) || !touch_sender_.send({contact(x1, y1, 0)}, error))
            return false;
        // One move for about every 8 pixels of the longer axis; the + 1 gives a zero-length drag a
        // move and keeps the divisor from being 0. From (100, 100) to (180, 120) this is 80 / 8 +
        // 1 = 11 steps, about 110 ms.
        const int32_t steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1)) / 8 + 1;
        for (int32_t i = 1; i <= steps; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Interpolated from the start, so rounding does not add up: in that example step 1 is
            // (107, 101) and step 11 exactly (180, 120). The product is 64-bit because 2000000
            // times 250001 steps would overflow 32 bits.
            const int32_t x = x1 + int32_t(int64_t(x2 - x1) * i / steps);
            const int32_t y = y1 + int32_t(int64_t(y2 - y1) * i / steps);
            if (!touch_sender_.send({contact(x, y, 1)}, error))
                return false;
        }
        return touch_sender_.send({contact(x2, y2, 2)}, error);
    }

    // Press and release go as two frames in one write, each with its own SYN_REPORT. keys() has to
    // come first, as it makes key_sender_.
    bool key(int code, std::string *error)
    {
        const uint16_t c = uint16_t(code);
        return keys(code, error) &&
               key_sender_->send({{{EV_KEY, c, 1}, {EV_SYN, SYN_REPORT, 0}},
                                  {{EV_KEY, c, 0}, {EV_SYN, SYN_REPORT, 0}}},
                                 error);
    }

private:
    std::string dir_;
    uint32_t width_ = 0, height_ = 0;
    emu_input::Device device_;
    bool touch_ready_ = false;
    Sender touch_sender_;
    // A pointer because Sender can be neither copied nor moved, so changing device means a new
    // object.
    std::unique_ptr<Sender> key_sender_;
    int key_device_ = -1;
    int32_t tracking_id_ = 0;
};

// One step: words[0] is tap, drag, key or wait.  false with a message.
bool step(Target &target, const std::vector<std::string> &words, std::string *error)
{
    // The two arms differ in type, so the result is a temporary string, which the reference keeps
    // alive to the end of the function.
    const std::string &what = words.empty() ? "" : words[0];
    int32_t v[4] = {};
    auto numbers = [&](std::size_t count) {
        if (words.size() != count + 1)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            if (!parse_int(words[i + 1], &v[i]))
                return false;
        return true;
    };
    if (what == "tap") {
        if (!numbers(2)) {
            *error = "tap takes X Y";
            return false;
        }
        return target.tap(v[0], v[1], error);
    }
    if (what == "drag") {
        if (!numbers(4)) {
            *error = "drag takes X1 Y1 X2 Y2";
            return false;
        }
        return target.drag(v[0], v[1], v[2], v[3], error);
    }
    if (what == "key") {
        int code = 0;
        if (words.size() != 2 || !parse_key(words[1], &code)) {
            *error = "key takes a key code (a number or a name such as KEY_UP)";
            return false;
        }
        return target.key(code, error);
    }
    if (what == "wait") {
        // parse_int caps the pause at 1000000 ms, under 17 minutes.
        if (!numbers(1) || v[0] < 0) {
            *error = "wait takes milliseconds";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(v[0]));
        return true;
    }
    *error = "unknown step '" + what + "'";
    return false;
}

// One Target serves the whole script, so pipes stay open between steps and the tracking ids go on
// rising. The first step that fails ends the script; those before it have already been carried
// out.
int script(const std::string &dir, const std::string &file)
{
    std::ifstream in(file);
    if (!in)
        return fail("cannot read " + file + ": " + std::strerror(errno));
    Target target(dir);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string w; split >> w;)
            words.push_back(w);
        // Blank and comment lines do nothing but still count in number, so messages give the
        // file's own line.
        if (words.empty())
            continue;
        std::string error;
        if (!step(target, words, &error))
            return fail(file + ":" + std::to_string(number) + ": " + error);
    }
    // A read that failed (a directory, an I/O error) is no end of the script.
    if (in.bad())
        return fail("cannot read " + file + ": " + std::strerror(errno));
    return 0;
}

} // namespace

int display_input_command(int argc, char **argv)
{
    if (argc < 3)
        return -1;
    const std::string command = argv[1], dir = argv[2];
    if (command == "script") {
        if (argc != 4)
            return -1;
        return script(dir, argv[3]);
    }
    // step() knows "wait" too, but only scripts reach it: as a command it returns -1 here.
    if (command != "tap" && command != "drag" && command != "key")
        return -1;
    // The words take the shape of a script line, so step() checks how many there are; a wrong
    // count gives a message and 1, not -1.
    std::vector<std::string> words{command};
    for (int i = 3; i < argc; ++i)
        words.push_back(argv[i]);
    Target target(dir);
    std::string error;
    if (!step(target, words, &error))
        return fail(error);
    return 0;
}

int display_input_init(const char *dir)
{
    std::string error;
    if (!emu_input::init(dir, &error))
        return fail(error);
    return 0;
}
