// The emulated display's fault rules: the faults file read into rules, and
// the names of the errors and requests they take.

#include "platform/emulator_faults.h"

#include <linux/fb.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

#include "platform/emulator_display.h"
#include "platform/emulator_state.h"

namespace emu {

namespace {

// Turns the text of the faults file into rules that the driver calls look up, and translates error
// and request names to numbers and back. read_faults loads the file and hands its text to
// parse_faults, which splits it into lines and words and checks each against the two name tables
// below. A good line gives a rule and a FaultLine; a bad one gives only a FaultLine with its
// problem, so one mistake does not lose the other rules. The same tables serve the log, through
// errno_name and request_name. Nothing is kept between calls.
struct NamedValue {
    const char *name;
    unsigned long value;
};

// Read in both directions: an entry added here is at once accepted in rules and printed by name in
// the log.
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
    {"FBIO_WAITFORVSYNC", FBIO_WAITFORVSYNC},
    {"FBIOBLANK", FBIOBLANK},
};

std::string trim(const std::string &text)
{
    // Carriage return counts as blank, so a line ending in CR LF leaves no stray character in the
    // reported text.
    const auto first = text.find_first_not_of(" \t\r");
    // Without this return, a blank-only text would make substr throw, as first would lie past the
    // end.
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

// File order decides between rules for the same call. The request is compared only for Ioctl and
// Hang; for other kinds the argument has no effect. The result points into rules, so it must not
// be used after the Faults object is replaced or changed.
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

// Names are tried before numbers, and value is left alone on failure. Zero is refused because it
// is no error: a call would fail with errno saying nothing went wrong.
bool parse_errno(const std::string &text, int *value)
{
    for (const auto &e : kErrnos)
        if (text == e.name) {
            *value = int(e.value);
            return true;
        }
    unsigned long long number = 0;
    if (!parse_decimal(text, 4095, &number) || number == 0)
        return false;
    *value = int(number);
    return true;
}

// Unlike parse_errno, this accepts 0, as any number up to 32 bits may be a request.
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
    // Room enough: a 64-bit value takes 2 + 16 characters and the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", request);
    return text;
}

Faults parse_faults(const std::string &text)
{
    Faults faults;
    std::size_t at = 0;
    // The number advances on skipped lines too, so it matches the line an editor shows.
    for (int number = 1; at < text.size(); ++number) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string raw = text.substr(at, end - at);
        // Steps over the newline. A last line without one sets at to size + 1, which also ends the
        // loop.
        at = end + 1;
        // With no '#', find gives npos and substr takes the whole line.
        const std::vector<std::string> words = words_of(raw.substr(0, raw.find('#')));
        if (words.empty())
            continue;
        FaultLine line;
        line.number = number;
        line.text = trim(raw);
        Fault fault;
        // Refers into line, so whatever is set below is stored with it. Each later check runs only
        // while this is empty: the first problem found is the one reported.
        std::string &problem = line.problem;
        const std::string &kind = words[0];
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
        // For example, "ioctl /dev/fb/0" has 2 words of 4 and lacks its request; with FBIOBLANK
        // added it has 3 and lacks its error.
        if (problem.empty() && expected != 0 && words.size() < expected)
            problem = (fault.kind == FaultKind::Ioctl || fault.kind == FaultKind::Hang) &&
                              words.size() == 2
                          ? "no request"
                          : "no error";
        // Words count from 0, so words[expected] is the first one too many.
        if (problem.empty() && expected != 0 && words.size() > expected)
            problem = "unexpected '" + words[expected] + "'";
        // The counts checked above make words[2], and words[3] for ioctl, present here; put checks
        // its own.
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
                // Stops at the first bad pair; pairs already gathered go with the dropped rule. A
                // key given twice is kept twice, and the driver applies them in order, so the last
                // wins.
                for (std::size_t i = 2; i < words.size() && problem.empty(); ++i) {
                    const std::string &word = words[i];
                    const auto eq = word.find('=');
                    const Field *field = eq == std::string::npos ? nullptr : find_field(word.substr(0, eq));
                    unsigned long long value = 0;
                    // Must come before the field test, since field is null here too and would give
                    // the wrong message.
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

// A parameter called report, as in the header, would hide the report() function called here.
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

} // namespace emu
