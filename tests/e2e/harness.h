// Runs the real programs against a fresh emulated display and reads back what
// they left there: the window memory, the geometry and the call log.
#ifndef VELQUIST_TESTS_E2E_HARNESS_H
#define VELQUIST_TESTS_E2E_HARNESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// 16-bit little-endian value at byte offset.
inline uint16_t u16(const std::vector<uint8_t> &bytes, std::size_t offset)
{
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

} // namespace e2e

#endif
