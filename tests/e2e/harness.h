// Runs the real programs against a fresh emulated display and reads back what
// they left there: the window memory, the geometry and the call log.
#ifndef VELQUIST_TESTS_E2E_HARNESS_H
#define VELQUIST_TESTS_E2E_HARNESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/emulator.h"
#include "tests/support/fixtures.h"

namespace e2e {

struct Result {
    bool exited = false; // ended through exit, not a signal
    int status = -1;
    std::string out;
    std::string err;
};

// Runs binary with args, its standard output and error captured separately.
// With display non-empty, VELQUIST_EMULATOR names it. One still running
// after two minutes is killed (Result::exited false).
Result run(const std::string &binary, const std::vector<std::string> &args,
           const std::string &display = "");

// The tests' own environment for a program, VELQUIST_EMULATOR in it naming
// display (and left out with display empty).
std::vector<std::string> environment(const std::string &display);

// The strings as exec takes them: their pointers, then a null one. They stay
// valid while the strings do.
std::vector<char *> exec_pointers(std::vector<std::string> &strings);

// The words that start binary with args: under a cross build the emulator's
// command words come first, as the tests themselves run under it.
std::vector<std::string> command_words(const std::string &binary,
                                       const std::vector<std::string> &args = {});

// A program running in the background, with VELQUIST_EMULATOR naming display
// when that is not empty: its standard output read line by line, its
// standard error kept in a file.  The destructor kills it if it still runs.
class Background {
public:
    // extra: more NAME=VALUE strings for its environment.
    Background(const std::string &binary, const std::vector<std::string> &args,
               const std::string &display = "", const std::vector<std::string> &extra = {});
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    // The next line of its output ("" when it ended or the time passed).
    std::string next_line(int timeout_ms = 20000);
    // Reads lines until one equal to line; false when it does not come.
    bool wait_line(const std::string &line, int timeout_ms = 20000);
    // The exit status once it has ended (after SIGTERM when terminate is
    // set), 128 + N when signal N ended it; -1 when it has not ended within
    // timeout_ms.
    int finish(bool terminate, int timeout_ms = 20000);
    // False once it has ended (finish then gives its status).
    bool running();
    pid_t pid() const { return pid_; }
    // What it wrote on standard error so far.
    std::string err() const;

private:
    void stop();

    fixtures::TempDir temp_;
    pid_t pid_ = -1;
    bool ended_ = false; // reaped by running(), its status kept
    int status_ = 0;
    int out_ = -1;
    std::string buffer_;
};

// A display in its boot state inside a temporary directory of its own; files
// for the program go next to it.
class Display {
public:
    Display();
    const std::string &dir() const { return dir_; }
    std::string file(const std::string &name) const { return temp_.file(name); }

    void fault(const std::string &rule);
    void set_mode_text(const std::string &text);
    void remove_mode_file();

    emu::Window window(int n) const;
    void change(int n, const std::function<void(emu::Window &)> &edit);
    std::vector<uint8_t> memory(int n) const;
    void set_memory(int n, const std::vector<uint8_t> &bytes);

    std::vector<std::string> log() const;
    // Log lines that begin with prefix.
    std::vector<std::string> log_matching(const std::string &prefix) const;

    Result run(const std::string &binary, const std::vector<std::string> &args) const
    {
        return e2e::run(binary, args, dir_);
    }

private:
    fixtures::TempDir temp_;
    std::string dir_;
};

// The command line with six arguments that the program expects.
std::vector<std::string> six(const std::string &first);

// The 8-bit channels that the LCD shows for an RGB565 pixel: each field's
// bits repeated into the low bits (5 bits: v << 3 | v >> 2; 6 bits:
// v << 2 | v >> 4), written here apart from the display tool's own
// conversion, which the tests compare against it.
struct Colour {
    uint8_t r, g, b;
    bool operator==(const Colour &o) const { return r == o.r && g == o.g && b == o.b; }
};
inline Colour lcd_colour(uint16_t pixel)
{
    const unsigned r = pixel >> 11 & 31, g = pixel >> 5 & 63, b = pixel & 31;
    return {uint8_t(r * 8 + r / 4), uint8_t(g * 4 + g / 16), uint8_t(b * 8 + b / 4)};
}

// 16-bit little-endian value at byte offset.
inline uint16_t u16(const std::vector<uint8_t> &bytes, std::size_t offset)
{
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

} // namespace e2e

#endif
