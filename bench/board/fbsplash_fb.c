/* The framebuffer stand-in of the peer, busybox's fbsplash: linked into it
 * with -Wl,--wrap=ioctl, it answers the two geometry requests that fbsplash
 * makes of its device (FBIOGET_VSCREENINFO, FBIOGET_FSCREENINFO) as the
 * board's OSD window would (480 x 272, RGB565, one page), so that fbsplash
 * draws into a plain file of 480 * 272 * 2 bytes given as its -d device,
 * mapped as it maps the framebuffer.  Every other request goes to the
 * system.  It costs the peer a few instructions where the emulated display
 * costs ours its whole bookkeeping: the comparison leans its way. */
#include <linux/fb.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>

int __real_ioctl(int fd, unsigned long request, ...);

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (request == FBIOGET_VSCREENINFO) {
        struct fb_var_screeninfo *var = arg;
        memset(var, 0, sizeof *var);
        var->xres = var->xres_virtual = 480;
        var->yres = var->yres_virtual = 272;
        var->bits_per_pixel = 16;
        var->red.offset = 11;
        var->red.length = 5;
        var->green.offset = 5;
        var->green.length = 6;
        var->blue.length = 5;
        return 0;
    }
    if (request == FBIOGET_FSCREENINFO) {
        struct fb_fix_screeninfo *fix = arg;
        memset(fix, 0, sizeof *fix);
        strcpy(fix->id, "stand-in");
        fix->smem_len = 480 * 272 * 2;
        fix->line_length = 480 * 2;
        fix->type = FB_TYPE_PACKED_PIXELS;
        fix->visual = FB_VISUAL_TRUECOLOR;
        return 0;
    }
    return __real_ioctl(fd, request, arg);
}
