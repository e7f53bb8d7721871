// velquist-write: sends one command to the boot splash daemon's FIFO.  It
// never blocks a boot script: without a daemon listening it ends at once,
// with status 0 and without a word (unless -v).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "application/progress_fifo.h"

namespace {

// Joins the command words into one line and tries the primary FIFO, then the fallback. The
// descriptor stays non-blocking throughout, so only the poll in write_all can wait, and that wait
// is bounded.
const char kUsage[] = "usage: velquist-write [-v] COMMAND...   (PROGRESS n, MSG text, QUIT)\n";

// A full FIFO (a daemon busy drawing) is waited for this long, no more.
constexpr int kWaitMillis = 2000;

// Monotonic, so a clock set during boot cannot stretch or cut the wait; 12 s and 345000000 ns give
// 12345.
long now_millis()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Opens the FIFO for writing without waiting; -1 with errno when there is no
// FIFO or no daemon reading it, or the name is something else.
int open_fifo(const std::string &path)
{
    // With O_NONBLOCK, opening a FIFO that has no reader fails with ENXIO instead of waiting;
    // O_NOFOLLOW refuses a symbolic link as the last path component.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string &bytes, std::string *why)
{
    std::size_t done = 0;
    // One deadline covers the whole command, so partial writes do not extend it.
    const long deadline = now_millis() + kWaitMillis;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *why = std::strerror(errno);
            return false;
        }
        const long left = deadline - now_millis();
        if (left <= 0) {
            *why = "the FIFO stayed full for " + std::to_string(kWaitMillis / 1000) + " s";
            return false;
        }
        // The result of poll is not needed: the loop tries the write again and checks the deadline
        // itself.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, int(left));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // If the daemon goes away after the open, write then fails with EPIPE instead of a signal
    // killing the program, and main still returns 0.
    signal(SIGPIPE, SIG_IGN);
    bool verbose = false;
    int first = 1;
    // Stops at the first command word: "-v PROGRESS 40" leaves first at 2. A dash before a digit,
    // as in -5, counts as command text.
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "-v") {
            verbose = true;
        } else if (arg == "--") {
            ++first;
            break;
        } else if (arg == "-h" || arg == "--help" ||
                   (arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9'))) {
            std::fputs(kUsage, stderr);
            return 0;
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fputs(kUsage, stderr);
        return 0;
    }
    std::string command;
    for (int i = first; i < argc; ++i) {
        if (i > first)
            command += ' ';
        command += argv[i];
    }
    command += '\n';

    const std::string primary = progress::fifo_path(progress::fifo_dir());
    const std::string fallback = progress::fifo_path(progress::fallback_dir());
    std::string path = primary;
    int fd = open_fifo(primary);
    // Saved before the second open overwrites errno.
    int error = errno;
    if (fd < 0 && (error == ENOENT || error == ENXIO) && fallback != primary) {
        const int fd2 = open_fifo(fallback);
        // A fallback that merely does not exist keeps the primary's error and path for the
        // message; any other outcome replaces both.
        if (fd2 >= 0 || errno != ENOENT) {
            fd = fd2;
            error = errno;
            path = fallback;
        }
    }
    if (fd < 0) {
        if (verbose) {
            if (error == ENXIO || error == ENOENT)
                std::fprintf(stderr, "velquist-write: no daemon listening on %s\n", path.c_str());
            else
                std::fprintf(stderr, "velquist-write: cannot open %s (%s)\n", path.c_str(),
                             std::strerror(error));
        }
        return 0;
    }
    std::string why;
    const bool sent = write_all(fd, command, &why);
    close(fd);
    if (!sent)
        std::fprintf(stderr, "velquist-write: cannot write to %s (%s)\n", path.c_str(),
                     why.c_str());
    else if (verbose)
        std::fprintf(stderr, "velquist-write: sent to %s\n", path.c_str());
    return 0;
}
