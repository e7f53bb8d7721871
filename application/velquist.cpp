// velquist: sets up the OSD framebuffer at 480 x 272 with 16-bit pixels,
// makes the OSD opaque through the attribute window, and shows a PNG splash
// at the top-left corner, or, on the display path "V", copies a raw diagram
// file into the second video window.
//
// Every way out returns 0: a boot script must never stop because the splash
// could not be shown.  The error lines say what failed.  Each window is an
// Osd, released on every way out, except what the run leaves to the end of
// the process: the OSD mapping (gbl) always, and the OSD descriptor on the
// rows of the set-up that end the run without closing it.

#include "application/velquist.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/osd.h"
#include "platform/platform.h"

int32_t SCREEN_WIDTH = 480;
int32_t SCREEN_HEIGHT = 272;

uint16_t *gbl = nullptr;
simplewidget_screen *simpleScreen = nullptr;
simplewidget_image *B1 = nullptr;

namespace {

const char kOsdDevice[] = "/dev/fb/0";
const char kAttributeDevice[] = "/dev/fb/2";
const char kVideoDevice[] = "/dev/fb/3";
const char kModeFile[] = "/sys/class/davinci_display/ch0/mode";

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// The set-up rows that end the run with the OSD still open: its descriptor
// is left to the end of the process, as the run has always left it.
int endLeavingOsdOpen(Osd &osd)
{
    osd.release();
    return -1;
}

// The set-up's lines as they stand, on the run's own streams.
struct PrintedLines : OsdSetupLines {
    void progress(const char *line) override { std::fputs(line, stdout); }
    void error(const char *line) override { std::fputs(line, stderr); }
};

__attribute__((format(printf, 2, 3))) void progressf(OsdSetupLines &lines, const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    lines.progress(line);
}

__attribute__((format(printf, 2, 3))) void errorf(OsdSetupLines &lines, const char *format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    lines.error(line);
}

} // namespace

int setOsdTransparency(int value, OsdSetupLines &lines)
{
    Osd attribute;
    if (attribute.open(kAttributeDevice) == -1) {
        errorf(lines, "Interface Error: Failed to open attribute window %s\n",
                     kAttributeDevice);
        return -1;
    }
    if (attribute.get_fix() == -1) {
        errorf(lines, "Interface Error: Failed FBIOGET_FSCREENINFO on %s (%s)\n",
                     kAttributeDevice, std::strerror(errno));
        return -1;
    }
    if (attribute.get_var() == -1) {
        errorf(lines, "Interface Error: Error reading variable information.\n");
        return -1;
    }
    const std::size_t length = std::size_t(attribute.fix.line_length) * attribute.var.yres;
    if (attribute.map(length) == -1) {
        errorf(lines, "Interface Error: Failed mmap on %s\n", kAttributeDevice);
        return -1;
    }
    std::memset(attribute.memory(), value & 0xFF, length);
    return 0;
}

int drawDiagram(const char *path)
{
    Osd video;
    if (video.open(kVideoDevice) == -1) {
        std::fprintf(stderr, "Interface Error: Failed to open fb device %s (%s)\n", kVideoDevice,
                     std::strerror(errno));
        return -1;
    }
    if (video.get_var() == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOGET_VSCREENINFO on %s (%s)\n",
                     kVideoDevice, std::strerror(errno));
        return -1;
    }
    if (video.get_fix() == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOGET_FSCREENINFO on %s (%s)\n",
                     kVideoDevice, std::strerror(errno));
        return -1;
    }
    // Show the top of the window memory.
    if (video.pan(0) == -1) {
        std::fprintf(stderr, "Interface Error: Failed FBIOPAN_DISPLAY (%s)\n",
                     std::strerror(errno));
        return -1;
    }
    // Mapped with the geometry from before the mode change; that line_length
    // is also the row stride of the copy below.
    const std::size_t line_length = video.fix.line_length;
    if (video.map(line_length * std::size_t(video.var.yres_virtual)) == -1) {
        std::fprintf(stderr, "Interface Error: Failed mmap on %s (%s)\n", kVideoDevice,
                     std::strerror(errno));
        return -1;
    }
    fb_var_screeninfo &var = video.var;
    var.xres = uint32_t(SCREEN_WIDTH);
    var.yres = uint32_t(SCREEN_HEIGHT);
    var.yres_virtual = uint32_t(2 * SCREEN_HEIGHT);
    var.bits_per_pixel = 16;
    if (video.put_var() == -1) {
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
    const int diagram = ::open(path, O_RDONLY);
    if (diagram == -1) {
        std::fprintf(stderr, "Interface Error: Failed to open demo diagram file (%s)\n",
                     std::strerror(errno));
        return -1;
    }
    // The diagram file is a plain file, not a window: closed on every way out.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{diagram};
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
    if (::read(diagram, buffer.get(), size) != ssize_t(size)) {
        std::fprintf(stderr, "Interface Error: Error reading data from diagram file (%s)\n",
                     std::strerror(errno));
        return -1;
    }
    // Only whole rows that lie inside the mapping are copied: a window that
    // was smaller than one page before the call gets the rows that fit.
    const std::size_t row_bytes = std::size_t(var.xres) * var.bits_per_pixel / 8;
    for (std::size_t row = 0; row < var.yres; ++row) {
        const std::size_t at = row * line_length;
        if (at > video.mapped() || video.mapped() - at < row_bytes)
            break;
        std::memcpy(video.memory() + at, buffer.get() + row * row_bytes, row_bytes);
    }
    buffer.reset();
    video.close();
    return 0;
}

bool osdHasBoardMode(const fb_var_screeninfo &var)
{
    return var.xres == uint32_t(SCREEN_WIDTH) && var.yres == uint32_t(SCREEN_HEIGHT) &&
           var.bits_per_pixel == 16 && var.xres_virtual == uint32_t(SCREEN_WIDTH);
}

int velquistSetUpOsd(Osd &osd, OsdSetupLines &lines)
{
    if (osd.open(kOsdDevice) == -1) {
        errorf(lines, "Interface Error: Failed to open fb device %s\n", kOsdDevice);
        progressf(lines, "Screen init failed\n\r");
        return -1;
    }

    if (osd.get_var() == -1) {
        errorf(lines, "Interface Error: Failed ioctl FBIOGET_VSCREENINFO on %s\n",
                     kOsdDevice);
        progressf(lines, "Screen init failed\n\r");
        return endLeavingOsdOpen(osd);
    }

    if (std::FILE *mode = platform_fopen(kModeFile, "r")) {
        char word[16] = "";
        if (std::fscanf(mode, "%15s", word) != 1)
            word[0] = '\0';
        std::fclose(mode);
        progressf(lines, "Mode=%s\n\r", word);
    } else {
        progressf(lines, "Fail on /sys/class/davinci_display/ch0/mode READ\n\r");
    }

    fb_var_screeninfo &var = osd.var;
    var.xres = uint32_t(SCREEN_WIDTH);
    var.yres = uint32_t(SCREEN_HEIGHT);
    var.yres_virtual = uint32_t(2 * SCREEN_HEIGHT);
    var.yoffset = 0;
    var.bits_per_pixel = 16;
    if (osd.put_var() == -1) {
        errorf(lines, "Interface Error: Failed ioctl FBIOPUT_VSCREENINFO on %s\n",
                     kOsdDevice);
        progressf(lines, "Screen init failed\n\r");
        return endLeavingOsdOpen(osd);
    }
    // The request keeps the virtual width the window had, as it keeps every
    // field it does not set.  A width left by another program (720, say)
    // gives lines longer than the picture's rows of 960 bytes, and the splash
    // would be sheared: ask once more, with the screen's width as the virtual
    // width as well, and the visible area from column 0 (an offset left by
    // a window scrolled sideways would not fit the narrower one, and a
    // driver that checks offsets would refuse the request).  A window that
    // already has the width sees no second request.
    if (var.xres_virtual != uint32_t(SCREEN_WIDTH)) {
        const fb_var_screeninfo handedBack = var;
        var.xres = uint32_t(SCREEN_WIDTH);
        var.yres = uint32_t(SCREEN_HEIGHT);
        var.xres_virtual = uint32_t(SCREEN_WIDTH);
        var.yres_virtual = uint32_t(2 * SCREEN_HEIGHT);
        var.xoffset = 0;
        var.yoffset = 0;
        var.bits_per_pixel = 16;
        if (osd.put_var() == -1)
            var = handedBack; // refused: the first mode stays in force
    }
    // A driver that already had this mode does no mode set, and may have
    // left the display switched off: switch it on.  A driver that does not
    // know the request has no such switch; nothing to report either way.
    osd.unblank();

    // Whatever the driver set, the mapping below is 261120 bytes and the
    // picture is drawn as 272 rows of 960 bytes within it: a wrong geometry
    // shows a wrong picture, but nothing is written outside the mapping.
    if (!osdHasBoardMode(var)) {
        errorf(lines, "Interface Error: Got %dx%d\n\r", int(var.xres), int(var.yres));
        errorf(lines, "Interface Error: Failed to get the requested screen size: %dx%d at %d bpp\n",
               SCREEN_WIDTH, SCREEN_HEIGHT, 16);
    }

    const std::size_t screenSize = std::size_t(SCREEN_WIDTH) * std::size_t(SCREEN_HEIGHT) * 2;
    progressf(lines, "ScreenSize=%d\n\r", int(screenSize));

    if (osd.map(screenSize) == -1) {
        errorf(lines, "Interface Error: Failed mmap on %s\n", kOsdDevice);
        progressf(lines, "Screen init failed\n\r");
        return endLeavingOsdOpen(osd);
    }
    // The OSD memory stays mapped for the rest of the process; the screen
    // record below only points at it.
    gbl = reinterpret_cast<uint16_t *>(osd.release_mapping());

    if (setOsdTransparency(0x77, lines) == -1) {
        progressf(lines, "Transparency set fail\n\r");
        return -1;
    }
    return 0;
}

int velquist_run(int argc, char **argv, const char *displayType)
{
    if (argc != 7) {
        std::printf("\n---------------------------------\n");
        std::printf("Velquist: display utility for the board's LCD\n");
        std::printf("---------------------------------\n");
        std::printf("Velquist Fn X Y [P/V/J] P T\n\n");
        return 0;
    }

    std::printf("FN=%s\n", argv[1]);

    Osd osd;
    PrintedLines lines;
    if (velquistSetUpOsd(osd, lines) == -1)
        return 0;

    if (std::strcmp(displayType, "V") == 0) {
        if (drawDiagram(argv[1]) == -1)
            std::printf("Failed to draw to video window\n\r");
        else
            std::printf("Drawn to video window OK\n\r");
        return 0;
    }

    if (simplewidget_screen_init(gbl, SCREEN_WIDTH, SCREEN_HEIGHT, &simpleScreen) == -1) {
        std::fprintf(stderr, "Interface Error: Failed to initialize simplewidget screen\n");
        return 0;
    }
    if (simplewidget_png_create(argv[1], &B1) == -1) {
        std::fprintf(stderr, "Interface Error: Failed to create filenam png image\n");
        return 0;
    }
    if (simplewidget_png_show(B1, simpleScreen, 0, 0) == -1) {
        std::fprintf(stderr, "Interface Error: Failed to show png image\n");
        return 0;
    }
    simplewidget_png_delete(B1);
    return 0;
}
