/*
 * The emulated display's state files: small "key = value" text files and
 * the call log in the display's directory.  A state file is read only when
 * it is a plain file (a directory, a pipe or a device is refused, and
 * nothing ever waits on it), and replaced through a temporary file of the
 * writing process and a rename, so no reader ever sees one half-written.
 */
#ifndef VELQUIST_EMULATOR_STATE_H
#define VELQUIST_EMULATOR_STATE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace emu {

// A whole unsigned number, decimal or 0x hexadecimal, up to max.
bool parse_number(const std::string &text, unsigned long long max, unsigned long long *value);
// A whole decimal number up to max (no 0x).
bool parse_decimal(const std::string &text, unsigned long long max, unsigned long long *value);
// The same as parse_number with an optional leading '-', from min to max.
bool parse_signed(const std::string &text, long long min, long long max, long long *value);

// dir/name.
std::string join(const std::string &dir, const std::string &name);
// The words of line, split at blanks.
std::vector<std::string> words_of(const std::string &line);
// One line "emulated display: LINE" on standard error.
void report(const std::string &line);

// Reads a state file: a regular file of at most limit bytes (a directory, a
// pipe or a device is refused, and nothing ever waits on it).  *missing is
// set when it does not exist.
bool read_state_file(const std::string &path, std::string *text, std::string *error,
                     bool *missing = nullptr, std::size_t limit = 1u << 20);
// "PATH is a directory, not a file" and the like, for a state file of that
// mode that is not a regular file.
std::string not_regular(const std::string &path, mode_t mode);
// Replaces path with text through a temporary file of this process.
bool write_state_file(const std::string &path, const std::string &text, std::string *error);

// A state file of "key = value" lines, in file order; '#' starts a comment.
using Keys = std::vector<std::pair<std::string, std::string>>;
bool read_keys(const std::string &path, Keys *keys, std::string *error);
// The value of the last line for key, or null when there is none.
const std::string *lookup(const Keys &keys, const char *key);
// lookup's value as text: empty when there is none.
std::string value_of(const Keys &keys, const char *key);

// The number that key holds, up to max: "PATH: no KEY" when there is none,
// "PATH: KEY is not a number up to MAX: 'VALUE'" when it holds anything but
// such a number.
bool number_key(const Keys &keys, const std::string &path, const char *key, unsigned long long max,
                unsigned long long *value, std::string *error);
// A signed number key from min to max, fallback when the file has no such
// key; "PATH: KEY is not a number from MIN to MAX: 'VALUE'" otherwise.
bool signed_key(const Keys &keys, const std::string &path, const char *key, long long min,
                long long max, long long fallback, long long *value, std::string *error);

// Appends one line to DIR/calls.log in one write, so that the lines of two
// programs never mix; never waits on a pipe, and keeps errno as it was.  A
// log that cannot be written is reported once per process.
void log_call(const std::string &dir, const std::string &line);
// Sets errno to error and returns -1, as a failed system call does.
int fail(int error);

} // namespace emu

#endif
