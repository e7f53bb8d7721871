// Text read as UTF-8 when it is valid UTF-8 and byte by byte (Latin-1)
// otherwise: measured and drawn like FreeType's own rendering of the code
// points written out by hand, labels cut at their limit on a character
// boundary, and failing characters named in UTF-8.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"
#include "toolkit/gfx.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;
using font_reference::Face;
using font_reference::kDeckerPath;
using font_reference::Size;

namespace {

struct Utf8Case {
    const char *name;
    std::string text;      // the bytes given to the toolkit
    std::u32string shown;  // the characters it must draw
};

void PrintTo(const Utf8Case &c, std::ostream *os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, MeasuredAndDrawnAsTheCharactersItStandsFor)
{
    const Utf8Case c = GetParam();
    Face reference(kDeckerPath);
    const int w = 200, h = 40;
    // A background with bits set, so that the grey's OR shows too.
    GuardedScreen screen(w, h, 0x2104);
    simplewidget_text *label = nullptr;
    ASSERT_EQ(simplewidget_text_create(3, 30, 16, c.text.c_str(), &label), 0);
    std::unique_ptr<simplewidget_text, int (*)(simplewidget_text *)> owned(
        label, simplewidget_text_delete);

    testing::internal::CaptureStderr();
    ASSERT_EQ(simplewidget_text_show(label, screen.screen()), 0);
    Size size{-1, -1};
    ASSERT_EQ(simplewidget_text_size(c.text.c_str(), 16, &size.width, &size.height), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(screen.pixels(), font_reference::draw(reference, c.shown, 3, 30, 255, 16, w, h,
                                                    GuardedScreen(w, h, 0x2104).pixels()));
    EXPECT_TRUE(screen.guard_intact());
    EXPECT_EQ(size, font_reference::measure(reference, c.shown, 16));
    EXPECT_GT(size.width, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Test,
    ::testing::Values(
        Utf8Case{"Ascii", "Velquist 480x272", U"Velquist 480x272"},
        Utf8Case{"Latin1Bytes", "Gr\xFC\xDF" "e", U"Gr\u00FC\u00DF" "e"},
        Utf8Case{"TwoByte", "Gr\xC3\xBC\xC3\x9F" "e", U"Gr\u00FC\u00DF" "e"},
        Utf8Case{"ThreeByte", "\xE2\x82\xAC 5 \xE2\x9C\x93", U"\u20AC 5 \u2713"},
        // Characters the font lacks: its missing-glyph box.
        Utf8Case{"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", U"\u65E5\u672C\u8A9E"},
        Utf8Case{"FourByte", "a\xF0\x9F\x98\x80" "b", U"a\U0001F600b"},
        // Not UTF-8: every byte is a character of its own.
        Utf8Case{"OverlongTwoByte", "\xC0\xAF" "x", U"\u00C0\u00AF" "x"},
        Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", U"\u00E0\u0080\u00AF"},
        Utf8Case{"Surrogate", "\xED\xA0\x80" "x", U"\u00ED\u00A0\u0080" "x"},
        Utf8Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080"},
        Utf8Case{"Truncated", "ab\xE2\x82", U"ab\u00E2\u0082"},
        Utf8Case{"StrayContinuation", "a\x80" "b", U"a\u0080" "b"},
        // One invalid sequence makes the whole text bytes.
        Utf8Case{"ValidThenLatin1", "\xC3\xA9\xE9", U"\u00C3\u00A9\u00E9"}),
    [](const auto &info) { return std::string(info.param.name); });

struct CutCase {
    const char *name;
    std::string text;
    std::string stored;
};

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, LimitNeverSplitsAUtf8Character)
{
    const CutCase c = GetParam();
    simplewidget_text *text = nullptr;
    simplewidget_button *button = nullptr;
    ASSERT_EQ(simplewidget_text_create(0, 0, 12, c.text.c_str(), &text), 0);
    ASSERT_EQ(simplewidget_button_create(0, 0, 9, 9, 1, 2, 3, 12, 1, c.text.c_str(), &button), 0);
    EXPECT_EQ(std::string(text->text), c.stored);
    EXPECT_EQ(std::string(button->label), c.stored);
    simplewidget_text_delete(text);
    simplewidget_button_delete(button);
}

const std::string a97(97, 'a'), a98(98, 'a'), a99(99, 'a');

INSTANTIATE_TEST_SUITE_P(
    Limits, CutTest,
    ::testing::Values(
        CutCase{"TwoByteFitsExactly", a97 + "\xC3\xA9", a97 + "\xC3\xA9"},
        CutCase{"TwoByteAcrossTheLimit", a98 + "\xC3\xA9", a98},
        CutCase{"ThreeByteAcrossTheLimit", a97 + "\xE2\x82\xAC" "x", a97},
        CutCase{"FourByteAcrossTheLimit", a98 + "\xF0\x9F\x98\x80", a98},
        CutCase{"AfterACharacterAtTheLimit", a99 + "\xC3\xA9", a99},
        // Latin-1 or broken text keeps its first 99 bytes.
        CutCase{"Latin1", a98 + "\xE9\xE9\xE9", a98 + "\xE9"},
        CutCase{"InvalidLater", a98 + "\xC3\xA9\xFF", a98 + "\xC3"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Utf8Label, ButtonLabelIsCentredByItsCodePoints)
{
    Face reference(kDeckerPath);
    const std::u32string shown = U"Gr\u00FC\u00DF" "e \u20AC";
    const Size size = font_reference::measure(reference, shown, 14);
    simplewidget_button *button = nullptr;
    ASSERT_EQ(simplewidget_button_create(4, 3, 120, 30, 40, 80, 120, 14, 3,
                                         "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", &button),
              0);
    GuardedScreen screen(130, 40, 0);
    ASSERT_EQ(simplewidget_button_show(button, screen.screen()), 0);

    GuardedScreen face(130, 40, 0);
    gfx_render_button(button, face.screen(), 40, 80, 120);
    const auto expected = font_reference::draw(reference, shown, 4 + 60 - size.width / 2,
                                               3 + 15 + size.height / 2, 255, 14, 130, 40,
                                               face.pixels());
    EXPECT_EQ(screen.pixels(), expected);
    simplewidget_button_delete(button);
}

// The message of a failing character names it in UTF-8 (or U+XXXX for a
// control character), however the text spelt it.  In the fixture font these
// characters are all the damaged glyph; each row has a face of its own.
struct MessageCase {
    const char *name;
    std::string text;
    std::string named;
};

void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.name; }

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, NamesTheCharacterInUtf8Once)
{
    const MessageCase c = GetParam();
    simplewidget_font *font = nullptr;
    ASSERT_EQ(simplewidget_font_open(font_reference::fixture_font("damaged_glyph.ttf").c_str(),
                                     &font),
              0);
    int32_t width = -1, height = -1;
    GuardedScreen screen(60, 40, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_font_text_size(font, c.text.c_str(), 20, &width, &height), 0);
    EXPECT_EQ(simplewidget_font_draw(font, c.text.c_str(), 2, 30, 20, 9, 9, 9, screen.screen()),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Font Error: Failed to load glyph for character " + c.named + "\n");
    EXPECT_EQ(width, 0);
    EXPECT_EQ(screen.pixels(), GuardedScreen(60, 40, 0).pixels());
    EXPECT_EQ(simplewidget_font_close(font), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, MessageTest,
    ::testing::Values(MessageCase{"Ascii", "B", "B"},
                      MessageCase{"Utf8TwoByte", "\xC3\xA9", "\xC3\xA9"},
                      MessageCase{"Latin1Byte", "\xE9", "\xC3\xA9"},
                      MessageCase{"Utf8ThreeByte", "\xE6\x97\xA5", "\xE6\x97\xA5"},
                      MessageCase{"Utf8FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      MessageCase{"Control", "\x01", "U+0001"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
