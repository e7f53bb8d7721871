/*
 * The emulated framebuffer driver: the calls of the platform layer on
 * /dev/fb/N and on the driver's mode file, served from the display in a
 * directory.  A program reads a window's geometry once per open, and the
 * fault rules again whenever their file changes, and writes the geometry
 * back as it changes.
 */
#ifndef VELQUIST_EMULATOR_FB_H
#define VELQUIST_EMULATOR_FB_H

#include <linux/fb.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include <sys/types.h>

namespace emu {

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
