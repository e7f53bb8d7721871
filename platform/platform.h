/*
 * Device access for the toolkit and the programs: the framebuffer devices,
 * the input devices and the display driver's mode file.  On the board these
 * are the plain system calls.  When the environment variable VELQUIST_EMULATOR
 * names a directory, the same calls go to the emulated display kept in that
 * directory instead.  Which of the two is decided once per process, at the
 * first call.  Part of the toolkit's library, not of its installed headers:
 * the names live in namespace platform (the using-declarations below keep
 * the calls' plain names for this project's sources).
 *
 * Each call has the contract of the system call it stands for: -1 (or
 * MAP_FAILED, or a null FILE*) with errno set on failure.
 */
#ifndef VELQUIST_PLATFORM_H
#define VELQUIST_PLATFORM_H

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace platform {

int platform_open(const char *path, int flags);
// The framebuffer requests (FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO,
// FBIOGET_FSCREENINFO, FBIOPAN_DISPLAY, FBIO_WAITFORVSYNC, FBIOBLANK) and the
// input devices' evdev requests.
int platform_ioctl(int fd, unsigned long request, void *arg);
void *platform_mmap(void *addr, std::size_t length, int prot, int flags, int fd,
                    off_t offset);
int platform_munmap(void *addr, std::size_t length);
int platform_close(int fd);
// Opens a driver file such as the mode file under /sys for reading.
std::FILE *platform_fopen(const char *path, const char *mode);
// 1 when a device node (or any path) is there, 0 otherwise; no call on a
// device is made (nothing goes into the emulated display's call log).
int platform_exists(const char *path);

// Input devices (/dev/input/eventN) open, close and take their evdev ioctls
// through the calls above; their records are read, and waited for, with
// these.  The emulated display's devices are pipes: poll is the system's.
ssize_t platform_read(int fd, void *buffer, std::size_t bytes);
int platform_poll(struct pollfd *fds, nfds_t count, int timeout_ms);

} // namespace platform

using platform::platform_close;
using platform::platform_exists;
using platform::platform_fopen;
using platform::platform_ioctl;
using platform::platform_mmap;
using platform::platform_munmap;
using platform::platform_open;
using platform::platform_poll;
using platform::platform_read;

#endif
