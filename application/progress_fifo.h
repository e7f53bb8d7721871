// Where the boot-progress FIFO lives, for the daemon and for its writers.
//
// The FIFO is "velquist_fifo" in $VELQUIST_FIFO_DIR, by default /run.  When
// that is not a writable directory (early in boot /run may not be mounted
// yet), the daemon falls back to $TMPDIR, by default /tmp, and when neither
// is, to $VELQUIST_FIFO_EARLY_DIR, by default /dev (the kernel's device file
// system, writable from the start of every Linux system); a writer that
// finds no daemon in one directory tries the next, in the same order.
#ifndef VELQUIST_PROGRESS_FIFO_H
#define VELQUIST_PROGRESS_FIFO_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace progress {

constexpr const char *kFifoName = "velquist_fifo";

std::string fifo_dir();
std::string fallback_dir();
std::string early_dir();
// The three directories in the order above, each once.
std::vector<std::string> fifo_dirs();
std::string fifo_path(const std::string &dir);
bool writable_directory(const std::string &dir);

// Why a FIFO opened as st must not carry commands for user: "" when it is a
// FIFO of that user, with one name, that nobody else may write to.
std::string untrusted(const struct stat &st, uid_t user);

// The daemon's end of the FIFO: read end and a write end of its own (so that
// writers coming and going never end its reading).  Removes the FIFO when it
// goes, if the name still names it.
class Fifo {
public:
    Fifo() = default;
    ~Fifo();
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    // Makes the FIFO at path (mode 0600), or takes over one that a daemon
    // of the same user left (see untrusted()); refuses any other file there,
    // symbolic links included, never follows one, and refuses a FIFO that
    // another living daemon holds (an exclusive lock on it, which ends with
    // the process).  Returns false with one line saying why.
    bool open(const std::string &path, std::string *why);
    int fd() const { return read_fd_; }
    // Whether path still names this FIFO (not, say, once a file system has
    // been mounted over its directory).
    bool still_named() const;
    // After a failed open: whether another living daemon holds the FIFO.
    bool held_by_another() const { return held_by_another_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int read_fd_ = -1, write_fd_ = -1;
    bool held_by_another_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace progress

#endif
