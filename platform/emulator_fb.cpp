// The emulated framebuffer driver.  Separate processes (the program, the
// display tool, a test) see one display through the files in its directory:
// a program reads a window's geometry and the fault rules when it opens the
// window and writes the geometry back whenever a call changes it.

#include "platform/emulator_fb.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "platform/emulator_display.h"
#include "platform/emulator_faults.h"
#include "platform/emulator_state.h"

namespace emu {

namespace {

std::string failed(int error) { return " failed " + errno_name(error); }

void fill_var(const Window &w, fb_var_screeninfo *var)
{
    var->xres = w.xres;
    var->yres = w.yres;
    var->xres_virtual = w.xres_virtual;
    var->yres_virtual = w.yres_virtual;
    var->xoffset = w.xoffset;
    var->yoffset = w.yoffset;
    var->bits_per_pixel = w.bits_per_pixel;
    var->red = var->green = var->blue = var->transp = fb_bitfield{};
    if (w.format == Format::RGB565 && w.bits_per_pixel == 16) {
        var->red = {11, 5, 0};
        var->green = {5, 6, 0};
        var->blue = {0, 5, 0};
    } else if (w.format == Format::RGB565 && (w.bits_per_pixel == 24 || w.bits_per_pixel == 32)) {
        // Blue, green, red in memory (and a byte unused at 32 bits).
        var->red = {16, 8, 0};
        var->green = {8, 8, 0};
        var->blue = {0, 8, 0};
    }
    var->nonstd = w.format == Format::RGB565 ? 0 : 1;
}

void fill_fix(const Window &w, fb_fix_screeninfo *fix)
{
    *fix = fb_fix_screeninfo{};
    std::strncpy(fix->id, w.name.c_str(), sizeof fix->id - 1);
    fix->smem_len = uint32_t(std::min<std::size_t>(w.memory, UINT32_MAX));
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = w.format == Format::Attribute ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
    fix->ypanstep = 1;
    fix->line_length = w.line_length;
}

// What this process holds on the emulated windows.  A window's geometry is
// read when it is opened and shared by every descriptor of this process on
// that window; the fault rules are read again when their file changes.
struct Handle {
    std::string dir;
    int node = -1;
    std::string path;               // the name the program opened it by
    std::shared_ptr<Window> window; // null when the geometry could not be read
    std::string problem;            // why it could not
    Faults faults;
    std::string faults_stamp;       // the faults file as it was when read
};

std::map<int, Handle> &handles()
{
    static std::map<int, Handle> open;
    return open;
}

// The path each mapping's window was opened by.
std::map<void *, std::string> &mappings()
{
    static std::map<void *, std::string> maps;
    return maps;
}

Handle *handle_of(int fd)
{
    const auto found = handles().find(fd);
    return found == handles().end() ? nullptr : &found->second;
}

} // namespace

namespace {

// What stat says of the faults file: a rule file edited while a program
// holds a window is read again, and only then.
std::string faults_stamp(const std::string &dir)
{
    struct stat st {};
    if (::stat(join(dir, "faults").c_str(), &st) != 0)
        return "absent";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

void refresh_faults(Handle *handle)
{
    std::string stamp = faults_stamp(handle->dir);
    if (stamp == handle->faults_stamp)
        return;
    handle->faults = read_faults(handle->dir);
    handle->faults_stamp = std::move(stamp);
}

} // namespace

int open(const std::string &dir, const char *path, int flags)
{
    const int n = node_of(path);
    if (n < 0)
        return ::open(path, flags);
    if (n >= kWindows) {
        log_call(dir, std::string("open ") + path + failed(ENOENT));
        return fail(ENOENT);
    }
    Handle handle;
    handle.dir = dir;
    handle.node = n;
    handle.path = path;
    handle.faults_stamp = faults_stamp(dir);
    handle.faults = read_faults(dir);
    if (const Fault *f = handle.faults.find(FaultKind::Open, n)) {
        log_call(dir, std::string("open ") + path + failed(f->error));
        return fail(f->error);
    }
    if (!has_window(dir, n)) {
        // A display without this window (a PC's): no such device.
        log_call(dir, std::string("open ") + path + failed(ENOENT));
        return fail(ENOENT);
    }
    const std::string memory = memory_path(dir, n);
    const int fd = ::open(memory.c_str(), (flags & O_ACCMODE) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        report(error == EISDIR ? not_regular(memory, S_IFDIR)
                               : "cannot open " + memory + ": " + std::strerror(error));
        log_call(dir, std::string("open ") + path + failed(error));
        return fail(error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const std::string why = not_regular(memory, st.st_mode);
        ::close(fd);
        report(why);
        log_call(dir, std::string("open ") + path + failed(EIO) + " (" + why + ")");
        return fail(EIO);
    }
    // One geometry per window in this process, read afresh at each open.
    Window window;
    std::string error;
    if (load_window(dir, n, &window, &error)) {
        for (auto &other : handles())
            if (other.second.dir == dir && other.second.node == n && other.second.window) {
                handle.window = other.second.window;
                break;
            }
        if (handle.window)
            *handle.window = window;
        else
            handle.window = std::make_shared<Window>(window);
    } else {
        handle.problem = error;
        report(error);
    }
    handles()[fd] = std::move(handle);
    log_call(dir, std::string("open ") + path + " fd=" + std::to_string(fd));
    return fd;
}

int ioctl(const std::string &dir, int fd, unsigned long request, void *arg)
{
    Handle *handle = handle_of(fd);
    if (handle == nullptr)
        return ::ioctl(fd, request, arg);
    refresh_faults(handle);
    const int n = handle->node;
    const std::string what = "ioctl " + handle->path + " " + request_name(request);
    if (const Fault *f = handle->faults.find(FaultKind::Ioctl, n, request)) {
        log_call(dir, what + failed(f->error));
        return fail(f->error);
    }
    if (handle->faults.hangs(n, request)) {
        // The request never answers; only a signal ends it, as an
        // interrupted wait.
        pause();
        log_call(dir, what + failed(EINTR) + " (no answer until a signal)");
        return fail(EINTR);
    }
    if (!handle->window) {
        log_call(dir, what + " failed EIO (" + handle->problem + ")");
        return fail(EIO);
    }
    Window &w = *handle->window;
    std::string error;
    auto refuse = [&](int e, const std::string &why) {
        log_call(dir, what + failed(e) + " (" + why + ")");
        return fail(e);
    };
    switch (request) {
    case FBIOGET_VSCREENINFO: {
        auto *var = static_cast<fb_var_screeninfo *>(arg);
        *var = fb_var_screeninfo{};
        fill_var(w, var);
        var->height = var->width = UINT32_MAX; // size in mm unknown
        break;
    }
    case FBIOGET_FSCREENINFO:
        fill_fix(w, static_cast<fb_fix_screeninfo *>(arg));
        break;
    case FBIO_WAITFORVSYNC:
        // The emulated panel is always at its vertical blank.
        break;
    case FBIOBLANK: {
        // The level comes as the argument itself, as the kernel takes it.
        const uintptr_t level = reinterpret_cast<uintptr_t>(arg);
        if (level > FB_BLANK_POWERDOWN)
            return refuse(EINVAL, "no blank level " + std::to_string(level));
        Window set = w;
        set.blank = uint32_t(level);
        if (!save_window(dir, n, set, &error))
            return refuse(EIO, error);
        w = set;
        log_call(dir, what + " " + std::to_string(level));
        return 0;
    }
    case FBIOPAN_DISPLAY: {
        const auto *var = static_cast<const fb_var_screeninfo *>(arg);
        if (uint64_t(var->xoffset) + w.xres > w.xres_virtual ||
            uint64_t(var->yoffset) + w.yres > w.yres_virtual)
            return refuse(EINVAL, "offset outside the virtual area");
        Window set = w;
        set.xoffset = var->xoffset;
        set.yoffset = var->yoffset;
        if (!save_window(dir, n, set, &error))
            return refuse(EIO, error);
        w = set;
        log_call(dir, what + " xoffset=" + std::to_string(w.xoffset) +
                          " yoffset=" + std::to_string(w.yoffset));
        return 0;
    }
    case FBIOPUT_VSCREENINFO: {
        auto *var = static_cast<fb_var_screeninfo *>(arg);
        if (std::find(w.depths.begin(), w.depths.end(), var->bits_per_pixel) == w.depths.end())
            return refuse(EINVAL, "depth " + std::to_string(var->bits_per_pixel) + " not supported");
        if (var->xres == 0 || var->yres == 0)
            return refuse(EINVAL, "empty mode");
        Window set = w;
        set.xres = var->xres;
        set.yres = var->yres;
        set.xres_virtual = std::max(var->xres_virtual, var->xres);
        set.yres_virtual = std::max(var->yres_virtual, var->yres);
        set.xoffset = var->xoffset;
        set.yoffset = var->yoffset;
        set.bits_per_pixel = var->bits_per_pixel;
        if (uint64_t(set.xoffset) + set.xres > set.xres_virtual ||
            uint64_t(set.yoffset) + set.yres > set.yres_virtual)
            return refuse(EINVAL, "offset outside the virtual area");
        set.line_length = padded_line_length(set.xres_virtual, set.bits_per_pixel);
        if (uint64_t(set.line_length) * set.yres_virtual > w.memory)
            return refuse(EINVAL, "virtual size does not fit the window memory");
        // The driver may settle on a mode of its own, lines of a length of
        // its own included.
        if (const Fault *f = handle->faults.find(FaultKind::Put, n)) {
            bool line_set = false;
            for (const auto &field : f->fields) {
                set.*field.first->member = field.second;
                line_set = line_set || field.first->member == &Window::line_length;
            }
            set.xres_virtual = std::max(set.xres_virtual, set.xres);
            set.yres_virtual = std::max(set.yres_virtual, set.yres);
            const uint64_t row = (uint64_t(set.xres) * set.bits_per_pixel + 7) / 8;
            if (!line_set)
                set.line_length = padded_line_length(set.xres_virtual, set.bits_per_pixel);
            else if (set.line_length < row)
                return refuse(EINVAL, "line_length " + std::to_string(set.line_length) +
                                          " is shorter than a row of " + std::to_string(row) +
                                          " bytes");
            if (uint64_t(set.line_length) * set.yres_virtual > w.memory)
                return refuse(EINVAL, "virtual size does not fit the window memory");
        }
        if ((var->activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_TEST) {
            if (!save_window(dir, n, set, &error))
                return refuse(EIO, error);
            w = set;
        }
        fill_var(set, var);
        log_call(dir, what + " " + std::to_string(set.xres) + "x" + std::to_string(set.yres) +
                          " virtual " + std::to_string(set.xres_virtual) + "x" +
                          std::to_string(set.yres_virtual) + " bpp " +
                          std::to_string(set.bits_per_pixel) + " line_length " +
                          std::to_string(set.line_length));
        return 0;
    }
    default:
        log_call(dir, what + failed(ENOTTY));
        return fail(ENOTTY);
    }
    log_call(dir, what);
    return 0;
}

void *mmap(const std::string &dir, void *addr, std::size_t length, int prot, int flags, int fd,
           off_t offset)
{
    Handle *handle = handle_of(fd);
    if (handle == nullptr)
        return ::mmap(addr, length, prot, flags, fd, offset);
    refresh_faults(handle);
    const int n = handle->node;
    const std::string what = "mmap " + handle->path + " length=" + std::to_string(length) +
                             " offset=" + std::to_string(offset);
    auto refuse = [&](int e, const std::string &why = "") {
        log_call(dir, what + failed(e) + (why.empty() ? "" : " (" + why + ")"));
        errno = e;
        return MAP_FAILED;
    };
    if (const Fault *f = handle->faults.find(FaultKind::Mmap, n))
        return refuse(f->error);
    if (!handle->window)
        return refuse(EIO, handle->problem);
    const Window &w = *handle->window;
    // Like a framebuffer driver: nothing beyond the window's memory.
    if (length == 0 || offset < 0 || uint64_t(offset) > w.memory ||
        length > w.memory - uint64_t(offset))
        return refuse(EINVAL);
    // A memory file shorter than the geometry says would fault on the
    // first touch of a page beyond its end: refused here instead.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refuse(EIO, std::strerror(errno));
    if (uint64_t(st.st_size) < uint64_t(offset) + length) {
        const std::string why = memory_path(dir, n) + " holds " + std::to_string(st.st_size) +
                                " bytes, fewer than the " + std::to_string(uint64_t(offset) + length) +
                                " mapped (memory = " + std::to_string(w.memory) + ")";
        report(why);
        return refuse(EIO, why);
    }
    void *p = ::mmap(addr, length, prot, flags, fd, offset);
    if (p == MAP_FAILED)
        return refuse(errno);
    mappings()[p] = handle->path;
    log_call(dir, what);
    return p;
}

int munmap(const std::string &dir, void *addr, std::size_t length)
{
    const auto found = mappings().find(addr);
    if (found == mappings().end())
        return ::munmap(addr, length);
    const std::string path = found->second;
    mappings().erase(found);
    const int result = ::munmap(addr, length);
    log_call(dir, "munmap " + path + " length=" + std::to_string(length) +
                      (result == 0 ? "" : failed(errno)));
    return result;
}

int close(const std::string &dir, int fd)
{
    const auto found = handles().find(fd);
    if (found == handles().end())
        return ::close(fd);
    const std::string path = found->second.path;
    handles().erase(found);
    log_call(dir, "close " + path);
    return ::close(fd);
}

std::FILE *fopen(const std::string &dir, const char *path, const char *mode)
{
    if (std::strcmp(path, kModePath) != 0)
        return std::fopen(path, mode);
    // The mode file as the driver's: a plain file; a pipe or a directory in
    // its place is refused rather than waited on.
    const std::string file = join(dir, "mode");
    if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) {
        std::FILE *stream = std::fopen(file.c_str(), mode);
        log_call(dir, std::string("fopen ") + path + (stream ? "" : failed(errno)));
        return stream;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    std::FILE *stream = nullptr;
    int error = errno;
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = errno;
        } else if (!S_ISREG(st.st_mode)) {
            report(not_regular(file, st.st_mode));
            error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        } else {
            stream = ::fdopen(fd, mode);
            error = errno;
        }
        if (stream == nullptr)
            ::close(fd);
    }
    log_call(dir, std::string("fopen ") + path + (stream ? "" : failed(error)));
    errno = error;
    return stream;
}

} // namespace emu