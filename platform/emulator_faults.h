/*
 * The emulated display's fault rules, read from DIR/faults, one rule a line
 * ('#' starts a comment):
 *   open NODE ERRNO          opening NODE fails
 *   ioctl NODE REQUEST ERRNO the request on NODE fails
 *   mmap NODE ERRNO          mapping NODE fails
 *   hang NODE REQUEST        the request on NODE never answers: it blocks
 *                            until a signal arrives, then fails with EINTR
 *   put NODE KEY=VALUE...    FBIOPUT_VSCREENINFO on NODE sets and hands back
 *                            these fields instead of the ones asked for
 * NODE is "/dev/fb/N", REQUEST a name such as FBIOGET_VSCREENINFO (or a
 * number), ERRNO a name such as EIO or a number.  A line that is none of
 * these is reported on standard error whenever the file is read, and
 * otherwise ignored.
 */
#ifndef VELQUIST_EMULATOR_FAULTS_H
#define VELQUIST_EMULATOR_FAULTS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/emulator_display.h"

namespace emu {

// Fault rules, as read from DIR/faults.
enum class FaultKind { Open, Ioctl, Mmap, Put, Hang };

struct Fault {
    FaultKind kind = FaultKind::Open;
    int node = -1;
    unsigned long request = 0; // Ioctl, Hang
    int error = 0;             // Open, Ioctl, Mmap
    std::vector<std::pair<const Field *, uint32_t>> fields; // Put
};

// One line of the file that holds a rule (blank and comment-only lines are
// not kept): its number, its text, and why it was not understood (empty when
// it was).
struct FaultLine {
    int number = 0;
    std::string text;
    std::string problem;
};

struct Faults {
    std::vector<Fault> rules;
    std::vector<FaultLine> lines;

    // The first rule of that kind for node (and request, for Ioctl and Hang).
    const Fault *find(FaultKind kind, int node, unsigned long request = 0) const;
    // A "hang NODE REQUEST" rule: the request blocks until a signal comes.
    bool hangs(int node, unsigned long request) const
    {
        return find(FaultKind::Hang, node, request) != nullptr;
    }
};

Faults parse_faults(const std::string &text);
// Reads and parses DIR/faults (no file: no rules).  Each line that is not
// understood, and a file that cannot be read, is reported on standard error
// with the file and the line number when report is set.
Faults read_faults(const std::string &dir, bool report = true);

// Known names of errno values and framebuffer requests, and back.
bool parse_errno(const std::string &text, int *value);
bool parse_request(const std::string &text, unsigned long *value);
std::string errno_name(int value);
std::string request_name(unsigned long request);

} // namespace emu

#endif
