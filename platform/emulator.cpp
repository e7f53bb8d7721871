// The emulated display driver.  Every call reads the window state from the
// directory and writes it back, so separate processes (the program, the
// display tool, a test) see one display.

#include "platform/emulator.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace emu {

namespace {

namespace fs = std::filesystem;

struct NamedValue {
    const char *name;
    long value;
};

const NamedValue kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV},
    {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS},
};

const NamedValue kRequests[] = {
    {"FBIOGET_VSCREENINFO", FBIOGET_VSCREENINFO},
    {"FBIOPUT_VSCREENINFO", FBIOPUT_VSCREENINFO},
    {"FBIOGET_FSCREENINFO", FBIOGET_FSCREENINFO},
    {"FBIOPAN_DISPLAY", FBIOPAN_DISPLAY},
    {"FBIO_WAITFORVSYNC", long(FBIO_WAITFORVSYNC)},
};

std::string errno_name(int value)
{
    for (const auto &e : kErrnos)
        if (e.value == value)
            return e.name;
    return std::to_string(value);
}

bool parse_errno(const std::string &text, int *value)
{
    for (const auto &e : kErrnos)
        if (text == e.name) {
            *value = int(e.value);
            return true;
        }
    char *end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number <= 0)
        return false;
    *value = int(number);
    return true;
}

std::string request_name(unsigned long request)
{
    for (const auto &r : kRequests)
        if (static_cast<unsigned long>(r.value) == request)
            return r.name;
    std::ostringstream out;
    out << "0x" << std::hex << request;
    return out.str();
}

std::string join(const std::string &dir, const char *name) { return (fs::path(dir) / name).string(); }

// Appends one line to the call log; keeps errno as it was.
void log_call(const std::string &dir, const std::string &line)
{
    const int saved = errno;
    std::ofstream out(join(dir, "calls.log"), std::ios::app);
    out << line << '\n';
    errno = saved;
}

std::string failed(int error) { return " failed " + errno_name(error); }

struct Fault {
    std::string kind; // open, ioctl, mmap, put, hang
    int node = -1;
    std::string request;
    int error = 0;
    std::vector<std::pair<std::string, uint32_t>> fields; // put only
};

std::vector<Fault> load_faults(const std::string &dir)
{
    std::vector<Fault> faults;
    std::ifstream in(join(dir, "faults"));
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        Fault fault;
        std::string node;
        if (!(words >> fault.kind >> node))
            continue;
        fault.node = node_of(node.c_str());
        std::string word;
        if (fault.kind == "hang") {
            // hang NODE REQUEST: the request never answers; only a signal
            // ends it, as an interrupted wait (EINTR).
            if (!(words >> fault.request))
                continue;
            fault.error = EINTR;
        } else if (fault.kind == "ioctl") {
            words >> fault.request >> word;
            if (!parse_errno(word, &fault.error))
                continue;
        } else if (fault.kind == "open" || fault.kind == "mmap") {
            words >> word;
            if (!parse_errno(word, &fault.error))
                continue;
        } else if (fault.kind == "put") {
            while (words >> word) {
                const auto eq = word.find('=');
                if (eq == std::string::npos)
                    continue;
                fault.fields.emplace_back(word.substr(0, eq),
                                          uint32_t(std::strtoul(word.c_str() + eq + 1, nullptr, 0)));
            }
        } else {
            continue;
        }
        faults.push_back(fault);
    }
    return faults;
}

const Fault *find_fault(const std::vector<Fault> &faults, const std::string &kind, int node,
                        const std::string &request = "")
{
    for (const auto &f : faults)
        if (f.kind == kind && f.node == node &&
            ((kind != "ioctl" && kind != "hang") || f.request == request))
            return &f;
    return nullptr;
}

// Descriptors and mappings this process holds on emulated windows.
std::map<int, int> &open_nodes()
{
    static std::map<int, int> nodes;
    return nodes;
}

struct Mapping {
    int node;
    std::size_t length;
};

std::map<void *, Mapping> &mappings()
{
    static std::map<void *, Mapping> maps;
    return maps;
}

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool read_keys(const std::string &path, std::map<std::string, std::string> *keys, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        (*keys)[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return true;
}

bool write_text(const std::string &path, const std::string &text, std::string *error)
{
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        if (!out) {
            *error = "cannot write " + temp;
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temp + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool set_field(Window *w, const std::string &key, uint32_t value)
{
    if (key == "xres") w->xres = value;
    else if (key == "yres") w->yres = value;
    else if (key == "xres_virtual") w->xres_virtual = value;
    else if (key == "yres_virtual") w->yres_virtual = value;
    else if (key == "xoffset") w->xoffset = value;
    else if (key == "yoffset") w->yoffset = value;
    else if (key == "bits_per_pixel") w->bits_per_pixel = value;
    else if (key == "line_length") w->line_length = value;
    else return false;
    return true;
}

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
    }
    var->nonstd = w.format == Format::RGB565 ? 0 : 1;
}

void fill_fix(const Window &w, fb_fix_screeninfo *fix)
{
    *fix = fb_fix_screeninfo{};
    std::strncpy(fix->id, w.name.c_str(), sizeof fix->id - 1);
    fix->smem_len = uint32_t(w.memory);
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = w.format == Format::Attribute ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
    fix->ypanstep = 1;
    fix->line_length = w.line_length;
}

int fail(int error)
{
    errno = error;
    return -1;
}

} // namespace

uint32_t padded_line_length(uint32_t xres_virtual, uint32_t bits_per_pixel)
{
    const uint64_t bytes = (uint64_t(xres_virtual) * bits_per_pixel + 7) / 8;
    const uint64_t padded = (bytes + 31) / 32 * 32;
    return padded > UINT32_MAX ? UINT32_MAX : uint32_t(padded);
}

const char *format_name(Format format)
{
    switch (format) {
    case Format::RGB565: return "RGB565";
    case Format::UYVY: return "UYVY";
    case Format::Attribute: return "attribute";
    }
    return "?";
}

Window boot_window(int n, uint32_t width, uint32_t height)
{
    Window w;
    w.xres = width;
    w.yres = height;
    w.xres_virtual = width;
    w.yres_virtual = 2 * height;
    switch (n) {
    case 0:
        w.name = "OSD0";
        w.format = Format::RGB565;
        w.bits_per_pixel = 16;
        w.depths = {16};
        break;
    case 2:
        w.name = "OSD1 attribute";
        w.format = Format::Attribute;
        w.bits_per_pixel = 4;
        w.depths = {4};
        w.yres_virtual = height;
        break;
    default:
        w.name = n == 1 ? "VID0" : "VID1";
        w.format = Format::UYVY;
        w.bits_per_pixel = 16;
        w.depths = {16};
        break;
    }
    w.line_length = padded_line_length(w.xres_virtual, w.bits_per_pixel);
    return w;
}

std::string memory_path(const std::string &dir, int n)
{
    return join(dir, ("fb" + std::to_string(n) + ".mem").c_str());
}

std::string geometry_path(const std::string &dir, int n)
{
    return join(dir, ("fb" + std::to_string(n) + ".geometry").c_str());
}

int node_of(const char *path)
{
    static const char prefix[] = "/dev/fb/";
    if (path == nullptr || std::strncmp(path, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *digits = path + sizeof prefix - 1;
    if (*digits < '0' || *digits > '9')
        return -1;
    char *end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    if (*end != '\0' || n > 1000)
        return -1;
    return int(n);
}

std::string node_path(int n) { return "/dev/fb/" + std::to_string(n); }

bool save_window(const std::string &dir, int n, const Window &w, std::string *error)
{
    std::ostringstream out;
    out << "# " << node_path(n) << ": " << w.name << ", " << format_name(w.format) << "\n";
    out << "name = " << w.name << "\n";
    out << "format = " << format_name(w.format) << "\n";
    out << "depths =";
    for (std::size_t i = 0; i < w.depths.size(); ++i)
        out << (i ? "," : " ") << w.depths[i];
    out << "\n";
    out << "memory = " << w.memory << "\n";
    out << "xres = " << w.xres << "\n";
    out << "yres = " << w.yres << "\n";
    out << "xres_virtual = " << w.xres_virtual << "\n";
    out << "yres_virtual = " << w.yres_virtual << "\n";
    out << "xoffset = " << w.xoffset << "\n";
    out << "yoffset = " << w.yoffset << "\n";
    out << "bits_per_pixel = " << w.bits_per_pixel << "\n";
    out << "line_length = " << w.line_length << "\n";
    return write_text(geometry_path(dir, n), out.str(), error);
}

bool load_window(const std::string &dir, int n, Window *w, std::string *error)
{
    std::map<std::string, std::string> keys;
    if (!read_keys(geometry_path(dir, n), &keys, error))
        return false;
    Window result;
    result.name = keys["name"];
    const std::string format = keys["format"];
    if (format == "RGB565") result.format = Format::RGB565;
    else if (format == "UYVY") result.format = Format::UYVY;
    else if (format == "attribute") result.format = Format::Attribute;
    else {
        *error = geometry_path(dir, n) + ": unknown format '" + format + "'";
        return false;
    }
    std::string depths = keys["depths"];
    std::replace(depths.begin(), depths.end(), ',', ' ');
    std::istringstream list(depths);
    uint32_t depth;
    while (list >> depth)
        result.depths.push_back(depth);
    result.memory = std::strtoull(keys["memory"].c_str(), nullptr, 0);
    for (const char *key : {"xres", "yres", "xres_virtual", "yres_virtual", "xoffset", "yoffset",
                            "bits_per_pixel", "line_length"}) {
        if (keys.count(key) == 0) {
            *error = geometry_path(dir, n) + ": no " + key;
            return false;
        }
        set_field(&result, key, uint32_t(std::strtoul(keys[key].c_str(), nullptr, 0)));
    }
    *w = result;
    return true;
}

bool load_lcd(const std::string &dir, uint32_t *width, uint32_t *height, std::string *error)
{
    std::map<std::string, std::string> keys;
    if (!read_keys(join(dir, "lcd"), &keys, error))
        return false;
    *width = uint32_t(std::strtoul(keys["width"].c_str(), nullptr, 0));
    *height = uint32_t(std::strtoul(keys["height"].c_str(), nullptr, 0));
    return true;
}

bool init(const std::string &dir, uint32_t width, uint32_t height, std::string *error)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    for (const char *stale : {"faults", "calls.log"})
        fs::remove(join(dir, stale), ec);
    std::ostringstream lcd;
    lcd << "# the LCD panel\nwidth = " << width << "\nheight = " << height << "\n";
    if (!write_text(join(dir, "lcd"), lcd.str(), error))
        return false;
    if (!write_text(join(dir, "mode"), "LCD480x272\n", error))
        return false;
    for (int n = 0; n < kWindows; ++n) {
        const Window w = boot_window(n, width, height);
        // Video memory starts black in UYVY (Y 16, U and V 128); the OSD and
        // attribute windows start as zeros (black, and OSD not shown).
        std::vector<unsigned char> bytes(w.memory, 0);
        if (w.format == Format::UYVY)
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = (i % 2 == 0) ? 0x80 : 0x10;
        std::ofstream mem(memory_path(dir, n), std::ios::binary | std::ios::trunc);
        mem.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!mem) {
            *error = "cannot write " + memory_path(dir, n);
            return false;
        }
        mem.close();
        if (!save_window(dir, n, w, error))
            return false;
    }
    return true;
}

bool ensure(const std::string &dir, std::string *error)
{
    if (fs::exists(geometry_path(dir, 0)))
        return true;
    return init(dir, 480, 272, error);
}

int open(const std::string &dir, const char *path, int flags)
{
    const int n = node_of(path);
    if (n < 0)
        return ::open(path, flags);
    if (n >= kWindows) {
        log_call(dir, std::string("open ") + path + failed(ENOENT));
        return fail(ENOENT);
    }
    const auto faults = load_faults(dir);
    if (const Fault *f = find_fault(faults, "open", n)) {
        log_call(dir, std::string("open ") + path + failed(f->error));
        return fail(f->error);
    }
    const int fd = ::open(memory_path(dir, n).c_str(), (flags & O_ACCMODE) | O_CLOEXEC);
    if (fd < 0) {
        log_call(dir, std::string("open ") + path + failed(errno));
        return -1;
    }
    open_nodes()[fd] = n;
    log_call(dir, std::string("open ") + path + " fd=" + std::to_string(fd));
    return fd;
}

int ioctl(const std::string &dir, int fd, unsigned long request, void *arg)
{
    const auto found = open_nodes().find(fd);
    if (found == open_nodes().end())
        return ::ioctl(fd, request, arg);
    const int n = found->second;
    const std::string what = "ioctl " + node_path(n) + " " + request_name(request);
    const auto faults = load_faults(dir);
    if (const Fault *f = find_fault(faults, "ioctl", n, request_name(request))) {
        log_call(dir, what + failed(f->error));
        return fail(f->error);
    }
    if (find_fault(faults, "hang", n, request_name(request)) != nullptr) {
        pause();
        log_call(dir, what + failed(EINTR) + " (no answer until a signal)");
        return fail(EINTR);
    }
    Window w;
    std::string error;
    if (!load_window(dir, n, &w, &error)) {
        log_call(dir, what + " failed EIO (" + error + ")");
        return fail(EIO);
    }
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
    case FBIOPAN_DISPLAY: {
        const auto *var = static_cast<const fb_var_screeninfo *>(arg);
        if (uint64_t(var->xoffset) + w.xres > w.xres_virtual ||
            uint64_t(var->yoffset) + w.yres > w.yres_virtual)
            return refuse(EINVAL, "offset outside the virtual area");
        w.xoffset = var->xoffset;
        w.yoffset = var->yoffset;
        if (!save_window(dir, n, w, &error))
            return refuse(EIO, error);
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
        // The driver may settle on a mode of its own.
        if (const Fault *f = find_fault(faults, "put", n)) {
            for (const auto &field : f->fields)
                set_field(&set, field.first, field.second);
            set.xres_virtual = std::max(set.xres_virtual, set.xres);
            set.yres_virtual = std::max(set.yres_virtual, set.yres);
            set.line_length = padded_line_length(set.xres_virtual, set.bits_per_pixel);
        }
        if ((var->activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_TEST &&
            !save_window(dir, n, set, &error))
            return refuse(EIO, error);
        fill_var(set, var);
        std::ostringstream detail;
        detail << " " << set.xres << "x" << set.yres << " virtual " << set.xres_virtual << "x"
               << set.yres_virtual << " bpp " << set.bits_per_pixel << " line_length "
               << set.line_length;
        log_call(dir, what + detail.str());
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
    const auto found = open_nodes().find(fd);
    if (found == open_nodes().end())
        return ::mmap(addr, length, prot, flags, fd, offset);
    const int n = found->second;
    const std::string what = "mmap " + node_path(n) + " length=" + std::to_string(length) +
                             " offset=" + std::to_string(offset);
    auto refuse = [&](int e) {
        log_call(dir, what + failed(e));
        errno = e;
        return MAP_FAILED;
    };
    const auto faults = load_faults(dir);
    if (const Fault *f = find_fault(faults, "mmap", n))
        return refuse(f->error);
    Window w;
    std::string error;
    if (!load_window(dir, n, &w, &error))
        return refuse(EIO);
    // Like a framebuffer driver: nothing beyond the window's memory.
    if (length == 0 || offset < 0 || uint64_t(offset) > w.memory ||
        length > w.memory - uint64_t(offset))
        return refuse(EINVAL);
    void *p = ::mmap(addr, length, prot, flags, fd, offset);
    if (p == MAP_FAILED)
        return refuse(errno);
    mappings()[p] = Mapping{n, length};
    log_call(dir, what);
    return p;
}

int munmap(const std::string &dir, void *addr, std::size_t length)
{
    const auto found = mappings().find(addr);
    if (found == mappings().end())
        return ::munmap(addr, length);
    const int n = found->second.node;
    mappings().erase(found);
    const int result = ::munmap(addr, length);
    log_call(dir, "munmap " + node_path(n) + " length=" + std::to_string(length) +
                      (result == 0 ? "" : failed(errno)));
    return result;
}

int close(const std::string &dir, int fd)
{
    const auto found = open_nodes().find(fd);
    if (found == open_nodes().end())
        return ::close(fd);
    const int n = found->second;
    open_nodes().erase(found);
    log_call(dir, "close " + node_path(n));
    return ::close(fd);
}

std::FILE *fopen(const std::string &dir, const char *path, const char *mode)
{
    if (std::strcmp(path, kModePath) != 0)
        return std::fopen(path, mode);
    std::FILE *file = std::fopen(join(dir, "mode").c_str(), mode);
    log_call(dir, std::string("fopen ") + path + (file ? "" : failed(errno)));
    return file;
}

} // namespace emu
