/*
 * The emulated display: a stand-in for the board's display driver, kept in a
 * directory so that a PC can run the same binary and look at the result.
 *
 * Directory contents (all created on first use, in the board's boot state):
 *   lcd              the panel size, "width = 480" / "height = 272"
 *   fbN.geometry     window N's geometry as "key = value" lines (N = 0..3)
 *   fbN.mem          window N's memory; mapped shared, so pixels stay there
 *                    after the process ends, as on a real display
 *   mode             the driver's mode file ("/sys/class/davinci_display/ch0/mode");
 *                    remove it, or write any text into it, to test its reader
 *   faults           optional fault injection, one rule a line ('#' starts a
 *                    comment):
 *                      open NODE ERRNO          opening NODE fails
 *                      ioctl NODE REQUEST ERRNO the request on NODE fails
 *                      mmap NODE ERRNO          mapping NODE fails
 *                      hang NODE REQUEST        the request on NODE never answers:
 *                                               it blocks until a signal arrives,
 *                                               then fails with EINTR
 *                      put NODE KEY=VALUE...    FBIOPUT_VSCREENINFO on NODE sets
 *                                               and hands back these fields
 *                                               instead of the ones asked for
 *                    NODE is "/dev/fb/N", REQUEST a name such as
 *                    FBIOGET_VSCREENINFO (or a number), ERRNO a name such as
 *                    EIO or a number.  A line that is none of these is
 *                    reported on standard error whenever the file is read,
 *                    and otherwise ignored.
 *   calls.log        one line per call: opens, closes, ioctls, mmap/munmap
 *
 * A display is made whole in a directory of its own next to DIR and renamed
 * into place, so DIR is either a complete display or absent.  Every state
 * file is replaced through a temporary file of this process and a rename, so
 * no reader ever sees one half-written.  A program reads a window's geometry
 * and the fault rules once per open and writes the geometry back as it
 * changes.
 *
 * Windows: /dev/fb/0 OSD (RGB565), /dev/fb/1 first video window (UYVY),
 * /dev/fb/2 attribute window (4 bits per OSD pixel), /dev/fb/3 second video
 * window (UYVY).
 */
#ifndef VELQUIST_EMULATOR_H
#define VELQUIST_EMULATOR_H

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace emu {

constexpr int kWindows = 4;
constexpr const char *kModePath = "/sys/class/davinci_display/ch0/mode";

// Each window's memory: room for two pages of 720 x 576 at 16 bits.
constexpr std::size_t kBootMemory = 720u * 576u * 2u * 2u;

enum class Format { RGB565, UYVY, Attribute };

struct Window {
    std::string name;           // identification, as in fb_fix_screeninfo.id
    Format format = Format::RGB565;
    std::vector<uint32_t> depths; // bits per pixel the window accepts
    std::size_t memory = kBootMemory;
    uint32_t xres = 0, yres = 0;
    uint32_t xres_virtual = 0, yres_virtual = 0;
    uint32_t xoffset = 0, yoffset = 0;
    uint32_t bits_per_pixel = 0;
    uint32_t line_length = 0;
};

// The fields of a window's geometry that programs see and set, by name: the
// geometry files, the put rules, the display tool's --set and the fuzz
// harness all go by this one list.
struct Field {
    const char *name;
    uint32_t Window::*member;
};
constexpr std::size_t kFieldCount = 8;
extern const Field kFields[kFieldCount];
// The field called name, or null.
const Field *find_field(const std::string &name);

// The largest panel (and picture) side the emulated display takes.
constexpr uint32_t kMaxPanelSide = 8192;

// Fault rules, as read from DIR/faults.
enum class FaultKind { Open, Ioctl, Mmap, Put, Hang };

struct Fault {
    FaultKind kind = FaultKind::Open;
    int node = -1;
    unsigned long request = 0; // Ioctl, Hang
    int error = 0;             // Open, Ioctl, Mmap
    std::vector<std::pair<const Field *, uint32_t>> fields; // Put
};

// One line of the file that holds a rule (blank and comment-only lines are
// not kept): its number, its text, and why it was not understood (empty when
// it was).
struct FaultLine {
    int number = 0;
    std::string text;
    std::string problem;
};

struct Faults {
    std::vector<Fault> rules;
    std::vector<FaultLine> lines;

    // The first rule of that kind for node (and request, for Ioctl and Hang).
    const Fault *find(FaultKind kind, int node, unsigned long request = 0) const;
    // A "hang NODE REQUEST" rule: the request blocks until a signal comes.
    bool hangs(int node, unsigned long request) const
    {
        return find(FaultKind::Hang, node, request) != nullptr;
    }
};

Faults parse_faults(const std::string &text);
// Reads and parses DIR/faults (no file: no rules).  Each line that is not
// understood, and a file that cannot be read, is reported on standard error
// with the file and the line number when report is set.
Faults read_faults(const std::string &dir, bool report = true);

// A whole unsigned number, decimal or 0x hexadecimal, up to max.
bool parse_number(const std::string &text, unsigned long long max, unsigned long long *value);
// Known names of errno values and framebuffer requests, and back.
bool parse_errno(const std::string &text, int *value);
bool parse_request(const std::string &text, unsigned long *value);
std::string errno_name(int value);
std::string request_name(unsigned long request);

// Reads a state file: a regular file of at most limit bytes (a directory, a
// pipe or a device is refused, and nothing ever waits on it).  *missing is
// set when it does not exist.
bool read_state_file(const std::string &path, std::string *text, std::string *error,
                     bool *missing = nullptr, std::size_t limit = 1u << 20);
// "PATH is a directory, not a file" and the like, for a state file of that
// mode that is not a regular file.
std::string not_regular(const std::string &path, mode_t mode);
// Replaces path with text through a temporary file of this process.
bool write_state_file(const std::string &path, const std::string &text, std::string *error);

// A state file of "key = value" lines, in file order; '#' starts a comment.
using Keys = std::vector<std::pair<std::string, std::string>>;
bool read_keys(const std::string &path, Keys *keys, std::string *error);
// The value of the last line for key, or null when there is none.
const std::string *lookup(const Keys &keys, const char *key);
// lookup's value as text: empty when there is none.
std::string value_of(const Keys &keys, const char *key);

// Appends one line to DIR/calls.log in one write, so that the lines of two
// programs never mix; never waits on a pipe, and keeps errno as it was.  A
// log that cannot be written is reported once per process.
void log_call(const std::string &dir, const std::string &line);
// Sets errno to error and returns -1, as a failed system call does.
int fail(int error);

// Bytes per line as the board's driver lays them out: padded to 32 bytes.
uint32_t padded_line_length(uint32_t xres_virtual, uint32_t bits_per_pixel);

const char *format_name(Format format);

// The boot state of window n (0..3) on a panel of the given size.
Window boot_window(int n, uint32_t width, uint32_t height);

// Writes the boot state of a panel of width x height (each 1..kMaxPanelSide)
// into dir, replacing dir and whatever it held.  The display is made in a
// directory of its own next to dir; edit, when given, changes it there
// before it is renamed into place.  Returns false with a message on failure,
// and dir is then as it was or absent.
using Edit = std::function<bool(const std::string &made, std::string *error)>;
bool init(const std::string &dir, uint32_t width, uint32_t height, std::string *error,
          const Edit &edit = nullptr);
// Creates the boot state unless dir already holds a display.
bool ensure(const std::string &dir, std::string *error);
// True when dir holds a display (its OSD geometry is there).
bool exists(const std::string &dir);

bool load_window(const std::string &dir, int n, Window *window, std::string *error);
bool save_window(const std::string &dir, int n, const Window &window, std::string *error);
bool load_lcd(const std::string &dir, uint32_t *width, uint32_t *height, std::string *error);

std::string memory_path(const std::string &dir, int n);
std::string geometry_path(const std::string &dir, int n);

// "/dev/fb/N" -> N, or -1 for any other path.
int node_of(const char *path);
// The number N of a path that is prefix followed by decimal digits only, or
// -1 (also for N above limit).
long path_number(const char *path, const char *prefix, long limit);
std::string node_path(int n);

// The calls of the platform layer, served from the display in dir.  Same
// contracts as the system calls: -1 / MAP_FAILED / null with errno set.
int open(const std::string &dir, const char *path, int flags);
int ioctl(const std::string &dir, int fd, unsigned long request, void *arg);
void *mmap(const std::string &dir, void *addr, std::size_t length, int prot, int flags,
           int fd, off_t offset);
int munmap(const std::string &dir, void *addr, std::size_t length);
int close(const std::string &dir, int fd);
std::FILE *fopen(const std::string &dir, const char *path, const char *mode);

} // namespace emu

#endif
