/*
 * Starts programs as child processes for end-to-end tests and prepares, edits and reads back the
 * directory that stands in for their display. Both ways of starting a program build its argument
 * words and environment as strings, then as pointers into them for posix_spawnp. One way waits for
 * the program to end and returns its status and output; the other leaves it running, with standard
 * output read through a pipe, until it is finished or stopped. A display shares nothing with the
 * program but files in its directory, whose path must be passed as the display argument.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace e2e {

// If VELQUIST_TEST_EMULATOR is defined, its words go first: "emu -x" with binary "p" and argument
// "a b" gives emu, -x, p, "a b". Only the emulator text is split at whitespace, so arguments keep
// their spaces.
std::vector<std::string> command_words(const std::string &binary,
                                       const std::vector<std::string> &args)
{
    std::vector<std::string> words;
#ifdef VELQUIST_TEST_EMULATOR
    std::istringstream split(VELQUIST_TEST_EMULATOR);
    for (std::string word; split >> word;)
        words.push_back(word);
#endif
    words.push_back(binary);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// An inherited VELQUIST_EMULATOR is dropped, so the child sees the display given here or, when
// that is empty, none from this function. The 18 is the length of the name with its equals sign.
std::vector<std::string> environment(const std::string &display)
{
    std::vector<std::string> strings;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "VELQUIST_EMULATOR=", 18) != 0)
            strings.emplace_back(*e);
    if (!display.empty())
        strings.push_back("VELQUIST_EMULATOR=" + display);
    return strings;
}

// The pointers borrow the strings' own storage, so the vector must outlive them and stay unchanged
// until the spawn. The closing null marks the end of the list, as exec requires.
std::vector<char *> exec_pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (auto &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

Result run(const std::string &binary, const std::vector<std::string> &args,
           const std::string &display)
{
    fixtures::TempDir capture;
    const std::string out_path = capture.file("stdout"), err_path = capture.file("stderr");

    std::vector<std::string> env_strings = environment(display);
    const std::vector<char *> env = exec_pointers(env_strings);
    std::vector<std::string> argv_strings = command_words(binary, args);
    const std::vector<char *> argv = exec_pointers(argv_strings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message below uses that and not errno.
    const int spawned = posix_spawnp(&pid, argv_strings[0].c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(spawned));
    // A program that hangs is killed after two minutes (it then did not
    // exit), so that its test fails instead of waiting for it forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be reaped. Its status then reports a signal, so the
            // result has exited false and status -1.
            while (waitpid(pid, &status, 0) < 0)
                if (errno != EINTR)
                    throw std::runtime_error("waitpid failed");
            break;
        }
        usleep(1000);
    }
    Result result;
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    // The files are read only once the child has been reaped, so all it wrote is there.
    result.out = fixtures::read_file(out_path);
    result.err = fixtures::read_file(err_path);
    return result;
}

Background::Background(const std::string &binary, const std::vector<std::string> &args,
                       const std::string &display, const std::vector<std::string> &extra)
{
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of the child. The copy that dup2 puts on
    // descriptor 1 lacks the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> env_strings = environment(display);
    // This must come before the pointers are taken, since growing the vector can move the strings.
    env_strings.insert(env_strings.end(), extra.begin(), extra.end());
    const std::vector<char *> env = exec_pointers(env_strings);
    std::vector<std::string> words = command_words(binary, args);
    const std::vector<char *> argv = exec_pointers(words);
    const std::string err_path = temp_.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's write end closed, reading reports end of file once no child process holds
    // the pipe.
    out_ = fds[0];
    if (spawned != 0) {
        pid_ = -1;
        // A constructor that throws gets no destructor call, so the read end is closed here. The
        // pid of -1 keeps stop() from signalling anything.
        stop();
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(spawned));
    }
}

Background::~Background() { stop(); }

// Returns a line without its newline. An empty string can mean a blank line, a timeout, end of
// file or a read error. Bytes after the newline wait in buffer_: from "a\nb" the call returns "a",
// and "b" stays until its own newline arrives.
std::string Background::next_line(int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return "";
        char chunk[256];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0)
            return "";
        buffer_.append(chunk, std::size_t(n));
    }
}

// Lines read before the wanted one are discarded. One deadline covers them all, so each read gets
// only the time left.
bool Background::wait_line(const std::string &line, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const std::string got = next_line(int(left.count()));
        if (got == line)
            return true;
        // An empty string may be just a blank line, so it ends the wait only when the time is up
        // too.
        if (got.empty() && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

// Returns the exit code, or 128 plus the signal number: 143 for SIGTERM, which is 15. With no
// process, or one still running at the deadline, it returns -1; in the latter case pid_ is kept,
// so a later call can try again.
int Background::finish(bool terminate, int timeout_ms)
{
    if (pid_ <= 0)
        return -1;
    int status = status_;
    // If running() has already reaped the child, its status is in status_ and a second waitpid
    // would have nothing to collect.
    if (!ended_) {
        if (terminate)
            kill(pid_, SIGTERM);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        pid_t ended = 0;
        while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (ended != pid_)
            return -1;
    }
    pid_ = -1;
    ended_ = false;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Background::running()
{
    if (pid_ <= 0 || ended_)
        return false;
    // This call reaps a child that has ended, so the status is kept for finish().
    if (waitpid(pid_, &status_, WNOHANG) == 0)
        return true;
    ended_ = true;
    return false;
}

std::string Background::err() const { return fixtures::read_file(temp_.file("stderr")); }

void Background::stop()
{
    // A reaped pid may already belong to another process, hence the check of ended_. SIGKILL
    // cannot be caught, so the wait needs no deadline.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

// dir_ is built from temp_, so temp_ has to be declared before it in the class.
Display::Display() : dir_(temp_.file("display"))
{
    std::string error;
    if (!emu::init(dir_, 480, 272, &error))
        throw std::runtime_error(error);
}

void Display::fault(const std::string &rule)
{
    // Appending lets rules add up over several calls. The temporary stream closes at the end of
    // the statement, so the rule is in the file before the next program starts.
    std::ofstream(dir_ + "/faults", std::ios::app) << rule << '\n';
}

void Display::set_mode_text(const std::string &text) { fixtures::write_file(dir_ + "/mode", text); }

void Display::remove_mode_file() { std::remove((dir_ + "/mode").c_str()); }

emu::Window Display::window(int n) const
{
    emu::Window w;
    std::string error;
    if (!emu::load_window(dir_, n, &w, &error))
        throw std::runtime_error(error);
    return w;
}

// The edit works on a copy that is written back afterwards; if it throws, the stored window stays
// as it was.
void Display::change(int n, const std::function<void(emu::Window &)> &edit)
{
    emu::Window w = window(n);
    edit(w);
    std::string error;
    if (!emu::save_window(dir_, n, w, &error))
        throw std::runtime_error(error);
}

std::vector<uint8_t> Display::memory(int n) const
{
    const std::string bytes = fixtures::read_file(emu::memory_path(dir_, n));
    return {bytes.begin(), bytes.end()};
}

void Display::set_memory(int n, const std::vector<uint8_t> &bytes)
{
    fixtures::write_file(emu::memory_path(dir_, n), std::string(bytes.begin(), bytes.end()));
}

// A log that does not exist yet gives an empty list.
std::vector<std::string> Display::log() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/calls.log");
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> Display::log_matching(const std::string &prefix) const
{
    std::vector<std::string> lines;
    for (const auto &line : log())
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

std::vector<std::string> six(const std::string &first) { return {first, "0", "0", "P", "0", "0"}; }

} // namespace e2e
