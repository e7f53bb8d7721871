// The framebuffer window object: each step one call of the platform layer.

#include "platform/osd.h"

#include <sys/ioctl.h>
#include <sys/mman.h>

#include "platform/platform.h"

// Holds at most one descriptor and one mapping, with fd_ -1 and memory_ null meaning that there is
// none. Opening or mapping again first gives up what was held, so an object can be reused, and a
// failed attempt leaves it empty. The ioctl steps work on the descriptor from open().
int Osd::open(const char *path, int flags)
{
    close();
    fd_ = platform_open(path, flags);
    return fd_ >= 0 ? 0 : -1;
}

int Osd::get_var() { return platform_ioctl(fd_, FBIOGET_VSCREENINFO, &var) == -1 ? -1 : 0; }

int Osd::get_fix() { return platform_ioctl(fd_, FBIOGET_FSCREENINFO, &fix) == -1 ? -1 : 0; }

int Osd::put_var() { return platform_ioctl(fd_, FBIOPUT_VSCREENINFO, &var) == -1 ? -1 : 0; }

// The request is a copy, so a refused pan leaves var describing the position still shown.
int Osd::pan(uint32_t yoffset)
{
    fb_var_screeninfo request = var;
    request.yoffset = yoffset;
    if (platform_ioctl(fd_, FBIOPAN_DISPLAY, &request) == -1)
        return -1;
    var.yoffset = yoffset;
    return 0;
}

int Osd::wait_vsync()
{
    uint32_t screen = 0;
    return platform_ioctl(fd_, FBIO_WAITFORVSYNC, &screen) == -1 ? -1 : 0;
}

int Osd::unblank()
{
    // The level is passed by value, not through a pointer.
    void *level = reinterpret_cast<void *>(uintptr_t(FB_BLANK_UNBLANK));
    return platform_ioctl(fd_, FBIOBLANK, level) == -1 ? -1 : 0;
}

int Osd::map(std::size_t length)
{
    unmap();
    void *address = platform_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (address == MAP_FAILED)
        return -1;
    memory_ = static_cast<unsigned char *>(address);
    mapped_ = length;
    return 0;
}

// Resetting both fields makes a second call harmless, as when the destructor runs after an
// explicit close().
void Osd::unmap()
{
    if (memory_ != nullptr)
        platform_munmap(memory_, mapped_);
    memory_ = nullptr;
    mapped_ = 0;
}

void Osd::close()
{
    unmap();
    if (fd_ >= 0)
        platform_close(fd_);
    fd_ = -1;
}

unsigned char *Osd::release_mapping()
{
    unsigned char *memory = memory_;
    memory_ = nullptr;
    mapped_ = 0;
    return memory;
}

void Osd::release()
{
    release_mapping();
    fd_ = -1;
}

