// velquist: sets up the OSD framebuffer at 480 x 272 with 16-bit pixels,
// makes the OSD opaque through the attribute window, and shows a PNG splash
// at the top-left corner, or, in a build whose display type is "V", copies a
// raw diagram file into the second video window.
//
// The exit status is 0 on every path: a boot script must never stop because
// the splash could not be shown.  The error lines say what failed.

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "toolkit/simplewidget.h"

#ifndef VELQUIST_DISPLAY_TYPE
#define VELQUIST_DISPLAY_TYPE "P"
#endif

int32_t SCREEN_WIDTH = 480;
int32_t SCREEN_HEIGHT = 272;

// The mapped OSD memory; kept for the rest of the process.
uint16_t *gbl = nullptr;

static simplewidget_screen *simpleScreen = nullptr;
static simplewidget_image *B1 = nullptr;

namespace {

const char kOsdDevice[] = "/dev/fb/0";
const char kAttributeDevice[] = "/dev/fb/2";
const char kVideoDevice[] = "/dev/fb/3";
const char kModeFile[] = "/sys/class/davinci_display/ch0/mode";

// A device descriptor closed when it goes out of scope.
class Device {
public:
    explicit Device(const char *path) : fd_(platform_open(path, O_RDWR)) {}
    ~Device()
    {
        if (fd_ >= 0)
            platform_close(fd_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            platform_close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A shared mapping of window memory, removed (with the length it was made
// with) when it goes out of scope.
class Mapping {
public:
    Mapping(int fd, std::size_t length)
        : length_(length),
          address_(platform_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0))
    {
    }
    ~Mapping() { unmap(); }
    void unmap()
    {
        if (ok())
            platform_munmap(address_, length_);
        address_ = MAP_FAILED;
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    bool ok() const { return address_ != MAP_FAILED; }
    unsigned char *bytes() const { return static_cast<unsigned char *>(address_); }
    std::size_t length() const { return length_; }

private:
    std::size_t length_;
    void *address_;
};

class File {
public:
    explicit File(const char *path) : fd_(::open(path, O_RDONLY)) {}
    ~File() { close(); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

[[noreturn]] void end() { std::exit(0); }

} // namespace

int setOsdTransparency(int value)
{
    Device device(kAttributeDevice);
    if (!device.ok()) {
        std::fprintf(stderr, "Interface Error: Failed to open attribute window %s\n",
                     kAttributeDevice);
        return -1;
    }
    fb_fix_screeninfo fix{};
    if (platform_ioctl(device.fd(), FBIOGET_FSCREENINFO, &fix) == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOGET_FSCREENINFO on %s (%s)\n",
                     kAttributeDevice, std::strerror(errno));
        return -1;
    }
    fb_var_screeninfo var{};
    if (platform_ioctl(device.fd(), FBIOGET_VSCREENINFO, &var) == -1) {
        std::fprintf(stderr, "Interface Error: Error reading variable information.\n");
        return -1;
    }
    const std::size_t length = std::size_t(fix.line_length) * std::size_t(var.yres);
    Mapping mapping(device.fd(), length);
    if (!mapping.ok()) {
        std::fprintf(stderr, "Interface Error: Failed mmap on %s\n", kAttributeDevice);
        return -1;
    }
    std::memset(mapping.bytes(), value & 0xFF, length);
    return 0;
}

int drawDiagram(const char *path)
{
    Device device(kVideoDevice);
    if (!device.ok()) {
        std::fprintf(stderr, "Interface Error: Failed to open fb device %s (%s)\n", kVideoDevice,
                     std::strerror(errno));
        return -1;
    }
    fb_var_screeninfo var{};
    if (platform_ioctl(device.fd(), FBIOGET_VSCREENINFO, &var) == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOGET_VSCREENINFO on %s (%s)\n",
                     kVideoDevice, std::strerror(errno));
        return -1;
    }
    fb_fix_screeninfo fix{};
    if (platform_ioctl(device.fd(), FBIOGET_FSCREENINFO, &fix) == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOGET_FSCREENINFO on %s (%s)\n",
                     kVideoDevice, std::strerror(errno));
        return -1;
    }
    // Show the top of the window memory.
    var.yoffset = 0;
    if (platform_ioctl(device.fd(), FBIOPAN_DISPLAY, &var) == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOPAN_DISPLAY (%s)\n",
                     std::strerror(errno));
        return -1;
    }
    // Mapped with the geometry from before the mode change; that line_length
    // is also the row stride of the copy below.
    const std::size_t line_length = fix.line_length;
    Mapping mapping(device.fd(), line_length * std::size_t(var.yres_virtual));
    if (!mapping.ok()) {
        std::fprintf(stderr, "Interface Error: Failed mmap on %s (%s)\n", kVideoDevice,
                     std::strerror(errno));
        return -1;
    }
    var.xres = uint32_t(SCREEN_WIDTH);
    var.yres = uint32_t(SCREEN_HEIGHT);
    var.yres_virtual = uint32_t(2 * SCREEN_HEIGHT);
    var.bits_per_pixel = 16;
    if (platform_ioctl(device.fd(), FBIOPUT_VSCREENINFO, &var) == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOPUT_VSCREENINFO on %s (%s)\n",
                     kVideoDevice, std::strerror(errno));
        return -1;
    }
    if (var.xres != uint32_t(SCREEN_WIDTH) || var.yres != uint32_t(SCREEN_HEIGHT) ||
        var.bits_per_pixel != 16) {
        std::fprintf(stderr,
                     "Interface Error: Failed to get the requested screen size: %dx%d at %d bpp\n",
                     SCREEN_WIDTH, SCREEN_HEIGHT, 16);
        return -1;
    }
    File diagram(path);
    if (!diagram.ok()) {
        std::fprintf(stderr, "Interface Error: Failed to open demo diagram file (%s)\n",
                     std::strerror(errno));
        return -1;
    }
    const std::size_t size = std::size_t(var.xres) * var.yres * 2;
    std::unique_ptr<unsigned char, FreeDeleter> buffer(
        static_cast<unsigned char *>(std::malloc(size)));
    if (!buffer) {
        std::fprintf(stderr, "Interface Error: Failed to allocate memory for diagram\n");
        return -1;
    }
    // A short read leaves errno alone; start from 0 so the line then shows
    // the system's text for "no error" rather than a stale one.
    errno = 0;
    if (::read(diagram.fd(), buffer.get(), size) != ssize_t(size)) {
        std::fprintf(stderr, "Interface Error: Error reading data from diagram file (%s)\n",
                     std::strerror(errno));
        return -1;
    }
    // Only whole rows that lie inside the mapping are copied: a window that
    // was smaller than one page before the call gets the rows that fit.
    const std::size_t row_bytes = std::size_t(var.xres) * var.bits_per_pixel / 8;
    for (std::size_t row = 0; row < var.yres; ++row) {
        const std::size_t at = row * line_length;
        if (at > mapping.length() || mapping.length() - at < row_bytes)
            break;
        std::memcpy(mapping.bytes() + at, buffer.get() + row * row_bytes, row_bytes);
    }
    buffer.reset();
    mapping.unmap();
    device.close();
    diagram.close();
    return 0;
}

int main(int argc, char **argv)
{
    const char *displayType = VELQUIST_DISPLAY_TYPE;

    if (argc != 7) {
        std::printf("\n---------------------------------\n");
        std::printf("Velquist: display utility for the board's LCD\n");
        std::printf("---------------------------------\n");
        std::printf("Velquist Fn X Y [P/V/J] P T\n\n");
        end();
    }

    std::printf("FN=%s\n", argv[1]);

    const int fd = platform_open(kOsdDevice, O_RDWR);
    if (fd == -1) {
        std::fprintf(stderr, "Interface Error: Failed to open fb device %s\n", kOsdDevice);
        std::printf("Screen init failed\n\r");
        end();
    }

    fb_var_screeninfo var{};
    if (platform_ioctl(fd, FBIOGET_VSCREENINFO, &var) == -1) {
        std::fprintf(stderr, "Interface Error: Failed ioctl FBIOGET_VSCREENINFO on %s\n",
                     kOsdDevice);
        std::printf("Screen init failed\n\r");
        end();
    }

    if (std::FILE *mode = platform_fopen(kModeFile, "r")) {
        char word[16] = "";
        if (std::fscanf(mode, "%15s", word) != 1)
            word[0] = '\0';
        std::fclose(mode);
        std::printf("Mode=%s\n\r", word);
    } else {
        std::printf("Fail on /sys/class/davinci_display/ch0/mode READ\n\r");
    }

    var.xres = uint32_t(SCREEN_WIDTH);
    var.yres = uint32_t(SCREEN_HEIGHT);
    var.yres_virtual = uint32_t(2 * SCREEN_HEIGHT);
    var.yoffset = 0;
    var.bits_per_pixel = 16;
    if (platform_ioctl(fd, FBIOPUT_VSCREENINFO, &var) == -1) {
        std::fprintf(stderr, "Interface Error: Failed ioctl FBIOPUT_VSCREENINFO on %s\n",
                     kOsdDevice);
        std::printf("Screen init failed\n\r");
        end();
    }
    if (var.xres != uint32_t(SCREEN_WIDTH) || var.yres != uint32_t(SCREEN_HEIGHT) ||
        var.bits_per_pixel != 16) {
        std::fprintf(stderr, "Interface Error: Got %dx%d\n\r", int(var.xres), int(var.yres));
        std::fprintf(stderr,
                     "Interface Error: Failed to get the requested screen size: %dx%d at %d bpp\n",
                     SCREEN_WIDTH, SCREEN_HEIGHT, 16);
    }

    const std::size_t screenSize = std::size_t(SCREEN_WIDTH) * std::size_t(SCREEN_HEIGHT) * 2;
    std::printf("ScreenSize=%d\n\r", int(screenSize));

    void *osd = platform_mmap(nullptr, screenSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (osd == MAP_FAILED) {
        std::fprintf(stderr, "Interface Error: Failed mmap on %s\n", kOsdDevice);
        std::printf("Screen init failed\n\r");
        end();
    }
    gbl = static_cast<uint16_t *>(osd);

    if (setOsdTransparency(0x77) == -1) {
        std::printf("Transparency set fail\n\r");
        platform_close(fd);
        end();
    }

    if (std::strcmp(displayType, "V") == 0) {
        if (drawDiagram(argv[1]) == -1)
            std::printf("Failed to draw to video window\n\r");
        else
            std::printf("Drawn to video window OK\n\r");
        platform_close(fd);
        end();
    }

    if (simplewidget_screen_init(gbl, SCREEN_WIDTH, SCREEN_HEIGHT, &simpleScreen) == -1) {
        std::fprintf(stderr, "Interface Error: Failed to initialize simplewidget screen\n");
        platform_close(fd);
        end();
    }
    if (simplewidget_png_create(argv[1], &B1) == -1) {
        std::fprintf(stderr, "Interface Error: Failed to create filenam png image\n");
        platform_close(fd);
        end();
    }
    if (simplewidget_png_show(B1, simpleScreen, 0, 0) == -1) {
        std::fprintf(stderr, "Interface Error: Failed to show png image\n");
        platform_close(fd);
        end();
    }
    simplewidget_png_delete(B1);
    platform_close(fd);
    end();
}
