/*
 * The emulated display's windows and its life cycle.  Directory contents
 * (all created on first use, in the board's boot state):
 *   lcd              the panel size, "width = 480" / "height = 272"
 *   fbN.geometry     window N's geometry as "key = value" lines (N = 0..3)
 *   fbN.mem          window N's memory; mapped shared, so pixels stay there
 *                    after the process ends, as on a real display
 *   mode             the driver's mode file ("/sys/class/davinci_display/ch0/mode");
 *                    remove it, or write any text into it, to test its reader
 *   faults           optional fault rules (platform/emulator_faults.h)
 *   calls.log        one line per call: opens, closes, ioctls, mmap/munmap
 *
 * A display is made whole in a directory of its own next to DIR and renamed
 * into place, so DIR is either a complete display or absent.
 *
 * Windows: /dev/fb/0 OSD (RGB565), /dev/fb/1 first video window (UYVY),
 * /dev/fb/2 attribute window (4 bits per OSD pixel), /dev/fb/3 second video
 * window (UYVY); a PC's display has /dev/fb/0 only (see Setup).  Each is
 * also served as /dev/fbN.
 */
#ifndef VELQUIST_EMULATOR_DISPLAY_H
#define VELQUIST_EMULATOR_DISPLAY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    uint32_t blank = 0; // FBIOBLANK's level: 0 shown, FB_BLANK_NORMAL and up dark
};

// The fields of a window's geometry that programs see and set, by name: the
// geometry files, the put rules, the display tool's --set and the fuzz
// harness all go by this one list.
struct Field {
    const char *name;
    uint32_t Window::*member;
};
constexpr std::size_t kFieldCount = 9;
extern const Field kFields[kFieldCount];
// The field called name, or null.
const Field *find_field(const std::string &name);

// The largest panel (and picture) side the emulated display takes.
constexpr uint32_t kMaxPanelSide = 8192;

// Bytes per line as the board's driver lays them out: padded to 32 bytes.
uint32_t padded_line_length(uint32_t xres_virtual, uint32_t bits_per_pixel);

const char *format_name(Format format);
// The pixel layout of a window at its depth: RGB565, RGB888 (three bytes,
// blue first in memory), XRGB8888, UYVY or attribute.
std::string pixel_format_name(const Window &window);

// The depths an RGB window takes when it takes more than the board's 16.
constexpr uint32_t kRgbDepths[] = {16, 24, 32};

// What a display is made as.  The board's: the OSD, two video windows, the
// attribute window and the driver's mode file.  A PC's (or a stock
// distribution's): one RGB window /dev/fb/0 of the panel's size, taking 16,
// 24 and 32 bits per pixel, with memory for two pages at 32 bits; no other
// window and no mode file.
struct Setup {
    bool pc = false;
    // The RGB window's depth at boot, 16, 24 or 32; 0 for the machine's own
    // (16 on the board, 32 on a PC).  Given on the board, the OSD takes all
    // three.
    uint32_t bpp = 0;
};

// The boot state of window n (0..3) on a panel of the given size.
Window boot_window(int n, uint32_t width, uint32_t height);
Window boot_window(int n, uint32_t width, uint32_t height, const Setup &setup);

// Writes the boot state of a panel of width x height (each 1..kMaxPanelSide)
// into dir, replacing dir and whatever it held.  The display is made in a
// directory of its own next to dir; edit, when given, changes it there
// before it is renamed into place.  Returns false with a message on failure,
// and dir is then as it was or absent.
using Edit = std::function<bool(const std::string &made, std::string *error)>;
bool init(const std::string &dir, uint32_t width, uint32_t height, std::string *error,
          const Edit &edit = nullptr);
bool init(const std::string &dir, uint32_t width, uint32_t height, const Setup &setup,
          std::string *error, const Edit &edit = nullptr);
// Creates the boot state unless dir already holds a display.
bool ensure(const std::string &dir, std::string *error);
// True when dir holds a display (its OSD geometry is there).
bool exists(const std::string &dir);

// True when dir's display has window n: its geometry or its memory file is
// there.  A window that is not there cannot be opened (ENOENT).
bool has_window(const std::string &dir, int n);

bool load_window(const std::string &dir, int n, Window *window, std::string *error);
bool save_window(const std::string &dir, int n, const Window &window, std::string *error);
bool load_lcd(const std::string &dir, uint32_t *width, uint32_t *height, std::string *error);

std::string memory_path(const std::string &dir, int n);
std::string geometry_path(const std::string &dir, int n);

// "/dev/fb/N", or "/dev/fbN" as udev names it on stock systems, -> N; -1
// for any other path.
int node_of(const char *path);
// The number N of a path that is prefix followed by decimal digits only, or
// -1 (also for N above limit).
long path_number(const char *path, const char *prefix, long limit);
std::string node_path(int n);

} // namespace emu

#endif
