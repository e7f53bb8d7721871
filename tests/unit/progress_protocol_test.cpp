// The boot-progress protocol: cutting a byte stream into commands, and the
// meaning of each command in both dialects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/progress_protocol.h"

namespace {

using progress::Command;
using progress::Kind;
using progress::Reader;

// Hands the pieces to one reader in order and gathers every finished command in a single list, so
// a command begun in one piece and ended in a later one appears once. The caller keeps the reader
// and can still ask it for pending() afterwards.
std::vector<std::string> feed_all(const std::vector<std::string> &pieces, Reader *reader)
{
    std::vector<std::string> lines;
    for (const auto &piece : pieces)
        reader->feed(piece.data(), piece.size(), &lines);
    return lines;
}

TEST(ProgressReader, CutsCommandsAtNewlinesAndNulsAcrossAndWithinWrites)
{
    struct Case {
        const char *what;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        // Bytes the reader still holds because no newline or NUL has ended them: "MSG a" and then
        // "b" leave the 6 bytes of "MSG ab".
        std::size_t pending;
    };
    // Pieces with a NUL inside are built with an explicit length, since a plain literal would end
    // at the NUL and the separator would never reach the reader. Empty lines are handed on as
    // empty strings; it is parse() that turns them into Kind::Empty.
    const std::vector<Case> cases = {
        {"one", {"PROGRESS 5\n"}, {"PROGRESS 5"}, 0},
        {"NUL", {std::string("QUIT\0", 5)}, {"QUIT"}, 0},
        {"joined", {std::string("A\nB\0C\n", 6)}, {"A", "B", "C"}, 0},
        {"split", {"PRO", "GRESS", " 7\n"}, {"PROGRESS 7"}, 0},
        {"unfinished", {"MSG a", "b"}, {}, 6},
        {"empty lines", {"\n\n"}, {"", ""}, 0},
        {"split after a complete one", {"MSG x\nPRO", "GRESS 1\n"}, {"MSG x", "PROGRESS 1"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new reader for each case, or the 6 bytes left by "unfinished" would be joined to the
        // next case's first command.
        Reader reader;
        EXPECT_EQ(feed_all(c.pieces, &reader), c.lines);
        EXPECT_EQ(reader.pending(), c.pending);
    }
}

TEST(ProgressReader, ALongCommandKeepsItsFirstBytesAndMemoryStaysBounded)
{
    Reader reader;
    const std::string text(10 * Reader::kMaxCommand, 'x');
    std::vector<std::string> lines;
    // No separator comes in these ten rounds, so the reader sees 100 times kMaxCommand bytes of
    // one command. The bound has to hold after each round, not just at the end.
    for (int i = 0; i < 10; ++i) {
        reader.feed(text.data(), text.size(), &lines);
        EXPECT_LE(reader.pending(), Reader::kMaxCommand + 1);
    }
    // The leading newline ends the oversized command. Two lines in all show that the surplus was
    // dropped and not cut into further commands, and that QUIT starts clean.
    reader.feed("\nQUIT\n", 6, &lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(Reader::kMaxCommand, 'x'));
    EXPECT_EQ(lines[1], "QUIT") << "the next command is whole";
}

TEST(ProgressParse, EachCommandOfBothDialects)
{
    struct Case {
        std::string line;
        Kind kind;
        int percent;
        std::string text; // the message, or the reason of an invalid command
    };
    // PROGRESS takes -100 to 100, where a bare number takes only 0 to 100, so -5 is refused
    // without the keyword. MSG loses the one space after the keyword and any blanks at the end,
    // but keeps other spaces. An invalid command leaves percent at 0.
    const std::vector<Case> cases = {
        {"PROGRESS 0", Kind::Progress, 0, ""},
        {"PROGRESS 100", Kind::Progress, 100, ""},
        {"PROGRESS -100", Kind::Progress, -100, ""},
        {"PROGRESS +42", Kind::Progress, 42, ""},
        {"  PROGRESS   42 \r", Kind::Progress, 42, ""},
        {"PROGRESS 101", Kind::Invalid, 0, "PROGRESS 101: out of range (-100 to 100)"},
        {"PROGRESS -101", Kind::Invalid, 0, "PROGRESS -101: out of range (-100 to 100)"},
        // A number of any length is a number: too large, or zeros first.
        {"PROGRESS 99999999999999", Kind::Invalid, 0,
         "PROGRESS 99999999999999: out of range (-100 to 100)"},
        {"PROGRESS 99999999999999999999", Kind::Invalid, 0,
         "PROGRESS 99999999999999999999: out of range (-100 to 100)"},
        {"PROGRESS -99999999999999999999", Kind::Invalid, 0,
         "PROGRESS -99999999999999999999: out of range (-100 to 100)"},
        {"PROGRESS 00000000000000000042", Kind::Progress, 42, ""},
        {"PROGRESS -0000000000000000100", Kind::Progress, -100, ""},
        {"PROGRESS 0000000000000000000101", Kind::Invalid, 0,
         "PROGRESS 0000000000000000000101: out of range (-100 to 100)"},
        {"00000000000000000007", Kind::Progress, 7, ""},
        {"PROGRESS -", Kind::Invalid, 0, "PROGRESS -: not a number"},
        {"PROGRESS +", Kind::Invalid, 0, "PROGRESS +: not a number"},
        {"PROGRESS", Kind::Invalid, 0, "PROGRESS : not a number"},
        {"PROGRESS 5 6", Kind::Invalid, 0, "PROGRESS 5 6: not a number"},
        {"PROGRESS 0x10", Kind::Invalid, 0, "PROGRESS 0x10: not a number"},
        {"MSG Starting network", Kind::Message, 0, "Starting network"},
        {"MSG  two  spaces ", Kind::Message, 0, " two  spaces"},
        {"MSG", Kind::Message, 0, ""},
        {"MSG \xe9t\xe9", Kind::Message, 0, "\xe9t\xe9"},
        {"QUIT", Kind::Quit, 0, ""},
        {"QUIT now", Kind::Invalid, 0, "QUIT now: QUIT takes no argument"},
        {"exit", Kind::Quit, 0, ""},
        {"42", Kind::Progress, 42, ""},
        {"0", Kind::Progress, 0, ""},
        // A bare number takes a sign as PROGRESS does: +42 is 42.
        {"+42", Kind::Progress, 42, ""},
        {"+0", Kind::Progress, 0, ""},
        {"+101", Kind::Invalid, 0, "+101: out of range (0 to 100)"},
        {"+", Kind::Invalid, 0, "+: not a number"},
        {"-", Kind::Invalid, 0, "-: not a number"},
        {"+-4", Kind::Invalid, 0, "+-4: not a number"},
        {"-5", Kind::Invalid, 0, "-5: out of range (0 to 100)"},
        {"101", Kind::Invalid, 0, "101: out of range (0 to 100)"},
        {"42 43", Kind::Invalid, 0, "unknown command \"42 43\""},
        {"progress 5", Kind::Invalid, 0, "unknown command \"progress 5\""},
        {"FROB", Kind::Invalid, 0, "unknown command \"FROB\""},
        {"\x01\xff", Kind::Invalid, 0, "unknown command \"\\x01\\xff\""},
        {"", Kind::Empty, 0, ""},
        {" \t\r", Kind::Empty, 0, ""},
    };
    for (const Case &c : cases) {
        // The lines hold control and non-ASCII bytes, so the trace shows their escaped form.
        SCOPED_TRACE(progress::printable(c.line));
        const Command command = progress::parse(c.line);
        EXPECT_EQ(int(command.kind), int(c.kind));
        EXPECT_EQ(command.percent, c.percent);
        EXPECT_EQ(command.text, c.text);
    }
}

TEST(ProgressParse, ReasonsStayOnePrintableLineOfBoundedLength)
{
    // Given straight to parse(), as a Reader would have cut it at the first newline. Escaped in
    // full, each newline takes four characters, so the reason would pass 25000 characters without
    // a limit.
    const Command command = progress::parse("X" + std::string(5000, '\n') + std::string(5000, 'y'));
    ASSERT_EQ(int(command.kind), int(Kind::Invalid));
    EXPECT_LT(command.text.size(), 400u);
    for (char c : command.text)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
    // The backslash is escaped too, so an escape in the output cannot be confused with text that
    // merely looks like one. In the next line the dots come on top of the limit: 3 characters
    // kept, 6 returned.
    EXPECT_EQ(progress::printable("a\\b\n", 10), "a\\x5cb\\x0a");
    EXPECT_EQ(progress::printable("abcdef", 3), "abc...");
}

} // namespace
