/*
 * Device access for the application: the framebuffer devices and the display
 * driver's mode file.  On the board these are the plain system calls.  When
 * the environment variable VELQUIST_EMULATOR names a directory, the same calls
 * go to the emulated display kept in that directory instead.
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

int platform_open(const char *path, int flags);
// Only the framebuffer requests FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO,
// FBIOGET_FSCREENINFO, FBIOPAN_DISPLAY and FBIO_WAITFORVSYNC are used.
int platform_ioctl(int fd, unsigned long request, void *arg);
void *platform_mmap(void *addr, std::size_t length, int prot, int flags, int fd,
                    off_t offset);
int platform_munmap(void *addr, std::size_t length);
int platform_close(int fd);
// Opens a driver file such as the mode file under /sys for reading.
std::FILE *platform_fopen(const char *path, const char *mode);

// Input devices (/dev/input/eventN) open, close and take their evdev ioctls
// through the calls above; their records are read, and waited for, with
// these.  The emulated display's devices are pipes, so both are the system
// calls everywhere.
ssize_t platform_read(int fd, void *buffer, std::size_t bytes);
int platform_poll(struct pollfd *fds, nfds_t count, int timeout_ms);

#endif
