// velquist-write: sends one command to the boot splash daemon's FIFO.  It
// never blocks a boot script: without a daemon listening it ends at once,
// with status 0 and without a word (unless -v).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "application/progress_fifo.h"
#include "application/progress_log.h"

namespace {

const char kUsage[] = "usage: velquist-write [-v] COMMAND...   (PROGRESS n, MSG text, QUIT)\n"
                      "       velquist-write --listening   (status 0 when a daemon reads)\n";

// A full FIFO (a daemon busy drawing) is waited for this long, no more.
constexpr int kWaitMillis = 2000;

// Opens the FIFO for writing without waiting; -1 with errno when there is no
// FIFO or no daemon reading it (ENOENT, ENOTDIR, ENXIO), or -1 with why set
// when the name is something else or (*loud) a FIFO that must not be used.
int open_fifo(const std::string &path, std::string *why, bool *loud)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return -1;
    if (!S_ISFIFO(st.st_mode)) {
        *why = path + " is not a FIFO";
        errno = EINVAL;
        return -1;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            *why = path + " is not a FIFO";
        return -1;
    }
    // The daemon's FIFO is its own user's (root's at boot) and nobody
    // else's: what another user made or linked there could read the
    // commands.
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        *why = path + " is not a FIFO";
    } else {
        const std::string wrong = progress::untrusted(st, st.st_uid == 0 ? 0 : geteuid());
        if (wrong.empty())
            return fd;
        *why = path + " " + wrong + ": not used";
        *loud = true;
    }
    close(fd);
    errno = EINVAL;
    return -1;
}

bool write_all(int fd, const std::string &bytes, std::string *why)
{
    std::size_t done = 0;
    const long deadline = progress::now_ms() + kWaitMillis;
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
        const long left = deadline - progress::now_ms();
        if (left <= 0) {
            *why = "the FIFO stayed full for " + std::to_string(kWaitMillis / 1000) + " s";
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, int(left));
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    bool verbose = false, listening = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "-v") {
            verbose = true;
        } else if (arg == "--listening") {
            listening = true;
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
    if (first >= argc && !listening) {
        std::fputs(kUsage, stderr);
        return 0;
    }
    std::string command;
    for (int i = first; i < argc; ++i) {
        if (i > first)
            command += ' ';
        command += argv[i];
    }
    // One invocation is one command: a newline inside an argument
    // (MSG "$(cat motd)") is a space, never the end of this command and the
    // start of another.
    std::replace(command.begin(), command.end(), '\n', ' ');
    command += '\n';

    // The daemon's directories in its own order: the first where a daemon
    // reads; failing that, the last that has a FIFO at all (a daemon that
    // is gone), or the first, names the place.  A FIFO that must not be used
    // stops the search.
    std::string path, refused;
    bool loud = false;
    int fd = -1, error = ENOENT;
    for (const std::string &dir : progress::fifo_dirs()) {
        const std::string candidate = progress::fifo_path(dir);
        fd = open_fifo(candidate, &refused, &loud);
        const int e = errno;
        if (fd >= 0) {
            path = candidate;
            break;
        }
        if (path.empty() || e != ENOENT) {
            path = candidate;
            error = e;
        }
        if (!refused.empty() || (e != ENOENT && e != ENXIO && e != ENOTDIR))
            break;
    }
    if (fd < 0) {
        // A FIFO that is not the daemon's is said always: something is wrong.
        if (!refused.empty() && (loud || verbose))
            std::fprintf(stderr, "velquist-write: %s\n", refused.c_str());
        else if (verbose && refused.empty()) {
            if (error == ENXIO || error == ENOENT || error == ENOTDIR)
                std::fprintf(stderr, "velquist-write: no daemon listening on %s\n", path.c_str());
            else
                std::fprintf(stderr, "velquist-write: cannot open %s (%s)\n", path.c_str(),
                             std::strerror(error));
        }
        return listening ? 1 : 0;
    }
    // A FIFO opened for writing has a reader: a daemon that will read what
    // is written from now on, whether it is still setting up or not.
    if (listening) {
        close(fd);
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
