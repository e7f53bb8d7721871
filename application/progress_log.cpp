// Lines that never block the daemon.

#include "application/progress_log.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace progress {

long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

namespace {

// A line is a few hundred bytes at most: kept under PIPE_BUF, so that a
// stream that polls writable takes it whole without waiting.
constexpr std::size_t kMaxLine = 1024;

} // namespace

bool Log::put(const std::string &text)
{
    std::string bytes = text.size() < kMaxLine ? text : text.substr(0, kMaxLine - 4) + "...";
    bytes += '\n';
    // Asked without waiting, and without making the stream itself
    // non-blocking: it is shared with whoever started the daemon.
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0)
        return false;
    return write(fd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

void Log::new_second(long now)
{
    second_ = now;
    in_second_ = 0;
    if (left_out_ > 0 && put("velquistd: " + std::to_string(left_out_) + " lines left out")) {
        left_out_ = 0;
        ++in_second_;
    }
}

void Log::line(const std::string &text)
{
    const long now = now_ms();
    if (now - second_ >= 1000)
        new_second(now);
    if ((limit_ > 0 && in_second_ >= limit_) || left_out_ > 0 || !put(text)) {
        ++left_out_;
        return;
    }
    ++in_second_;
}

int Log::due_ms() const
{
    if (left_out_ == 0)
        return -1;
    const long left = second_ + 1000 - now_ms();
    return left > 0 ? int(left) : 0;
}

void Log::tick(bool now)
{
    if (left_out_ == 0)
        return;
    const long t = now_ms();
    if (now || t - second_ >= 1000)
        new_second(t);
}

} // namespace progress
