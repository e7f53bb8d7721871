// The emulated display's state files: read and written whole, never waited
// on, replaced through a temporary file and a rename; and the call log.

#include "platform/emulator_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace emu {

// Turns text into bounded numbers and "key = value" lines into an ordered list of pairs, moves
// whole files in and out of memory, and appends lines to a call log. File data flows from
// read_state_file through read_keys into Keys, where number_key and signed_key find an entry with
// lookup and check it with the parsers. Failures come back as false plus a message that names the
// path, so callers decide what to print; only log_call reports by itself. The parsers store a
// result only on success.
bool parse_number(const std::string &text, unsigned long long max, unsigned long long *value)
{
    // Decimal, or hexadecimal after 0x: a leading 0 is no octal prefix.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Digits only: no sign, blank or second prefix, which strtoull would take.
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long number = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || number > max)
        return false;
    *value = number;
    return true;
}

// The digit test refuses the x of "0x10" before parse_number could take it as 16. Empty text
// passes that test and is refused by parse_number.
bool parse_decimal(const std::string &text, unsigned long long max, unsigned long long *value)
{
    return text.find_first_not_of("0123456789") == std::string::npos && parse_number(text, max, value);
}

bool parse_signed(const std::string &text, long long min, long long max, long long *value)
{
    const bool negative = !text.empty() && text[0] == '-';
    unsigned long long magnitude = 0;
    // Negating min in unsigned arithmetic gives its magnitude without signed overflow, even for
    // the lowest long long: min -128 gives a limit of 128, so "-128" passes and "-129" does not.
    const unsigned long long limit =
        negative ? 0ull - static_cast<unsigned long long>(min) : static_cast<unsigned long long>(max);
    if ((negative && min >= 0) || !parse_number(negative ? text.substr(1) : text, limit, &magnitude))
        return false;
    const long long number =
        negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    // The magnitude limit covers one end of the range only. With min -10 and max -5, "-3" is
    // within the limit of 10 and is refused here.
    if (number < min || number > max)
        return false;
    *value = number;
    return true;
}

std::string join(const std::string &dir, const std::string &name)
{
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string not_regular(const std::string &path, mode_t mode)
{
    if (S_ISDIR(mode))
        return path + " is a directory, not a file";
    if (S_ISFIFO(mode))
        return path + " is a named pipe, not a file";
    return path + " is not a regular file";
}

void report(const std::string &line) { std::fprintf(stderr, "emulated display: %s\n", line.c_str()); }

void log_call(const std::string &dir, const std::string &line)
{
    // Opening and writing the log may change errno, while the caller may still have to hand on the
    // errno of the call being logged.
    const int saved = errno;
    const std::string path = join(dir, "calls.log");
    // O_NONBLOCK makes opening a pipe that has no reader fail at once instead of waiting for one.
    // O_APPEND places each write at the current end of the file, even when several processes log.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0644);
    std::string problem;
    if (fd < 0) {
        problem = "cannot write " + path + ": " + std::strerror(errno);
    } else {
        const std::string text = line + "\n";
        if (::write(fd, text.data(), text.size()) != ssize_t(text.size()))
            problem = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    static std::set<std::string> reported;
    // insert() yields true only the first time a directory is added, so a log that keeps failing
    // gives one message per directory.
    if (!problem.empty() && reported.insert(dir).second)
        report(problem);
    errno = saved;
}

int fail(int error)
{
    errno = error;
    return -1;
}

// Runs of blanks count as one separator, and blanks at either end give no empty words: "pan  0 "
// gives "pan" and "0". Counting \r as a blank drops the carriage return of a CRLF line.
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string::npos)
            return words;
        const std::size_t end = line.find_first_of(" \t\r", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            return words;
        at = end;
    }
}

// Pairs are appended to whatever *keys already holds. A line without '=' before its comment is
// skipped without an error.
bool read_keys(const std::string &path, Keys *keys, std::string *error)
{
    std::string text;
    if (!read_state_file(path, &text, error))
        return false;
    const char *const blank = " \t\r";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        // Both searches stay within the line.
        auto within = [&](char c, std::size_t to) {
            const void *hit = std::memchr(text.data() + at, c, to - at);
            // A miss returns the end of the searched range, so the results can serve directly as
            // bounds. For "a = 1 # b=2", stop is 6 and eq is 2, which gives "a" and "1"; the
            // second '=' lies behind the comment mark and is never seen.
            return hit ? std::size_t(static_cast<const char *>(hit) - text.data()) : to;
        };
        const std::size_t stop = within('#', end);
        const std::size_t eq = within('=', stop);
        if (eq < stop) {
            auto piece = [&](std::size_t from, std::size_t to) {
                const std::size_t first = text.find_first_not_of(blank, from);
                // The search for a non-blank runs on past the piece, perhaps into a later line. A
                // hit at or beyond its end, or npos, means the piece is blank, so "key =" is kept
                // with an empty value.
                if (first >= to)
                    return std::string();
                const std::size_t last = text.find_last_not_of(blank, to - 1);
                return text.substr(first, last - first + 1);
            };
            keys->emplace_back(piece(at, eq), piece(eq + 1, stop));
        }
        at = end + 1;
    }
    return true;
}

// Searching from the back lets a later duplicate override an earlier one. The pointer refers into
// keys and is valid only while that list is unchanged.
const std::string *lookup(const Keys &keys, const char *key)
{
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        if (it->first == key)
            return &it->second;
    return nullptr;
}

std::string value_of(const Keys &keys, const char *key)
{
    const std::string *value = lookup(keys, key);
    return value ? *value : std::string();
}

bool number_key(const Keys &keys, const std::string &path, const char *key, unsigned long long max,
                unsigned long long *value, std::string *error)
{
    const std::string *found = lookup(keys, key);
    if (found == nullptr) {
        *error = path + ": no " + key;
        return false;
    }
    if (!parse_number(*found, max, value)) {
        *error = path + ": " + key + " is not a number up to " + std::to_string(max) + ": '" +
                 *found + "'";
        return false;
    }
    return true;
}

// With missing given, an absent file returns false and leaves *error alone, so callers must look
// at *missing before using the message. After a failure during reading, *text may hold part of the
// file.
bool read_state_file(const std::string &path, std::string *text, std::string *error, bool *missing,
                     std::size_t limit)
{
    if (missing != nullptr)
        *missing = false;
    // Without O_NONBLOCK, opening a pipe would wait for a writer before its type could be checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (missing != nullptr && errno == ENOENT) {
            *missing = true; // no message: an absent file is an answer of its own
            return false;
        }
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checking the open descriptor rather than the path ensures that the file examined is the one
    // read.
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = not_regular(path, st.st_mode);
        ok = false;
    } else if (uint64_t(st.st_size) > limit) {
        *error = path + " is larger than " + std::to_string(limit) + " bytes";
        ok = false;
    }
    if (ok) {
        text->clear();
        char buffer[4096];
        while (true) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *error = "cannot read " + path + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            if (got == 0)
                break;
            text->append(buffer, std::size_t(got));
            // The file can grow after fstat, so the limit is checked again as data arrives.
            // Exactly limit bytes are still accepted.
            if (text->size() > limit) {
                *error = path + " is larger than " + std::to_string(limit) + " bytes";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

bool write_state_file(const std::string &path, const std::string &text, std::string *error)
{
    // The temporary name extends path itself, which keeps both in one directory and lets rename
    // replace the target in a single step. mkostemp overwrites the X's in this string with the
    // name it picked.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp creates the file for its owner only; fchmod opens it to other readers, and the
    // umask does not affect it.
    bool ok = ::fchmod(fd, 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        // A write may take only part of the text, so done advances by what was accepted. Empty
        // text skips the loop and leaves an empty file.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        ok = wrote > 0;
        if (ok)
            done += std::size_t(wrote);
    }
    // Some file systems report a failed write only at close, so its result counts before the old
    // file is replaced.
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        *error = "cannot write " + temp + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        *error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Only an absent key yields fallback, which is not checked against min and max. A key that is
// present but malformed or out of range is an error.
bool signed_key(const Keys &keys, const std::string &path, const char *key, long long min,
                long long max, long long fallback, long long *value, std::string *error)
{
    const std::string *found = lookup(keys, key);
    if (found == nullptr) {
        *value = fallback;
        return true;
    }
    if (!parse_signed(*found, min, max, value)) {
        *error = path + ": " + key + " is not a number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ": '" + *found + "'";
        return false;
    }
    return true;
}

} // namespace emu
