// The platform layer: straight system calls on the board, the emulated
// display when VELQUIST_EMULATOR names a directory.  Which of the two is
// decided once, at the first call, and kept in a table of the calls; every
// platform_*() goes through it.  A build without the emulated display
// (VELQUIST_EMULATED_DISPLAY=0, the board's) has the plain calls only: it
// carries none of the emulator's code.

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VELQUIST_EMULATED_DISPLAY
#define VELQUIST_EMULATED_DISPLAY 1
#endif


#if VELQUIST_EMULATED_DISPLAY
#include <cstdlib>
#include <string>

#include "platform/emulator.h"
#include "platform/emulator_input.h"
#endif

namespace {

// The calls of one kind of device access, with the system calls' contracts.
struct Calls {
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void *arg);
    void *(*mmap)(void *addr, std::size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void *addr, std::size_t length);
    ssize_t (*read)(int fd, void *buffer, std::size_t bytes);
    int (*poll)(struct pollfd *fds, nfds_t count, int timeout_ms);
    std::FILE *(*fopen)(const char *path, const char *mode);
    int (*exists)(const char *path);
};

namespace system_calls {

int open(const char *path, int flags) { return ::open(path, flags); }
int close(int fd) { return ::close(fd); }
int ioctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
void *mmap(void *addr, std::size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int munmap(void *addr, std::size_t length) { return ::munmap(addr, length); }
ssize_t read(int fd, void *buffer, std::size_t bytes) { return ::read(fd, buffer, bytes); }
int poll(struct pollfd *fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }
std::FILE *fopen(const char *path, const char *mode) { return std::fopen(path, mode); }
int exists(const char *path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 ? 1 : 0;
}

const Calls kTable = {open, close, ioctl, mmap, munmap, read, poll, fopen, exists};

} // namespace system_calls

#if VELQUIST_EMULATED_DISPLAY
namespace emulated {

// The emulated display's directory; set once, before the table is chosen.
const std::string *dir = nullptr;

int open(const char *path, int flags)
{
    if (emu_input::is_input_path(path))
        return emu_input::open(*dir, path, flags);
    return emu::open(*dir, path, flags);
}
int close(int fd)
{
    if (emu_input::owns(fd))
        return emu_input::close(*dir, fd);
    return emu::close(*dir, fd);
}
int ioctl(int fd, unsigned long request, void *arg)
{
    if (emu_input::owns(fd))
        return emu_input::ioctl(*dir, fd, request, arg);
    return emu::ioctl(*dir, fd, request, arg);
}
void *mmap(void *addr, std::size_t length, int prot, int flags, int fd, off_t offset)
{
    return emu::mmap(*dir, addr, length, prot, flags, fd, offset);
}
int munmap(void *addr, std::size_t length) { return emu::munmap(*dir, addr, length); }
std::FILE *fopen(const char *path, const char *mode) { return emu::fopen(*dir, path, mode); }
// The emulated input devices hand out whole records only.
ssize_t read(int fd, void *buffer, std::size_t bytes)
{
    if (emu_input::owns(fd))
        return emu_input::read(*dir, fd, buffer, bytes);
    return ::read(fd, buffer, bytes);
}

// The display's windows are there or not as the display has them; other
// paths are the system's.
int exists(const char *path)
{
    const int n = emu::node_of(path);
    return n >= 0 ? (emu::has_window(*dir, n) ? 1 : 0) : system_calls::exists(path);
}

// Poll is the system's.
const Calls kTable = {open, close, ioctl, mmap, munmap, read, system_calls::poll, fopen, exists};

} // namespace emulated
#endif

// The table, chosen at the first call of the process.  Under
// VELQUIST_EMULATOR the display is created in its boot state then.
const Calls &calls()
{
    static const Calls &table = []() -> const Calls & {
#if VELQUIST_EMULATED_DISPLAY
        const char *value = std::getenv("VELQUIST_EMULATOR");
        if (value != nullptr && *value != '\0') {
            auto *path = new std::string(value); // kept to the end of the process
            std::string error;
            if (!emu::ensure(*path, &error))
                std::fprintf(stderr, "emulated display %s: %s\n", value, error.c_str());
            emulated::dir = path;
            return emulated::kTable;
        }
#endif
        return system_calls::kTable;
    }();
    return table;
}

} // namespace

namespace platform {

int platform_open(const char *path, int flags) { return calls().open(path, flags); }

int platform_ioctl(int fd, unsigned long request, void *arg)
{
    return calls().ioctl(fd, request, arg);
}

void *platform_mmap(void *addr, std::size_t length, int prot, int flags, int fd, off_t offset)
{
    return calls().mmap(addr, length, prot, flags, fd, offset);
}

int platform_munmap(void *addr, std::size_t length) { return calls().munmap(addr, length); }

int platform_close(int fd) { return calls().close(fd); }

std::FILE *platform_fopen(const char *path, const char *mode) { return calls().fopen(path, mode); }

ssize_t platform_read(int fd, void *buffer, std::size_t bytes)
{
    return calls().read(fd, buffer, bytes);
}

int platform_exists(const char *path) { return calls().exists(path); }

int platform_poll(struct pollfd *fds, nfds_t count, int timeout_ms)
{
    return calls().poll(fds, count, timeout_ms);
}

} // namespace platform
