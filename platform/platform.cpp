// The platform layer: straight system calls on the board, the emulated
// display when VELQUIST_EMULATOR names a directory.  A build without the
// emulated display (VELQUIST_EMULATED_DISPLAY=0, the board's) has the plain
// calls only: it carries none of the emulator's code.

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef VELQUIST_EMULATED_DISPLAY
#define VELQUIST_EMULATED_DISPLAY 1
#endif

#include <cerrno>

#if VELQUIST_EMULATED_DISPLAY
#include <cstdlib>
#include <string>

#include "platform/emulator.h"
#include "platform/emulator_input.h"

namespace {

// The emulated display's directory, or null on the board.  Looked up once;
// the display is created in its boot state on first use.
const std::string *emulator()
{
    static const std::string *dir = [] () -> const std::string * {
        const char *value = std::getenv("VELQUIST_EMULATOR");
        if (value == nullptr || *value == '\0')
            return nullptr;
        auto *path = new std::string(value);
        std::string error;
        if (!emu::ensure(*path, &error))
            std::fprintf(stderr, "emulated display %s: %s\n", value, error.c_str());
        return path;
    }();
    return dir;
}

} // namespace
#endif

int platform_open(const char *path, int flags)
{
#if VELQUIST_EMULATED_DISPLAY
    if (const std::string *dir = emulator()) {
        if (emu_input::is_input_path(path))
            return emu_input::open(*dir, path, flags);
        return emu::open(*dir, path, flags);
    }
#endif
    return ::open(path, flags);
}

int platform_ioctl(int fd, unsigned long request, void *arg)
{
#if VELQUIST_EMULATED_DISPLAY
    if (const std::string *dir = emulator()) {
        if (emu_input::owns(fd))
            return emu_input::ioctl(*dir, fd, request, arg);
        return emu::ioctl(*dir, fd, request, arg);
    }
#endif
    return ::ioctl(fd, request, arg);
}

void *platform_mmap(void *addr, std::size_t length, int prot, int flags, int fd, off_t offset)
{
#if VELQUIST_EMULATED_DISPLAY
    if (const std::string *dir = emulator())
        return emu::mmap(*dir, addr, length, prot, flags, fd, offset);
#endif
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int platform_munmap(void *addr, std::size_t length)
{
#if VELQUIST_EMULATED_DISPLAY
    if (const std::string *dir = emulator())
        return emu::munmap(*dir, addr, length);
#endif
    return ::munmap(addr, length);
}

int platform_close(int fd)
{
#if VELQUIST_EMULATED_DISPLAY
    if (const std::string *dir = emulator()) {
        if (emu_input::owns(fd))
            return emu_input::close(*dir, fd);
        return emu::close(*dir, fd);
    }
#endif
    return ::close(fd);
}

std::FILE *platform_fopen(const char *path, const char *mode)
{
#if VELQUIST_EMULATED_DISPLAY
    if (const std::string *dir = emulator())
        return emu::fopen(*dir, path, mode);
#endif
    return std::fopen(path, mode);
}

ssize_t platform_read(int fd, void *buffer, std::size_t bytes) { return ::read(fd, buffer, bytes); }

int platform_poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    return ::poll(fds, count, timeout_ms);
}
