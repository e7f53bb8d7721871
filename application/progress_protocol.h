// The boot-progress protocol: commands that init scripts write to the splash
// daemon's FIFO, one command per line or per NUL-terminated string.
//
//   PROGRESS n   the bar at n percent, 0 to 100; a negative n fills -n
//                percent from the right
//   MSG text     the message line (empty text: no message)
//   QUIT         leave the picture as it is and end
//   n            a bare number 0 to 100: a percentage
//   exit         the same as QUIT
#ifndef VELQUIST_PROGRESS_PROTOCOL_H
#define VELQUIST_PROGRESS_PROTOCOL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace progress {

enum class Kind { Empty, Progress, Message, Quit, Invalid };

struct Command {
    Kind kind = Kind::Empty;
    int percent = 0;   // Progress: -100 to 100
    std::string text;  // Message: the text; Invalid: why, as one printable line
};

// One command, without its terminator.  Leading blanks and trailing blanks
// (spaces, tabs, carriage returns) are dropped; a line of blanks is Empty.
Command parse(std::string_view line);

// Cuts a stream of bytes into commands at each newline or NUL.  A command
// may come in several pieces and several in one piece.  A command longer
// than kMaxCommand bytes keeps its first kMaxCommand bytes; the rest, up to
// its terminator, is dropped, so memory stays bounded whatever is written.
class Reader {
public:
    static constexpr std::size_t kMaxCommand = 4096;
    // Appends each command completed by these bytes to lines.
    void feed(const char *data, std::size_t length, std::vector<std::string> *lines);
    // Bytes of the command not yet terminated.
    std::size_t pending() const { return pending_.size(); }

private:
    std::string pending_;
};

// The text as one printable line: bytes outside 0x20..0x7e as \xNN, cut to
// at most limit bytes of the original with "..." after.
std::string printable(std::string_view text, std::size_t limit = 60);

} // namespace progress

#endif
