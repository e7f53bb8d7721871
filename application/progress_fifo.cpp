// The boot-progress FIFO: its place, and the daemon's two ends of it.

#include "application/progress_fifo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

std::string early_dir() { return env_or("VELQUIST_FIFO_EARLY_DIR", "/dev"); }

std::vector<std::string> fifo_dirs()
{
    std::vector<std::string> dirs;
    for (const std::string &dir : {fifo_dir(), fallback_dir(), early_dir()})
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
            dirs.push_back(dir);
    return dirs;
}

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

std::string untrusted(const struct stat &st, uid_t user)
{
    if (!S_ISFIFO(st.st_mode))
        return "is not a FIFO";
    if (st.st_uid != user)
        return "belongs to user " + std::to_string(st.st_uid);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return std::string("may be written by others (mode ") + mode + ")";
    }
    if (st.st_nlink != 1)
        return "has another name (" + std::to_string(st.st_nlink) + " links)";
    return "";
}

bool Fifo::open(const std::string &path, std::string *why)
{
    path_ = path;
    // Each turn either ends or finds the name changed under it (another
    // daemon making or removing the FIFO at the same moment): a few turns
    // settle it.
    for (int turn = 0; turn < 4; ++turn) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISFIFO(st.st_mode)) {
                *why = path + " exists and is " + what_is(st.st_mode) + ", not a FIFO: left alone";
                return false;
            }
        } else if (errno != ENOENT) {
            *why = "cannot look at " + path + " (" + std::strerror(errno) + ")";
            return false;
        } else if (mkfifo(path.c_str(), 0600) != 0) {
            if (errno == EEXIST)
                continue;
            *why = "cannot make the FIFO " + path + " (" + std::strerror(errno) + ")";
            return false;
        }
        // O_NOFOLLOW and the checks of what was opened, not of the name: a
        // name swapped in between is refused, not followed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            *why = "cannot open the FIFO " + path + " (" + std::strerror(errno) + ")";
            return false;
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0) {
            *why = "cannot look at " + path + " (" + std::strerror(errno) + ")";
            close(fd);
            return false;
        }
        // Only the daemon's own user may write commands to it, or take them
        // out: a FIFO that another user made first or linked here is theirs.
        const std::string wrong = untrusted(opened, geteuid());
        if (!wrong.empty()) {
            *why = path + " " + wrong + ": left alone";
            close(fd);
            return false;
        }
        // The lock lives as long as this daemon's descriptor: a second
        // daemon is refused while the first lives, and a FIFO without a
        // lock is one that a daemon killed on the spot left behind.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) {
                held_by_another_ = true;
                *why = "another velquistd reads " + path + ": not started";
                return false;
            }
            *why = "cannot lock the FIFO " + path + " (" + std::strerror(error) + ")";
            return false;
        }
        // Still the FIFO that the name gives (not one that the daemon before
        // removed as this one opened it)?
        struct stat now {};
        if (lstat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev ||
            now.st_ino != opened.st_ino) {
            close(fd);
            continue;
        }
        read_fd_ = fd;
        dev_ = opened.st_dev;
        ino_ = opened.st_ino;
        // Made here or left by a daemon that is gone: this daemon's now, and
        // removed when it ends (while it is still this one).
        write_fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat second {};
        if (write_fd_ < 0 || fstat(write_fd_, &second) != 0 || second.st_ino != ino_ ||
            second.st_dev != dev_) {
            *why = "cannot keep the FIFO " + path + " open for writing";
            return false;
        }
        return true;
    }
    *why = path + " keeps changing: no FIFO";
    return false;
}

bool Fifo::still_named() const
{
    struct stat st {};
    return read_fd_ >= 0 && lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
           st.st_dev == dev_ && st.st_ino == ino_;
}

Fifo::~Fifo()
{
    if (still_named())
        unlink(path_.c_str());
    if (write_fd_ >= 0)
        close(write_fd_);
    if (read_fd_ >= 0)
        close(read_fd_);
}

} // namespace progress
