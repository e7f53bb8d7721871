// The boot-progress FIFO: its place, and the daemon's two ends of it.

#include "application/progress_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace progress {

namespace {

// Finds the place of the FIFO and holds both of its ends open. The environment can replace either
// default directory, and an empty variable counts as unset. Fifo::open checks the name, makes the
// FIFO if nothing is there, then opens the read end and the write end in that order, comparing
// device and inode so that both belong to the same FIFO. The destructor relies on the same two
// numbers before it removes the name.
std::string env_or(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string what_is(mode_t mode)
{
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a FIFO";
}

} // namespace

std::string fifo_dir() { return env_or("VELQUIST_FIFO_DIR", "/run"); }

std::string fallback_dir() { return env_or("TMPDIR", "/tmp"); }

// Adds a slash only where needed: "/run" and "/run/" both give "/run/velquist_fifo".
std::string fifo_path(const std::string &dir)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + kFifoName;
    return dir + "/" + kFifoName;
}

bool writable_directory(const std::string &dir)
{
    // stat follows links, so a link to a directory will do. Making a file needs write and search
    // permission on the directory, hence both bits.
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(dir.c_str(), W_OK | X_OK) == 0;
}

bool Fifo::open(const std::string &path, std::string *why)
{
    path_ = path;
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is seen as a link and refused even if it
    // leads to a FIFO.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            *why = path + " exists and is " + what_is(st.st_mode) + ", not a FIFO: left alone";
            return false;
        }
    } else if (errno != ENOENT) {
        *why = "cannot look at " + path + " (" + std::strerror(errno) + ")";
        return false;
    } else if (mkfifo(path.c_str(), 0600) != 0) {
        *why = "cannot make the FIFO " + path + " (" + std::strerror(errno) + ")";
        return false;
    } else {
        // From here on the destructor may remove the name, including after a failure further down.
        made_ = true;
        if (lstat(path.c_str(), &st) == 0) {
            dev_ = st.st_dev;
            ino_ = st.st_ino;
        }
    }
    // O_NOFOLLOW and the check of what was opened: a name swapped for
    // something else in between is refused, not followed.
    read_fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (read_fd_ < 0) {
        *why = "cannot open the FIFO " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat opened {};
    if (fstat(read_fd_, &opened) != 0 || !S_ISFIFO(opened.st_mode) ||
        (made_ && (opened.st_dev != dev_ || opened.st_ino != ino_))) {
        *why = path + " is not a FIFO: left alone";
        // The name now stands for something this object did not make, so the destructor must not
        // remove it.
        made_ = false;
        return false;
    }
    dev_ = opened.st_dev;
    ino_ = opened.st_ino;
    // The read end has to be open first: a non-blocking open for writing fails with ENXIO when a
    // FIFO has no reader.
    write_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat second {};
    if (write_fd_ < 0 || fstat(write_fd_, &second) != 0 || second.st_ino != ino_ ||
        second.st_dev != dev_) {
        *why = "cannot keep the FIFO " + path + " open for writing";
        return false;
    }
    return true;
}

Fifo::~Fifo()
{
    // Removed only if the name still leads to the FIFO with the recorded device and inode; one
    // that another process put there since then stays.
    if (made_) {
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == dev_ &&
            st.st_ino == ino_)
            unlink(path_.c_str());
    }
    if (write_fd_ >= 0)
        close(write_fd_);
    if (read_fd_ >= 0)
        close(read_fd_);
}

} // namespace progress
