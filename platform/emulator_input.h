/*
 * The emulated display's input devices: stand-ins for evdev devices that a
 * program opens as /dev/input/eventN through the platform layer, and that
 * `velquist-display tap`, `drag`, `key` and `script` send the kernel's event
 * records to.
 *
 * In the display's directory, input/ holds per device N:
 *   eventN        its description, editable "key = value" text:
 *                   name = velquist touchscreen
 *                   kind = touch        touch: ABS_X, ABS_Y and BTN_TOUCH
 *                                       multitouch: protocol B slots too
 *                                       keys: the key codes under "keys"
 *                   release = both      multitouch: a lift sends tracking id
 *                                       -1 and BTN_TOUCH 0 (both), or only
 *                                       BTN_TOUCH 0 (btn_touch)
 *                   slots = 10          multitouch: number of slots
 *                   x_min = 0, x_max = 4095, y_min = 0, y_max = 4095
 *                                       raw ranges (EVIOCGABS)
 *                   swap_axes = 0       the raw X axis runs down the screen
 *                   invert_x = 0        the screen column runs right to left
 *                   invert_y = 0        the screen row runs bottom to top
 *                   keys = 1 28 103     keys: the codes it has
 *                 swap_axes and the inversions describe how the panel is
 *                 mounted: a program sets the same on its calibration to
 *                 get screen positions back.
 *   eventN.fifo   the records: a named pipe that the program's descriptor
 *                 reads (opened for reading and writing, so it never sees an
 *                 end of file) and the display tool writes to.
 *
 * The boot state has event0, a touchscreen of raw range 0..4095, and event1,
 * a keypad.  Records are never dropped (the tool waits while the pipe is
 * full), and EVIOCGKEY reports no key held.  Unlike a kernel device, the
 * pipe has one queue: two programs reading one device share its records.
 */
#ifndef VELQUIST_EMULATOR_INPUT_H
#define VELQUIST_EMULATOR_INPUT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu_input {

enum class Kind { Touch, MultiTouch, Keys };

struct Device {
    int number = 0; // N of /dev/input/eventN
    std::string name;
    Kind kind = Kind::Touch;
    bool release_tracking_id = true; // multitouch: a lift sends tracking id -1
    int slots = 10;
    int32_t x_min = 0, x_max = 4095;
    int32_t y_min = 0, y_max = 4095;
    bool swap_axes = false, invert_x = false, invert_y = false;
    std::vector<int> keys;
};

std::string device_path(const std::string &dir, int n);
std::string fifo_path(const std::string &dir, int n);

// Writes the boot devices into dir/input, replacing what is there.
bool init(const std::string &dir, std::string *error);
// The boot devices unless dir/input exists.
bool ensure(const std::string &dir, std::string *error);

bool load(const std::string &dir, int n, Device *device, std::string *error);
bool save(const std::string &dir, const Device &device, std::string *error);
// The devices in dir, by number.  A device file that cannot be read is
// left out: named in problems when given, else reported on standard error.
std::vector<Device> devices(const std::string &dir, std::vector<std::string> *problems = nullptr);

// "/dev/input/eventN" -> N, or -1 for any other path.
int node_of(const char *path);
// Any path under /dev/input/.
bool is_input_path(const char *path);

// The platform layer's calls on input devices, served from dir; same
// contracts as the system calls.  owns() tells the descriptors apart.
int open(const std::string &dir, const char *path, int flags);
bool owns(int fd);
int ioctl(const std::string &dir, int fd, unsigned long request, void *arg);
int close(const std::string &dir, int fd);
// Whole records from the device's pipe (EAGAIN when none is whole yet).  A
// writer that wrote part of a record does not put the records after it out
// of step: bytes that cannot start a record are dropped, and logged, until
// the records line up again.
ssize_t read(const std::string &dir, int fd, void *buffer, std::size_t bytes);

// The raw position that the device reports for screen pixel (x, y) of a
// width x height LCD: the inverse of stretching its ranges onto the screen,
// mounted as the device says.
void to_raw(const Device &device, uint32_t width, uint32_t height, int32_t x, int32_t y,
            int32_t *raw_x, int32_t *raw_y);

} // namespace emu_input

#endif
