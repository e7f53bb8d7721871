// Parsing of the boot-progress commands.

#include "application/progress_protocol.h"

#include <cstdio>

namespace progress {

namespace {

// Carriage return counts as a blank, so a line ended by CR LF parses like one ended by LF alone.
// Newline and NUL are absent because Reader has already cut the stream there.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

enum class Number { Ok, NotANumber, TooLarge };

// A whole decimal integer with an optional sign, nothing else, of any
// length: leading zeros count for nothing, and a value past what *value
// holds is TooLarge (out of range for any command).
Number integer(std::string_view text, long *value)
{
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i == text.size())
        return Number::NotANumber;
    for (std::size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return Number::NotANumber;
    // Stops before the last digit, so "000" still leaves one "0" to read.
    while (i + 1 < text.size() && text[i] == '0')
        ++i;
    // Nine digits, 999999999 at most, fit even a 32-bit long, so the sum below cannot overflow.
    if (text.size() - i > 9)
        return Number::TooLarge;
    long magnitude = 0;
    for (; i < text.size(); ++i)
        magnitude = magnitude * 10 + (text[i] - '0');
    *value = negative ? -magnitude : magnitude;
    return Number::Ok;
}

Command invalid(std::string why)
{
    Command c;
    c.kind = Kind::Invalid;
    c.text = std::move(why);
    return c;
}

// An empty word means a bare number, which changes only how the error text shows it. low sets the
// lower bound: "PROGRESS -30" passes with -100, while "-30" alone is refused with 0.
Command percent(std::string_view word, std::string_view argument, long low)
{
    long value = 0;
    const std::string shown = printable(word.empty() ? argument : std::string(word) + " " +
                                                                      std::string(argument));
    const Number number = integer(argument, &value);
    if (number == Number::NotANumber)
        return invalid(shown + ": not a number");
    if (number == Number::TooLarge || value < low || value > 100)
        return invalid(shown + ": out of range (" + std::to_string(low) + " to 100)");
    Command c;
    c.kind = Kind::Progress;
    c.percent = int(value);
    return c;
}

} // namespace

Command parse(std::string_view line)
{
    line = trim(line);
    if (line.empty())
        return {};
    std::size_t end = 0;
    while (end < line.size() && !blank(line[end]))
        ++end;
    const std::string_view word = line.substr(0, end);
    // The argument starts after one blank; a message keeps any further ones.
    const std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
    if (word == "PROGRESS")
        return percent(word, trim(rest), -100);
    // Only one blank is taken off: "MSG  hi" keeps " hi". Trailing blanks went with the first
    // trim, and "MSG" alone gives an empty text.
    if (word == "MSG") {
        Command c;
        c.kind = Kind::Message;
        c.text = std::string(rest);
        return c;
    }
    if (word == "QUIT" || word == "exit") {
        if (!trim(rest).empty())
            return invalid(printable(line) + ": " + std::string(word) + " takes no argument");
        Command c;
        c.kind = Kind::Quit;
        return c;
    }
    // word has at least one character here, since the trimmed line is not empty and starts with a
    // non-blank.
    if ((word[0] >= '0' && word[0] <= '9') || word[0] == '-' || word[0] == '+') {
        // "50 60" is reported as an unknown command, not as a bad number.
        if (!trim(rest).empty())
            return invalid("unknown command \"" + printable(line) + "\"");
        return percent("", word, 0);
    }
    return invalid("unknown command \"" + printable(line) + "\"");
}

void Reader::feed(const char *data, std::size_t length, std::vector<std::string> *lines)
{
    // pending_ grows to kMaxCommand + 1 at most: the extra byte marks a
    // command that was cut, so that its tail is dropped.
    for (std::size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\0') {
            // A size of kMaxCommand + 1 means that the command was cut: the marker byte goes
            // before the line is handed on.
            if (pending_.size() > kMaxCommand)
                pending_.resize(kMaxCommand);
            lines->push_back(std::move(pending_));
            // A moved-from string has no specified content, so it is emptied before the next
            // command is gathered.
            pending_.clear();
        } else if (pending_.size() <= kMaxCommand) {
            pending_.push_back(c);
        }
    }
}

std::string printable(std::string_view text, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex
        // digits.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, so that a literal "\x41" in the input cannot be mistaken
        // for an escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

} // namespace progress
