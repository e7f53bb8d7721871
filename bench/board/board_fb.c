/* The board's framebuffers as plain files, for make bench-board.  Linked
 * into a program with -Wl,--wrap=open,--wrap=open64,--wrap=ioctl,
 * --wrap=stat,--wrap=fopen (board_fb.wraps), it takes /dev/fb/N and /dev/fbN
 * to be the file fbN of the directory named by BOARD_FB_DIR (made by the
 * benchmark at the window's size, and mapped as the device would be), and
 * the board's display mode file to be the file mode there.  It answers the
 * requests a framebuffer driver answers as the board's windows would: OSD0
 * 480 x 272 RGB565 with two pages, the attribute window at 4 bits a pixel,
 * the video windows UYVY with two pages; a mode set is kept, a pan moves the
 * shown lines, the vertical blank and unblanking return at once.  Any other
 * path, and any request on another file, goes to the system.  It costs a
 * program a few hundred instructions where the board's kernel does the work:
 * our programs and the peer, busybox's fbsplash, all run on it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_stat(const char *path, struct stat *st);
FILE *__real_fopen(const char *path, const char *mode);

enum { kNodes = 4, kFds = 256, kWidth = 480, kHeight = 272 };
static const char kModeFile[] = "/sys/class/davinci_display/ch0/mode";

static struct fb_var_screeninfo vars[kNodes];
static int vars_set;
static signed char node_of_fd[kFds]; /* the node + 1; 0 for other files */

/* The node of /dev/fb/N or /dev/fbN, or -1. */
static int node_of(const char *path)
{
    const char *digit = NULL;
    if (strncmp(path, "/dev/fb/", 8) == 0)
        digit = path + 8;
    else if (strncmp(path, "/dev/fb", 7) == 0)
        digit = path + 7;
    if (digit == NULL || digit[0] < '0' || digit[0] >= '0' + kNodes || digit[1] != 0)
        return -1;
    return digit[0] - '0';
}

/* DIR/NAME in buffer; NULL without BOARD_FB_DIR or room. */
static const char *in_dir(char *buffer, size_t size, const char *name)
{
    const char *dir = getenv("BOARD_FB_DIR");
    if (dir == NULL || (size_t)snprintf(buffer, size, "%s/%s", dir, name) >= size)
        return NULL;
    return buffer;
}

static const char *node_file(char *buffer, size_t size, int node)
{
    char name[8] = "fb0";
    name[2] = (char)('0' + node);
    return in_dir(buffer, size, name);
}

static void boot_vars(void)
{
    for (int n = 0; n < kNodes; ++n) {
        struct fb_var_screeninfo *v = &vars[n];
        memset(v, 0, sizeof *v);
        v->xres = v->xres_virtual = kWidth;
        v->yres = kHeight;
        v->yres_virtual = n == 2 ? kHeight : 2 * kHeight;
        v->bits_per_pixel = n == 2 ? 4 : 16;
        if (n == 0) {
            v->red.offset = 11;
            v->red.length = 5;
            v->green.offset = 5;
            v->green.length = 6;
            v->blue.length = 5;
        }
    }
    vars_set = 1;
}

static int opened(int fd, int node)
{
    if (fd >= 0 && fd < kFds)
        node_of_fd[fd] = (signed char)(node + 1);
    if (!vars_set)
        boot_vars();
    return fd;
}

/* Whether open takes a mode after its flags. */
static int needs_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* open or open64 (real) of path, or of the node's file for /dev/fb/N. */
static int open_as(int (*real)(const char *, int, ...), const char *path, int flags, int mode)
{
    char file[4096];
    const int node = path != NULL ? node_of(path) : -1;
    if (node >= 0 && node_file(file, sizeof file, node) != NULL)
        return opened(real(file, flags & ~O_CREAT), node);
    return real(path, flags, mode);
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = needs_mode(flags) ? va_arg(args, int) : 0;
    va_end(args);
    return open_as(__real_open, path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int mode = needs_mode(flags) ? va_arg(args, int) : 0;
    va_end(args);
    return open_as(__real_open64, path, flags, mode);
}

int __wrap_stat(const char *path, struct stat *st)
{
    char file[4096];
    const int node = path != NULL ? node_of(path) : -1;
    if (node >= 0 && node_file(file, sizeof file, node) != NULL)
        return __real_stat(file, st);
    return __real_stat(path, st);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    char file[4096];
    if (path != NULL && strcmp(path, kModeFile) == 0 && in_dir(file, sizeof file, "mode") != NULL)
        return __real_fopen(file, mode);
    return __real_fopen(path, mode);
}

static void fix_of(int fd, const struct fb_var_screeninfo *v, struct fb_fix_screeninfo *fix)
{
    struct stat st;
    memset(fix, 0, sizeof *fix);
    strcpy(fix->id, "stand-in");
    fix->line_length = (v->xres_virtual * v->bits_per_pixel / 8 + 31) / 32 * 32;
    fix->smem_len = fstat(fd, &st) == 0 ? (unsigned)st.st_size : 0;
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = FB_VISUAL_TRUECOLOR;
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    const int node = fd >= 0 && fd < kFds ? node_of_fd[fd] - 1 : -1;
    if (node < 0)
        return __real_ioctl(fd, request, arg);
    struct fb_var_screeninfo *v = &vars[node];
    struct fb_fix_screeninfo fix;
    switch (request) {
    case FBIOGET_VSCREENINFO:
        *(struct fb_var_screeninfo *)arg = *v;
        return 0;
    case FBIOGET_FSCREENINFO:
        fix_of(fd, v, (struct fb_fix_screeninfo *)arg);
        return 0;
    case FBIOPUT_VSCREENINFO: {
        const struct fb_var_screeninfo *want = arg;
        struct fb_var_screeninfo set = *v;
        set.xres = want->xres;
        set.yres = want->yres;
        set.xres_virtual = want->xres_virtual > want->xres ? want->xres_virtual : want->xres;
        set.yres_virtual = want->yres_virtual > want->yres ? want->yres_virtual : want->yres;
        set.xoffset = want->xoffset;
        set.yoffset = want->yoffset;
        fix_of(fd, &set, &fix);
        if (set.xres == 0 || set.yres == 0 || want->bits_per_pixel != v->bits_per_pixel ||
            set.yoffset + set.yres > set.yres_virtual ||
            (unsigned long long)fix.line_length * set.yres_virtual > fix.smem_len) {
            errno = EINVAL;
            return -1;
        }
        *v = set;
        *(struct fb_var_screeninfo *)arg = set;
        return 0;
    }
    case FBIOPAN_DISPLAY: {
        const struct fb_var_screeninfo *want = arg;
        if (want->yoffset + v->yres > v->yres_virtual || want->xoffset + v->xres > v->xres_virtual) {
            errno = EINVAL;
            return -1;
        }
        v->xoffset = want->xoffset;
        v->yoffset = want->yoffset;
        return 0;
    }
    case FBIO_WAITFORVSYNC:
    case FBIOBLANK:
        return 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}
