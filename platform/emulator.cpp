// The emulated display driver.  Separate processes (the program, the display
// tool, a test) see one display through the files in its directory: a
// program reads a window's geometry and the fault rules when it opens the
// window and writes the geometry back whenever a call changes it.

#include "platform/emulator.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

namespace emu {

// This table drives three things: save_window writes a line per entry, load_window demands a key
// per entry, and a put rule in the faults file finds its target here by name. A field added here
// therefore becomes required, and geometry files that lack it no longer load.
const Field kFields[kFieldCount] = {
    {"xres", &Window::xres},
    {"yres", &Window::yres},
    {"xres_virtual", &Window::xres_virtual},
    {"yres_virtual", &Window::yres_virtual},
    {"xoffset", &Window::xoffset},
    {"yoffset", &Window::yoffset},
    {"bits_per_pixel", &Window::bits_per_pixel},
    {"line_length", &Window::line_length},
};

// Base 0 lets the prefix choose the notation: "10" is 10, "0x10" is 16 and "010" is 8. The first
// character must be a digit because strtoull itself would skip blanks and take a sign, turning
// "-1" into a huge value.
bool parse_number(const std::string &text, unsigned long long max, unsigned long long *value)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtoull signals overflow through errno and does not clear it, so an error left by an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // The check of *end refuses trailing text such as "16px". On failure *value keeps what the
    // caller had in it.
    if (errno != 0 || *end != '\0' || number > max)
        return false;
    *value = number;
    return true;
}

// The result points into kFields, which lives as long as the program, so a parsed put rule can
// keep the pointer.
const Field *find_field(const std::string &name)
{
    for (const Field &field : kFields)
        if (name == field.name)
            return &field;
    return nullptr;
}

namespace {

// The value is an unsigned long so that one type serves both error numbers and ioctl request
// codes.
struct NamedValue {
    const char *name;
    unsigned long value;
};

// Searched both ways: parse_errno goes from name to number, errno_name from number to name. An
// error that is not listed can still be used in a rule as a decimal number and is logged as one.
const NamedValue kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"EBUSY", EBUSY},   {"ENODEV", ENODEV},
    {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS},
};

// Same double use as kErrnos, for parse_request and request_name. A request that is not listed is
// written and logged as a hexadecimal number.
const NamedValue kRequests[] = {
    {"FBIOGET_VSCREENINFO", FBIOGET_VSCREENINFO},
    {"FBIOPUT_VSCREENINFO", FBIOPUT_VSCREENINFO},
    {"FBIOGET_FSCREENINFO", FBIOGET_FSCREENINFO},
    {"FBIOPAN_DISPLAY", FBIOPAN_DISPLAY},
    {"FBIO_WAITFORVSYNC", FBIO_WAITFORVSYNC},
};

// An empty dir gives the bare name, relative to the working directory, and a trailing slash is not
// doubled.
std::string join(const std::string &dir, const std::string &name)
{
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

} // namespace

// Only the file type bits of mode are looked at, so open can pass a bare S_IFDIR when all it has
// is EISDIR.
std::string not_regular(const std::string &path, mode_t mode)
{
    if (S_ISDIR(mode))
        return path + " is a directory, not a file";
    if (S_ISFIFO(mode))
        return path + " is a named pipe, not a file";
    return path + " is not a regular file";
}

namespace {

void report(const std::string &line) { std::fprintf(stderr, "emulated display: %s\n", line.c_str()); }

} // namespace

// Appends one line per call to calls.log. The caller's errno is saved and put back, so a function
// may log between a failing system call and its return without changing the error that its own
// caller sees.
void log_call(const std::string &dir, const std::string &line)
{
    const int saved = errno;
    const std::string path = join(dir, "calls.log");
    // O_APPEND puts each write at the current end of the file, so processes sharing the display do
    // not overwrite each other's lines. With O_NONBLOCK, a named pipe without a reader makes the
    // open fail at once instead of blocking the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0644);
    std::string problem;
    if (fd < 0) {
        problem = "cannot write " + path + ": " + std::strerror(errno);
    } else {
        // The newline is joined on first so that text and line end go out in a single write and
        // another process cannot append between them.
        const std::string text = line + "\n";
        if (::write(fd, text.data(), text.size()) != ssize_t(text.size()))
            problem = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    // An unwritable log is reported on the first failure for each directory and then kept quiet,
    // or each emulated call would print the same complaint.
    static std::set<std::string> reported;
    if (!problem.empty() && reported.insert(dir).second)
        report(problem);
    errno = saved;
}

// Lets a function set errno and return the -1 of a failed system call in one statement.
int fail(int error)
{
    errno = error;
    return -1;
}

namespace {

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string failed(int error) { return " failed " + errno_name(error); }

// A run of blanks counts as one separator, and blanks at either end give no empty words: " put
// /dev/fb/0 xres=8 " yields three words. A blank line yields an empty vector, which parse_faults
// uses to skip it.
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string::npos)
            return words;
        const std::size_t end = line.find_first_of(" \t\r", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return words;
        at = end;
    }
}

} // namespace

// Appends the pairs to *keys in file order, duplicates included. "xres = 480 # wide" is cut at the
// '#', then split at the '=', and gives ("xres", "480"). A line with no '=' before its comment is
// skipped without an error.
bool read_keys(const std::string &path, Keys *keys, std::string *error)
{
    std::string text;
    if (!read_state_file(path, &text, error))
        return false;
    const char *const blank = " \t\r";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // Both searches stay within the line.
        auto within = [&](char c, std::size_t to) {
            const void *hit = std::memchr(text.data() + at, c, to - at);
            return hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : to;
        };
        const std::size_t stop = within('#', end);
        const std::size_t eq = within('=', stop);
        if (eq < stop) {
            auto piece = [&](std::size_t from, std::size_t to) {
                // This search may run past the piece into later text. For a blank piece it lands
                // at or beyond the end, or returns npos, which is larger than any index, so "xres
                // =" gives an empty value and nothing from the next line.
                const std::size_t first = text.find_first_not_of(blank, from);
                if (first >= to)
                    return std::string();
                const std::size_t last = text.find_last_not_of(blank, to - 1);
                return text.substr(first, last - first + 1);
            };
            keys->emplace_back(piece(at, eq), piece(eq + 1, stop));
        }
        at = end + 1;
    }
    return true;
}

// Searching from the back makes the last of several equal keys win. The pointer refers into keys
// and is good only while that vector is unchanged.
const std::string *lookup(const Keys &keys, const char *key)
{
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

// Absent and empty look the same here. Where the difference matters, as in number_key, lookup is
// called directly.
std::string value_of(const Keys &keys, const char *key)
{
    const std::string *value = lookup(keys, key);
    return value ? *value : std::string();
}

namespace {

// One key of a geometry or panel file as a number up to max.
bool number_key(const Keys &keys, const std::string &path, const char *key, unsigned long long max,
                unsigned long long *value, std::string *error)
{
    const std::string *found = lookup(keys, key);
    if (found == nullptr) {
        *error = path + ": no " + key;
        return false;
    }
    if (!parse_number(*found, max, value)) {
        *error = path + ": " + key + " is not a number up to " + std::to_string(max) + ": '" +
                 *found + "'";
        return false;
    }
    return true;
}

// Sets just the fields that a Window describes. FBIOGET_VSCREENINFO clears the structure before
// calling this; FBIOPUT_VSCREENINFO passes the caller's own structure, whose remaining fields stay
// as they were.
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
    // Each triple is offset, length and msb_right. Red takes 5 bits from bit 11, green 6 from bit
    // 5 and blue 5 from bit 0, 16 bits together, so full red is 0xF800. Other formats have no RGB
    // layout and keep zeros.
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
    // Copying one byte less than the field into the zeroed structure cuts a long name but keeps
    // its terminating null.
    std::strncpy(fix->id, w.name.c_str(), sizeof fix->id - 1);
    // Clamped because smem_len is narrowed to 32 bits: a larger memory would otherwise wrap round
    // to a small size.
    fix->smem_len = uint32_t(std::min<std::size_t>(w.memory, UINT32_MAX));
    fix->type = FB_TYPE_PACKED_PIXELS;
    fix->visual = w.format == Format::Attribute ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
    fix->ypanstep = 1;
    fix->line_length = w.line_length;
}

// What this process holds on the emulated windows.  A window's geometry is
// read when it is opened and shared by every descriptor of this process on
// that window; the fault rules are those read at the open.
struct Handle {
    std::string dir;
    int node = -1;
    std::shared_ptr<Window> window; // null when the geometry could not be read
    std::string problem;            // why it could not
    Faults faults;
    std::string faults_stamp;       // the faults file as it was when read
};

// Keyed by descriptor: open puts an entry in and close takes it out. A descriptor with no entry is
// an ordinary one, and ioctl, mmap and close hand it to the real system call.
std::map<int, Handle> &handles()
{
    static std::map<int, Handle> open;
    return open;
}

struct Mapping {
    std::string dir;
    int node;
};

// Keyed by the address that mmap returned and kept apart from handles(), because a mapping
// outlives its descriptor: after close, munmap can still name the window in the log.
std::map<void *, Mapping> &mappings()
{
    static std::map<void *, Mapping> maps;
    return maps;
}

// Null means the descriptor is not an emulated window. Otherwise the pointer holds until that
// entry is erased, since a std::map does not move its elements on insertion.
Handle *handle_of(int fd)
{
    const auto found = handles().find(fd);
    return found == handles().end() ? nullptr : &found->second;
}

// Trailing slashes go first, so "/tmp/a/" gives "/tmp" and not "/tmp/a". A bare name gives "." and
// "/a" gives "/".
std::string parent_of(const std::string &dir)
{
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The counterpart of parent_of: "/tmp/a/" gives "a". make_display builds its hidden temporary
// names from it.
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
    // The overload with an error code does not throw on a failed removal, so cleanup on an error
    // path keeps the message already stored for the caller.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// Creates or empties the file and fills it to w.memory bytes in pieces of 64 KiB: 100000 bytes go
// out as 65536 and then 34464. A short write counts as a failure and ends the loop.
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
    // The bytes run U, Y, V, Y, so even positions hold colour (0x80 is 128) and odd ones
    // brightness (0x10 is 16). The chunk has an even length, so the pattern carries on correctly
    // from one piece to the next.
    if (w.format == Format::UYVY)
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = (i % 2 == 0) ? 0x80 : 0x10;
    bool ok = true;
    for (std::size_t left = w.memory; ok && left > 0;) {
        const std::size_t part = std::min(left, chunk.size());
        ok = ::write(fd, chunk.data(), part) == ssize_t(part);
        left -= part;
    }
    if (!ok)
        *error = "cannot write " + path + ": " + std::strerror(errno);
    // Some file systems report a write error only at close, so its result counts too. Testing ok
    // keeps the message of an earlier failure.
    if (::close(fd) != 0 && ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

} // namespace

// The first matching rule in file order wins. The request counts for ioctl and hang rules; open,
// mmap and put rules match on the window alone. The pointer refers into rules, so it must not be
// kept across a reload of the rules.
const Fault *Faults::find(FaultKind kind, int node, unsigned long request) const
{
    for (const auto &f : rules)
        if (f.kind == kind && f.node == node &&
            ((kind != FaultKind::Ioctl && kind != FaultKind::Hang) || f.request == request))
            return &f;
    return nullptr;
}

std::string errno_name(int value)
{
    for (const auto &e : kErrnos)
        if (e.value == static_cast<unsigned long>(value))
            return e.name;
    return std::to_string(value);
}

// A name from the table comes first, then a plain decimal number from 1 to 4095. The digit test
// refuses "0x5", which parse_number alone would take, and 0 is refused because it is no error at
// all.
bool parse_errno(const std::string &text, int *value)
{
    for (const auto &e : kErrnos)
        if (text == e.name) {
            *value = int(e.value);
            return true;
        }
    unsigned long long number = 0;
    if (text.find_first_not_of("0123456789") != std::string::npos ||
        !parse_number(text, 4095, &number) || number == 0)
        return false;
    *value = int(number);
    return true;
}

// Unlike parse_errno this takes hexadecimal too, so a request can be written in a rule just as
// request_name prints it in the log.
bool parse_request(const std::string &text, unsigned long *value)
{
    for (const auto &r : kRequests)
        if (text == r.name) {
            *value = r.value;
            return true;
        }
    unsigned long long number = 0;
    if (!parse_number(text, UINT32_MAX, &number))
        return false;
    *value = static_cast<unsigned long>(number);
    return true;
}

std::string request_name(unsigned long request)
{
    for (const auto &r : kRequests)
        if (r.value == request)
            return r.name;
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", request);
    return text;
}

// Each line that holds words gives a FaultLine, and a rule as well when it has no problem, so one
// bad line does not disable the others. The problem text doubles as the gate: a check runs only
// while it is empty, so the first fault found is the one reported.
Faults parse_faults(const std::string &text)
{
    Faults faults;
    std::size_t at = 0;
    // Blank and comment lines are counted too, so the number in a message is the line's place in
    // the file, starting at 1.
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string raw = text.substr(at, end - at);
        at = end + 1;
        const std::vector<std::string> words = words_of(raw.substr(0, raw.find('#')));
        if (words.empty())
            continue;
        FaultLine line;
        line.number = number;
        line.text = trim(raw);
        Fault fault;
        std::string &problem = line.problem;
        const std::string &kind = words[0];
        // The count includes the kind and the window: "ioctl /dev/fb/0 FBIOPAN_DISPLAY EIO" has
        // four words, "hang /dev/fb/0 FBIOPAN_DISPLAY" three.
        std::size_t expected = 0; // words the rule takes; 0: any number (put)
        if (kind == "open") {
            fault.kind = FaultKind::Open;
            expected = 3;
        } else if (kind == "mmap") {
            fault.kind = FaultKind::Mmap;
            expected = 3;
        } else if (kind == "ioctl") {
            fault.kind = FaultKind::Ioctl;
            expected = 4;
        } else if (kind == "hang") {
            fault.kind = FaultKind::Hang;
            expected = 3;
        } else if (kind == "put") {
            fault.kind = FaultKind::Put;
        } else {
            problem = "unknown rule '" + kind + "' (open, ioctl, mmap, put or hang)";
        }
        if (problem.empty() && words.size() < 2)
            problem = "no window";
        if (problem.empty()) {
            fault.node = node_of(words[1].c_str());
            if (fault.node < 0 || fault.node >= kWindows)
                problem = "no such window '" + words[1] + "' (/dev/fb/0 to /dev/fb/" +
                          std::to_string(kWindows - 1) + ")";
        }
        // Names the first word that is absent. An ioctl rule of two words lacks its request and
        // one of three lacks its error; a hang rule takes no error, so it can only lack the
        // request.
        if (problem.empty() && expected != 0 && words.size() < expected)
            problem = (fault.kind == FaultKind::Ioctl || fault.kind == FaultKind::Hang) &&
                              words.size() == 2
                          ? "no request"
                          : "no error";
        if (problem.empty() && expected != 0 && words.size() > expected)
            problem = "unexpected '" + words[expected] + "'";
        if (problem.empty()) {
            switch (fault.kind) {
            case FaultKind::Open:
            case FaultKind::Mmap:
                if (!parse_errno(words[2], &fault.error))
                    problem = "unknown error '" + words[2] + "'";
                break;
            case FaultKind::Ioctl:
                if (!parse_request(words[2], &fault.request))
                    problem = "unknown request '" + words[2] + "'";
                else if (!parse_errno(words[3], &fault.error))
                    problem = "unknown error '" + words[3] + "'";
                break;
            case FaultKind::Hang:
                if (!parse_request(words[2], &fault.request))
                    problem = "unknown request '" + words[2] + "'";
                break;
            case FaultKind::Put:
                if (words.size() < 3)
                    problem = "no KEY=VALUE";
                // Stops at the first bad word. Fields gathered before it are dropped with the
                // rule, which is stored only when the whole line is good, so a put rule is never
                // half applied.
                for (std::size_t i = 2; i < words.size() && problem.empty(); ++i) {
                    const std::string &word = words[i];
                    const auto eq = word.find('=');
                    // The field is null both for a word without '=' and for an unknown name. The
                    // tests below check for the '=' first to tell the two apart.
                    const Field *field = eq == std::string::npos ? nullptr : find_field(word.substr(0, eq));
                    unsigned long long value = 0;
                    if (eq == std::string::npos)
                        problem = "'" + word + "' is not KEY=VALUE";
                    else if (field == nullptr)
                        problem = "unknown field '" + word.substr(0, eq) + "'";
                    else if (!parse_number(word.substr(eq + 1), UINT32_MAX, &value))
                        problem = "'" + word + "' has no number up to 4294967295";
                    else
                        fault.fields.emplace_back(field, uint32_t(value));
                }
                break;
            }
        }
        if (problem.empty())
            faults.rules.push_back(fault);
        faults.lines.push_back(line);
    }
    return faults;
}

// A missing faults file is the normal case and quietly gives no rules. A file that exists but
// cannot be read also gives none, and that is reported if the caller wants problems reported.
Faults read_faults(const std::string &dir, bool report_problems)
{
    const std::string path = join(dir, "faults");
    std::string text, error;
    bool missing = false;
    if (!read_state_file(path, &text, &error, &missing)) {
        if (!missing && report_problems)
            report(error + "; no fault rules taken");
        return Faults{};
    }
    Faults faults = parse_faults(text);
    if (report_problems)
        for (const FaultLine &line : faults.lines)
            if (!line.problem.empty())
                report(path + " line " + std::to_string(line.number) + ": " + line.problem +
                       ", rule ignored: " + line.text);
    return faults;
}

// When missing is given, an absent file sets that flag and leaves *error alone; when it is null,
// absence is an error like the others. A read that fails midway can leave part of the file in
// *text, so callers must go by the result.
bool read_state_file(const std::string &path, std::string *text, std::string *error, bool *missing,
                     std::size_t limit)
{
    if (missing != nullptr)
        *missing = false;
    // O_NONBLOCK keeps the open from waiting for a writer when a named pipe stands in the file's
    // place. The fstat below then refuses it before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (missing != nullptr && errno == ENOENT) {
            *missing = true; // no message: an absent file is an answer of its own
            return false;
        }
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = not_regular(path, st.st_mode);
        ok = false;
    } else if (uint64_t(st.st_size) > limit) {
        *error = path + " is larger than " + std::to_string(limit) + " bytes";
        ok = false;
    }
    if (ok) {
        text->clear();
        char buffer[4096];
        while (true) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *error = "cannot read " + path + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            if (got == 0)
                break;
            text->append(buffer, std::size_t(got));
            // Checked again while reading, because the file can grow after fstat gave its size.
            if (text->size() > limit) {
                *error = path + " is larger than " + std::to_string(limit) + " bytes";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

// Writes a temporary file and renames it over the target, so another process reading at that
// moment gets the whole old text or the whole new one. On failure the target stays as it was and
// the temporary file is removed.
bool write_state_file(const std::string &path, const std::string &text, std::string *error)
{
    // It sits next to the target because rename does not work across file systems. The known name
    // followed by a dot is also what only_display_files recognises if a killed process leaves the
    // file behind.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp creates the file readable by its owner alone; this gives other users' processes
    // read access to the display's state.
    bool ok = ::fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, as the loop would otherwise go round without
        // progress.
        ok = wrote > 0;
        if (ok)
            done += std::size_t(wrote);
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        *error = "cannot write " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Rounds the bits up to whole bytes and the bytes up to a multiple of 32. 480 pixels of 4 bits are
// 240 bytes and become 256; 480 of 16 bits are 960, already a multiple. The 64-bit sums cannot
// wrap, and a result too large for the return type is clamped.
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

// The geometry a window has in a newly made display. The virtual height is twice the visible one,
// which leaves room for a second page to pan to: 272 lines give 544. The memory size is not set
// here and keeps the default of Window.
Window boot_window(int n, uint32_t width, uint32_t height)
{
    Window w;
    w.xres = width;
    w.yres = height;
    w.xres_virtual = width;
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
        // Takes back the doubling above: the attribute window gets a single page.
        w.yres_virtual = height;
        break;
    default:
        w.name = n == 1 ? "VID0" : "VID1";
        w.format = Format::UYVY;
        w.bits_per_pixel = 16;
        w.depths = {16};
        break;
    }
    // Has to follow the switch, which sets the depth it depends on.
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

// The number after the prefix, or -1 for any other path. With "/dev/fb/" as prefix, "/dev/fb/3"
// gives 3 while "/dev/fb/", "/dev/fb/-1" and "/dev/fb/3x" give -1. The digit test is needed
// because strtol would accept blanks and a sign.
long path_number(const char *path, const char *prefix, long limit)
{
    const std::size_t length = std::strlen(prefix);
    if (path == nullptr || std::strncmp(path, prefix, length) != 0)
        return -1;
    const char *digits = path + length;
    if (*digits < '0' || *digits > '9')
        return -1;
    char *end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    // On overflow strtol returns LONG_MAX, which the limit of 1000 given by node_of also refuses.
    if (*end != '\0' || n > limit)
        return -1;
    return n;
}

// The limit is wider than the range of windows on purpose of the callers: a number from kWindows
// to 1000 still counts as a window path, so open answers ENOENT itself and does not try the
// machine's real device.
int node_of(const char *path) { return int(path_number(path, "/dev/fb/", 1000)); }

std::string node_path(int n) { return "/dev/fb/" + std::to_string(n); }

// Writes what load_window reads back: a heading that read_keys drops as a comment, the descriptive
// keys, then one line for each entry of kFields.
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

// Collects everything in a local Window and assigns *w at the very end, so a file that is bad
// halfway leaves the caller's geometry untouched.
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
    // save_window separates the depths with commas; as blanks they can be split by words_of, so
    // "8,16" and "8 16" read the same.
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
        if (!number_key(keys, path, field.name, UINT32_MAX, &value, error))
            return false;
        result.*field.member = uint32_t(value);
    }
    *w = result;
    return true;
}

// Applies the same limits as make_display, so a panel file edited by hand cannot bring in a size
// that could not have been created. The outputs are set only on success.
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
    if (w == 0 || h == 0 || w > kMaxPanelSide || h > kMaxPanelSide) {
        *error = path + ": a panel of " + std::to_string(w) + "x" + std::to_string(h) +
                 " is not from 1x1 to " + std::to_string(kMaxPanelSide) + "x" +
                 std::to_string(kMaxPanelSide);
        return false;
    }
    *width = uint32_t(w);
    *height = uint32_t(h);
    return true;
}

// One file can stand for the whole display because make_display renames a finished directory into
// place and does not fill it where others can see it.
bool exists(const std::string &dir)
{
    struct stat st {};
    return ::stat(geometry_path(dir, 0).c_str(), &st) == 0;
}

namespace {

// True when every entry of dir is a file of a display (or a temporary file
// left by one): such a directory may be replaced as a whole.
bool only_display_files(const std::string &dir)
{
    // A name passes if it equals one of these or continues it with a dot: "lcd.a1B2c3" passes,
    // "lcd2" does not. An empty directory passes, while a subdirectory or an error while listing
    // gives false, which keeps make_display from replacing that directory.
    static const char *const names[] = {"lcd", "mode", "faults", "calls.log", "fb0.geometry",
                                        "fb0.mem", "fb1.geometry", "fb1.mem", "fb2.geometry",
                                        "fb2.mem", "fb3.geometry", "fb3.mem"};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec))
            return false;
        bool ours = false;
        for (const char *known : names) {
            const std::size_t length = std::strlen(known);
            ours = ours || (name.compare(0, length, known) == 0 &&
                            (name.size() == length || name[length] == '.'));
        }
        if (!ours)
            return false;
    }
    return !ec;
}

// Builds the display in a hidden directory beside dir and renames it into place. replace matters
// when dir already holds a display at that point: true swaps it out, false accepts the existing
// one and discards the new.
bool make_display(const std::string &dir, uint32_t width, uint32_t height, std::string *error,
                  const Edit &edit, bool replace)
{
    if (width == 0 || height == 0 || width > kMaxPanelSide || height > kMaxPanelSide) {
        *error = "a panel of " + std::to_string(width) + "x" + std::to_string(height) +
                 " is not from 1x1 to " + std::to_string(kMaxPanelSide) + "x" +
                 std::to_string(kMaxPanelSide);
        return false;
    }
    // The new directory is made in the same parent so that the final rename stays within one file
    // system.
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
    std::filesystem::create_directories(parent, ec);
    std::string made = join(parent, "." + base + ".new.XXXXXX");
    if (::mkdtemp(made.data()) == nullptr) {
        *error = "cannot create a directory next to " + dir + ": " + std::strerror(errno);
        return false;
    }
    ::chmod(made.c_str(), 0755);
    // The edit hook runs last and on the hidden directory, so its changes appear together with the
    // rest of the display. If it fails, nothing of the new display becomes visible.
    auto build = [&]() {
        if (!write_state_file(join(made, "lcd"),
                              "# the LCD panel\nwidth = " + std::to_string(width) +
                                  "\nheight = " + std::to_string(height) + "\n",
                              error))
            return false;
        // The driver's mode word follows the panel.
        if (!write_state_file(join(made, "mode"),
                              "LCD" + std::to_string(width) + "x" + std::to_string(height) + "\n", error))
            return false;
        for (int n = 0; n < kWindows; ++n) {
            const Window w = boot_window(n, width, height);
            if (!write_memory(memory_path(made, n), w, error) || !save_window(made, n, w, error))
                return false;
        }
        return !edit || edit(made, error);
    };
    if (!build()) {
        remove_display(made);
        return false;
    }
    // Into place: straight when dir is absent; otherwise the old display
    // goes aside first, so that dir is at every moment complete or absent.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Renaming onto an absent or empty directory succeeds at once. EEXIST or ENOTEMPTY means
        // dir has contents and must go aside first; another process can refill the name between
        // the two renames, which is why this is tried several times.
        if (std::rename(made.c_str(), dir.c_str()) == 0)
            return true;
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
        if (!replace && exists(dir)) {
            // Another process made it meanwhile: that one is taken.
            remove_display(made);
            return true;
        }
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
        // Kept because remove_display can overwrite errno. ENOENT means dir vanished in the
        // meantime, so the next attempt may succeed directly; another error ends the loop and is
        // restored for the message.
        const int why = errno;
        if (aside && std::rename(made.c_str(), dir.c_str()) == 0) {
            remove_display(old);
            return true;
        }
        remove_display(old);
        if (!aside && why != ENOENT) {
            errno = why;
            break;
        }
    }
    *error = "cannot rename " + made + " to " + dir + ": " + std::strerror(errno);
    remove_display(made);
    return false;
}

} // namespace

bool init(const std::string &dir, uint32_t width, uint32_t height, std::string *error, const Edit &edit)
{
    return make_display(dir, width, height, error, edit, true);
}

// Leaves an existing display as it is, whatever its size, and otherwise makes one of 480 x 272.
// When two processes start together, the one that comes second to the rename uses the first one's
// display.
bool ensure(const std::string &dir, std::string *error)
{
    return exists(dir) || make_display(dir, 480, 272, error, nullptr, false);
}

namespace {

// What stat says of the faults file: a rule file edited while a program
// holds a window is read again, and only then.
std::string faults_stamp(const std::string &dir)
{
    struct stat st {};
    if (::stat(join(dir, "faults").c_str(), &st) != 0)
        return "absent";
    // Device and inode reveal a file replaced by a rename, size and modification time one edited
    // in place. A file that appears or goes away changes the stamp too, through "absent".
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

void refresh_faults(Handle *handle)
{
    // The stamp is taken before the rules are read. An edit between the two steps then leaves an
    // old stamp beside the new rules and costs one more reading; in the other order that edit
    // would go unnoticed.
    std::string stamp = faults_stamp(handle->dir);
    if (stamp == handle->faults_stamp)
        return;
    handle->faults = read_faults(handle->dir);
    handle->faults_stamp = std::move(stamp);
}

} // namespace

// Opens the window's memory file and returns that real descriptor, so mapping and closing work on
// it as usual; handles() holds the rest. Paths that are not windows go to the system. An open rule
// is applied before the memory file is touched.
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
    handle.faults_stamp = faults_stamp(dir);
    handle.faults = read_faults(dir);
    if (const Fault *f = handle.faults.find(FaultKind::Open, n)) {
        log_call(dir, std::string("open ") + path + failed(f->error));
        return fail(f->error);
    }
    const std::string memory = memory_path(dir, n);
    // Just the access mode is kept from the caller's flags. O_CREAT or O_TRUNC are dropped, so
    // opening a window cannot create its memory file or empty it.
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
    // An unreadable geometry does not fail the open. The handle keeps the reason instead, and
    // ioctl and mmap then answer EIO and log it.
    if (load_window(dir, n, &window, &error)) {
        for (auto &other : handles())
            if (other.second.dir == dir && other.second.node == n && other.second.window) {
                handle.window = other.second.window;
                break;
            }
        // Assigning into the shared Window gives older descriptors on this window the fresh
        // geometry too. With a copy each, a mode set through one descriptor would not be seen
        // through the other.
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

// Answers in a fixed order: an ioctl rule, then a hang rule, then EIO for missing geometry, then
// the request itself. A rule therefore takes effect even when the geometry could not be read.
int ioctl(const std::string &dir, int fd, unsigned long request, void *arg)
{
    Handle *handle = handle_of(fd);
    if (handle == nullptr)
        return ::ioctl(fd, request, arg);
    refresh_faults(handle);
    const int n = handle->node;
    const std::string what = "ioctl " + node_path(n) + " " + request_name(request);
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
    case FBIOPAN_DISPLAY: {
        const auto *var = static_cast<const fb_var_screeninfo *>(arg);
        // The visible area must stay inside the virtual one. With 272 lines visible of 544, a
        // yoffset of 272 is accepted and 273 refused. The sums are 64 bits wide so that a huge
        // offset cannot wrap round and pass.
        if (uint64_t(var->xoffset) + w.xres > w.xres_virtual ||
            uint64_t(var->yoffset) + w.yres > w.yres_virtual)
            return refuse(EINVAL, "offset outside the virtual area");
        // Panning takes the two offsets and ignores the rest of the caller's structure. Work is
        // done on a copy, so a refused or unsaved pan leaves the shared geometry alone.
        Window set = w;
        set.xoffset = var->xoffset;
        set.yoffset = var->yoffset;
        // The file is written before the shared geometry changes, so if saving fails this process
        // still agrees with what other processes read.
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
        // A virtual size smaller than the visible one is raised, not refused: 480x272 asked with a
        // virtual size of 0x0 gets 480x272.
        set.xres_virtual = std::max(var->xres_virtual, var->xres);
        set.yres_virtual = std::max(var->yres_virtual, var->yres);
        set.xoffset = var->xoffset;
        set.yoffset = var->yoffset;
        set.bits_per_pixel = var->bits_per_pixel;
        if (uint64_t(set.xoffset) + set.xres > set.xres_virtual ||
            uint64_t(set.yoffset) + set.yres > set.yres_virtual)
            return refuse(EINVAL, "offset outside the virtual area");
        set.line_length = padded_line_length(set.xres_virtual, set.bits_per_pixel);
        // Compares the padded lines with the memory: 480 pixels of 16 bits are 960 bytes a line,
        // and 544 lines of them need 522240 bytes.
        if (uint64_t(set.line_length) * set.yres_virtual > w.memory)
            return refuse(EINVAL, "virtual size does not fit the window memory");
        // The driver may settle on a mode of its own.
        if (const Fault *f = handle->faults.find(FaultKind::Put, n)) {
            for (const auto &field : f->fields)
                set.*field.first->member = field.second;
            set.xres_virtual = std::max(set.xres_virtual, set.xres);
            set.yres_virtual = std::max(set.yres_virtual, set.yres);
            set.line_length = padded_line_length(set.xres_virtual, set.bits_per_pixel);
        }
        // With FB_ACTIVATE_TEST the request is checked and the resulting mode reported back, but
        // neither the file nor the shared geometry changes.
        if ((var->activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_TEST) {
            if (!save_window(dir, n, set, &error))
                return refuse(EIO, error);
            w = set;
        }
        // The structure comes back with the mode settled on, which can differ from the one asked
        // for, so a caller has to read the result and not rely on its request.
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
    // Reached by the requests that leave the switch with break. Pan and put log a line with their
    // values and return on their own.
    log_call(dir, what);
    return 0;
}

// Maps the memory file behind the descriptor, after an mmap rule, missing geometry and the bounds
// have had their say. Like the system call it fails with MAP_FAILED and errno set.
void *mmap(const std::string &dir, void *addr, std::size_t length, int prot, int flags, int fd,
           off_t offset)
{
    Handle *handle = handle_of(fd);
    if (handle == nullptr)
        return ::mmap(addr, length, prot, flags, fd, offset);
    refresh_faults(handle);
    const int n = handle->node;
    const std::string what = "mmap " + node_path(n) + " length=" + std::to_string(length) +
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
    // The bounds test below compares the offset first, so the subtraction cannot go below zero.
    // With 1000 bytes of memory and an offset of 600, 400 remain and a length of 500 is refused.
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
    // munmap finds the window by exactly this address. Unmapping from an address inside the
    // mapping goes to the system without a log line.
    mappings()[p] = Mapping{dir, n};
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

// Leaves mappings() alone, as closing a descriptor does not end its mappings. The shared Window
// goes away with the last handle that refers to it.
int close(const std::string &dir, int fd)
{
    const auto found = handles().find(fd);
    if (found == handles().end())
        return ::close(fd);
    const int n = found->second.node;
    // The entry goes before the descriptor is closed, because the system may give the same number
    // to the next file opened, which must not be taken for a window.
    handles().erase(found);
    log_call(dir, "close " + node_path(n));
    return ::close(fd);
}

// Redirects kModePath to the display's own mode file and passes other paths on unchanged. Opening
// it in a mode other than "r" or "rb" skips the file type checks made for reading.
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
        // A successful fdopen hands the descriptor to the stream, whose fclose will close it. It
        // is closed here just when no stream was made.
        if (stream == nullptr)
            ::close(fd);
    }
    log_call(dir, std::string("fopen ") + path + (stream ? "" : failed(error)));
    // The close above can change errno, so the error noted earlier is put back for the caller.
    errno = error;
    return stream;
}

} // namespace emu
