// input: evdev touchscreens and keys, decoded into pointer and key events in
// screen coordinates.

#include "toolkit/input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "toolkit/internal.h"

namespace {

// The platform layer's calls: the system's on the board, the emulated
// display's devices under VELQUIST_EMULATOR.
const simplewidget_input_io kPlatformIo = {platform_open, platform_close, platform_read,
                                           platform_ioctl, platform_poll};
simplewidget_input_io io = kPlatformIo;

constexpr int kMaxSlots = 16;
constexpr int kReadRecords = 64;
// Key records wait for their report's SYN_REPORT.
constexpr int kPendingKeys = 64;
// Room for what one read can give: each record commits at most two events,
// key records left from the read before, and a resynchronisation at most one
// per key plus a pointer event.
constexpr int kQueue = 2 * kReadRecords + kPendingKeys + KEY_CNT + 4;
constexpr int kScanDevices = 64;
// Reads (of kReadRecords records each) that one simplewidget_input_read may
// make before it returns without an event.
constexpr int kReadsPerCall = 16;

// One multi-touch contact as the records last described it. The id and position persist between
// reports, since a report carries just what changed; the two flags are cleared at each commit.
struct Slot {
    int32_t id = -1; // tracking id, -1: no contact
    int32_t x = 0, y = 0;
    bool fresh = false; // the contact began in the report being read
    bool moved = false;
};

// Bits are numbered from the lowest bit of byte 0, as evdev fills its bitmaps: bit 10 is byte 1,
// bit 2.
bool test_bit(const unsigned char *bits, unsigned bit) { return bits[bit / 8] >> (bit % 8) & 1; }

void put_bit(unsigned char *bits, unsigned bit, bool on)
{
    if (on)
        bits[bit / 8] = static_cast<unsigned char>(bits[bit / 8] | 1u << (bit % 8));
    else
        bits[bit / 8] = static_cast<unsigned char>(bits[bit / 8] & ~(1u << (bit % 8)));
}

// n / d to the nearest integer, halves away from zero; d != 0.
int64_t div_round(int64_t n, int64_t d)
{
    // A negative divisor moves its sign to n, so the rounding below can assume d > 0. For example
    // -7 / 2 gives -((7 + 1) / 2) = -4.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// raw in min..max onto 0..size-1.
int64_t stretch(int64_t raw, int64_t min, int64_t max, int64_t size)
{
    // An empty range would divide by zero, and a screen one pixel wide has only pixel 0.
    if (max == min || size <= 1)
        return 0;
    // Raw 2048 in 0..4095 on 800 pixels: 2048 * 799 / 4095 = 399.6, so 400. A reversed range
    // mirrors the axis: raw 25 in 100..0 on 101 pixels is -7500 / -100 = 75. Values outside the
    // range give results off the screen, which the caller clamps.
    return div_round((raw - min) * (size - 1), max - min);
}

} // namespace

struct simplewidget_input {
    int fd = -1;
    char path[128] = {};
    char name[256] = {};
    simplewidget_input_io io{};
    bool touch = false;      // reports a pointer
    bool multitouch = false; // protocol B slots
    bool keys = false;       // keyboard keys
    bool btn_touch = false;  // reports BTN_TOUCH
    bool btn_down = false;   // BTN_TOUCH as last reported
    // Slots in use, 1..kMaxSlots on a multi-touch device and 0 otherwise, which makes the loops
    // over slots do nothing there.
    int slots = 0;
    simplewidget_calibration calibration{};

    // Records read but not yet committed by a SYN_REPORT.
    unsigned char partial[sizeof(input_event)] = {};
    // Less than one whole record between reads, so there is room for it in front of the next read.
    std::size_t partial_bytes = 0;
    bool dropping = false; // skipping to the SYN_REPORT after a SYN_DROPPED

    // Single touch: the position and touch state being reported and the
    // committed ones.
    int32_t raw_x = 0, raw_y = 0;
    bool moved = false;
    // Held until SYN_REPORT because the position belonging to the touch may come later in the same
    // report.
    int pending_touch = -1; // BTN_TOUCH value in this report, -1: none
    bool touching = false;  // the pointer is down
    // While set, the contact is tracked without events, so that the program gets no move or
    // release for a press it was never told of.
    bool ignored = false;   // a contact whose start was lost: not reported

    // Multi-touch.
    Slot slot[kMaxSlots];
    int current = 0;      // slot that ABS_MT_* records refer to, -1: out of range
    int pointer = -1;     // slot of the pointer's contact
    // Checked together with the slot number, because a slot can be reused by a new contact with
    // another id.
    int32_t pointer_id = -1;
    int32_t pointer_x = 0, pointer_y = 0; // the pointer's last screen position

    // One bit per key code, compared with the device's own bitmap after lost records to find the
    // presses and releases that were missed.
    unsigned char down[KEY_CNT / 8 + 1] = {}; // keys reported down

    // Key records of the report being read, handed out at its SYN_REPORT.
    struct PendingKey {
        uint16_t code;
        int32_t value;
    } keys_pending[kPendingKeys];
    int keys_count = 0;

    // A ring: head is the oldest event and count the number waiting.
    simplewidget_input_event queue[kQueue];
    int head = 0, count = 0;
};

namespace {

// The slot that an ABS_MT_SLOT value names, -1 when the device has no such
// slot (the ABS_MT_* records that follow are then ignored).
int slot_index(const simplewidget_input *in, int32_t value)
{
    return value >= 0 && value < in->slots ? value : -1;
}

void push(simplewidget_input *in, int32_t type, int32_t x, int32_t y, int32_t code, int64_t time)
{
    if (in->count == kQueue)
        return; // cannot happen: a read is taken only into an empty queue
    // With head 3 and two events waiting, the new one goes to index 5; the modulo wraps it to the
    // start past the end of the array.
    simplewidget_input_event &e = in->queue[(in->head + in->count) % kQueue];
    e.type = type;
    e.x = x;
    e.y = y;
    e.code = code;
    e.time_us = time;
    ++in->count;
}

// Maps a raw position to the screen and queues it. Only moves are filtered by pixel; a press or
// release is queued even where the pointer already was.
void push_pointer(simplewidget_input *in, int32_t type, int32_t raw_x, int32_t raw_y,
                  int64_t time)
{
    int32_t x = 0, y = 0;
    simplewidget_calibration_map(&in->calibration, raw_x, raw_y, &x, &y);
    if (type == SIMPLEWIDGET_POINTER_MOVE && in->pointer_x == x && in->pointer_y == y)
        return; // the same pixel: nothing moved on the screen
    // Remembered for the next move's comparison, and for the multi-touch release, which has no
    // reliable raw position of its own.
    in->pointer_x = x;
    in->pointer_y = y;
    push(in, type, x, y, 0, time);
}

void key(simplewidget_input *in, int code, int value, int64_t time)
{
    // Keeps the code inside the bitmap, which put_bit does not check.
    if (code < 0 || code >= KEY_CNT)
        return;
    if (value == 0) {
        put_bit(in->down, unsigned(code), false);
        push(in, SIMPLEWIDGET_KEY_UP, 0, 0, code, time);
    } else if (value == 1) {
        put_bit(in->down, unsigned(code), true);
        push(in, SIMPLEWIDGET_KEY_DOWN, 0, 0, code, time);
    } else if (value == 2) {
        // An autorepeat leaves the bitmap alone, as the key is already down. Values other than 0,
        // 1 and 2 give no event.
        push(in, SIMPLEWIDGET_KEY_REPEAT, 0, 0, code, time);
    }
}

// Ends a single-touch report: compares the touch state before it with the state after it and
// queues at most one pointer event.
void commit_single(simplewidget_input *in, int64_t time)
{
    // An ignored contact counts as touching, so its lift is seen as a change and a later press
    // starts afresh.
    const bool was = in->touching || in->ignored;
    // A report without BTN_TOUCH leaves the state as it was; a plain drag contains only positions.
    const bool now = in->pending_touch == -1 ? was : in->pending_touch != 0;
    if (in->ignored) {
        if (!now)
            in->ignored = false;
    } else if (!was && now) {
        in->touching = true;
        // raw_x and raw_y may date from an earlier report: the kernel leaves out axis values that
        // did not change, so a second tap on the same spot can arrive without them.
        push_pointer(in, SIMPLEWIDGET_POINTER_DOWN, in->raw_x, in->raw_y, time);
    } else if (was && now && in->moved) {
        push_pointer(in, SIMPLEWIDGET_POINTER_MOVE, in->raw_x, in->raw_y, time);
    } else if (was && !now) {
        in->touching = false;
        push_pointer(in, SIMPLEWIDGET_POINTER_UP, in->raw_x, in->raw_y, time);
    }
    in->pending_touch = -1;
    in->moved = false;
}

void commit_multi(simplewidget_input *in, int64_t time)
{
    // The records between two SYN_REPORTs are one moment, and while
    // BTN_TOUCH is 0 the device has no meaningful contact: none starts, even
    // in a slot whose tracking goes on.
    if (in->pending_touch != -1)
        in->btn_down = in->pending_touch == 1;
    const bool meaningful = !in->btn_touch || in->btn_down;
    // BTN_TOUCH 0 ends every contact, whatever the slots said.
    if (in->pending_touch == 0)
        for (int i = 0; i < in->slots; ++i)
            in->slot[i].id = -1;
    // A controller that starts a touch only with BTN_TOUCH 1: its current
    // slot is the contact.
    bool any = false;
    for (int i = 0; i < in->slots; ++i)
        any = any || in->slot[i].id >= 0;
    if (in->pending_touch == 1 && !any && in->pointer < 0) {
        const int s = in->current >= 0 ? in->current : 0;
        in->slot[s].id = INT32_MAX;
        in->slot[s].fresh = true;
    }
    if (in->pointer >= 0) {
        Slot &s = in->slot[in->pointer];
        if (s.id != in->pointer_id) {
            // Lifted (or lifted and touched again within one report): where
            // this report left the contact, unless the slot's positions
            // belong to a new contact.
            if (in->ignored)
                ;
            else if (s.moved && !s.fresh)
                push_pointer(in, SIMPLEWIDGET_POINTER_UP, s.x, s.y, time);
            else
                push(in, SIMPLEWIDGET_POINTER_UP, in->pointer_x, in->pointer_y, 0, time);
            in->pointer = -1;
            in->ignored = false;
        } else if (s.moved && !in->ignored) {
            push_pointer(in, SIMPLEWIDGET_POINTER_MOVE, s.x, s.y, time);
        }
    }
    // A new pointer: a contact that began in this report, or at BTN_TOUCH 1
    // one that began while BTN_TOUCH was 0.
    for (int pass = 0; pass < 2 && in->pointer < 0 && meaningful; ++pass)
        for (int i = 0; i < in->slots; ++i)
            if (in->slot[i].id >= 0 && (pass == 0 ? in->slot[i].fresh : in->pending_touch == 1)) {
                in->pointer = i;
                in->pointer_id = in->slot[i].id;
                push_pointer(in, SIMPLEWIDGET_POINTER_DOWN, in->slot[i].x, in->slot[i].y, time);
                break;
            }
    in->touching = in->pointer >= 0 && !in->ignored;
    for (int i = 0; i < in->slots; ++i)
        in->slot[i].fresh = in->slot[i].moved = false;
    in->pending_touch = -1;
}

// After SYN_DROPPED: the state as the device has it now, against the state
// last reported.  Releases, moves and keys are reported; a contact that began
// unseen is followed silently until it lifts.
void resynchronise(simplewidget_input *in, int64_t time)
{
    unsigned char now[KEY_CNT / 8 + 1] = {};
    if (in->io.ioctl(in->fd, EVIOCGKEY(sizeof now), now) >= 0) {
        // Releases first, then presses.
        for (int pass = 0; pass < 2; ++pass)
            for (int code = 0; code < KEY_CNT; ++code) {
                if (code == BTN_TOUCH)
                    continue;
                const bool was = test_bit(in->down, unsigned(code));
                const bool is = test_bit(now, unsigned(code));
                if (was != is && is == (pass == 1))
                    key(in, code, is ? 1 : 0, time);
            }
    }
    // Without BTN_TOUCH only the slots say whether the screen is touched.
    const bool touching = in->btn_touch ? test_bit(now, BTN_TOUCH) : true;
    in->btn_down = touching;
    if (!in->touch)
        return;
    if (!in->multitouch) {
        input_absinfo abs{};
        if (in->io.ioctl(in->fd, EVIOCGABS(ABS_X), &abs) >= 0)
            in->raw_x = abs.value;
        if (in->io.ioctl(in->fd, EVIOCGABS(ABS_Y), &abs) >= 0)
            in->raw_y = abs.value;
        if (in->touching && touching) {
            push_pointer(in, SIMPLEWIDGET_POINTER_MOVE, in->raw_x, in->raw_y, time);
        } else if (in->touching && !touching) {
            in->touching = false;
            push_pointer(in, SIMPLEWIDGET_POINTER_UP, in->raw_x, in->raw_y, time);
        } else if (!in->touching && touching) {
            in->ignored = true;
        } else {
            in->ignored = false;
        }
        return;
    }
    struct {
        uint32_t code;
        int32_t values[kMaxSlots];
    } ids{}, xs{}, ys{};
    ids.code = ABS_MT_TRACKING_ID;
    xs.code = ABS_MT_POSITION_X;
    ys.code = ABS_MT_POSITION_Y;
    const bool got = in->io.ioctl(in->fd, EVIOCGMTSLOTS(sizeof ids), &ids) >= 0 &&
                     in->io.ioctl(in->fd, EVIOCGMTSLOTS(sizeof xs), &xs) >= 0 &&
                     in->io.ioctl(in->fd, EVIOCGMTSLOTS(sizeof ys), &ys) >= 0;
    for (int i = 0; i < in->slots; ++i) {
        Slot &s = in->slot[i];
        if (got) {
            const int32_t id = touching || ids.values[i] < 0 ? ids.values[i] : -1;
            // A contact that ended unseen ends where it was last seen.
            s.moved = id >= 0 && id == s.id && (s.x != xs.values[i] || s.y != ys.values[i]);
            s.id = id;
            s.x = xs.values[i];
            s.y = ys.values[i];
        } else if (!touching) {
            s.id = -1;
        }
        s.fresh = false;
    }
    input_absinfo abs{};
    if (in->io.ioctl(in->fd, EVIOCGABS(ABS_MT_SLOT), &abs) >= 0)
        in->current = slot_index(in, abs.value);
    in->pending_touch = -1;
    commit_multi(in, time);
    // Contacts present now that were not seen starting: followed, never
    // reported, until they lift.
    if (in->pointer < 0)
        for (int i = 0; i < in->slots; ++i)
            if (in->slot[i].id >= 0) {
                in->pointer = i;
                in->pointer_id = in->slot[i].id;
                in->ignored = true;
                break;
            }
    in->touching = in->pointer >= 0 && !in->ignored;
}

// The record's time in microseconds, saturated: a device may send any
// seconds and microseconds at all.
int64_t time_us(const input_event &r)
{
    const int64_t sec = int64_t(r.input_event_sec), usec = int64_t(r.input_event_usec);
    int64_t t = 0;
    if (__builtin_mul_overflow(sec, int64_t(1000000), &t))
        return sec < 0 ? INT64_MIN : INT64_MAX;
    if (__builtin_add_overflow(t, usec, &t))
        return usec < 0 ? INT64_MIN : INT64_MAX;
    return t;
}

void decode(simplewidget_input *in, const input_event &r)
{
    const int64_t time = time_us(r);
    if (in->dropping) {
        if (r.type == EV_SYN && r.code == SYN_REPORT) {
            in->dropping = false;
            resynchronise(in, time);
        }
        return;
    }
    switch (r.type) {
    case EV_SYN:
        if (r.code == SYN_DROPPED) {
            // What came since the last report is incomplete: dropped, and
            // the state read back at the next SYN_REPORT.
            in->dropping = true;
            in->keys_count = 0;
            in->pending_touch = -1;
            in->moved = false;
            for (int i = 0; i < in->slots; ++i)
                in->slot[i].fresh = in->slot[i].moved = false;
        } else if (r.code == SYN_REPORT) {
            for (int i = 0; i < in->keys_count; ++i)
                key(in, in->keys_pending[i].code, in->keys_pending[i].value, time);
            in->keys_count = 0;
            if (in->multitouch)
                commit_multi(in, time);
            else if (in->touch)
                commit_single(in, time);
        }
        break;
    case EV_KEY:
        if (r.code == BTN_TOUCH) {
            if (in->touch && (r.value == 0 || r.value == 1))
                in->pending_touch = r.value;
        } else {
            // A report longer than any keyboard makes is handed out in parts.
            if (in->keys_count == kPendingKeys) {
                for (int i = 0; i < in->keys_count; ++i)
                    key(in, in->keys_pending[i].code, in->keys_pending[i].value, time);
                in->keys_count = 0;
            }
            in->keys_pending[in->keys_count++] = {r.code, r.value};
        }
        break;
    case EV_ABS:
        if (!in->touch)
            break;
        if (!in->multitouch) {
            if (r.code == ABS_X) {
                in->raw_x = r.value;
                in->moved = true;
            } else if (r.code == ABS_Y) {
                in->raw_y = r.value;
                in->moved = true;
            }
            break;
        }
        if (r.code == ABS_MT_SLOT) {
            in->current = slot_index(in, r.value);
            break;
        }
        if (in->current < 0)
            break;
        {
            Slot &s = in->slot[in->current];
            if (r.code == ABS_MT_TRACKING_ID) {
                s.fresh = r.value >= 0 && r.value != s.id;
                s.id = r.value < 0 ? -1 : r.value;
            } else if (r.code == ABS_MT_POSITION_X) {
                s.x = r.value;
                s.moved = true;
            } else if (r.code == ABS_MT_POSITION_Y) {
                s.y = r.value;
                s.moved = true;
            }
        }
        break;
    default:
        break;
    }
}

// One read of what the device has (never blocking) into the queue: 1 when
// records came, 0 when there were none, -1 when the device failed.
int fill(simplewidget_input *in)
{
    // The room includes the bytes left over from the last read, so one call decodes at most
    // kReadRecords records, the figure kQueue is built on.
    unsigned char buffer[kReadRecords * sizeof(input_event)];
    std::memcpy(buffer, in->partial, in->partial_bytes);
    const ssize_t got = in->io.read(in->fd, buffer + in->partial_bytes,
                                    sizeof buffer - in->partial_bytes);
    if (got < 0) {
        // Nothing to read yet, or a signal came first: neither is a failure, and the caller may
        // try again later.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        std::fprintf(stderr, "Simplewidget Error: Failed to read input device %s (%s)\n",
                     in->path, std::strerror(errno));
        return -1;
    }
    if (got == 0) {
        std::fprintf(stderr, "Simplewidget Error: Input device %s has gone\n", in->path);
        errno = ENODEV;
        return -1;
    }
    // With 24-byte records, 10 bytes kept and 50 read make 60: two records are decoded and 12
    // bytes are kept for the next call.
    const std::size_t bytes = in->partial_bytes + std::size_t(got);
    const std::size_t records = bytes / sizeof(input_event);
    for (std::size_t i = 0; i < records; ++i) {
        input_event r;
        // Copied out because the byte buffer has no alignment suitable for an input_event.
        std::memcpy(&r, buffer + i * sizeof r, sizeof r);
        decode(in, r);
    }
    in->partial_bytes = bytes - records * sizeof(input_event);
    std::memcpy(in->partial, buffer + records * sizeof(input_event), in->partial_bytes);
    return 1;
}

// The two ranges leave out the button codes between them, BTN_TOUCH included, so a touchscreen
// without keys is not taken for a keyboard.
bool any_key(const unsigned char *bits)
{
    // Keyboard keys: KEY_ESC to KEY_MICMUTE and KEY_OK upwards, not buttons.
    for (unsigned code = KEY_ESC; code < BTN_MISC; ++code)
        if (test_bit(bits, code))
            return true;
    for (unsigned code = KEY_OK; code < BTN_DPAD_UP; ++code)
        if (test_bit(bits, code))
            return true;
    return false;
}

// Learns what the device can do and its ranges.
void probe(simplewidget_input *in)
{
    unsigned char types[EV_CNT / 8 + 1] = {};
    unsigned char keys[KEY_CNT / 8 + 1] = {};
    unsigned char axes[ABS_CNT / 8 + 1] = {};
    if (in->io.ioctl(in->fd, EVIOCGNAME(sizeof in->name - 1), in->name) < 0)
        in->name[0] = '\0';
    in->name[sizeof in->name - 1] = '\0';
    in->io.ioctl(in->fd, EVIOCGBIT(0, sizeof types), types);
    if (test_bit(types, EV_KEY))
        in->io.ioctl(in->fd, EVIOCGBIT(EV_KEY, sizeof keys), keys);
    if (test_bit(types, EV_ABS))
        in->io.ioctl(in->fd, EVIOCGBIT(EV_ABS, sizeof axes), axes);
    const bool single = test_bit(axes, ABS_X) && test_bit(axes, ABS_Y);
    const bool mt = test_bit(axes, ABS_MT_SLOT) && test_bit(axes, ABS_MT_POSITION_X) &&
                    test_bit(axes, ABS_MT_POSITION_Y) && test_bit(axes, ABS_MT_TRACKING_ID);
    in->keys = any_key(keys);
    in->btn_touch = test_bit(keys, BTN_TOUCH);
    in->touch = (single && in->btn_touch) || mt;
    in->multitouch = mt;
    simplewidget_calibration &c = in->calibration;
    c.x_min = c.y_min = 0;
    c.x_max = c.width - 1;
    c.y_max = c.height - 1;
    input_absinfo abs{};
    const unsigned ax = mt ? ABS_MT_POSITION_X : ABS_X, ay = mt ? ABS_MT_POSITION_Y : ABS_Y;
    if (in->touch && in->io.ioctl(in->fd, EVIOCGABS(ax), &abs) >= 0) {
        c.x_min = abs.minimum;
        c.x_max = abs.maximum;
        in->raw_x = abs.value;
    }
    if (in->touch && in->io.ioctl(in->fd, EVIOCGABS(ay), &abs) >= 0) {
        c.y_min = abs.minimum;
        c.y_max = abs.maximum;
        in->raw_y = abs.value;
    }
    if (mt) {
        in->slots = 1;
        if (in->io.ioctl(in->fd, EVIOCGABS(ABS_MT_SLOT), &abs) >= 0) {
            in->slots = int(std::clamp<int64_t>(int64_t(abs.maximum) + 1, 1, kMaxSlots));
            in->current = slot_index(in, abs.value);
        }
    }
    // Keys held at open are known, so their release is reported in pairs
    // with what the program saw: nothing for them now.
    in->io.ioctl(in->fd, EVIOCGKEY(sizeof in->down), in->down);
    in->btn_down = test_bit(in->down, BTN_TOUCH);
    put_bit(in->down, BTN_TOUCH, false);
}

// Opens and probes a device; on success the caller owns *input, on failure it is left untouched.
// quiet silences only the message for a failed open, which is expected while scanning.
int open_device(const char *path, int32_t width, int32_t height, bool quiet,
                simplewidget_input **input)
{
    auto *in = new (std::nothrow) simplewidget_input;
    if (in == nullptr) {
        std::fprintf(stderr, "Simplewidget Error: Failed to allocate memory for input device\n");
        return -1;
    }
    in->io = io;
    // O_NONBLOCK is what lets fill return at once when the device has nothing.
    in->fd = in->io.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in->fd < 0) {
        if (!quiet)
            std::fprintf(stderr, "Simplewidget Error: Failed to open input device %s (%s)\n",
                         path, std::strerror(errno));
        delete in;
        return -1;
    }
    std::snprintf(in->path, sizeof in->path, "%s", path);
    // Set before probe, which derives the fallback ranges from the size.
    in->calibration.width = width;
    in->calibration.height = height;
    probe(in);
    *input = in;
    return 0;
}

bool has(const simplewidget_input *in, int32_t capability)
{
    return (capability == SIMPLEWIDGET_INPUT_TOUCH && in->touch) ||
           (capability == SIMPLEWIDGET_INPUT_KEYS && in->keys);
}

} // namespace

extern "C" {

int simplewidget_input_set_io(const simplewidget_input_io *table)
{
    if (table == nullptr) {
        io = kPlatformIo;
        return 0;
    }
    if (!table->open || !table->close || !table->read || !table->ioctl || !table->poll)
        return -1;
    io = *table;
    return 0;
}

int simplewidget_input_open(const char *path, int32_t width, int32_t height,
                            simplewidget_input **input)
{
    if (path == nullptr || input == nullptr || width <= 0 || height <= 0)
        return -1;
    return open_device(path, width, height, false, input);
}

// Tries event0 to event63 in order and hands over the first device that has the capability and, if
// a name is given, exactly that name.
int simplewidget_input_find(int32_t capability, const char *name, int32_t width,
                            int32_t height, simplewidget_input **input)
{
    if (input == nullptr || width <= 0 || height <= 0 ||
        (capability != SIMPLEWIDGET_INPUT_TOUCH && capability != SIMPLEWIDGET_INPUT_KEYS))
        return -1;
    for (int n = 0; n < kScanDevices; ++n) {
        char path[32];
        std::snprintf(path, sizeof path, "/dev/input/event%d", n);
        simplewidget_input *in = nullptr;
        // A number that does not open is skipped rather than ending the scan, since numbering can
        // have gaps and some nodes may not be readable.
        if (open_device(path, width, height, true, &in) != 0)
            continue;
        if (has(in, capability) && (name == nullptr || std::strcmp(in->name, name) == 0)) {
            *input = in;
            return 0;
        }
        simplewidget_input_close(in);
    }
    std::fprintf(stderr, "Simplewidget Error: No input device with %s%s%s\n",
                 capability == SIMPLEWIDGET_INPUT_TOUCH ? "touch" : "keys",
                 name ? " named " : "", name ? name : "");
    return -1;
}

int simplewidget_input_close(simplewidget_input *input)
{
    if (input == nullptr)
        return -1;
    input->io.close(input->fd);
    delete input;
    return 0;
}

// For use in a caller's own poll loop. One read can decode several events, so take events until
// simplewidget_input_read returns 0 before sleeping on the descriptor; queued ones do not make it
// readable.
int simplewidget_input_fd(const simplewidget_input *input) { return input ? input->fd : -1; }

// The string lies inside the device object and is valid until simplewidget_input_close.
const char *simplewidget_input_name(const simplewidget_input *input)
{
    return input ? input->name : nullptr;
}

const char *simplewidget_input_path(const simplewidget_input *input)
{
    return input ? input->path : nullptr;
}

// Returns 1 or 0, but -1 for a null device, so the result must not be used as a plain truth value.
int simplewidget_input_has(const simplewidget_input *input, int32_t capability)
{
    return input ? has(input, capability) : -1;
}

int simplewidget_input_read(simplewidget_input *input, simplewidget_input_event *event)
{
    if (input == nullptr || event == nullptr)
        return -1;
    // Records that give no event (an unfinished report, a contact that is
    // not the pointer) do not end the reading while the device has more,
    // up to kReadsPerCall reads: a device that never stops sending such
    // records does not keep the program's loop from running.
    for (int reads = 0; input->count == 0 && reads < kReadsPerCall; ++reads) {
        const int got = fill(input);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
    }
    if (input->count == 0)
        return 0;
    *event = input->queue[input->head];
    input->head = (input->head + 1) % kQueue;
    --input->count;
    return 1;
}

// Returns 1 when a device is worth reading, 0 on timeout or signal, -1 on error. A 1 does not
// promise an event: the records may be an unfinished report, and simplewidget_input_read then
// returns 0.
int simplewidget_input_wait(simplewidget_input *const *inputs, int32_t count, int32_t timeout_ms)
{
    constexpr int kMaxWait = 32;
    if (count < 0 || count > kMaxWait || (inputs == nullptr && count > 0))
        return -1;
    struct pollfd fds[kMaxWait];
    for (int32_t i = 0; i < count; ++i) {
        if (inputs[i] == nullptr)
            return -1;
        if (inputs[i]->count > 0)
            return 1; // decoded events are waiting already
        fds[i].fd = inputs[i]->fd;
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    // Any negative timeout waits without limit. With count 0 the call merely sleeps for the
    // timeout.
    const int ready = io.poll(fds, nfds_t(count), timeout_ms < 0 ? -1 : timeout_ms);
    if (ready < 0) {
        if (errno == EINTR)
            return 0;
        std::fprintf(stderr, "Simplewidget Error: Failed to wait for input (%s)\n",
                     std::strerror(errno));
        return -1;
    }
    // poll also wakes for an error or hang-up, so a vanished device gives 1 here and the following
    // read reports the failure.
    return ready > 0 ? 1 : 0;
}

int simplewidget_input_get_calibration(const simplewidget_input *input,
                                       simplewidget_calibration *calibration)
{
    if (input == nullptr || calibration == nullptr)
        return -1;
    *calibration = input->calibration;
    return 0;
}

// Replaces the whole calibration, or leaves it alone if the screen size is not positive or an
// active matrix has divisor 0. Events already queued keep their old coordinates.
int simplewidget_input_set_calibration(simplewidget_input *input,
                                       const simplewidget_calibration *calibration)
{
    if (input == nullptr || calibration == nullptr || calibration->width <= 0 ||
        calibration->height <= 0 || (calibration->use_matrix && calibration->matrix[6] == 0))
        return -1;
    input->calibration = *calibration;
    return 0;
}

int simplewidget_input_set_ranges(simplewidget_input *input, int32_t x_min, int32_t x_max,
                                  int32_t y_min, int32_t y_max)
{
    if (input == nullptr)
        return -1;
    simplewidget_calibration &c = input->calibration;
    c.x_min = x_min;
    c.x_max = x_max;
    c.y_min = y_min;
    c.y_max = y_max;
    // simplewidget_calibration_map prefers the matrix, so it has to be switched off for the ranges
    // to count. A minimum above its maximum is allowed and mirrors the axis.
    c.use_matrix = 0;
    return 0;
}

// Applies to the range mapping only; while a matrix is in use these flags have no effect.
int simplewidget_input_set_orientation(simplewidget_input *input, int32_t swap_axes,
                                       int32_t invert_x, int32_t invert_y)
{
    if (input == nullptr)
        return -1;
    input->calibration.swap_axes = swap_axes != 0;
    input->calibration.invert_x = invert_x != 0;
    input->calibration.invert_y = invert_y != 0;
    return 0;
}

int simplewidget_calibration_load_pointercal(simplewidget_calibration *calibration,
                                             const char *path)
{
    if (calibration == nullptr || path == nullptr)
        return -1;
    // Opened without waiting (a FIFO given as the file would block), and
    // read whole: a pointercal file is one line of numbers, so anything that
    // is not a regular file, or larger than kMaxPointercal bytes, is not one.
    constexpr std::size_t kMaxPointercal = 4096;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "Simplewidget Error: Failed to open %s (%s)\n", path,
                     std::strerror(errno));
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        std::fprintf(stderr, "Simplewidget Error: %s is not a regular file\n", path);
        return -1;
    }
    char text[kMaxPointercal + 2];
    std::size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(fd, text + length, sizeof text - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            std::fprintf(stderr, "Simplewidget Error: Failed to read %s (%s)\n", path,
                         std::strerror(error));
            return -1;
        }
        length += std::size_t(got);
        if (got == 0 || length == sizeof text - 1)
            break;
    }
    ::close(fd);
    if (length > kMaxPointercal) {
        std::fprintf(stderr,
                     "Simplewidget Error: %s is larger than %zu bytes: not a pointercal file\n",
                     path, kMaxPointercal);
        return -1;
    }
    text[length] = '\0';
    int64_t numbers[9] = {};
    int found = 0;
    bool bad = std::memchr(text, '\0', length) != nullptr; // text, not data
    const char *p = text;
    while (found < 9) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        if (*p == '\0')
            break;
        char *end = nullptr;
        errno = 0;
        const long long value = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE || value < INT32_MIN || value > INT32_MAX ||
            (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r')) {
            bad = true;
            break;
        }
        numbers[found++] = value;
        p = end;
    }
    if (bad || (found != 7 && found != 9) || numbers[6] == 0 ||
        (found == 9 && (numbers[7] <= 0 || numbers[8] <= 0))) {
        std::fprintf(stderr, "Simplewidget Error: %s is not a pointercal file\n", path);
        return -1;
    }
    for (int i = 0; i < 7; ++i)
        calibration->matrix[i] = numbers[i];
    calibration->matrix_width = found == 9 ? int32_t(numbers[7]) : 0;
    calibration->matrix_height = found == 9 ? int32_t(numbers[8]) : 0;
    calibration->use_matrix = 1;
    return 0;
}

int simplewidget_input_load_pointercal(simplewidget_input *input, const char *path)
{
    if (input == nullptr)
        return -1;
    return simplewidget_calibration_load_pointercal(&input->calibration, path);
}

// Turns a raw position into a pixel, clamped to the screen. Returns -1 and leaves *x and *y alone
// on null pointers, a size that is not positive or a zero divisor in use.
int simplewidget_calibration_map(const simplewidget_calibration *c, int32_t raw_x,
                                 int32_t raw_y, int32_t *x, int32_t *y)
{
    if (c == nullptr || x == nullptr || y == nullptr || c->width <= 0 || c->height <= 0)
        return -1;
    int64_t column = 0, row = 0;
    if (c->use_matrix) {
        // Coefficients are taken as 32-bit values, so that no sum of
        // products can pass 64 bits; the quotients are clamped before the
        // scaling for the same reason.
        int64_t m[7];
        for (int i = 0; i < 7; ++i)
            m[i] = std::clamp<int64_t>(c->matrix[i], -INT32_MAX, INT32_MAX);
        if (m[6] == 0)
            return -1;
        const int64_t limit = int64_t(1) << 32;
        // With m = {2, 0, 10, 0, 2, 20, 4}, raw (100, 200) gives column (10 + 200) / 4 = 52 and
        // row (20 + 400) / 4 = 105; the division drops the fraction.
        column = std::clamp<int64_t>((m[2] + m[0] * raw_x + m[1] * raw_y) / m[6], -limit, limit);
        row = std::clamp<int64_t>((m[5] + m[3] * raw_x + m[4] * raw_y) / m[6], -limit, limit);
        // Rescales from the screen the matrix was made for: column 52 of 800 becomes 52 * 400 /
        // 800 = 26 on a screen 400 wide.
        if (c->matrix_width > 0 && c->matrix_width != c->width)
            column = column * c->width / c->matrix_width;
        if (c->matrix_height > 0 && c->matrix_height != c->height)
            row = row * c->height / c->matrix_height;
    } else {
        if (c->swap_axes) {
            // Each raw axis keeps its own range when swapped; only the screen side it is stretched
            // over changes.
            column = stretch(raw_y, c->y_min, c->y_max, c->width);
            row = stretch(raw_x, c->x_min, c->x_max, c->height);
        } else {
            column = stretch(raw_x, c->x_min, c->x_max, c->width);
            row = stretch(raw_y, c->y_min, c->y_max, c->height);
        }
        // Done after the swap, so the flags refer to screen axes: on 800 pixels, column 0 becomes
        // 799.
        if (c->invert_x)
            column = int64_t(c->width) - 1 - column;
        if (c->invert_y)
            row = int64_t(c->height) - 1 - row;
    }
    *x = int32_t(std::clamp<int64_t>(column, 0, c->width - 1));
    *y = int32_t(std::clamp<int64_t>(row, 0, c->height - 1));
    return 0;
}

} // extern "C"
