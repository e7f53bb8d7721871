// Buttons and text labels: the bevelled face, labels, hiding, records, and
// buttons that reach past the screen's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/font_reference.h"
#include "toolkit/font.h"
#include "toolkit/gfx.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;
using fixtures::rgb565;

namespace {

// Draws buttons and text labels into GuardedScreen pixel blocks and compares the pixels with a
// picture obtained some other way: rows typed by hand, face_by_rows plus FreeType, a bare
// gfx_render_button call, or the same drawing on a larger canvas. Most records come from
// make_button and make_text, which call the create functions and hand the result to an owning
// pointer that deletes it when the test ends. The record tests look at the stored fields and at
// refused or failed calls instead of pixels. Standard error and the allocation failure setting are
// shared by the whole process, so a test that captures or sets one also ends the capture or resets
// it.
const char kFont[] = "data/fonts/decker.ttf";
// Compared with the whole of the captured standard error, line end included, so a second message
// or a changed word fails the test.
const char kTooLarge[] = "Simplewidget Error: String larger than button size!\n";

// unique_ptr calls its deleter only for a non-null pointer, so a Button left empty by a failed
// create never reaches simplewidget_button_delete.
struct ButtonDeleter {
    void operator()(simplewidget_button *button) const { simplewidget_button_delete(button); }
};
using Button = std::unique_ptr<simplewidget_button, ButtonDeleter>;

struct TextDeleter {
    void operator()(simplewidget_text *text) const { simplewidget_text_delete(text); }
};
using Text = std::unique_ptr<simplewidget_text, TextDeleter>;

// The font size comes before the border here, as in simplewidget_button_create. The record itself
// holds them the other way round, which matters to tests that fill a simplewidget_button directly.
Button make_button(int32_t x, int32_t y, int32_t width, int32_t height, int32_t red,
                   int32_t green, int32_t blue, int32_t font_size, int32_t border,
                   const char *label)
{
    // Starts as null so that a create that fails without storing anything yields an empty Button
    // rather than a wild pointer.
    simplewidget_button *button = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one. A caller therefore still gets control back after a failure.
    EXPECT_EQ(simplewidget_button_create(x, y, width, height, red, green, blue, font_size,
                                         border, label, &button),
              0);
    return Button(button);
}

Text make_text(int32_t x, int32_t y, int32_t font_size, const char *text)
{
    simplewidget_text *label = nullptr;
    EXPECT_EQ(simplewidget_text_create(x, y, font_size, text, &label), 0);
    return Text(label);
}

struct Rgb {
    int r, g, b;
    uint16_t value() const { return rgb565(unsigned(r), unsigned(g), unsigned(b)); }
};

// The expected colours as they end up on the screen, after any clamping or wrapping, so base can
// differ from the colour stored in the record.
struct Shades {
    Rgb base, dark, light;
};

// The screen as one string per row: 'B', 'D' and 'L' for the three shades,
// '0' for black, '.' for the background and '?' for anything else.
std::vector<std::string> picture(const GuardedScreen &screen, const Shades &shades,
                                 uint16_t background)
{
    std::vector<std::string> rows;
    // The cast only gives access to screen() on a const object; nothing but the width and height
    // is read through the pointer.
    const simplewidget_screen *s = const_cast<GuardedScreen &>(screen).screen();
    for (int y = 0; y < s->height; ++y) {
        std::string row;
        for (int x = 0; x < s->width; ++x) {
            const uint16_t v = screen.at(x, y);
            // The order decides which letter a shared colour gets. When the dark shade clamps to
            // black, as for the colour 10, 10, 10, the pixel reads 'D' and not '0', so one
            // expected picture serves every colour case.
            row += v == shades.base.value()    ? 'B'
                   : v == shades.dark.value()  ? 'D'
                   : v == shades.light.value() ? 'L'
                   : v == background           ? '.'
                   : v == 0                    ? '0'
                                               : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// The 12 x 8 button at (2, 2) with border 2 on a 16 x 12 screen.
const std::vector<std::string> kBevel = {
    "................", //
    "................", //
    "..LLLLLLLLLLLL..", // top band and the top-left mitre
    "..DLLLLLLLLLLL..", //
    "..DDLBBBBBBBLL..", // the mitre's inner corner at (4, 4)
    "..DDBBBBBBBBLL..", //
    "..DDBBBBBBBBLL..", //
    "..DDBBBBBBBBLL..", //
    "..DDDDDDDDDDLLL.", // bottom band; the mitre passes the right edge
    "..DDDDDDDDDDDLL.", //
    "..............L.", // and the bottom edge
    "................",
};

// Not zero, so picture() can tell a pixel that was never touched ('.') from one that was cleared
// to black ('0').
constexpr uint16_t kBackground = 0x1234;

// The colour is what the record is created with and shades is what must appear. For a pressed case
// the two differ, since pressing brightens the face by 64 per channel.
struct FaceCase {
    const char *name;
    Rgb colour;
    bool pressed;
    Shades shades;
};

class FaceTest : public ::testing::TestWithParam<FaceCase> {};

TEST_P(FaceTest, DrawsTheBevelRowByRow)
{
    const FaceCase c = GetParam();
    GuardedScreen screen(16, 12, kBackground);
    Button button = make_button(2, 2, 12, 8, c.colour.r, c.colour.g, c.colour.b, 10, 2, "");
    // Both calls must give the same geometry, so the pressed cases are held to the same kBevel
    // picture and only the shades change.
    ASSERT_EQ(c.pressed ? simplewidget_button_press(button.get(), screen.screen())
                        : simplewidget_button_show(button.get(), screen.screen()),
              0);
    EXPECT_EQ(picture(screen, c.shades, kBackground), kBevel);
    EXPECT_TRUE(screen.guard_intact());
    // Pressing draws only: the record keeps its colour.
    EXPECT_EQ(button->red, c.colour.r);
}

// The dark and light shades are the face colour minus and plus 16, clamped to 0 and 255. Pressing
// adds 64 first, and only the base wraps: 200 becomes 264, drawn as 264 - 256 = 8, while dark is
// 264 - 16 = 248 and light is 280 clamped to 255. Taking the shades from the wrapped 8 would give
// 0 and 24 instead.
INSTANTIATE_TEST_SUITE_P(
    Colours, FaceTest,
    ::testing::Values(
        FaceCase{"Grey", {100, 100, 100}, false, {{100, 100, 100}, {84, 84, 84}, {116, 116, 116}}},
        FaceCase{"DarkClampsAtZero", {10, 10, 10}, false, {{10, 10, 10}, {0, 0, 0}, {26, 26, 26}}},
        FaceCase{"LightClampsAt255",
                 {250, 250, 250},
                 false,
                 {{250, 250, 250}, {234, 234, 234}, {255, 255, 255}}},
        FaceCase{"Pressed",
                 {100, 150, 200},
                 true,
                 {{164, 214, 8}, {148, 198, 248}, {180, 230, 255}}},
        // Channels whose dark (c - 16) and light (c + 16) shades sit one step
        // below an RGB565 boundary in every field: 23, 3, 55 and 55, 35, 87,
        // where one step more would read 24, 4, 56 and 56, 36, 88.
        FaceCase{"ShadesOneStepBelowAFieldBoundary",
                 {39, 19, 71},
                 false,
                 {{39, 19, 71}, {23, 3, 55}, {55, 35, 87}}},
        FaceCase{"PressedChannelAbove191Wraps",
                 {200, 200, 200},
                 true,
                 {{8, 8, 8}, {248, 248, 248}, {255, 255, 255}}}),
    [](const ::testing::TestParamInfo<FaceCase> &info) { return info.param.name; });

// Without a border there are no bands, but two mitre pixels remain: the inner corner at (x + b, y
// + b) = (1, 1), and the one at (x + w, y + h) = (7, 5), which lies diagonally just outside the 6
// x 4 face.
TEST(FaceTest, BorderZeroIsFlatWithTwoLightCorners)
{
    GuardedScreen screen(9, 7, kBackground);
    Button button = make_button(1, 1, 6, 4, 100, 100, 100, 10, 0, "");
    ASSERT_EQ(simplewidget_button_show(button.get(), screen.screen()), 0);
    const Shades shades{{100, 100, 100}, {84, 84, 84}, {116, 116, 116}};
    EXPECT_EQ(picture(screen, shades, kBackground), (std::vector<std::string>{
                                                        ".........",
                                                        ".LBBBBB..",
                                                        ".BBBBBB..",
                                                        ".BBBBBB..",
                                                        ".BBBBBB..",
                                                        ".......L.",
                                                        ".........",
                                                    }));
}

TEST(FaceTest, RecordColourIsNotRead)
{
    GuardedScreen screen(16, 12, kBackground);
    // The record is filled in field order, so 2 is the border and 10 the font size. Its colour 1,
    // 2, 3 appears nowhere in the expected picture, which must come from the three channels passed
    // to gfx_render_button.
    simplewidget_button button{2, 2, 12, 8, 1, 2, 3, 2, 10, ""};
    gfx_render_button(&button, screen.screen(), 100, 100, 100);
    const Shades shades{{100, 100, 100}, {84, 84, 84}, {116, 116, 116}};
    EXPECT_EQ(picture(screen, shades, kBackground), kBevel);
}

// Labels are ORed into what is already there, so release has to repaint the whole face before
// drawing the label. Otherwise bits of the brighter pressed picture would survive and the two
// screens would differ.
TEST(ButtonTest, ShowPressReleaseEqualsOneShow)
{
    GuardedScreen once(80, 40);
    GuardedScreen cycled(80, 40);
    Button button = make_button(5, 5, 70, 30, 40, 90, 160, 12, 3, "Press");
    ASSERT_EQ(simplewidget_button_show(button.get(), once.screen()), 0);
    ASSERT_EQ(simplewidget_button_show(button.get(), cycled.screen()), 0);
    ASSERT_EQ(simplewidget_button_press(button.get(), cycled.screen()), 0);
    // Without this check a press that draws nothing would let the final comparison pass.
    EXPECT_NE(cycled.pixels(), once.pixels());
    ASSERT_EQ(simplewidget_button_release(button.get(), cycled.screen()), 0);
    EXPECT_EQ(cycled.pixels(), once.pixels());
}

// The face as the bevel's row table gives it (0 < b, 2b < w, 2b < h), drawn
// pixel by pixel into a w x h screen held as a vector.
std::vector<uint16_t> face_by_rows(int screen_width, int screen_height, int x, int y, int w,
                                   int h, int b, const Shades &shades)
{
    // There is no bounds check below. The caller must leave room for column x + w and row y + h,
    // one past the face: in the label test that is 7 + 101 = 108 of 120 columns and 9 + 41 = 50 of
    // 60 rows.
    std::vector<uint16_t> p(std::size_t(screen_width) * screen_height, 0);
    auto set = [&](int column, int row, const Rgb &shade) {
        p[std::size_t(row) * screen_width + column] = shade.value();
    };
    // A span whose end lies before its start draws nothing. The first row of the top band relies
    // on this: with k = 0 its dark part runs from x to x - 1.
    auto span = [&](int row, int from, int to, const Rgb &shade) { // from..to, both included
        for (int column = from; column <= to; ++column)
            set(column, row, shade);
    };
    // The base colour goes down first over the full rectangle; the bands then overwrite its edges,
    // so this loop has to stay ahead of them.
    for (int row = y; row < y + h; ++row)
        span(row, x, x + w - 1, shades.base);
    // Row k of the top band has k dark pixels and then light ones to the right edge, which makes
    // the diagonal. In kBevel the second row is one 'D' followed by eleven 'L'.
    for (int k = 0; k < b; ++k) {
        span(y + k, x, x + k - 1, shades.dark);
        span(y + k, x + k, x + w - 1, shades.light);
    }
    // The row just under the top band is special: b dark pixels, a single light one that ends the
    // diagonal, then base up to the light right band. In kBevel it reads DDLBBBBBBBLL.
    span(y + b, x, x + b - 1, shades.dark);
    set(x + b, y + b, shades.light);
    span(y + b, x + w - b, x + w - 1, shades.light);
    // Plain rows between the bands, dark on the left and light on the right. For kBevel, with y =
    // 2, h = 8 and b = 2, these are rows 5 to 7.
    for (int row = y + b + 1; row <= y + h - b - 1; ++row) {
        span(row, x, x + b - 1, shades.dark);
        span(row, x + w - b, x + w - 1, shades.light);
    }
    // The light part of the bottom band runs through column x + w, one past the face, and starts
    // one pixel further right on each row. In kBevel the first such row has ten 'D' and three 'L',
    // the next eleven and two.
    for (int k = 0; k < b; ++k) {
        span(y + h - b + k, x, x + w - b + k - 1, shades.dark);
        span(y + h - b + k, x + w - b + k, x + w, shades.light);
    }
    set(x + w, y + h, shades.light);
    return p;
}

TEST(ButtonTest, LabelIsCentredAndOredIntoTheFace)
{
    // The expected picture owes nothing to the toolkit: the face from the
    // bevel's row table, the label measured and drawn with FreeType called
    // directly.
    const char label[] = "Centre";
    font_reference::Face reference(font_reference::kDeckerPath);
    // Measured by the reference and not by the toolkit, so an error in the toolkit's own measuring
    // shows up as a shifted label. The two checks that follow keep an empty measurement from
    // passing unnoticed.
    const font_reference::Size size = font_reference::measure(reference, label, 12);
    ASSERT_GT(size.width, 0);
    ASSERT_GT(size.height, 0);

    GuardedScreen shown(120, 60);
    Button button = make_button(7, 9, 101, 41, 30, 60, 90, 12, 3, label);
    ASSERT_EQ(simplewidget_button_show(button.get(), shown.screen()), 0);
    const Shades shades{{30, 60, 90}, {14, 44, 74}, {46, 76, 106}};
    const std::vector<uint16_t> face = face_by_rows(120, 60, 7, 9, 101, 41, 3, shades);
    // The pen starts at column 7 + 50 minus half the label's width, and the baseline is row 9 + 20
    // plus half its height. The face is passed in as the ground that the glyphs are drawn over.
    const std::vector<uint16_t> expected =
        font_reference::draw(reference, label, 7 + 101 / 2 - size.width / 2,
                             9 + 41 / 2 + size.height / 2, 255, 12, 120, 60, face);
    // Makes sure that the reference really put ink on the face; otherwise the next comparison
    // would say nothing about the label.
    EXPECT_NE(expected, face);
    EXPECT_EQ(shown.pixels(), expected);
    EXPECT_TRUE(shown.guard_intact());
}

TEST(ButtonTest, LabelOriginFollowsTheHalvings)
{
    // Each size is halved on its own before subtracting: 10 + 100 / 2 - 37 / 2 = 10 + 50 - 18 =
    // 42. Halving the difference instead, 63 / 2 = 31, would give 41. The row is 20 + 40 / 2 + 11
    // / 2 = 20 + 20 + 5 = 45.
    const simplewidget_button example{10, 20, 100, 40, 0, 0, 0, 2, 12, "x"};
    int64_t column = 0, row = 0;
    sw::label_origin(&example, 37, 11, &column, &row);
    EXPECT_EQ(column, 42);
    EXPECT_EQ(row, 45);

    // Odd sizes drop their remainders; sums past the 32-bit range do not wrap.
    const simplewidget_button odd{INT32_MAX, INT32_MAX, 101, 41, 0, 0, 0, 2, 12, "x"};
    sw::label_origin(&odd, 38, 9, &column, &row);
    // Here 101 / 2 = 50 and 38 / 2 = 19, so the column ends 31 above INT32_MAX. The outputs are 64
    // bits wide to hold such a sum.
    EXPECT_EQ(column, int64_t(INT32_MAX) + 50 - 19);
    EXPECT_EQ(row, int64_t(INT32_MAX) + 20 + 4);
}

// A label as large as the button fits; one pixel more in either direction is
// refused with the message, and the face alone stays drawn.
struct FitCase {
    const char *name;
    int extra_width, extra_height; // the button's size minus the label's
    int result;
};

class LabelFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(LabelFitTest, RefusesOnlyALargerLabel)
{
    const FitCase c = GetParam();
    const char label[] = "Fit";
    int32_t tw = 0, th = 0;
    // The label is measured before this test makes any widget call, so the font is loaded here
    // rather than left to whichever test ran earlier.
    font_init(kFont);
    font_string_size(label, 14, &tw, &th);
    ASSERT_GT(tw, 0);

    GuardedScreen shown(90, 60);
    GuardedScreen face(90, 60);
    // The button is sized from the measured label, so the cases sit exactly on the limit whatever
    // the font's metrics are.
    Button button = make_button(4, 4, tw + c.extra_width, th + c.extra_height, 120, 40, 40, 14,
                                1, label);
    // The face without its label, in the button's own colour. A fitting label must change this
    // picture, and a refused one must leave it as it is.
    gfx_render_button(button.get(), face.screen(), 120, 40, 40);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_button_show(button.get(), shown.screen()), c.result);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.result == 0) {
        EXPECT_EQ(err, "");
        EXPECT_NE(shown.pixels(), face.pixels());
    } else {
        EXPECT_EQ(err, kTooLarge);
        EXPECT_EQ(shown.pixels(), face.pixels());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LabelFitTest,
                         ::testing::Values(FitCase{"Exact", 0, 0, 0},
                                           FitCase{"OnePixelNarrower", -1, 0, -1},
                                           FitCase{"OnePixelLower", 0, -1, -1}),
                         [](const ::testing::TestParamInfo<FitCase> &info) {
                             return info.param.name;
                         });

TEST(ButtonTest, EmptyLabelDrawsTheFaceAlone)
{
    // Size 0 leaves no room at all, yet the call must still return 0 and print nothing: an empty
    // label is never too large.
    for (const int size : {0, 10}) {
        GuardedScreen shown(30, 20, kBackground);
        GuardedScreen face(30, 20, kBackground);
        Button button = make_button(3, 3, size, size, 50, 100, 150, 12, 1, "");
        gfx_render_button(button.get(), face.screen(), 50, 100, 150);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(simplewidget_button_show(button.get(), shown.screen()), 0) << size;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(shown.pixels(), face.pixels()) << size;
    }
}

// Hiding paints black and does not bring back the earlier background. It covers columns x to x + w
// - 1 and rows y to y + h - 1, so the three mitre pixels in column x + w = 14, at rows 8, 9 and
// 10, stay lit.
TEST(ButtonTest, HideClearsExactlyTheRectangle)
{
    GuardedScreen screen(16, 12, kBackground);
    Button button = make_button(2, 2, 12, 8, 100, 100, 100, 10, 2, "");
    ASSERT_EQ(simplewidget_button_show(button.get(), screen.screen()), 0);
    ASSERT_EQ(simplewidget_button_hide(button.get(), screen.screen()), 0);
    const Shades shades{{100, 100, 100}, {84, 84, 84}, {116, 116, 116}};
    EXPECT_EQ(picture(screen, shades, kBackground), (std::vector<std::string>{
                                                        "................",
                                                        "................",
                                                        "..000000000000..",
                                                        "..000000000000..",
                                                        "..000000000000..",
                                                        "..000000000000..",
                                                        "..000000000000..",
                                                        "..000000000000..",
                                                        "..000000000000L.",
                                                        "..000000000000L.",
                                                        "..............L.",
                                                        "................",
                                                    }));
}

TEST(ButtonTest, HideOfAnEmptyRectangleChangesNothing)
{
    GuardedScreen screen(16, 12, kBackground);
    // One dimension at a time is zero or negative. Nothing is shown beforehand, so the screen must
    // still be plain background at the end, and an empty rectangle counts as success, not as an
    // error.
    for (const auto &size : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, 5}, std::pair{5, -3}}) {
        Button button = make_button(2, 2, size.first, size.second, 1, 1, 1, 10, 0, "");
        EXPECT_EQ(simplewidget_button_hide(button.get(), screen.screen()), 0);
    }
    EXPECT_EQ(screen.pixels(), std::vector<uint16_t>(16 * 12, kBackground));
}

TEST(RecordTest, ButtonCreateStoresEveryArgumentInItsField)
{
    // The values all differ, so two fields swapped in the create function cannot cancel out. The
    // negative x also shows that positions are kept as given and not clamped to the screen.
    Button button = make_button(-1, 2, 30, 40, 5, 6, 7, 12, 3, "OK");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->x, -1);
    EXPECT_EQ(button->y, 2);
    EXPECT_EQ(button->width, 30);
    EXPECT_EQ(button->height, 40);
    EXPECT_EQ(button->red, 5);
    EXPECT_EQ(button->green, 6);
    EXPECT_EQ(button->blue, 7);
    EXPECT_EQ(button->font_size, 12);
    EXPECT_EQ(button->border, 3);
    EXPECT_STREQ(button->label, "OK");

    Text text = make_text(-4, 300, 9, "Line");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->x, -4);
    EXPECT_EQ(text->y, 300);
    EXPECT_EQ(text->font_size, 9);
    EXPECT_STREQ(text->text, "Line");
}

TEST(RecordTest, TextsAreCopiedAndCutAt99Bytes)
{
    // Lengths at and past the limit: 99 bytes are kept whole, 100 lose one and 120 lose 21. The
    // running alphabet makes a cut at the wrong place visible, since the last byte kept, at index
    // 98, must be 'u'.
    for (const std::size_t length : {std::size_t(99), std::size_t(100), std::size_t(120)}) {
        std::string source;
        for (std::size_t i = 0; i < length; ++i)
            source += char('a' + i % 26);
        Button button = make_button(0, 0, 1, 1, 0, 0, 0, 10, 0, source.c_str());
        Text text = make_text(0, 0, 10, source.c_str());
        source.assign(length, 'Z'); // the records hold their own copies
        const std::string expected = [&] {
            std::string s;
            for (std::size_t i = 0; i < 99; ++i)
                s += char('a' + i % 26);
            return s;
        }();
        EXPECT_EQ(std::string(button->label), expected) << length;
        EXPECT_EQ(std::string(text->text), expected) << length;
    }
}

TEST(RecordTest, AllocationFailureLeavesThePlaceUnchanged)
{
    // A marker address that is only compared and never followed. The pointers are raw rather than
    // Button and Text, because an owning pointer would pass the marker to the delete function.
    simplewidget_button *button = reinterpret_cast<simplewidget_button *>(0x1);
    simplewidget_text *text = reinterpret_cast<simplewidget_text *>(0x1);
    ::testing::internal::CaptureStderr();
    // Set again before each create so that both meet a failing allocation, and put back to 0
    // afterwards so that later tests can allocate.
    sw::fail_alloc_after(1);
    EXPECT_EQ(simplewidget_button_create(0, 0, 1, 1, 0, 0, 0, 10, 0, "OK", &button), -1);
    sw::fail_alloc_after(1);
    EXPECT_EQ(simplewidget_text_create(0, 0, 10, "OK", &text), -1);
    sw::fail_alloc_after(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Simplewidget Error: Failed to allocate memory for button\n"
              "Simplewidget Error: Failed to allocate memory for text line\n");
    EXPECT_EQ(button, reinterpret_cast<simplewidget_button *>(0x1));
    EXPECT_EQ(text, reinterpret_cast<simplewidget_text *>(0x1));
}

TEST(RecordTest, NullArgumentsAreRefusedSilently)
{
    GuardedScreen screen(16, 12, kBackground);
    Button button = make_button(2, 2, 12, 8, 100, 100, 100, 10, 2, "OK");
    Text text = make_text(2, 10, 10, "OK");
    ::testing::internal::CaptureStderr();
    // The four operations share one signature, so one loop covers a null button, a null screen and
    // both at once for each of them.
    for (auto *operation : {simplewidget_button_show, simplewidget_button_press,
                            simplewidget_button_release, simplewidget_button_hide}) {
        EXPECT_EQ(operation(nullptr, screen.screen()), -1);
        EXPECT_EQ(operation(button.get(), nullptr), -1);
        EXPECT_EQ(operation(nullptr, nullptr), -1);
    }
    EXPECT_EQ(simplewidget_text_show(nullptr, screen.screen()), -1);
    EXPECT_EQ(simplewidget_text_show(text.get(), nullptr), -1);
    EXPECT_EQ(simplewidget_button_delete(nullptr), -1);
    EXPECT_EQ(simplewidget_text_delete(nullptr), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A refused call must return before it draws, even when the other argument is valid.
    EXPECT_EQ(screen.pixels(), std::vector<uint16_t>(16 * 12, kBackground));
    EXPECT_TRUE(screen.guard_intact());
}

TEST(TextTest, DrawsTheTextOredIntoTheScreen)
{
    Text text = make_text(6, 24, 16, "Label");
    GuardedScreen once(100, 40);
    ASSERT_EQ(simplewidget_text_show(text.get(), once.screen()), 0);
    EXPECT_NE(once.pixels(), std::vector<uint16_t>(100 * 40, 0));

    // The pen starts at x, the baseline is row y, the grey is at full intensity.
    GuardedScreen direct(100, 40);
    // The same text drawn straight through the font layer, which pins down the arguments that
    // simplewidget_text_show has to pass on.
    font_render("Label", 6, 24, 255, 16, direct.screen());
    EXPECT_EQ(once.pixels(), direct.pixels());

    // ORing the same bits in again changes nothing, so a second show must look like the first.
    // Adding or blending would thicken the grey edges of the glyphs.
    GuardedScreen twice(100, 40);
    ASSERT_EQ(simplewidget_text_show(text.get(), twice.screen()), 0);
    ASSERT_EQ(simplewidget_text_show(text.get(), twice.screen()), 0);
    EXPECT_EQ(twice.pixels(), once.pixels());

    const uint16_t red = rgb565(255, 0, 0);
    GuardedScreen on_red(100, 40, red);
    ASSERT_EQ(simplewidget_text_show(text.get(), on_red.screen()), 0);
    const std::vector<uint16_t> grey = once.pixels();
    // On a red ground the red bits are already set, so only the green and blue bits of the glyphs
    // can show. The expected value of each pixel is the grey drawn on black, ORed with red.
    std::vector<uint16_t> expected(grey.size());
    for (std::size_t i = 0; i < grey.size(); ++i)
        expected[i] = uint16_t(grey[i] | red);
    EXPECT_EQ(on_red.pixels(), expected);
}

// A button reaching past the screen's edges: every on-screen pixel is the one
// the whole drawing gives on a larger canvas, and nothing else is written.
struct EdgeCase {
    const char *name;
    int x, y;
    int width = 34, height = 22, border = 5;
};

// The values index the names array in edge_name, so a new operation has to be added to both in the
// same order.
enum class Operation { Show, Press, Hide };

class EdgeTest : public ::testing::TestWithParam<std::tuple<EdgeCase, Operation>> {};

// Builds names such as Left_Show. GoogleTest needs them to be unique and made of letters, digits
// and underscores, so a case name must contain no spaces or dashes.
std::string edge_name(const ::testing::TestParamInfo<EdgeTest::ParamType> &info)
{
    const char *const names[] = {"Show", "Press", "Hide"};
    return std::string(std::get<0>(info.param).name) + "_" + names[int(std::get<1>(info.param))];
}

TEST_P(EdgeTest, OnScreenPixelsMatchTheUnclippedDrawing)
{
    const EdgeCase c = std::get<0>(GetParam());
    const Operation operation = std::get<1>(GetParam());
    // The margin has to be wide enough for the canvas to hold the whole face. The cases start as
    // far out as x = -34 and y = -22, and the rightmost face ends at 50 + 34 = 84, well within 60
    // + 64 = 124.
    constexpr int kW = 60, kH = 40, kMargin = 64;
    GuardedScreen screen(kW, kH, kBackground);
    GuardedScreen canvas(kW + 2 * kMargin, kH + 2 * kMargin, kBackground);
    Button on_screen =
        make_button(c.x, c.y, c.width, c.height, 60, 120, 180, 8, c.border, "Edge");
    Button on_canvas = make_button(c.x + kMargin, c.y + kMargin, c.width, c.height, 60, 120,
                                   180, 8, c.border, "Edge");
    auto run = [&](const simplewidget_button *button, simplewidget_screen *target) {
        switch (operation) {
        case Operation::Show: return simplewidget_button_show(button, target);
        case Operation::Press: return simplewidget_button_press(button, target);
        case Operation::Hide:
            // The button is shown first so that hiding has something to clear, and so that the
            // pixels it leaves lit outside the rectangle are compared as well.
            EXPECT_EQ(simplewidget_button_show(button, target), 0);
            return simplewidget_button_hide(button, target);
        }
        // Not reached for the three listed operations. The value differs from both 0 and -1, so it
        // could not be mistaken for a result of the calls.
        return -2;
    };
    // Both runs must return 0: lying partly or wholly off the screen is not an error, and whether
    // the label fits depends on the button's size, not on how much of it is visible.
    EXPECT_EQ(run(on_canvas.get(), canvas.screen()), 0);
    EXPECT_EQ(run(on_screen.get(), screen.screen()), 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(screen.at(x, y), canvas.at(x + kMargin, y + kMargin)) << x << "," << y;
    EXPECT_TRUE(screen.guard_intact());
    EXPECT_TRUE(canvas.guard_intact());
}

// Twelve positions times three operations. In OnlyTheMitre the face covers columns -34 to -1 and
// rows -22 to -1, so just the corner pixel (x + w, y + h) = (0, 0) can land on the screen. In
// BorderWiderThanFace two borders of 20 exceed both 34 and 22, so the bands overlap, a shape that
// face_by_rows does not cover.
INSTANTIATE_TEST_SUITE_P(
    Edges, EdgeTest,
    ::testing::Combine(::testing::Values(EdgeCase{"Left", -12, 9},
                                         EdgeCase{"Top", 13, -10},
                                         EdgeCase{"Right", 40, 9},
                                         EdgeCase{"Bottom", 13, 30},
                                         EdgeCase{"TopLeft", -20, -15},
                                         EdgeCase{"BottomRight", 50, 33},
                                         EdgeCase{"MitreColumnOnly", 26, 9},  // x + width = 60
                                         EdgeCase{"MitreRowOnly", 13, 18},    // y + height = 40
                                         EdgeCase{"OnlyTheMitre", -34, -22},  // face just off
                                         EdgeCase{"Covering", -20, -15, 100, 70},
                                         // mitres passing the face's own rectangle
                                         EdgeCase{"BorderWiderThanFace", -12, 25, 34, 22, 20},
                                         EdgeCase{"NegativeBorder", 40, -6, 34, 22, -6}),
                       ::testing::Values(Operation::Show, Operation::Press, Operation::Hide)),
    edge_name);

TEST(EdgeTest, ExtremeGeometryStaysInsideThePixelBlock)
{
    // Every combination is tried, including sums such as INT32_MAX + INT32_MAX that no 32-bit
    // value can hold. The screen is not refilled between rounds, because only the guard around the
    // pixels is checked.
    const int32_t coords[] = {INT32_MIN, -1000000000, -3, 5, 1000000000, INT32_MAX};
    const int32_t sizes[] = {INT32_MIN, -7, 0, 9, INT32_MAX};
    const int32_t borders[] = {INT32_MIN, -4, 0, 3, INT32_MAX};
    GuardedScreen screen(20, 14, kBackground);
    ::testing::internal::CaptureStderr();
    for (const int32_t x : coords)
        for (const int32_t y : coords)
            for (const int32_t size : sizes)
                for (const int32_t border : borders) {
                    Button button = make_button(x, y, size, size, 255, 255, 255, 8, border, "X");
                    // The results of show and press are ignored, since the label cannot fit a zero
                    // or negative size and is then refused with a message; the capture around the
                    // loop swallows those. Hide draws no label, so it must succeed for every
                    // geometry.
                    simplewidget_button_show(button.get(), screen.screen());
                    simplewidget_button_press(button.get(), screen.screen());
                    EXPECT_EQ(simplewidget_button_hide(button.get(), screen.screen()), 0);
                    ASSERT_TRUE(screen.guard_intact())
                        << x << "," << y << " size " << size << " border " << border;
                }
    ::testing::internal::GetCapturedStderr();
}

TEST(EdgeTest, ChannelsNearTheLimitsDoNotOverflow)
{
    GuardedScreen screen(16, 12, kBackground);
    Button button = make_button(2, 2, 12, 8, INT32_MAX, INT32_MIN, INT32_MAX - 40, 10, 2, "");
    // Shown first without pressing, so that taking 16 from INT32_MIN and adding 16 to INT32_MAX
    // are exercised too.
    EXPECT_EQ(simplewidget_button_show(button.get(), screen.screen()), 0);
    EXPECT_EQ(simplewidget_button_press(button.get(), screen.screen()), 0);
    // Pressed, INT32_MAX + 64 wraps to a value whose low 8 bits are 63.
    EXPECT_EQ(screen.at(8, 6), rgb565(63, 64, 23));
}

} // namespace
