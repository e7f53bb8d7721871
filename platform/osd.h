/*
 * An open framebuffer window: its device, its geometry and its mapping, all
 * released (mapping first, then the descriptor) when the object goes away, on
 * every way out of the program that holds it.  Every step is one call of the
 * platform layer, so a program drawing on the OSD works the same on the board
 * and on the emulated display, and a caller can keep its own order of calls
 * and print its own line for each step that fails.
 *
 * Each step returns 0, or -1 with errno set as the system call left it.
 */
#ifndef VELQUIST_OSD_H
#define VELQUIST_OSD_H

#include <fcntl.h>
#include <linux/fb.h>

#include <cstddef>
#include <cstdint>

class Osd {
public:
    Osd() = default;
    ~Osd() { close(); }
    Osd(const Osd &) = delete;
    Osd &operator=(const Osd &) = delete;

    int open(const char *path, int flags = O_RDWR);
    // FBIOGET_VSCREENINFO into var, FBIOGET_FSCREENINFO into fix.
    int get_var();
    int get_fix();
    // FBIOPUT_VSCREENINFO with var as the caller set it; the mode the driver
    // set is handed back in var.
    int put_var();
    // FBIOPAN_DISPLAY to show the lines from yoffset on; var.yoffset follows.
    int pan(uint32_t yoffset);
    // FBIO_WAITFORVSYNC: returns at the next vertical blank.
    int wait_vsync();
    // FBIOBLANK with FB_BLANK_UNBLANK: switches the display on.  A driver
    // that did no mode set may have left its controller off.
    int unblank();
    // A shared read-write mapping of the window memory from its start.
    int map(std::size_t length);
    void unmap();
    void close();

    // Hands the mapping over to the caller, who keeps it (for instance to the
    // end of the process): the object forgets it and no longer removes it.
    // Null when nothing is mapped.
    unsigned char *release_mapping();
    // Forgets the descriptor and any mapping without closing or removing
    // them: both are left to the end of the process.
    void release();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    unsigned char *memory() const { return memory_; }
    std::size_t mapped() const { return mapped_; }

    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};

private:
    int fd_ = -1;
    unsigned char *memory_ = nullptr;
    std::size_t mapped_ = 0;
};

#endif
