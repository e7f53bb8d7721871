// Where the boot-progress FIFO lives, for the daemon and for its writers.
//
// The FIFO is "velquist_fifo" in $VELQUIST_FIFO_DIR, by default /run.  When
// that is not a writable directory (early in boot /run may not be mounted
// yet), the daemon falls back to $TMPDIR, by default /tmp; a writer that
// finds no daemon in the first directory tries the fallback too.
#ifndef VELQUIST_PROGRESS_FIFO_H
#define VELQUIST_PROGRESS_FIFO_H

#include <sys/types.h>

#include <string>

namespace progress {

constexpr const char *kFifoName = "velquist_fifo";

std::string fifo_dir();
std::string fallback_dir();
std::string fifo_path(const std::string &dir);
bool writable_directory(const std::string &dir);

// The daemon's end of the FIFO: read end and a write end of its own (so that
// writers coming and going never end its reading).  Removes the FIFO when it
// goes, if this object made it and the name still names it.
class Fifo {
public:
    Fifo() = default;
    ~Fifo();
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;

    // Uses an existing FIFO at path or makes one (mode 0600); refuses any
    // other file there, symbolic links included, and never follows one.
    // Returns false with one line saying why.
    bool open(const std::string &path, std::string *why);
    int fd() const { return read_fd_; }
    bool made() const { return made_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int read_fd_ = -1, write_fd_ = -1;
    bool made_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

} // namespace progress

#endif
