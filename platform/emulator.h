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
 *                    FBIOGET_VSCREENINFO, ERRNO a name such as EIO or a number.
 *   calls.log        one line per call: opens, closes, ioctls, mmap/munmap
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
#include <string>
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

// Bytes per line as the board's driver lays them out: padded to 32 bytes.
uint32_t padded_line_length(uint32_t xres_virtual, uint32_t bits_per_pixel);

const char *format_name(Format format);

// The boot state of window n (0..3) on a panel of the given size.
Window boot_window(int n, uint32_t width, uint32_t height);

// Creates dir (if needed) and writes the boot state into it, replacing any
// state there.  Returns false with a message on failure.
bool init(const std::string &dir, uint32_t width, uint32_t height, std::string *error);
// Creates the boot state unless dir already holds a display.
bool ensure(const std::string &dir, std::string *error);

bool load_window(const std::string &dir, int n, Window *window, std::string *error);
bool save_window(const std::string &dir, int n, const Window &window, std::string *error);
bool load_lcd(const std::string &dir, uint32_t *width, uint32_t *height, std::string *error);

std::string memory_path(const std::string &dir, int n);
std::string geometry_path(const std::string &dir, int n);

// "/dev/fb/N" -> N, or -1 for any other path.
int node_of(const char *path);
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
