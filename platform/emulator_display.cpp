// The emulated display's windows and their life cycle: the boot state, the
// geometry and panel files, and a display made whole and renamed into place.

#include "platform/emulator_display.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/emulator_state.h"

namespace emu {

// Ties each number's key in a geometry file to its Window member. save_window writes the keys in
// this order and load_window reads them through the same table, so an entry added here becomes a
// line of every saved geometry and one that load_window asks for.
const Field kFields[kFieldCount] = {
    {"xres", &Window::xres},
    {"yres", &Window::yres},
    {"xres_virtual", &Window::xres_virtual},
    {"yres_virtual", &Window::yres_virtual},
    {"xoffset", &Window::xoffset},
    {"yoffset", &Window::yoffset},
    {"bits_per_pixel", &Window::bits_per_pixel},
    {"line_length", &Window::line_length},
    {"blank", &Window::blank},
};

// Compares whole names, case included, and gives nullptr for an unknown one. The result points
// into the static table, so callers may keep it and must not free it.
const Field *find_field(const std::string &name)
{
    for (const Field &field : kFields)
        if (name == field.name)
            return &field;
    return nullptr;
}

namespace {

// Splits the path as text, without asking the file system: "/a/b//" gives "/a", "/display" gives
// "/" and a bare "display" gives ".". make_display puts its temporary directories there.
std::string parent_of(const std::string &dir)
{
    std::string path = dir;
    // Trailing slashes go first, or "/a/b/" would split into "/a/b" and an empty last part. The
    // size check keeps a lone "/" as it is.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The counterpart of parent_of, stripping slashes the same way so that the two parts belong
// together: "/a/b//" gives "b".
std::string base_of(const std::string &dir)
{
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes a display directory and everything in it; what cannot be removed
// stays.
void remove_display(const std::string &dir)
{
    // The error_code overload reports a failure instead of throwing it, so cleaning up cannot
    // replace the error that the caller is about to return.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Creates or truncates the file and fills it with w.memory bytes of the format's start value. On
// failure *error is set and a partly written file may stay; make_display then removes the whole
// directory.
bool write_memory(const std::string &path, const Window &w, std::string *error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Video memory starts black in UYVY (Y 16, U and V 128); the OSD and
    // attribute windows start as zeros (black, and OSD not shown).
    std::vector<unsigned char> chunk(64 * 1024, 0);
    // UYVY stores U, Y, V, Y, so the even bytes are chroma and the odd ones luma. The chunk's size
    // is even, so the pattern runs on unbroken from one chunk to the next.
    if (w.format == Format::UYVY)
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = (i % 2 == 0) ? 0x80 : 0x10;
    bool ok = true;
    // Writes whole chunks and then the rest: 150000 bytes go out as 65536, 65536 and 18928. A
    // short write counts as a failure and ends the loop.
    for (std::size_t left = w.memory; ok && left > 0;) {
        const std::size_t part = std::min(left, chunk.size());
        ok = ::write(fd, chunk.data(), part) == ssize_t(part);
        left -= part;
    }
    if (!ok)
        *error = "cannot write " + path + ": " + std::strerror(errno);
    // Some file systems report a failed write only on close, so its result counts too. An earlier
    // write error keeps its message.
    if (::close(fd) != 0 && ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace

// Bytes per line, rounded up first to whole bytes and then to a multiple of 32. 480 pixels of 4
// bits take 240 bytes and become 256; at 16 bits they take 960, already a multiple. The sums are
// 64-bit, and a result too large for uint32_t is held at UINT32_MAX instead of wrapping.
uint32_t padded_line_length(uint32_t xres_virtual, uint32_t bits_per_pixel)
{
    const uint64_t bytes = (uint64_t(xres_virtual) * bits_per_pixel + 7) / 8;
    const uint64_t padded = (bytes + 31) / 32 * 32;
    return padded > UINT32_MAX ? UINT32_MAX : uint32_t(padded);
}

// These words are also the "format" values in geometry files. load_window compares against the
// same spellings, so a change here needs one there.
const char *format_name(Format format)
{
    switch (format) {
    case Format::RGB565: return "RGB565";
    case Format::UYVY: return "UYVY";
    case Format::Attribute: return "attribute";
    }
    return "?";
}

// Format::RGB565 stands for the RGB window at each of its depths, so the depth decides the name
// here. Geometry files keep format_name's word instead, as load_window does not know RGB888 or
// XRGB8888.
std::string pixel_format_name(const Window &w)
{
    if (w.format == Format::RGB565) {
        if (w.bits_per_pixel == 24)
            return "RGB888";
        if (w.bits_per_pixel == 32)
            return "XRGB8888";
    }
    return format_name(w.format);
}

// True when a machine of this set-up makes window n.
static bool makes_window(const Setup &setup, int n)
{
    return n >= 0 && n < kWindows && (!setup.pc || n == 0);
}

// Starts from the board's window and changes only window 0, for a PC or for a chosen depth. Other
// windows come back as the board has them.
Window boot_window(int n, uint32_t width, uint32_t height, const Setup &setup)
{
    if (!setup.pc && setup.bpp == 0)
        return boot_window(n, width, height);
    Window w = boot_window(n, width, height);
    if (n != 0)
        return w;
    if (setup.pc)
        w.name = "PC RGB";
    // Window 0 can now take each of the RGB depths, not just 16 bits. A depth of 0 in the set-up
    // means none was chosen, which here can only be a PC, and gives 32.
    w.depths.assign(std::begin(kRgbDepths), std::end(kRgbDepths));
    w.bits_per_pixel = setup.bpp != 0 ? setup.bpp : 32;
    // The base window's line length was worked out for 16 bits, so it has to follow the new depth.
    w.line_length = padded_line_length(w.xres_virtual, w.bits_per_pixel);
    // Two pages at the deepest depth (a PC's), or at least the board's.
    const uint64_t pages = uint64_t(padded_line_length(w.xres_virtual, 32)) * w.yres_virtual;
    // For a PC of 480 x 272 at 16 bits, its own need is 960 * 544 = 522240 bytes, but it gets 1920
    // * 544 = 1044480, so a later change to 32 bits still fits two pages. A board's window grows
    // beyond kBootMemory only when its chosen depth needs more.
    const uint64_t own = uint64_t(w.line_length) * w.yres_virtual;
    w.memory = std::size_t(setup.pc ? pages : std::max<uint64_t>(kBootMemory, own));
    return w;
}

Window boot_window(int n, uint32_t width, uint32_t height)
{
    Window w;
    w.xres = width;
    w.yres = height;
    w.xres_virtual = width;
    // Two pages, one above the other, so that one can be drawn while the other is shown. The
    // product is 64-bit and capped, as twice a large height would wrap in 32 bits.
    w.yres_virtual = uint32_t(std::min<uint64_t>(2ull * height, UINT32_MAX));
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
        // The attribute window has a single page, unlike the others.
        w.yres_virtual = height;
        break;
    default:
        w.name = n == 1 ? "VID0" : "VID1";
        w.format = Format::UYVY;
        w.bits_per_pixel = 16;
        w.depths = {16};
        break;
    }
    // Comes after the switch, as it depends on the depth chosen there.
    w.line_length = padded_line_length(w.xres_virtual, w.bits_per_pixel);
    return w;
}

std::string memory_path(const std::string &dir, int n)
{
    return join(dir, "fb" + std::to_string(n) + ".mem");
}

std::string geometry_path(const std::string &dir, int n)
{
    return join(dir, "fb" + std::to_string(n) + ".geometry");
}

// Reads the decimal number that follows prefix in path; -1 stands for a null path, another prefix
// or digits that parse_decimal refuses.
long path_number(const char *path, const char *prefix, long limit)
{
    const std::size_t length = std::strlen(prefix);
    if (path == nullptr || std::strncmp(path, prefix, length) != 0)
        return -1;
    const std::string digits = path + length;
    unsigned long long n = 0;
    if (!parse_decimal(digits, static_cast<unsigned long long>(limit), &n))
        return -1;
    return long(n);
}

// Takes both spellings of a node, "/dev/fb/1" and "/dev/fb1", and gives -1 for neither. The number
// may be beyond the windows that exist, so callers still have to check it, as has_window does.
int node_of(const char *path)
{
    const long n = path_number(path, "/dev/fb/", 1000);
    return int(n >= 0 ? n : path_number(path, "/dev/fb", 1000));
}

std::string node_path(int n) { return "/dev/fb/" + std::to_string(n); }

// Writes the text that load_window reads back: a heading, the name, the format, the depths as
// "16,24,32", the memory size and then one line for each entry of kFields.
bool save_window(const std::string &dir, int n, const Window &w, std::string *error)
{
    std::string out;
    out += "# " + node_path(n) + ": " + w.name + ", " + format_name(w.format) + "\n";
    out += "name = " + w.name + "\n";
    out += std::string("format = ") + format_name(w.format) + "\n";
    out += "depths =";
    for (std::size_t i = 0; i < w.depths.size(); ++i)
        out += (i ? "," : " ") + std::to_string(w.depths[i]);
    out += "\n";
    out += "memory = " + std::to_string(w.memory) + "\n";
    for (const Field &field : kFields)
        out += std::string(field.name) + " = " + std::to_string(w.*field.member) + "\n";
    return write_state_file(geometry_path(dir, n), out, error);
}

// Fills a local Window and copies it out only at the end, so *w is unchanged when any key is
// refused.
bool load_window(const std::string &dir, int n, Window *w, std::string *error)
{
    const std::string path = geometry_path(dir, n);
    Keys keys;
    if (!read_keys(path, &keys, error))
        return false;
    Window result;
    result.name = value_of(keys, "name");
    const std::string format = value_of(keys, "format");
    if (format == "RGB565") result.format = Format::RGB565;
    else if (format == "UYVY") result.format = Format::UYVY;
    else if (format == "attribute") result.format = Format::Attribute;
    else {
        *error = path + ": unknown format '" + format + "'";
        return false;
    }
    std::string depths = value_of(keys, "depths");
    // save_window joins the depths with commas; as blanks they can be split by words_of.
    std::replace(depths.begin(), depths.end(), ',', ' ');
    for (const std::string &word : words_of(depths)) {
        unsigned long long depth = 0;
        if (!parse_number(word, 64, &depth)) {
            *error = path + ": depth '" + word + "' is not a number up to 64";
            return false;
        }
        result.depths.push_back(uint32_t(depth));
    }
    unsigned long long value = 0;
    if (!number_key(keys, path, "memory", SIZE_MAX, &value, error))
        return false;
    result.memory = std::size_t(value);
    for (const Field &field : kFields) {
        // A geometry written before windows could be blanked shows them.
        if (field.member == &Window::blank && lookup(keys, field.name) == nullptr) {
            result.blank = 0;
            continue;
        }
        if (!number_key(keys, path, field.name, UINT32_MAX, &value, error))
            return false;
        result.*field.member = uint32_t(value);
    }
    *w = result;
    return true;
}

// Why a panel of w x h cannot be made; empty when it can.
static std::string panel_problem(unsigned long long w, unsigned long long h)
{
    if (w != 0 && h != 0 && w <= kMaxPanelSide && h <= kMaxPanelSide)
        return "";
    return "a panel of " + std::to_string(w) + "x" + std::to_string(h) + " is not from 1x1 to " +
           std::to_string(kMaxPanelSide) + "x" + std::to_string(kMaxPanelSide);
}

// Applies the same size limits as make_display, so an edited lcd file cannot bring in a panel that
// init would refuse. The outputs are set only on success.
bool load_lcd(const std::string &dir, uint32_t *width, uint32_t *height, std::string *error)
{
    const std::string path = join(dir, "lcd");
    Keys keys;
    if (!read_keys(path, &keys, error))
        return false;
    unsigned long long w = 0, h = 0;
    if (!number_key(keys, path, "width", UINT32_MAX, &w, error) ||
        !number_key(keys, path, "height", UINT32_MAX, &h, error))
        return false;
    const std::string problem = panel_problem(w, h);
    if (!problem.empty()) {
        *error = path + ": " + problem;
        return false;
    }
    *width = uint32_t(w);
    *height = uint32_t(h);
    return true;
}

// Either file is enough, and lstat counts a symbolic link even when its target is gone. The range
// check comes first, so no path is looked up for a bad n.
bool has_window(const std::string &dir, int n)
{
    struct stat st {};
    return n >= 0 && n < kWindows &&
           (::lstat(geometry_path(dir, n).c_str(), &st) == 0 ||
            ::lstat(memory_path(dir, n).c_str(), &st) == 0);
}

// Window 0 is made in every set-up, and make_display renames only finished directories into place,
// so its geometry file stands for the whole display.
bool exists(const std::string &dir)
{
    struct stat st {};
    return ::stat(geometry_path(dir, 0).c_str(), &st) == 0;
}

namespace {

// True when every entry of an input directory is a device's description or
// its pipe (eventN, eventN.fifo, or a temporary file of one).
bool only_input_files(const std::string &dir)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // "event0" and "event0.fifo" pass; "event" alone and "eventX" do not, as a digit must
        // follow the prefix.
        if (it->is_directory(ec) || name.compare(0, 5, "event") != 0 || name.size() == 5 ||
            !std::isdigit(static_cast<unsigned char>(name[5])))
            return false;
    }
    // A directory that could not be read to its end counts as foreign, so an error never leads to
    // a removal.
    return !ec;
}

// True when every entry of dir is a file of a display (or a temporary file
// left by one): such a directory may be replaced as a whole.
bool only_display_files(const std::string &dir)
{
    static const char *const names[] = {"lcd", "mode", "faults", "calls.log", "fb0.geometry",
                                        "fb0.mem", "fb1.geometry", "fb1.mem", "fb2.geometry",
                                        "fb2.mem", "fb3.geometry", "fb3.mem"};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The display's input devices live in a directory of their own.
        if (it->is_directory(ec) && !(name == "input" && only_input_files(it->path().string())))
            return false;
        if (name == "input")
            continue;
        bool ours = false;
        for (const char *known : names) {
            const std::size_t length = std::strlen(known);
            // A known name may be followed by a dot and more, as in "lcd.x", but "lcdx" is
            // foreign.
            ours = ours || (name.compare(0, length, known) == 0 &&
                            (name.size() == length || name[length] == '.'));
        }
        if (!ours)
            return false;
    }
    // An empty directory passes, so a display may be made in one that already exists.
    return !ec;
}

// Builds the display in a hidden directory beside dir and renames it into place, so a failed build
// leaves an existing display untouched. With replace false, a display found at dir during the
// renaming is kept and counts as success.
bool make_display(const std::string &dir, uint32_t width, uint32_t height, const Setup &setup,
                  std::string *error, const Edit &edit, bool replace)
{
    if (setup.bpp != 0 &&
        std::find(std::begin(kRgbDepths), std::end(kRgbDepths), setup.bpp) == std::end(kRgbDepths)) {
        *error = "a depth of " + std::to_string(setup.bpp) + " bits per pixel is not 16, 24 or 32";
        return false;
    }
    *error = panel_problem(width, height);
    // panel_problem's text doubles as the result: empty means the size is fine, and also clears
    // what the caller had in *error.
    if (!error->empty())
        return false;
    const std::string parent = parent_of(dir), base = base_of(dir);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            *error = dir + " is not a directory";
            return false;
        }
        if (!only_display_files(dir)) {
            *error = dir + " holds files that are not an emulated display's; not replaced";
            return false;
        }
    }
    // The parent may be missing as well: made as "mkdir -p" would.
    std::error_code ec;
    // A failure here is not looked at, because mkdtemp below then fails and reports it.
    std::filesystem::create_directories(parent, ec);
    // Being in the same parent normally keeps both names on one file system, which rename needs.
    std::string made = join(parent, "." + base + ".new.XXXXXX");
    // mkdtemp gives access to the owner only, hence the chmod that follows.
    if (::mkdtemp(made.data()) == nullptr) {
        *error = "cannot create a directory next to " + dir + ": " + std::strerror(errno);
        return false;
    }
    ::chmod(made.c_str(), 0755);
    // Each step sets *error itself when it fails.
    auto build = [&]() {
        if (!write_state_file(join(made, "lcd"),
                              "# the LCD panel\nwidth = " + std::to_string(width) +
                                  "\nheight = " + std::to_string(height) + "\n",
                              error))
            return false;
        // The driver's mode word follows the panel; a PC has no such file.
        if (!setup.pc &&
            !write_state_file(join(made, "mode"),
                              "LCD" + std::to_string(width) + "x" + std::to_string(height) + "\n", error))
            return false;
        for (int n = 0; n < kWindows; ++n) {
            if (!makes_window(setup, n))
                continue;
            const Window w = boot_window(n, width, height, setup);
            if (!write_memory(memory_path(made, n), w, error) || !save_window(made, n, w, error))
                return false;
        }
        // The caller's edit runs last, on complete files and before anyone can see them at dir. It
        // gets the temporary path, which is gone after the rename.
        return !edit || edit(made, error);
    };
    if (!build()) {
        remove_display(made);
        return false;
    }
    // Into place: straight when dir is absent; otherwise the old display
    // goes aside first, so that dir is at every moment complete or absent.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Also succeeds when dir is an empty directory, which rename replaces.
        if (std::rename(made.c_str(), dir.c_str()) == 0)
            return true;
        // Systems may report a directory that is not empty with either code. Any other error would
        // not be cured by moving the old display aside.
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
        if (!replace && exists(dir)) {
            // Another process made it meanwhile: that one is taken.
            remove_display(made);
            return true;
        }
        // Checked again, as files may have been added to dir while the new display was being
        // built.
        if (!only_display_files(dir)) {
            *error = dir + " holds files that are not an emulated display's; not replaced";
            remove_display(made);
            return false;
        }
        // The old display goes onto an empty directory of a name of our own.
        std::string old = join(parent, "." + base + ".old.XXXXXX");
        if (::mkdtemp(old.data()) == nullptr)
            break;
        const bool aside = std::rename(dir.c_str(), old.c_str()) == 0;
        // Kept at once, since the calls below can change errno.
        const int why = errno;
        if (aside && std::rename(made.c_str(), dir.c_str()) == 0) {
            remove_display(old);
            return true;
        }
        remove_display(old);
        // ENOENT means that dir vanished in the meantime, so the next attempt can rename straight
        // into place.
        if (!aside && why != ENOENT) {
            errno = why;
            break;
        }
    }
    *error = "cannot rename " + made + " to " + dir + ": " + std::strerror(errno);
    // Comes after the message, which still needs errno from the failed call.
    remove_display(made);
    return false;
}

} // namespace

// Makes the plain board's display and replaces one already at dir, including its memory, log and
// fault rules.
bool init(const std::string &dir, uint32_t width, uint32_t height, std::string *error, const Edit &edit)
{
    return make_display(dir, width, height, Setup{}, error, edit, true);
}

bool init(const std::string &dir, uint32_t width, uint32_t height, const Setup &setup,
          std::string *error, const Edit &edit)
{
    return make_display(dir, width, height, setup, error, edit, true);
}

// Leaves an existing display as it is, whatever its size, and otherwise makes a board's of 480 x
// 272. Processes that start together may both call this: the one that comes second to the rename
// drops its own copy and takes the other's.
bool ensure(const std::string &dir, std::string *error)
{
    return exists(dir) || make_display(dir, 480, 272, Setup{}, error, nullptr, false);
}

} // namespace emu
