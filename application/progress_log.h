// The daemon's lines on standard output and error, which nobody may be
// reading: a line is written only when the stream takes it at once, and
// one that cannot go (the stream full, or past the rate) is counted and the
// count said later, as "N lines left out".
#ifndef VELQUIST_PROGRESS_LOG_H
#define VELQUIST_PROGRESS_LOG_H

#include <string>

namespace progress {

// Milliseconds of the monotonic clock.
long now_ms();

class Log {
public:
    // limit: lines per second at most (0: no limit).
    Log(int fd, int limit) : fd_(fd), limit_(limit) {}
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    // Writes line and a newline now, or counts it left out.
    void line(const std::string &text);
    // Milliseconds until a count of lines left out is due (-1: none).
    int due_ms() const;
    // Says the count when it is due (or at once with now: at the end).
    void tick(bool now = false);
    long left_out() const { return left_out_; }

private:
    bool put(const std::string &text);
    void new_second(long now);

    int fd_;
    int limit_;
    long second_ = -1000000; // start of the current second, milliseconds
    int in_second_ = 0;
    long left_out_ = 0;
};

} // namespace progress

#endif
