// The input module against fake evdev devices served through its I/O table:
// kernel records in, pointer and key events out; finding devices; waiting;
// calibration.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "toolkit/input.h"

namespace {

// Standard error of the code under test, from construction to text().
class CaptureStderr {
public:
    // GoogleTest permits one stderr capture at a time, so two live objects of this class abort the
    // run. A test that needs several gives each its own scope, as the loops over bad calibration
    // files do.
    CaptureStderr() { ::testing::internal::CaptureStderr(); }
    // Ends a capture that no text() call has ended, for example when a failed ASSERT leaves the
    // test early. The text is then thrown away.
    ~CaptureStderr() { text(); }
    const std::string &text()
    {
        // GetCapturedStderr() both returns the text and stops the capture, so it may run once per
        // object. done_ guards that: later calls return the stored string, and nothing written
        // after the first call is in it.
        if (!done_)
            text_ = ::testing::internal::GetCapturedStderr();
        done_ = true;
        return text_;
    }

private:
    bool done_ = false;
    std::string text_;
};

// One fake device: what it can do, its state as EVIOCG* report it, and the
// chunks that successive reads return.
struct FakeDevice {
    std::string name;
    // Bit numbers that the EVIOCGBIT requests report: event types, then codes under EV_KEY, then
    // codes under EV_ABS.
    std::set<int> types, keys, axes;
    // Answers to EVIOCGABS by axis code. An axis listed in axes but absent here fails with EINVAL.
    // The value member is the current position, which matters when the state is read back after
    // SYN_DROPPED.
    std::map<int, input_absinfo> abs;
    std::set<int> keys_down;                       // EVIOCGKEY
    // Each vector is indexed by slot number. Feeding records does not update it, so a test that
    // simulates a drop sets by hand what the device should report.
    std::map<int, std::vector<int32_t>> slots;     // EVIOCGMTSLOTS by code
    std::deque<std::vector<unsigned char>> reads;  // one chunk per read
    // Makes fake_read() fail with ENODEV. Closing and ioctls on the descriptor go on working.
    bool gone = false;
    // Once reads is empty: this chunk again on each read, so many times.
    std::vector<unsigned char> endless;
    long endless_left = 0;
    long read_calls = 0;
};

// The I/O functions are plain function pointers without a context argument, so the fake devices
// live in globals, keyed by path. References into a std::map survive later insertions, which is
// why by_fd() can hand out a pointer.
std::map<std::string, FakeDevice> devices;
std::map<int, std::string> open_fds;
// Not reset between tests, so a number left over from an earlier test is not given out again and
// fails with EBADF.
int next_fd = 100;

// Gives the live device behind a descriptor, or null for one that is not open. Two descriptors on
// the same path share one device and thus one queue of reads. operator[] finds an existing entry
// here, because fake_open() records only paths that are in the map.
FakeDevice *by_fd(int fd)
{
    const auto found = open_fds.find(fd);
    return found == open_fds.end() ? nullptr : &devices[found->second];
}

int fake_open(const char *path, int)
{
    if (devices.count(path) == 0) {
        errno = ENOENT;
        return -1;
    }
    open_fds[next_fd] = path;
    return next_fd++;
}

// erase() returns how many entries went, 1 or 0, so closing the same descriptor twice gives EBADF.
// The comma expression sets errno and still yields -1.
int fake_close(int fd) { return open_fds.erase(fd) ? 0 : (errno = EBADF, -1); }

// Serves at most one queued chunk per call, which lets a test decide where one read ends and the
// next begins. A chunk larger than the buffer stays at the front with its unread rest. An empty
// chunk would return 0, so the tests queue only chunks with bytes in them.
ssize_t fake_read(int fd, void *buffer, size_t bytes)
{
    FakeDevice *d = by_fd(fd);
    if (d == nullptr || d->gone) {
        errno = d ? ENODEV : EBADF;
        return -1;
    }
    ++d->read_calls;
    // The endless chunk is copied in only when the queue is empty, so whatever a test has queued
    // is delivered before the next repetition.
    if (d->reads.empty() && d->endless_left > 0) {
        --d->endless_left;
        d->reads.push_back(d->endless);
    }
    if (d->reads.empty()) {
        // An open device with nothing to deliver answers like a non-blocking descriptor, which the
        // module has to tell apart from the ENODEV above.
        errno = EAGAIN;
        return -1;
    }
    std::vector<unsigned char> &chunk = d->reads.front();
    const std::size_t n = std::min(bytes, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(chunk.begin(), chunk.begin() + long(n));
    if (chunk.empty())
        d->reads.pop_front();
    return ssize_t(n);
}

// Writes the bit array that the EVIOCGBIT and EVIOCGKEY requests return: code n is bit n % 8 of
// byte n / 8. BTN_TOUCH, 330, becomes bit 2 of byte 41. Codes beyond the caller's buffer are left
// out instead of written past its end.
void set_bits(const std::set<int> &bits, void *arg, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(arg);
    std::memset(bytes, 0, size);
    for (int bit : bits)
        if (std::size_t(bit) / 8 < size)
            bytes[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
}

int fake_ioctl(int fd, unsigned long request, void *arg)
{
    FakeDevice *d = by_fd(fd);
    if (d == nullptr) {
        errno = EBADF;
        return -1;
    }
    // The EVIOCG* requests with a length carry the caller's buffer size inside the request number.
    // Taking number and size apart lets one branch answer a request of any length, where comparing
    // whole request values would match a single length.
    const unsigned nr = _IOC_NR(request), size = _IOC_SIZE(request);
    // The requests answered below all read from the device and have type 'E'. Anything else, such
    // as a request that writes, is refused as unsupported.
    if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ) {
        errno = ENOTTY;
        return -1;
    }
    if (nr == _IOC_NR(EVIOCGNAME(0))) {
        std::memset(arg, 0, size);
        // Copying at most size - 1 characters into a cleared buffer keeps the name terminated even
        // when it is too long.
        std::strncpy(static_cast<char *>(arg), d->name.c_str(), size - 1);
        return int(d->name.size() + 1);
    }
    if (nr == _IOC_NR(EVIOCGKEY(0))) {
        set_bits(d->keys_down, arg, size);
        return int(size);
    }
    if (nr == _IOC_NR(EVIOCGMTSLOTS(0))) {
        // The buffer is an array of 32-bit words: the caller puts the axis code in word 0, and the
        // values for slots 0, 1, 2 and so on go into the words after it. A buffer of 44 bytes is
        // 11 words, so it takes ten slots. Slots the device does not have are filled with 0.
        auto *values = static_cast<int32_t *>(arg);
        const auto found = d->slots.find(int(values[0]));
        if (found == d->slots.end()) {
            errno = EINVAL;
            return -1;
        }
        for (std::size_t i = 0; i + 1 < size / 4; ++i)
            values[i + 1] = i < found->second.size() ? found->second[i] : 0;
        return 0;
    }
    if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
        set_bits(d->types, arg, size);
        return int(size);
    }
    if (nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
        set_bits(d->keys, arg, size);
        return int(size);
    }
    if (nr == _IOC_NR(EVIOCGBIT(EV_ABS, 0))) {
        set_bits(d->axes, arg, size);
        return int(size);
    }
    // Each axis has its own request number, the base plus the axis code, so a range of numbers is
    // matched and the subtraction recovers the axis.
    if (nr >= _IOC_NR(EVIOCGABS(0)) && nr < _IOC_NR(EVIOCGABS(0)) + ABS_CNT) {
        const auto found = d->abs.find(int(nr - _IOC_NR(EVIOCGABS(0))));
        if (found == d->abs.end()) {
            errno = EINVAL;
            return -1;
        }
        std::memcpy(arg, &found->second, sizeof(input_absinfo));
        return 0;
    }
    // Reached, for example, by a query for the codes of a type not modelled here, such as EV_REL.
    errno = EINVAL;
    return -1;
}

// Never blocks: the timeout is ignored, so a wait that finds nothing returns at once. Readiness
// depends on queued chunks alone; neither gone nor endless_left changes the answer.
int fake_poll(struct pollfd *fds, nfds_t count, int)
{
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        FakeDevice *d = by_fd(fds[i].fd);
        fds[i].revents = d && !d->reads.empty() ? POLLIN : 0;
        ready += fds[i].revents != 0;
    }
    return ready;
}

// The initialisers are positional and follow the member order of simplewidget_input_io: open,
// close, read, ioctl, poll.
const simplewidget_input_io kFakeIo = {fake_open, fake_close, fake_read, fake_ioctl, fake_poll};

// Fuzz, flat and resolution stay 0. The optional value is the position that a read-back of the
// axis returns.
input_absinfo range(int32_t min, int32_t max, int32_t value = 0)
{
    input_absinfo a{};
    a.minimum = min;
    a.maximum = max;
    a.value = value;
    return a;
}

// Screen 480 x 272; the test devices report in screen pixels unless a test
// changes the ranges.
FakeDevice single_touch(const std::string &name = "single")
{
    FakeDevice d;
    d.name = name;
    d.types = {EV_SYN, EV_KEY, EV_ABS};
    // BTN_TOUCH is an EV_KEY code, yet it must not make the panel count as a device with keys; the
    // test that searches by capability checks this.
    d.keys = {BTN_TOUCH};
    d.axes = {ABS_X, ABS_Y};
    // 480 raw values over 480 pixels map one to one, so the expected events can repeat the numbers
    // in the records.
    d.abs[ABS_X] = range(0, 479);
    d.abs[ABS_Y] = range(0, 271);
    return d;
}

FakeDevice multi_touch()
{
    FakeDevice d;
    d.name = "multi";
    d.types = {EV_SYN, EV_KEY, EV_ABS};
    d.keys = {BTN_TOUCH};
    // Carries the plain axes beside the ABS_MT ones, as protocol B panels commonly do. Some cases
    // send both and some only the ABS_MT records, and either way the same pointer events are
    // expected.
    d.axes = {ABS_X, ABS_Y, ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X,
              ABS_MT_POSITION_Y};
    d.abs[ABS_X] = d.abs[ABS_MT_POSITION_X] = range(0, 479);
    d.abs[ABS_Y] = d.abs[ABS_MT_POSITION_Y] = range(0, 271);
    d.abs[ABS_MT_SLOT] = range(0, 9);
    d.abs[ABS_MT_TRACKING_ID] = range(0, 65535);
    // Tracking id -1 marks a slot without a contact, so all ten slots, 0 to 9, start out empty.
    d.slots[ABS_MT_TRACKING_ID] = std::vector<int32_t>(10, -1);
    d.slots[ABS_MT_POSITION_X] = std::vector<int32_t>(10, 0);
    d.slots[ABS_MT_POSITION_Y] = std::vector<int32_t>(10, 0);
    return d;
}

FakeDevice keyboard()
{
    FakeDevice d;
    d.name = "keys";
    d.types = {EV_SYN, EV_KEY, EV_REP};
    // No axes are declared, so a search for a touch device passes this one over.
    d.keys = {KEY_ESC, KEY_A, KEY_B, KEY_C, KEY_UP, KEY_DOWN};
    return d;
}

// An input record without its time stamp, which chunk() fills in. The short helpers below build
// these so that a test reads as the sequence the device sends.
struct Rec {
    uint16_t type, code;
    int32_t value;
};

const Rec SYN = {EV_SYN, SYN_REPORT, 0};
// The kernel sends this when its buffer has overflowed. Records up to the next SYN_REPORT are then
// to be ignored and the state read back through ioctls.
const Rec DROPPED = {EV_SYN, SYN_DROPPED, 0};
Rec touch(int v) { return {EV_KEY, BTN_TOUCH, v}; }
Rec ax(int v) { return {EV_ABS, ABS_X, v}; }
Rec ay(int v) { return {EV_ABS, ABS_Y, v}; }
// Selects the slot that later id(), mx() and my() records refer to. The choice lasts beyond SYN,
// so a later report may leave it out.
Rec slot(int v) { return {EV_ABS, ABS_MT_SLOT, v}; }
// A value of 0 or more starts a contact in the current slot, and -1 ends it.
Rec id(int v) { return {EV_ABS, ABS_MT_TRACKING_ID, v}; }
Rec mx(int v) { return {EV_ABS, ABS_MT_POSITION_X, v}; }
Rec my(int v) { return {EV_ABS, ABS_MT_POSITION_Y, v}; }
// The value is 1 for a press, 0 for a release and 2 for the kernel's auto-repeat.
Rec key(int code, int v) { return {EV_KEY, uint16_t(code), v}; }

// The bytes of one read: kernel records with increasing time stamps.
std::vector<unsigned char> chunk(const std::vector<Rec> &records)
{
    // Static, so the times keep rising from one chunk to the next and not just within one. The
    // remainder keeps the microsecond field below a million.
    static long usec = 0;
    std::vector<unsigned char> bytes;
    for (const Rec &r : records) {
        input_event e{};
        e.input_event_sec = 7;
        e.input_event_usec = ++usec % 1000000;
        e.type = r.type;
        e.code = r.code;
        e.value = r.value;
        // The module receives raw bytes from read(), so the record is copied exactly as it lies in
        // memory, padding and time fields included.
        const auto *p = reinterpret_cast<const unsigned char *>(&e);
        bytes.insert(bytes.end(), p, p + sizeof e);
    }
    return bytes;
}

// An event without its time stamp, so that lists of expected events can be written down. The time
// has tests of its own.
struct Ev {
    int32_t type, x, y, code;
    bool operator==(const Ev &o) const
    {
        return type == o.type && x == o.x && y == o.y && code == o.code;
    }
};

std::ostream &operator<<(std::ostream &out, const Ev &e)
{
    // GoogleTest prints mismatches through this operator. The event type is the index, so the
    // names have to stay in the order of the SIMPLEWIDGET_* event values; an unknown type prints
    // as "?".
    static const char *names[] = {"?", "down", "move", "up", "key-down", "key-up", "repeat"};
    out << (e.type >= 0 && e.type <= 6 ? names[e.type] : "?");
    if (e.type <= SIMPLEWIDGET_POINTER_UP)
        return out << "(" << e.x << "," << e.y << ")";
    return out << "(" << e.code << ")";
}

// The helpers set the unused members to 0. Since drain() copies all four, a comparison also checks
// that pointer events carry code 0 and key events carry position (0, 0).
Ev down(int x, int y) { return {SIMPLEWIDGET_POINTER_DOWN, x, y, 0}; }
Ev move(int x, int y) { return {SIMPLEWIDGET_POINTER_MOVE, x, y, 0}; }
Ev up(int x, int y) { return {SIMPLEWIDGET_POINTER_UP, x, y, 0}; }
Ev kdown(int c) { return {SIMPLEWIDGET_KEY_DOWN, 0, 0, c}; }
Ev kup(int c) { return {SIMPLEWIDGET_KEY_UP, 0, 0, c}; }
Ev krep(int c) { return {SIMPLEWIDGET_KEY_REPEAT, 0, 0, c}; }

class InputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        devices.clear();
        open_fds.clear();
        // The fake table has to be in place before a test opens anything, or the module would go
        // to the real /dev/input.
        ASSERT_EQ(simplewidget_input_set_io(&kFakeIo), 0);
    }
    void TearDown() override
    {
        // Closing comes before the fake table is taken away: the descriptor exists only in
        // open_fds, and it is fake_close() that removes it there. The check at the end then also
        // catches descriptors a test opened and never closed.
        if (input_)
            simplewidget_input_close(input_);
        simplewidget_input_set_io(nullptr);
        EXPECT_TRUE(open_fds.empty()) << "a descriptor was left open";
    }

    // Stores a copy of the device, which also replaces any old queue and state at that path. A
    // test that calls this in a loop closes input_ first, because the handle is overwritten. A
    // failed ASSERT in here returns from this helper only, not from the test.
    void open(const FakeDevice &device)
    {
        devices["/dev/input/event0"] = device;
        ASSERT_EQ(simplewidget_input_open("/dev/input/event0", 480, 272, &input_), 0);
    }
    // The live fake behind input_, not a copy: changes made after open() show in the next read or
    // ioctl.
    FakeDevice &device() { return devices["/dev/input/event0"]; }
    // Each call becomes one read of the device, so feeding twice is different from feeding the
    // joined list once.
    void feed(const std::vector<Rec> &records) { device().reads.push_back(chunk(records)); }

    // Everything the device has now.
    std::vector<Ev> drain()
    {
        std::vector<Ev> events;
        simplewidget_input_event e;
        int got;
        // The module returns 1 with an event, 0 when there is nothing at present and -1 on
        // failure. The loop stops at either of the last two, and the check below makes a failure
        // visible instead of passing it off as an empty device.
        while ((got = simplewidget_input_read(input_, &e)) == 1)
            events.push_back({e.type, e.x, e.y, e.code});
        EXPECT_EQ(got, 0);
        return events;
    }

    simplewidget_input *input_ = nullptr;
};

struct DecodeCase {
    const char *name;
    // A function and not a device, so each case starts from a fresh one and the table needs no
    // device objects of its own.
    FakeDevice (*device)();
    std::vector<std::vector<Rec>> reads; // one read each
    std::vector<Ev> events;
};

// A function pointer does not carry default arguments, so single_touch() itself, which takes a
// string, does not fit DecodeCase::device.
FakeDevice single_default() { return single_touch(); }

// The two-contact case shows the main rule. Slot 0 starts first and is the pointer, so slot 1
// moving to 310 gives nothing. Slot 0 moves to 110 and lifts, giving the move and the up at (110,
// 50). Slot 1 is still down and moves to 320, but does not take over. Only after it too has lifted
// does a new contact, id 7, give a down at (400, 100), in slot 1 because that slot is still
// selected.
const DecodeCase kDecodeCases[] = {
    {"single tap over two reads", single_default,
     {{touch(1), ax(100), ay(50), SYN}, {touch(0), SYN}},
     {down(100, 50), up(100, 50)}},
    {"single press and release in one read", single_default,
     {{touch(1), ax(100), ay(50), SYN, touch(0), SYN}},
     {down(100, 50), up(100, 50)}},
    {"two quick taps in one read", single_default,
     {{touch(1), ax(10), ay(20), SYN, touch(0), SYN, touch(1), ax(30), ay(40), SYN, touch(0),
       SYN}},
     {down(10, 20), up(10, 20), down(30, 40), up(30, 40)}},
    {"single drag", single_default,
     {{touch(1), ax(100), ay(50), SYN}, {ax(120), SYN}, {ay(60), SYN}, {ax(121), ay(61), SYN},
      {ax(200), touch(0), SYN}},
     {down(100, 50), move(120, 50), move(120, 60), move(121, 61), up(200, 61)}},
    {"nothing before SYN_REPORT", single_default,
     {{touch(1), ax(5), ay(6)}, {SYN}},
     {down(5, 6)}},
    {"a record split over two reads", single_default,
     {{touch(1), ax(7), ay(8), SYN}},
     {down(7, 8)}},
    {"protocol B: two contacts, the first is the pointer", multi_touch,
     {{slot(0), id(5), mx(100), my(50), touch(1), ax(100), ay(50), SYN},
      {slot(1), id(6), mx(300), my(200), SYN},
      {mx(310), SYN},
      {slot(0), mx(110), ax(110), SYN},
      {id(-1), SYN},
      {slot(1), mx(320), SYN},
      {id(-1), touch(0), SYN},
      {id(7), mx(400), my(100), touch(1), SYN},
      {id(-1), touch(0), SYN}},
     {down(100, 50), move(110, 50), up(110, 50), down(400, 100), up(400, 100)}},
    {"protocol B: a second finger down while the first lifts", multi_touch,
     {{slot(0), id(1), mx(10), my(10), touch(1), SYN},
      {id(-1), slot(1), id(2), mx(20), my(20), SYN},
      {id(-1), touch(0), SYN}},
     {down(10, 10), up(10, 10), down(20, 20), up(20, 20)}},
    {"protocol B: tap in one read", multi_touch,
     {{slot(0), id(9), mx(40), my(30), touch(1), SYN, id(-1), touch(0), SYN}},
     {down(40, 30), up(40, 30)}},
    {"release only by BTN_TOUCH 0, the tracking id used again", multi_touch,
     {{slot(0), id(5), mx(100), my(50), touch(1), SYN},
      {touch(0), SYN},
      {id(5), mx(200), my(60), touch(1), SYN},
      {touch(0), SYN}},
     {down(100, 50), up(100, 50), down(200, 60), up(200, 60)}},
    {"release only by BTN_TOUCH 0, no tracking id on the next touch", multi_touch,
     {{slot(0), id(5), mx(100), my(50), touch(1), SYN},
      {touch(0), SYN},
      {mx(150), my(70), touch(1), SYN},
      {mx(151), SYN},
      {touch(0), SYN}},
     {down(100, 50), up(100, 50), down(150, 70), move(151, 70), up(151, 70)}},
    // Controllers that end a touch with BTN_TOUCH 0 while the contact keeps
    // its tracking id: the release report's position is where it ends...
    {"BTN_TOUCH 0 with the tracking id kept: the up where the report says", multi_touch,
     {{slot(0), id(5), mx(100), my(50), touch(1), SYN},
      {mx(150), my(70), touch(0), SYN}},
     {down(100, 50), up(150, 70)}},
    // ...and a second contact that starts while BTN_TOUCH is still 0 is no
    // touch at all, until BTN_TOUCH says so.
    {"a contact starting while BTN_TOUCH is 0 is no tap", multi_touch,
     {{slot(0), id(5), mx(100), my(50), touch(1), SYN},
      {touch(0), SYN},
      {slot(1), id(6), mx(300), my(200), SYN},
      {mx(310), SYN},
      {id(-1), SYN}},
     {down(100, 50), up(100, 50)}},
    {"a contact that started while BTN_TOUCH was 0 counts from BTN_TOUCH 1", multi_touch,
     {{slot(0), id(5), mx(100), my(50), touch(1), SYN},
      {touch(0), SYN},
      {slot(1), id(6), mx(300), my(200), SYN},
      {touch(1), SYN},
      {mx(320), SYN},
      {id(-1), touch(0), SYN}},
     {down(100, 50), up(100, 50), down(300, 200), move(320, 200), up(320, 200)}},
    {"a lift and a position in one report: the up at that position", multi_touch,
     {{slot(0), id(5), mx(100), my(50), touch(1), SYN},
      {mx(200), id(-1), touch(0), SYN}},
     {down(100, 50), up(200, 50)}},
    {"keys with auto-repeat", keyboard,
     {{key(KEY_A, 1), SYN}, {key(KEY_A, 2), SYN}, {key(KEY_A, 2), SYN}, {key(KEY_A, 0), SYN}},
     {kdown(KEY_A), krep(KEY_A), krep(KEY_A), kup(KEY_A)}},
    {"key press and release in one read, two keys", keyboard,
     {{key(KEY_UP, 1), SYN, key(KEY_UP, 0), SYN, key(KEY_DOWN, 1), key(KEY_B, 1), SYN}},
     {kdown(KEY_UP), kup(KEY_UP), kdown(KEY_DOWN), kdown(KEY_B)}},
};

class Decode : public InputTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decode, RecordsInEventsOut)
{
    const DecodeCase &c = GetParam();
    open(c.device());
    for (const auto &records : c.reads)
        feed(records);
    // The case is recognised by its name, so renaming it in the table would quietly turn it into
    // an ordinary single read.
    if (std::string(c.name) == "a record split over two reads") {
        // Cut the bytes in the middle of the second record.
        std::vector<unsigned char> all = device().reads.front();
        device().reads.clear();
        // One whole record and five bytes of the next. With 24-byte records the first read ends at
        // byte 29 and the second brings the remaining 67 of 96, so the decoder has to keep the
        // fragment until the rest arrives.
        const std::size_t cut = sizeof(input_event) + 5;
        device().reads.emplace_back(all.begin(), all.begin() + long(cut));
        device().reads.emplace_back(all.begin() + long(cut), all.end());
    }
    std::vector<Ev> got;
    // Drains more often than there are reads, so an event that appears late, after the module has
    // already answered 0, is still collected and makes the comparison fail.
    for (std::size_t i = 0; i < c.reads.size() + 2; ++i)
        for (const Ev &e : drain())
            got.push_back(e);
    EXPECT_EQ(got, c.events);
}

INSTANTIATE_TEST_SUITE_P(Records, Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase> &info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so other characters become underscores. Names must stay
                             // unique after that: two cases differing only in punctuation would
                             // clash.
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST_F(InputTest, TimeStampsComeFromTheRecords)
{
    open(single_touch());
    input_event e{};
    std::vector<unsigned char> bytes;
    // The records are built by hand because chunk() sets times of its own. 12 s and 345678 us have
    // to come out as 12 * 1000000 + 345678 = 12345678.
    for (const Rec &r : {touch(1), ax(1), ay(2), SYN}) {
        e.input_event_sec = 12;
        e.input_event_usec = 345678;
        e.type = r.type;
        e.code = r.code;
        e.value = r.value;
        const auto *p = reinterpret_cast<const unsigned char *>(&e);
        bytes.insert(bytes.end(), p, p + sizeof e);
    }
    device().reads.push_back(bytes);
    simplewidget_input_event event;
    ASSERT_EQ(simplewidget_input_read(input_, &event), 1);
    EXPECT_EQ(event.time_us, 12345678);
}

// Whatever the device puts in the time fields: the time stamp is the exact
// value where it fits, the nearest end of the range where it does not.
TEST_F(InputTest, HostileTimeStampsSaturate)
{
#ifdef __SIZEOF_INT128__
    using Wide = __int128;
#else
    // Where there is no 128-bit integer, long has 32 bits (the board's CPU),
    // and seconds times a million plus microseconds stays within 64 bits.
    static_assert(sizeof(long) == 4, "a 64-bit long needs a wider integer here");
    using Wide = int64_t;
#endif
    // Works out the expected value in a type wide enough that neither the product nor the sum
    // overflows, and clamps only at the end. Clamping the product first would go wrong where the
    // microseconds bring the sum back into range.
    const auto exact = [](Wide sec, Wide usec) {
        const Wide t = sec * 1000000 + usec;
        return int64_t(std::clamp<Wide>(t, INT64_MIN, INT64_MAX));
    };
    const long big = std::numeric_limits<long>::max(), small = std::numeric_limits<long>::min();
    struct Case {
        long sec, usec;
    };
    // With a 64-bit long, the largest and smallest seconds saturate, while { 0, big } just fits
    // and must come out unchanged. { 1, -2000000 } gives -1000000: negative microseconds are added
    // as they are, not rejected.
    std::vector<Case> cases = {Case{big, 999999}, Case{small, 0}, Case{big, big},
                               Case{small, small}, Case{0, big}, Case{1, -2000000}};
    if (sizeof(long) == 8) // the last microsecond that fits, and the next
        for (const long usec : {775807L, 775808L})
            cases.push_back({static_cast<long>(9223372036854LL), usec});
    for (const Case c : cases) {
        SCOPED_TRACE(std::to_string(c.sec) + " s " + std::to_string(c.usec) + " us");
        open(keyboard());
        input_event e{};
        std::vector<unsigned char> bytes;
        for (const Rec &r : {key(KEY_A, 1), SYN}) {
            e.input_event_sec = c.sec;
            e.input_event_usec = c.usec;
            e.type = r.type;
            e.code = r.code;
            e.value = r.value;
            const auto *p = reinterpret_cast<const unsigned char *>(&e);
            bytes.insert(bytes.end(), p, p + sizeof e);
        }
        device().reads.push_back(bytes);
        simplewidget_input_event event;
        ASSERT_EQ(simplewidget_input_read(input_, &event), 1);
        EXPECT_EQ(event.time_us, exact(c.sec, c.usec));
        simplewidget_input_close(input_);
        // The next round opens again, and TearDown() closes whatever input_ still holds, so the
        // closed handle must not stay here.
        input_ = nullptr;
    }
}

// A device that keeps sending records that make no event (moves on the
// same pixel): one read call still returns, after a bounded number of reads
// of the device, and the next event after the flood still comes.
TEST_F(InputTest, AReadReturnsWhileTheDeviceKeepsSendingNothingNew)
{
    open(single_touch());
    feed({touch(1), ax(100), ay(50), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(100, 50)}));
    std::vector<Rec> same;
    // 32 reports of the position the pointer already has: the records are valid, but none of them
    // changes anything.
    for (int i = 0; i < 32; ++i)
        same.insert(same.end(), {ax(100), SYN});
    device().endless = chunk(same);
    device().endless_left = 1000000;
    simplewidget_input_event e;
    // A million chunks cannot run out within three bounded calls, so a return of 0 comes from the
    // limit and not from an empty device. The count restarts for each call.
    for (int call = 0; call < 3; ++call) {
        device().read_calls = 0;
        EXPECT_EQ(simplewidget_input_read(input_, &e), 0);
        EXPECT_LE(device().read_calls, 64) << "reads in one call";
    }
    // Ends the supply first. Whatever is left of the last repeated chunk stays queued ahead of the
    // new report and again makes no event.
    device().endless_left = 0;
    feed({ax(101), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{move(101, 50)}));
}

TEST_F(InputTest, DroppedReportsEndATouchAsTheDeviceNowHasIt)
{
    open(single_touch());
    feed({touch(1), ax(100), ay(50), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(100, 50)}));
    // Lost: the finger moved and lifted.  After the drop the device says
    // nothing is touched and the position is (310, 60).
    device().abs[ABS_X].value = 310;
    device().abs[ABS_Y].value = 60;
    device().keys_down = {};
    // Neither 300, from the report that was cut, nor 305, sent between the drop and the SYN, may
    // appear. The up carries 310 and 60, read back from the device, so that state has to be set
    // before drain() decodes the records.
    feed({ax(300), DROPPED, ax(305), touch(0), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{up(310, 60)}));
    // Later reports go on as usual.
    feed({touch(1), ax(1), ay(2), SYN, touch(0), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(1, 2), up(1, 2)}));
}

TEST_F(InputTest, DroppedReportsInventNoTouch)
{
    open(single_touch());
    // A touch begins within the lost records: it is not reported, nor its
    // move or its lift.
    device().abs[ABS_X].value = 40;
    device().abs[ABS_Y].value = 41;
    // The device says it is touched, but no down was handed out. Reporting the touch from here on
    // would invent a start at an arbitrary place, so it stays silent until a later BTN_TOUCH 1.
    device().keys_down = {BTN_TOUCH};
    feed({touch(1), ax(40), DROPPED, ay(41), SYN});
    feed({ax(42), SYN});
    feed({touch(0), SYN});
    EXPECT_EQ(drain(), std::vector<Ev>{});
    feed({touch(1), ax(9), ay(9), SYN, touch(0), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(9, 9), up(9, 9)}));
}

TEST_F(InputTest, DroppedReportsOnMultiTouch)
{
    open(multi_touch());
    feed({slot(0), id(3), mx(100), my(50), touch(1), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(100, 50)}));
    // Lost: the first contact lifted and a second one began in slot 1.
    device().slots[ABS_MT_TRACKING_ID][1] = 4;
    device().slots[ABS_MT_POSITION_X][1] = 200;
    device().slots[ABS_MT_POSITION_Y][1] = 100;
    device().keys_down = {BTN_TOUCH};
    feed({id(-1), DROPPED, slot(1), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{up(100, 50)}));
    // The unseen second contact stays unreported until it lifts.
    feed({slot(1), mx(210), SYN});
    feed({id(-1), touch(0), SYN});
    EXPECT_EQ(drain(), std::vector<Ev>{});
    feed({slot(0), id(5), mx(1), my(2), touch(1), SYN, id(-1), touch(0), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(1, 2), up(1, 2)}));
}

TEST_F(InputTest, DroppedReportsOnKeys)
{
    open(keyboard());
    feed({key(KEY_A, 1), key(KEY_B, 1), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{kdown(KEY_A), kdown(KEY_B)}));
    // Lost: B went up and C down; A is still held.
    device().keys_down = {KEY_A, KEY_C};
    feed({key(KEY_B, 0), DROPPED, key(KEY_C, 1), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{kup(KEY_B), kdown(KEY_C)}));
    // Nothing of the dropped records comes out later: the next reports
    // carry their own keys only.
    feed({SYN});
    feed({key(KEY_UP, 1), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{kdown(KEY_UP)}));
}

// A protocol B screen without BTN_TOUCH: after a drop only the slots read
// back say whether it is touched.
FakeDevice multi_touch_without_btn_touch()
{
    FakeDevice d = multi_touch();
    // Without the key codes and the EV_KEY type, the device has no BTN_TOUCH state to ask for,
    // which leaves the tracking ids.
    d.keys = {};
    d.types = {EV_SYN, EV_ABS};
    return d;
}

TEST_F(InputTest, DroppedReportsOnMultiTouchWithoutBtnTouch)
{
    struct Case {
        const char *what;
        int32_t id, x, y;     // slot 0 as the device has it after the drop
        std::vector<Ev> then; // what the drop's end reports
    };
    // The contact is known as id 3 at (100, 50). The same id means the same touch, so only a
    // changed position is reported. Id -1 ends it. Id 8 is another finger: the old touch ends
    // where it was last seen, and the new one at (20, 30) is not announced.
    const Case cases[] = {
        {"still touched, moved", 3, 130, 60, {move(130, 60)}},
        {"still touched, in place", 3, 100, 50, {}},
        {"lifted", -1, 100, 50, {up(100, 50)}},
        {"lifted and touched again", 8, 20, 30, {up(100, 50)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(multi_touch_without_btn_touch());
        feed({slot(0), id(3), mx(100), my(50), SYN});
        EXPECT_EQ(drain(), (std::vector<Ev>{down(100, 50)}));
        device().slots[ABS_MT_TRACKING_ID][0] = c.id;
        device().slots[ABS_MT_POSITION_X][0] = c.x;
        device().slots[ABS_MT_POSITION_Y][0] = c.y;
        // 105 and 55 belong to the lost stretch, so neither number may turn up in an event.
        feed({mx(105), DROPPED, my(55), SYN});
        EXPECT_EQ(drain(), c.then);
        // A contact that is still there ends as usual; one that began
        // unseen ends silently.
        device().slots[ABS_MT_TRACKING_ID][0] = -1;
        feed({slot(0), id(-1), SYN});
        const std::vector<Ev> end =
            c.id == 3 ? std::vector<Ev>{up(c.x, c.y)} : std::vector<Ev>{};
        EXPECT_EQ(drain(), end);
        simplewidget_input_close(input_);
        input_ = nullptr;
    }
}

TEST_F(InputTest, AnUnpluggedDeviceFails)
{
    open(keyboard());
    // Set after opening, so the failure comes from reading. The call has to return -1 and not the
    // 0 that means nothing to read.
    device().gone = true;
    simplewidget_input_event e;
    CaptureStderr err;
    EXPECT_EQ(simplewidget_input_read(input_, &e), -1);
    EXPECT_NE(err.text().find("Simplewidget Error: Failed to read input device /dev/input/event0"),
              std::string::npos);
}

TEST_F(InputTest, FindsDevicesByCapabilityAndName)
{
    // Event numbers 1, 3 and 4 do not exist, so the search has to get past gaps. Without a name
    // the touch device with the lowest number wins, event2 before event5, and the keyboard at
    // event0 is skipped for lack of touch.
    devices["/dev/input/event0"] = keyboard();
    devices["/dev/input/event2"] = single_touch("Panel A");
    devices["/dev/input/event5"] = multi_touch();
    devices["/dev/input/event5"].name = "Panel B";
    simplewidget_input *found = nullptr;
    ASSERT_EQ(simplewidget_input_find(SIMPLEWIDGET_INPUT_TOUCH, nullptr, 480, 272, &found), 0);
    EXPECT_STREQ(simplewidget_input_path(found), "/dev/input/event2");
    EXPECT_STREQ(simplewidget_input_name(found), "Panel A");
    EXPECT_EQ(simplewidget_input_has(found, SIMPLEWIDGET_INPUT_KEYS), 0);
    simplewidget_input_close(found);
    ASSERT_EQ(simplewidget_input_find(SIMPLEWIDGET_INPUT_TOUCH, "Panel B", 480, 272, &found), 0);
    EXPECT_STREQ(simplewidget_input_path(found), "/dev/input/event5");
    simplewidget_input_close(found);
    ASSERT_EQ(simplewidget_input_find(SIMPLEWIDGET_INPUT_KEYS, nullptr, 480, 272, &found), 0);
    EXPECT_STREQ(simplewidget_input_path(found), "/dev/input/event0");
    simplewidget_input_close(found);

    // Still holds the handle closed above. Clearing it shows whether a failed search leaves the
    // result null. TearDown() also checks that devices opened during the search and then rejected
    // were closed again.
    found = nullptr;
    CaptureStderr err;
    EXPECT_EQ(simplewidget_input_find(SIMPLEWIDGET_INPUT_TOUCH, "Panel C", 480, 272, &found), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(err.text(), "Simplewidget Error: No input device with touch named Panel C\n");
}

TEST_F(InputTest, OpenFailsWithOneLine)
{
    simplewidget_input *in = nullptr;
    CaptureStderr err;
    // No fake device has this path, so fake_open() sets ENOENT and the message ends with the
    // system's text for it. The comparison is of the whole output, so a second line would fail
    // too.
    EXPECT_EQ(simplewidget_input_open("/dev/input/event9", 480, 272, &in), -1);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(err.text(), "Simplewidget Error: Failed to open input device /dev/input/event9 "
                          "(No such file or directory)\n");
}

TEST_F(InputTest, WaitSeesReadableDevicesAndQueuedEvents)
{
    devices["/dev/input/event0"] = keyboard();
    devices["/dev/input/event1"] = single_touch();
    simplewidget_input *k = nullptr, *t = nullptr;
    ASSERT_EQ(simplewidget_input_open("/dev/input/event0", 480, 272, &k), 0);
    ASSERT_EQ(simplewidget_input_open("/dev/input/event1", 480, 272, &t), 0);
    simplewidget_input *both[] = {k, t};
    EXPECT_EQ(simplewidget_input_wait(both, 2, 0), 0);
    // Press and release arrive in one chunk, and the wait reports the device as ready through
    // fake_poll().
    devices["/dev/input/event1"].reads.push_back(chunk({touch(1), ax(1), ay(1), SYN, touch(0), SYN}));
    EXPECT_EQ(simplewidget_input_wait(both, 2, 0), 1);
    simplewidget_input_event e;
    ASSERT_EQ(simplewidget_input_read(t, &e), 1);
    // The release is decoded and waiting, though the device has nothing more.
    EXPECT_EQ(simplewidget_input_wait(both, 2, 0), 1);
    ASSERT_EQ(simplewidget_input_read(t, &e), 1);
    EXPECT_EQ(e.type, SIMPLEWIDGET_POINTER_UP);
    EXPECT_EQ(simplewidget_input_wait(both, 2, 0), 0);
    EXPECT_EQ(simplewidget_input_wait(nullptr, 0, 0), 0);
    // These handles are local to the test; TearDown() closes only input_, so they are closed here.
    simplewidget_input_close(k);
    simplewidget_input_close(t);
}

TEST_F(InputTest, NullArguments)
{
    simplewidget_input_event e;
    simplewidget_calibration c{};
    EXPECT_EQ(simplewidget_input_read(nullptr, &e), -1);
    EXPECT_EQ(simplewidget_input_close(nullptr), -1);
    EXPECT_EQ(simplewidget_input_get_calibration(nullptr, &c), -1);
    EXPECT_EQ(simplewidget_input_fd(nullptr), -1);
    EXPECT_EQ(simplewidget_calibration_map(nullptr, 0, 0, &e.x, &e.y), -1);
    // Complete except for one function: a table with a missing entry has to be refused as a whole,
    // not accepted and called through a null pointer later.
    simplewidget_input_io partial = kFakeIo;
    partial.poll = nullptr;
    EXPECT_EQ(simplewidget_input_set_io(&partial), -1);
}

// Calibration: raw positions through a calibration record.
struct MapCase {
    const char *name;
    simplewidget_calibration calibration;
    int32_t raw_x, raw_y, x, y;
};

// The bounds belong to the raw axes before any swap, and a minimum above its maximum is allowed
// and reverses the axis. The value initialisation leaves use_matrix at 0, so the result works by
// ranges until matrix() changes that.
simplewidget_calibration ranges(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int swap = 0,
                                int ix = 0, int iy = 0)
{
    simplewidget_calibration c{};
    c.width = 480;
    c.height = 272;
    c.x_min = x0;
    c.x_max = x1;
    c.y_min = y0;
    c.y_max = y1;
    c.swap_axes = swap;
    c.invert_x = ix;
    c.invert_y = iy;
    return c;
}

// Takes exactly the seven numbers of a pointercal line; a shorter vector would be read past its
// end. The ranges stay filled in, but with use_matrix set the matrix decides. A width and height
// of 0 mean that no resolution is recorded, so the result is taken as screen pixels without
// scaling.
simplewidget_calibration matrix(std::vector<int64_t> m, int32_t w = 0, int32_t h = 0)
{
    simplewidget_calibration c = ranges(0, 4095, 0, 4095);
    c.use_matrix = 1;
    for (int i = 0; i < 7; ++i)
        c.matrix[i] = m[std::size_t(i)];
    c.matrix_width = w;
    c.matrix_height = h;
    return c;
}

const simplewidget_calibration k12 = ranges(0, 4095, 0, 4095);
const simplewidget_calibration kSet = ranges(200, 3900, 300, 3800);
// Raw 4095 is the left edge, so the axis is mirrored without any invert flag.
const simplewidget_calibration kReversed = ranges(4095, 0, 0, 4095);
// Raw X, 0 to 4095, runs down the screen and raw Y, 0 to 1023, runs across. Raw (0, 1023)
// therefore gives x 479, which shows that 1023 is measured against the bounds of raw Y and not
// those of the screen's x.
const simplewidget_calibration kSwap = ranges(0, 4095, 0, 1023, 1);
const simplewidget_calibration kInvX = ranges(0, 4095, 0, 4095, 0, 1);
const simplewidget_calibration kInvY = ranges(0, 4095, 0, 4095, 0, 0, 1);
const simplewidget_calibration kAll = ranges(0, 4095, 0, 1023, 1, 1, 1);
// 480 / 4096 and 272 / 4096 in 16.16 fixed point, and the same made for a
// screen twice the size.
const simplewidget_calibration kCal = matrix({7680, 0, 0, 0, 4352, 0, 65536});
const simplewidget_calibration kCal2x = matrix({15360, 0, 0, 0, 8704, 0, 65536}, 960, 544);
// The screen x is (-7680 * raw + 31457280) / 65536. Raw 0 gives 480, one past the edge, and is
// clamped to 479; raw 4095 gives 0.12 and becomes 0.
const simplewidget_calibration kCalMirror = matrix({-7680, 0, 31457280, 0, 4352, 0, 65536});

// The two methods round differently. By ranges, 2048 * 479 / 4095 is 239.56 and 240 is expected.
// By matrix, 100 * 4352 / 65536 is 6.64 and 6 is expected, so the fraction is cut off. The case
// with INT32_MIN and INT32_MAX fails if differences or products are computed in 32 bits.
const MapCase kMapCases[] = {
    {"default top left", k12, 0, 0, 0, 0},
    {"default top right", k12, 4095, 0, 479, 0},
    {"default bottom left", k12, 0, 4095, 0, 271},
    {"default bottom right", k12, 4095, 4095, 479, 271},
    {"default middle, rounded", k12, 2048, 2048, 240, 136},
    {"set ranges top left", kSet, 200, 300, 0, 0},
    {"set ranges bottom right", kSet, 3900, 3800, 479, 271},
    {"set ranges clamps below", kSet, 100, -5, 0, 0},
    {"set ranges clamps above", kSet, 4000, 4095, 479, 271},
    {"reversed range", kReversed, 4095, 0, 0, 0},
    {"swap: raw X runs down", kSwap, 4095, 0, 0, 271},
    {"swap: raw Y runs across", kSwap, 0, 1023, 479, 0},
    {"invert x", kInvX, 0, 0, 479, 0},
    {"invert x far corner", kInvX, 4095, 4095, 0, 271},
    {"invert y", kInvY, 0, 0, 0, 271},
    {"invert y far corner", kInvY, 4095, 4095, 479, 0},
    {"swap and both inversions", kAll, 4095, 1023, 0, 0},
    {"swap and both inversions, origin", kAll, 0, 0, 479, 271},
    {"pointercal origin", kCal, 0, 0, 0, 0},
    {"pointercal far corner", kCal, 4095, 4095, 479, 271},
    {"pointercal made for another resolution", kCal2x, 4095, 4095, 479, 271},
    {"pointercal mirrored, clamped", kCalMirror, 0, 100, 479, 6},
    {"pointercal mirrored, far side", kCalMirror, 4095, 4095, 0, 271},
    {"far outside the range", k12, INT32_MIN, INT32_MAX, 0, 271},
};

// Needs no device and no I/O table, since the mapping works on the calibration record alone.
class Map : public ::testing::TestWithParam<MapCase> {};

TEST_P(Map, RawToScreen)
{
    const MapCase &c = GetParam();
    // -1 is not a pixel, so an output that was never written cannot pass for a result.
    int32_t x = -1, y = -1;
    ASSERT_EQ(simplewidget_calibration_map(&c.calibration, c.raw_x, c.raw_y, &x, &y), 0);
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Calibration, Map, ::testing::ValuesIn(kMapCases));

TEST_F(InputTest, DefaultCalibrationIsTheDevicesRanges)
{
    FakeDevice d = single_touch();
    d.abs[ABS_X] = range(100, 4000);
    d.abs[ABS_Y] = range(200, 3900);
    open(d);
    simplewidget_calibration c{};
    ASSERT_EQ(simplewidget_input_get_calibration(input_, &c), 0);
    EXPECT_EQ(c.width, 480);
    EXPECT_EQ(c.height, 272);
    EXPECT_EQ(c.x_min, 100);
    EXPECT_EQ(c.x_max, 4000);
    EXPECT_EQ(c.y_min, 200);
    EXPECT_EQ(c.y_max, 3900);
    // The raw maximum of y, 3900, is the bottom row. The third report, (5000, -7), lies outside
    // both ranges and clamps to (479, 0), where the pointer already is, so just two events are
    // expected from three reports.
    feed({touch(1), ax(100), ay(3900), SYN, ax(4000), ay(200), SYN, ax(5000), ay(-7), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(0, 271), move(479, 0)}));

    // Set ranges and orientation on the open device: raw (0, 0) is the
    // bottom-right corner of a device mounted upside down.
    ASSERT_EQ(simplewidget_input_set_ranges(input_, 0, 999, 0, 999), 0);
    ASSERT_EQ(simplewidget_input_set_orientation(input_, 0, 1, 1), 0);
    // The touch from above is still down, so the new calibration shows as a move to the opposite
    // corner and not as a new down.
    feed({ax(0), ay(0), SYN, touch(0), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{move(479, 271), up(479, 271)}));
}

TEST_F(InputTest, MultiTouchRangesComeFromThePositionAxes)
{
    FakeDevice d = multi_touch();
    d.abs[ABS_MT_POSITION_X] = range(0, 1919);
    d.abs[ABS_MT_POSITION_Y] = range(0, 1087);
    open(d);
    feed({slot(0), id(1), mx(1919), my(1087), touch(1), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(479, 271)}));
}

TEST_F(InputTest, PointercalFiles)
{
    open(single_touch());
    fixtures::TempDir dir;
    const std::string good = dir.file("pointercal"), plain = dir.file("plain");
    fixtures::write_file(good, "7680 0 0 0 4352 0 65536 480 272\n");
    // All numbers are doubled, divisor included, so the mapping is the same as in the other file:
    // 15360 / 131072 equals 7680 / 65536. The last two numbers are left out, which must give a
    // recorded resolution of 0.
    fixtures::write_file(plain, "15360 0 0 0 8704 0 131072");
    ASSERT_EQ(simplewidget_input_load_pointercal(input_, good.c_str()), 0);
    simplewidget_calibration c{};
    simplewidget_input_get_calibration(input_, &c);
    EXPECT_EQ(c.use_matrix, 1);
    EXPECT_EQ(c.matrix[0], 7680);
    EXPECT_EQ(c.matrix[6], 65536);
    EXPECT_EQ(c.matrix_width, 480);
    EXPECT_EQ(c.matrix_height, 272);
    // 4095 * 7680 / 65536 is 479.88, cut to 479, and 2048 * 4352 / 65536 is exactly 136.
    feed({touch(1), ax(4095), ay(2048), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{down(479, 136)}));
    ASSERT_EQ(simplewidget_input_load_pointercal(input_, plain.c_str()), 0);
    simplewidget_input_get_calibration(input_, &c);
    EXPECT_EQ(c.matrix_width, 0);

    // Files that are not pointercal files change nothing.
    for (const char *text : {"", "1 2 3 4 5 6", "1 0 0 0 1 0 0", "1 0 0 0 1 0 1 480",
                             "1 0 0 0 1 0 x", "1 0 0 0 1 0 1 0 272", "99999999999 0 0 0 1 0 1"}) {
        // In order: an empty file, six numbers, a divisor of 0, a width without a height, a word
        // that is not a number, a width of 0 and a number beyond 32 bits.
        fixtures::write_file(good, text);
        CaptureStderr err;
        EXPECT_EQ(simplewidget_input_load_pointercal(input_, good.c_str()), -1) << text;
        EXPECT_EQ(err.text(), "Simplewidget Error: " + good + " is not a pointercal file\n");
        simplewidget_calibration after{};
        simplewidget_input_get_calibration(input_, &after);
        // c still holds the calibration of the plain file, the last one that loaded, so a refused
        // file must not have changed even a part of it.
        EXPECT_EQ(std::memcmp(&after, &c, sizeof c), 0) << text;
    }
    CaptureStderr err;
    EXPECT_EQ(simplewidget_input_load_pointercal(input_, dir.file("none").c_str()), -1);
    EXPECT_NE(err.text().find("Failed to open"), std::string::npos);

    // Setting ranges turns the matrix off again.
    simplewidget_input_set_ranges(input_, 0, 479, 0, 271);
    simplewidget_input_get_calibration(input_, &c);
    EXPECT_EQ(c.use_matrix, 0);
}

// The whole file is read, whatever comes before the numbers; a file too
// large to be one, or anything but a regular file, is refused at once (a
// FIFO does not block the program) and changes nothing.
TEST_F(InputTest, PointercalFilesAreReadWholeAndOnlyFromRegularFiles)
{
    open(single_touch());
    fixtures::TempDir dir;
    const std::string file = dir.file("pointercal");
    // Blanks, then the numbers across the 511th byte.
    fixtures::write_file(file, std::string(490, ' ') + "7680 0 0 0 4352 0 65536 480 272\n");
    // The divisor 65536 takes bytes 509 to 513. A reader that stopped after 511 bytes would see
    // 655 and load a wildly wrong scale without noticing.
    ASSERT_EQ(simplewidget_input_load_pointercal(input_, file.c_str()), 0);
    simplewidget_calibration c{};
    simplewidget_input_get_calibration(input_, &c);
    EXPECT_EQ(c.matrix[4], 4352);
    EXPECT_EQ(c.matrix[6], 65536);
    EXPECT_EQ(c.matrix_width, 480);
    EXPECT_EQ(c.matrix_height, 272);
    // Room for generous blank space, not for anything larger.
    fixtures::write_file(file, std::string(3000, '\n') + "7680 0 0 0 4352 0 65536\n");
    EXPECT_EQ(simplewidget_input_load_pointercal(input_, file.c_str()), 0);

    const std::string fifo = dir.file("fifo"), big = dir.file("big"), nul = dir.file("nul");
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fixtures::write_file(big, std::string(5000, ' ') + "7680 0 0 0 4352 0 65536 480 272\n");
    // The explicit length keeps the bytes after the NUL; without it the string would end there.
    // What stands before the NUL is a valid line of seven numbers, so code that treated the
    // content as a C string would accept the file.
    fixtures::write_file(nul, std::string("1 0 0 0 1 0 1\0 junk", 20));
    // Takes the calibration of the last file that loaded, the one with blank lines in front, as
    // the state that each refusal must leave alone.
    simplewidget_input_get_calibration(input_, &c);
    struct Case {
        std::string path, err;
    };
    for (const Case &k : {Case{fifo, fifo + " is not a regular file"},
                          Case{dir.path().string(), dir.path().string() + " is not a regular file"},
                          Case{"/dev/zero", "/dev/zero is not a regular file"},
                          Case{big, big + " is larger than 4096 bytes: not a pointercal file"},
                          Case{nul, nul + " is not a pointercal file"}}) {
        SCOPED_TRACE(k.path);
        CaptureStderr err;
        EXPECT_EQ(simplewidget_input_load_pointercal(input_, k.path.c_str()), -1);
        EXPECT_EQ(err.text(), "Simplewidget Error: " + k.err + "\n");
        simplewidget_calibration after{};
        simplewidget_input_get_calibration(input_, &after);
        EXPECT_EQ(std::memcmp(&after, &c, sizeof c), 0);
    }
}

} // namespace

namespace {

// The kernel's record as this build reads it: 16 bytes on 32-bit ARM (two
// 32-bit time fields), 24 on 64-bit machines.
TEST(InputRecord, LayoutOfTheKernelsRecord)
{
    EXPECT_EQ(sizeof(input_event), sizeof(long) == 4 ? 16u : 24u);
    // The type field comes directly after the two time fields, each as wide as a long.
    EXPECT_EQ(offsetof(input_event, type), sizeof(long) == 4 ? 8u : 16u);
}

} // namespace

namespace {

// Any stream of records, whole or cut anywhere, SYN_DROPPED included: the
// pointer events stay well formed (a down, moves, an up, in that order), on
// the screen, and key codes stay in range.
TEST_F(InputTest, AnyRecordsGiveWellFormedPointerEvents)
{
    for (FakeDevice (*make)() : {single_default, multi_touch}) {
        open(make());
        // A fixed seed makes a failing run repeatable. The multiplication relies on the defined
        // wraparound of unsigned numbers, and the shift drops the low bits, which vary least in
        // such a generator. next(n) gives 0 to n - 1, so n must not be 0.
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % n;
        };
        const uint16_t codes[] = {ABS_X, ABS_Y, ABS_MT_SLOT, ABS_MT_TRACKING_ID,
                                  ABS_MT_POSITION_X, ABS_MT_POSITION_Y};
        // Follows the events across rounds, because a touch may begin in one round and end many
        // rounds later.
        bool down = false;
        int events = 0;
        for (int round = 0; round < 2000; ++round) {
            std::vector<Rec> records;
            for (uint32_t i = 0, n = next(12); i < n; ++i) {
                switch (next(6)) {
                case 0: records.push_back(SYN); break;
                case 1: records.push_back(touch(int(next(3)))); break;
                // Values run from -100 to 1099: positions off the screen, slot numbers the device
                // does not have, and negative tracking ids are all among them.
                case 2: records.push_back({EV_ABS, codes[next(6)], int32_t(next(1200)) - 100}); break;
                case 3: records.push_back(next(20) == 0 ? DROPPED : SYN); break;
                // Codes reach KEY_CNT + 9, so some lie past the last one the kernel defines and
                // must not come out as events.
                case 4: records.push_back(key(int(next(KEY_CNT + 10)), int(next(3)))); break;
                default: records.push_back({uint16_t(next(40)), uint16_t(next(800)), int32_t(seed)});
                }
            }
            std::vector<unsigned char> bytes = chunk(records);
            // This is what the device answers if the module reads its state back after a drop,
            // whether or not it agrees with the records sent.
            device().keys_down = next(2) ? std::set<int>{BTN_TOUCH} : std::set<int>{};
            // Cut somewhere, records split included.
            const std::size_t cut = bytes.empty() ? 0 : next(uint32_t(bytes.size()));
            // The cut lies between 0 and the last byte. At 0 everything goes into the second
            // chunk, and with no records neither is queued, so fake_read() never returns an empty
            // read.
            if (cut > 0)
                device().reads.emplace_back(bytes.begin(), bytes.begin() + long(cut));
            if (cut < bytes.size())
                device().reads.emplace_back(bytes.begin() + long(cut), bytes.end());
            simplewidget_input_event e;
            while (simplewidget_input_read(input_, &e) == 1) {
                ++events;
                if (e.type == SIMPLEWIDGET_POINTER_DOWN) {
                    EXPECT_FALSE(down) << "a second down";
                    down = true;
                } else if (e.type == SIMPLEWIDGET_POINTER_MOVE) {
                    EXPECT_TRUE(down) << "a move while up";
                } else if (e.type == SIMPLEWIDGET_POINTER_UP) {
                    EXPECT_TRUE(down) << "an up while up";
                    down = false;
                } else {
                    EXPECT_GE(e.code, 0);
                    EXPECT_LT(e.code, KEY_CNT);
                }
                if (e.type <= SIMPLEWIDGET_POINTER_UP) {
                    EXPECT_TRUE(e.x >= 0 && e.x < 480 && e.y >= 0 && e.y < 272);
                }
                // Stops at the first broken event, since later ones would mostly repeat the same
                // failure. input_ is still set, so TearDown() closes the device.
                if (HasFailure())
                    return;
            }
        }
        // Without this, a decoder that handed out nothing at all would pass the checks above.
        EXPECT_GT(events, 100);
        simplewidget_input_close(input_);
        input_ = nullptr;
    }
}

} // namespace

namespace {

TEST_F(InputTest, KeysAreCommittedAtTheReportAndDroppedWithIt)
{
    open(keyboard());
    feed({key(KEY_A, 1)});
    EXPECT_EQ(drain(), std::vector<Ev>{});
    feed({SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{kdown(KEY_A)}));
    // A report cut by SYN_DROPPED: its key is not handed out; the state read
    // back says A is still held and nothing else changed.
    device().keys_down = {KEY_A};
    feed({key(KEY_C, 1), DROPPED, SYN});
    EXPECT_EQ(drain(), std::vector<Ev>{});
    // Nor in any later report: C never comes out.
    feed({SYN});
    EXPECT_EQ(drain(), std::vector<Ev>{});
    // The up for A shows that the module still counted it as held after the drop.
    feed({key(KEY_B, 1), SYN, key(KEY_A, 0), SYN});
    EXPECT_EQ(drain(), (std::vector<Ev>{kdown(KEY_B), kup(KEY_A)}));
}

} // namespace
