// The emulated display's input devices: descriptions in text files, records
// through named pipes, the evdev queries answered from the descriptions.

#include "platform/emulator_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <tuple>

#include "platform/emulator.h"

namespace emu_input {

namespace {

namespace fs = std::filesystem;

// Answers evdev queries and opens record pipes for emulated input devices, each described by a
// text file under the display's input directory. Opening a device first makes sure that directory
// exists, then loads the description, opens the device's named pipe and notes the descriptor in a
// process-wide table that owns, ioctl and close go by. Queries load the description afresh, so an
// edit to the file shows in the next ioctl on a descriptor already open. Separately, to_raw turns
// screen pixels into the raw coordinates such a device would report.
constexpr int kMaxDevices = 64;

std::string input_dir(const std::string &dir) { return (fs::path(dir) / "input").string(); }

using emu::fail;
using emu::log_call;

const char *kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Touch: return "touch";
    case Kind::MultiTouch: return "multitouch";
    case Kind::Keys: return "keys";
    }
    // Reached only by a value outside the enum; load refuses a file with this kind.
    return "?";
}

// Bytes read from each descriptor's pipe that are not yet a whole record.
std::map<int, std::vector<unsigned char>> &held()
{
    static std::map<int, std::vector<unsigned char>> bytes;
    return bytes;
}

// A record as a writer of whole records makes it: microseconds below a
// second, and an event the devices can send.
bool plausible(const input_event &e)
{
    if (e.input_event_usec < 0 || e.input_event_usec >= 1000000)
        return false;
    switch (e.type) {
    case EV_SYN: return e.code <= SYN_DROPPED && e.value == 0;
    case EV_KEY: return e.code < KEY_CNT && e.value >= 0 && e.value <= 2;
    case EV_ABS: return e.code < ABS_CNT;
    default: return false;
    }
}

// Descriptors this process holds on emulated devices, by device number.
std::map<int, int> &open_devices()
{
    // A descriptor not in this table is no emulated device: owns denies it, and ioctl and close
    // answer EBADF.
    static std::map<int, int> devices;
    return devices;
}

// The evdev query a request stands for, as the call log shows it.
std::string request_name(unsigned long request)
{
    // Only the number field is compared, because the request also encodes the caller's buffer
    // length: EVIOCGNAME(64) and EVIOCGNAME(256) must both match.
    const unsigned nr = _IOC_NR(request);
    if (_IOC_TYPE(request) == 'E') {
        if (nr == _IOC_NR(EVIOCGNAME(0))) return "EVIOCGNAME";
        if (nr == _IOC_NR(EVIOCGKEY(0))) return "EVIOCGKEY";
        if (nr == _IOC_NR(EVIOCGMTSLOTS(0))) return "EVIOCGMTSLOTS";
        if (nr == _IOC_NR(EVIOCGVERSION)) return "EVIOCGVERSION";
        // The event type is the distance from the base number, so a query for EV_KEY (type 1) is
        // logged as EVIOCGBIT(1).
        if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(0, 0)) + EV_CNT)
            return "EVIOCGBIT(" + std::to_string(nr - _IOC_NR(EVIOCGBIT(0, 0))) + ")";
        if (nr >= _IOC_NR(EVIOCGABS(0)) && nr < _IOC_NR(EVIOCGABS(0)) + ABS_CNT)
            return "EVIOCGABS(" + std::to_string(nr - _IOC_NR(EVIOCGABS(0))) + ")";
    }
    std::ostringstream out;
    out << "0x" << std::hex << request;
    return out.str();
}

// Declared ahead because ioctl calls it before its definition further down.
int serve(const std::string &dir, int n, unsigned long request, void *arg);

// Sets one bit in an evdev bit mask, lowest bit first: BTN_TOUCH is 330, so byte 41, mask 4. A bit
// beyond the caller's buffer is dropped, so a short buffer gets a truncated mask instead of an
// overrun.
void set_bit(unsigned char *bytes, std::size_t size, unsigned bit)
{
    if (bit / 8 < size)
        bytes[bit / 8] = static_cast<unsigned char>(bytes[bit / 8] | 1u << (bit % 8));
}

// Divides to the nearest integer, halves away from zero: 7/2 gives 4 and -7/2 gives -4. Plain
// integer division would cut toward zero and bias the raw positions. d must not be 0.
int64_t div_round(int64_t n, int64_t d)
{
    if (d < 0) {
        n = -n;
        d = -d;
    }
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Screen pixel p of size pixels back to a raw value of min..max.
int32_t unstretch(int64_t p, int64_t min, int64_t max, int64_t size)
{
    // A side of one pixel has no span to divide by; size - 1 would be 0 below.
    if (size <= 1)
        return int32_t(min);
    // The end pixels land exactly on the range's ends: with 0..4095 over 480 pixels, pixel 479
    // gives 4095 and pixel 240 gives 982800/479, rounded to 2052.
    return int32_t(min + div_round(p * (max - min), size - 1));
}

Device touchscreen()
{
    Device d;
    d.number = 0;
    d.name = "velquist emulated touchscreen";
    d.kind = Kind::Touch;
    return d;
}

Device keypad()
{
    Device d;
    d.number = 1;
    d.name = "velquist emulated keypad";
    d.kind = Kind::Keys;
    d.keys = {KEY_ESC, KEY_0, KEY_Q, KEY_R, KEY_ENTER, KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT,
              KEY_KPMINUS, KEY_KPPLUS};
    return d;
}

} // namespace

std::string device_path(const std::string &dir, int n)
{
    return (fs::path(input_dir(dir)) / ("event" + std::to_string(n))).string();
}

std::string fifo_path(const std::string &dir, int n) { return device_path(dir, n) + ".fifo"; }

// Writes only the keys that matter for the device's kind; load gives the absent ones their
// defaults, so a setting foreign to the kind does not survive a save and load. The number appears
// only in the file name and the heading comment.
bool save(const std::string &dir, const Device &d, std::string *error)
{
    std::ostringstream out;
    out << "# /dev/input/event" << d.number << " of the emulated display\n";
    out << "name = " << d.name << "\n";
    out << "kind = " << kind_name(d.kind) << "\n";
    if (d.kind == Kind::MultiTouch) {
        out << "release = " << (d.release_tracking_id ? "both" : "btn_touch") << "\n";
        out << "slots = " << d.slots << "\n";
    }
    if (d.kind != Kind::Keys) {
        out << "x_min = " << d.x_min << "\nx_max = " << d.x_max << "\n";
        out << "y_min = " << d.y_min << "\ny_max = " << d.y_max << "\n";
        out << "swap_axes = " << d.swap_axes << "\n";
        out << "invert_x = " << d.invert_x << "\ninvert_y = " << d.invert_y << "\n";
    } else {
        out << "keys =";
        for (int code : d.keys)
            out << " " << code;
        out << "\n";
    }
    return emu::write_state_file(device_path(dir, d.number), out.str(), error);
}

bool load(const std::string &dir, int n, Device *device, std::string *error)
{
    const std::string path = device_path(dir, n);
    emu::Keys keys;
    if (!emu::read_keys(path, &keys, error))
        return false;
    Device d;
    d.number = n;
    d.name = emu::value_of(keys, "name");
    const std::string kind = emu::value_of(keys, "kind");
    if (kind == "touch") d.kind = Kind::Touch;
    else if (kind == "multitouch") d.kind = Kind::MultiTouch;
    else if (kind == "keys") d.kind = Kind::Keys;
    else {
        *error = path + ": unknown kind '" + kind + "'";
        return false;
    }
    if (const std::string *release = emu::lookup(keys, "release"))
        d.release_tracking_id = *release != "btn_touch";
    // Every number as strictly as a geometry file's: a bad one refuses the
    // description, naming the file, the key and the value.
    long long value = 0;
    auto number = [&](const char *key, long long min, long long max, long long fallback) {
        return emu::signed_key(keys, path, key, min, max, fallback, &value, error);
    };
    if (!number("slots", 1, 64, 10))
        return false;
    d.slots = int(value);
    for (const auto &[key, member, fallback] :
         {std::tuple{"x_min", &Device::x_min, 0}, std::tuple{"x_max", &Device::x_max, 4095},
          std::tuple{"y_min", &Device::y_min, 0}, std::tuple{"y_max", &Device::y_max, 4095}}) {
        if (!number(key, INT32_MIN, INT32_MAX, fallback))
            return false;
        d.*member = int32_t(value);
    }
    for (const auto &[key, member] :
         {std::pair{"swap_axes", &Device::swap_axes}, std::pair{"invert_x", &Device::invert_x},
          std::pair{"invert_y", &Device::invert_y}}) {
        if (!number(key, 0, 1, 0))
            return false;
        d.*member = value != 0;
    }
    const std::string codes = emu::value_of(keys, "keys");
    for (const std::string &code : emu::words_of(codes)) {
        long long number_of_key = 0;
        if (!emu::parse_signed(code, 1, KEY_CNT - 1, &number_of_key)) {
            *error = path + ": keys is not a list of key codes from 1 to " +
                     std::to_string(KEY_CNT - 1) + ": '" + codes + "'";
            return false;
        }
        d.keys.push_back(int(number_of_key));
    }
    *device = d;
    return true;
}

bool init(const std::string &dir, std::string *error)
{
    std::error_code ec;
    // Clears the pipes along with the descriptions.
    fs::remove_all(input_dir(dir), ec);
    fs::create_directories(input_dir(dir), ec);
    if (ec) {
        *error = "cannot create " + input_dir(dir) + ": " + ec.message();
        return false;
    }
    return save(dir, touchscreen(), error) && save(dir, keypad(), error);
}

bool ensure(const std::string &dir, std::string *error)
{
    std::error_code ec;
    // An existing directory is left alone even if it lacks devices, because init would delete the
    // user's edits.
    if (fs::exists(input_dir(dir), ec))
        return true;
    // Here exists could not tell whether the directory is there, so init must not run and wipe it.
    if (ec) {
        *error = "cannot read " + input_dir(dir) + ": " + ec.message();
        return false;
    }
    return init(dir, error);
}

std::vector<Device> devices(const std::string &dir, std::vector<std::string> *problems)
{
    std::vector<Device> found;
    for (int n = 0; n < kMaxDevices; ++n) {
        Device d;
        std::string error;
        std::error_code ec;
        if (!fs::exists(device_path(dir, n), ec))
            continue;
        if (load(dir, n, &d, &error))
            found.push_back(d);
        else if (problems != nullptr)
            problems->push_back(error);
        else
            emu::report(error + "; device left out");
    }
    return found;
}

// The limit is the highest number, 63, which keeps open and devices agreeing on which nodes exist.
int node_of(const char *path) { return int(emu::path_number(path, "/dev/input/event", kMaxDevices - 1)); }

bool is_input_path(const char *path)
{
    return path != nullptr && std::strncmp(path, "/dev/input/", 11) == 0;
}

int open(const std::string &dir, const char *path, int flags)
{
    std::string error;
    if (!ensure(dir, &error)) {
        log_call(dir, std::string("open ") + path + " failed EIO (" + error + ")");
        return fail(EIO);
    }
    const int n = node_of(path);
    Device d;
    std::error_code ec;
    if (n < 0 || !fs::exists(device_path(dir, n), ec))
        return fail(ENOENT); // as a missing node: not logged, scans try many
    if (!load(dir, n, &d, &error)) {
        emu::report(error);
        log_call(dir, std::string("open ") + path + " failed EIO (" + error + ")");
        return fail(EIO);
    }
    const std::string fifo = fifo_path(dir, n);
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        log_call(dir, std::string("open ") + path + " failed " + std::strerror(errno));
        return -1;
    }
    // Read and write: the pipe never reports an end of file between writers.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC | (flags & O_NONBLOCK));
    if (fd < 0) {
        log_call(dir, std::string("open ") + path + " failed " + std::strerror(errno));
        return -1;
    }
    open_devices()[fd] = n;
    held().erase(fd);
    log_call(dir, std::string("open ") + path + " fd=" + std::to_string(fd));
    return fd;
}

bool owns(int fd) { return open_devices().count(fd) != 0; }

int ioctl(const std::string &dir, int fd, unsigned long request, void *arg)
{
    const auto found = open_devices().find(fd);
    if (found == open_devices().end())
        return fail(EBADF);
    const std::string what =
        "ioctl /dev/input/event" + std::to_string(found->second) + " " + request_name(request);
    const int result = serve(dir, found->second, request, arg);
    if (result < 0) {
        // Saved before the log line is built, since the string work may change the errno that the
        // caller is to see.
        const int error = errno;
        log_call(dir, what + " failed " + std::strerror(error));
        errno = error;
    } else {
        log_call(dir, what);
    }
    return result;
}

namespace {

int serve(const std::string &dir, int n, unsigned long request, void *arg)
{
    Device d;
    std::string error;
    if (!load(dir, n, &d, &error)) {
        emu::report(error);
        return fail(EIO);
    }
    if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ)
        return fail(ENOTTY);
    const unsigned nr = _IOC_NR(request);
    const std::size_t size = _IOC_SIZE(request);
    auto *bytes = static_cast<unsigned char *>(arg);
    const bool touch = d.kind != Kind::Keys, multi = d.kind == Kind::MultiTouch;
    if (nr == _IOC_NR(EVIOCGNAME(0))) {
        if (size == 0)
            return 0;
        std::memset(bytes, 0, size);
        std::memcpy(bytes, d.name.data(), std::min(size - 1, d.name.size()));
        return int(std::min(size, d.name.size() + 1));
    }
    if (nr == _IOC_NR(EVIOCGBIT(0, 0)) || nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0)) ||
        nr == _IOC_NR(EVIOCGBIT(EV_ABS, 0)) || nr == _IOC_NR(EVIOCGKEY(0))) {
        std::memset(bytes, 0, size);
        if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
            set_bit(bytes, size, EV_SYN);
            set_bit(bytes, size, EV_KEY);
            if (touch)
                set_bit(bytes, size, EV_ABS);
        } else if (nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
            if (touch)
                set_bit(bytes, size, BTN_TOUCH);
            for (int code : d.keys)
                set_bit(bytes, size, unsigned(code));
        } else if (nr == _IOC_NR(EVIOCGBIT(EV_ABS, 0)) && touch) {
            set_bit(bytes, size, ABS_X);
            set_bit(bytes, size, ABS_Y);
            if (multi)
                for (unsigned axis : {ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X,
                                      ABS_MT_POSITION_Y})
                    set_bit(bytes, size, axis);
        }
        return int(size);
    }
    if (nr >= _IOC_NR(EVIOCGABS(0)) && nr < _IOC_NR(EVIOCGABS(0)) + ABS_CNT &&
        size >= sizeof(input_absinfo)) {
        const unsigned axis = nr - _IOC_NR(EVIOCGABS(0));
        input_absinfo info{};
        if (touch && (axis == ABS_X || (multi && axis == ABS_MT_POSITION_X))) {
            info.minimum = d.x_min;
            info.maximum = d.x_max;
        } else if (touch && (axis == ABS_Y || (multi && axis == ABS_MT_POSITION_Y))) {
            info.minimum = d.y_min;
            info.maximum = d.y_max;
        } else if (multi && axis == ABS_MT_SLOT) {
            info.maximum = d.slots - 1;
        } else if (multi && axis == ABS_MT_TRACKING_ID) {
            info.maximum = 65535;
        } else {
            return fail(EINVAL);
        }
        std::memcpy(arg, &info, sizeof info);
        return 0;
    }
    if (nr == _IOC_NR(EVIOCGMTSLOTS(0)) && multi && size >= 4) {
        auto *values = static_cast<int32_t *>(arg);
        const uint32_t code = uint32_t(values[0]);
        for (std::size_t i = 1; i < size / 4; ++i)
            values[i] = code == ABS_MT_TRACKING_ID ? -1 : 0;
        return 0;
    }
    if (nr == _IOC_NR(EVIOCGVERSION) && size >= sizeof(int)) {
        const int version = EV_VERSION;
        std::memcpy(arg, &version, sizeof version);
        return 0;
    }
    return fail(EINVAL);
}

} // namespace

int close(const std::string &dir, int fd)
{
    const auto found = open_devices().find(fd);
    if (found == open_devices().end())
        return fail(EBADF);
    log_call(dir, "close /dev/input/event" + std::to_string(found->second));
    open_devices().erase(found);
    held().erase(fd);
    return ::close(fd);
}

ssize_t read(const std::string &dir, int fd, void *buffer, std::size_t bytes)
{
    const auto found = open_devices().find(fd);
    if (found == open_devices().end())
        return fail(EBADF);
    constexpr std::size_t kRecord = sizeof(input_event);
    std::vector<unsigned char> &data = held()[fd];
    // Never more than the caller takes in whole records, so that nothing
    // whole waits here while the pipe looks empty to poll.
    const std::size_t room = bytes / kRecord * kRecord;
    if (room <= data.size())
        return fail(EINVAL);
    const std::size_t before = data.size();
    data.resize(room);
    const ssize_t got = ::read(fd, data.data() + before, room - before);
    if (got <= 0) {
        const int error = errno;
        data.resize(before);
        errno = error;
        return got;
    }
    data.resize(before + std::size_t(got));
    // Whole records that look like records go out; a byte that cannot
    // start one (a writer's short write shifted what followed) is dropped,
    // until the records are in step again.
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t given = 0, at = 0, dropped = 0;
    while (data.size() - at >= kRecord) {
        input_event e;
        std::memcpy(&e, data.data() + at, kRecord);
        if (plausible(e)) {
            std::memcpy(out + given, &e, kRecord);
            given += kRecord;
            at += kRecord;
        } else {
            ++at;
            ++dropped;
        }
    }
    data.erase(data.begin(), data.begin() + long(at));
    if (dropped > 0)
        log_call(dir, "read /dev/input/event" + std::to_string(found->second) + " dropped " +
                          std::to_string(dropped) + " bytes out of step");
    if (given == 0)
        return fail(EAGAIN);
    return ssize_t(given);
}

void to_raw(const Device &d, uint32_t width, uint32_t height, int32_t x, int32_t y,
            int32_t *raw_x, int32_t *raw_y)
{
    const int64_t w = width, h = height;
    // Inversion works on screen pixels, before any swap: on a 480-wide screen, x = 10 becomes
    // column 469.
    const int64_t column = d.invert_x ? w - 1 - x : x;
    const int64_t row = d.invert_y ? h - 1 - y : y;
    // With swapped axes the screen column drives raw Y, so it is scaled by the width onto the y
    // range, and the row by the height onto the x range.
    if (d.swap_axes) {
        *raw_y = unstretch(column, d.y_min, d.y_max, w);
        *raw_x = unstretch(row, d.x_min, d.x_max, h);
    } else {
        *raw_x = unstretch(column, d.x_min, d.x_max, w);
        *raw_y = unstretch(row, d.y_min, d.y_max, h);
    }
}

} // namespace emu_input
