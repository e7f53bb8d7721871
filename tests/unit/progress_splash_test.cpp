// The resident splash's drawing: the bar and the message over a picture, each
// update writing only the regions that change, never outside the page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/progress_splash.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::rgb565;
using progress::Layout;
using progress::PageState;
using progress::Splash;

constexpr int kWidth = 480, kHeight = 272;
// Fills the places that belong to no visible pixel; a changed value there means that drawing left
// the page.
constexpr uint16_t kGuard = 0xA5A5;

// Each value depends on its position and differs from its neighbours', so a background restored
// from the wrong row or column shows up as a difference.
uint16_t picture_pixel(int x, int y) { return uint16_t((x * 37 + y * 101) ^ 0x9A5C); }

// A bar with easy numbers: a border of 2 leaves columns 22 to 221 and rows 202 to 209 inside, so
// one percent is exactly two columns and eight rows. The expected values in the tests below rest
// on these places.
Layout test_layout()
{
    Layout l;
    l.bar_x = 20, l.bar_y = 200, l.bar_width = 204, l.bar_height = 12, l.bar_border = 2;
    l.bar_color = {255, 0, 0};
    l.bar_background = {0, 0, 255};
    l.border_color = {0, 255, 0};
    l.message_x = 10, l.message_y = 180, l.message_size = 10;
    return l;
}

// A page whose rows are stride pixels apart, with guard values in the
// padding of each row and after the last one.
struct Page {
    explicit Page(int stride_pixels = kWidth) : stride(stride_pixels)
    {
        // The whole block gets the guard first and the picture is then laid over it, which leaves
        // the guard in the padding. A stride of 480 has only the 64 values at the end; a stride of
        // 512 adds 32 in each row.
        block.assign(std::size_t(stride) * kHeight + 64, kGuard);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                at(x, y) = picture_pixel(x, y);
    }
    uint16_t &at(int x, int y) { return block[std::size_t(y) * stride + x]; }
    // Packed without padding, whatever the page's stride, and computed anew from the formula, so
    // earlier drawing on the page cannot leak into the picture handed to a Splash.
    std::vector<uint16_t> picture() const
    {
        std::vector<uint16_t> p;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                p.push_back(picture_pixel(x, y));
        return p;
    }
    bool guard_intact() const
    {
        for (std::size_t i = 0; i < block.size(); ++i) {
            // An index is padding when it lies past the last row or when its column is beyond the
            // screen: with a stride of 512, index 485 is column 485 of row 0 and padding, while
            // 512 is column 0 of row 1.
            const bool padding = i >= std::size_t(stride) * kHeight || int(i % stride) >= kWidth;
            if (padding && block[i] != kGuard)
                return false;
        }
        return true;
    }
    int stride;
    std::vector<uint16_t> block;
};

// Pixels that differ between two copies of the page, as a bounding box.
struct Diff {
    // The box starts inside out, so the first differing pixel sets all four sides through min and
    // max. With no difference it stays that way and only count has a meaning. The right and bottom
    // sides are inclusive.
    int count = 0, left = kWidth, right = -1, top = kHeight, bottom = -1;
};

// Looks at visible pixels only, as guard_intact() covers the padding. Both blocks must have the
// given stride.
Diff diff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, int stride)
{
    Diff d;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (a[std::size_t(y) * stride + x] != b[std::size_t(y) * stride + x]) {
                ++d.count;
                d.left = std::min(d.left, x);
                d.right = std::max(d.right, x);
                d.top = std::min(d.top, y);
                d.bottom = std::max(d.bottom, y);
            }
    return d;
}

TEST(ProgressSplash, FilledSpanFollowsThePercentageFromEitherSide)
{
    const Layout l = test_layout(); // inside: columns 22 to 221
    struct Case {
        int percent, begin, end;
    };
    // Spans are half open. A positive percentage grows from the left end and a negative one from
    // the right: -1 fills 200 * 1 / 100 = 2 columns, 220 and 221. Zero is an empty span, not a
    // missing one.
    for (const Case c : {Case{0, 22, 22}, Case{1, 22, 24}, Case{50, 22, 122}, Case{100, 22, 222},
                         Case{-1, 220, 222}, Case{-50, 122, 222}, Case{-100, 22, 222}}) {
        const progress::Span s = progress::filled_span(l, c.percent);
        EXPECT_EQ(s.begin, c.begin) << c.percent;
        EXPECT_EQ(s.end, c.end) << c.percent;
    }
}

TEST(ProgressSplash, FilledWidthIsRoundedDown)
{
    // The default bar, 400 wide with a border of 1: its inside is columns 41
    // to 438, 398 wide, where few percentages give whole columns.  Filled
    // columns: floor(398 * p / 100).
    const Layout l; // the daemon's defaults
    struct Case {
        int percent, begin, end;
    };
    // For negative values the width is rounded down before it is taken from the right end: -45
    // gives 179 columns and begins at 439 - 179 = 260. Rounding the position 259.9 down instead
    // would fill one column too many.
    for (const Case c : {Case{1, 41, 44},       // 3.98
                         Case{33, 41, 172},     // 131.34
                         Case{45, 41, 220},     // 179.1
                         Case{99, 41, 435},     // 394.02
                         Case{100, 41, 439},    // 398
                         Case{-1, 436, 439},    // 3.98 from the right
                         Case{-45, 260, 439}}) { // 179.1 from the right
        const progress::Span s = progress::filled_span(l, c.percent);
        EXPECT_EQ(s.begin, c.begin) << c.percent;
        EXPECT_EQ(s.end, c.end) << c.percent;
    }
}

// The parameter is the distance between rows in pixels, so each of these tests runs both with and
// without padding at the row ends.
class Strides : public ::testing::TestWithParam<int> {};

TEST_P(Strides, AnUpdateRewritesOnlyTheColumnsThatChange)
{
    Page page(GetParam());
    Splash splash(test_layout(), kWidth, kHeight, page.picture());
    // What the page shows at the moment. draw() compares it with the wanted state to choose the
    // regions to write, and brings it up to date, so it must stay with its page from call to call.
    PageState have;
    splash.draw(page.block.data(), page.stride, &have, PageState{true, 10, "Booting"});
    EXPECT_TRUE(page.guard_intact());

    struct Case {
        int from, to, first_column, columns; // the columns that change
    };
    // From 10 to 20 the span grows from 22-42 to 22-62, so 20 columns from 42 change. From 15 to
    // -15 the fill moves from 22-52 to 192-222; the 200 columns are the box around both ends, not
    // the number of columns rewritten.
    for (const Case c : {Case{10, 20, 42, 20}, Case{20, 15, 52, 10}, Case{15, -15, 22, 200},
                         Case{-15, -40, 142, 50}, Case{-40, -40, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        have.percent = c.from;
        PageState want = have;
        want.percent = c.to;
        // Bring the page to the starting percentage first.
        PageState start = have;
        // Marking the state as not drawn forces a full drawing. Without it, draw() would trust a
        // percentage that the page does not show, since have.percent was set by hand just above.
        start.drawn = false;
        splash.draw(page.block.data(), page.stride, &start, have);
        const std::vector<uint16_t> before = page.block;
        const std::size_t bytes = splash.draw(page.block.data(), page.stride, &have, want);
        const Diff d = diff(before, page.block, page.stride);
        EXPECT_TRUE(page.guard_intact());
        if (c.columns == 0) {
            EXPECT_EQ(bytes, 0u);
            EXPECT_EQ(d.count, 0);
            continue;
        }
        // Eight rows inside the border, two bytes a pixel: from 10 to 20 at most 20 * 8 * 2 = 320
        // bytes. It is an upper limit because a change of side may skip the columns between the
        // two ends.
        EXPECT_LE(bytes, std::size_t(c.columns) * 8 * 2);
        EXPECT_EQ(d.top, 202);
        EXPECT_EQ(d.bottom, 209);
        EXPECT_GE(d.left, c.first_column);
        EXPECT_LE(d.right, c.first_column + c.columns - 1);
        EXPECT_EQ(have.percent, c.to);
    }
}

TEST_P(Strides, AMessageRewritesItsBandOnlyAndIsCutAtTheEdge)
{
    Page page(GetParam());
    Splash splash(test_layout(), kWidth, kHeight, page.picture());
    PageState have;
    // The bar is drawn first and without a message, so the later comparison with this state shows
    // the message alone.
    splash.draw(page.block.data(), page.stride, &have, PageState{true, 50, ""});
    const std::vector<uint16_t> bare = page.block;
    const std::string wide(500, 'M');
    const std::size_t bytes =
        splash.draw(page.block.data(), page.stride, &have, PageState{true, 50, wide});
    const Diff d = diff(bare, page.block, page.stride);
    EXPECT_TRUE(page.guard_intact());
    const progress::Band band = progress::message_band(test_layout());
    // The band is written over the full screen width, even where the text leaves the picture as it
    // was. The count uses kWidth, not the stride, so padding is never part of it.
    EXPECT_EQ(bytes, std::size_t(band.bottom - band.top) * kWidth * 2);
    EXPECT_GE(d.top, band.top);
    EXPECT_LT(d.bottom, band.bottom);
    // Although the band is rewritten from column 0, nothing left of message_x may look different:
    // there the picture is put back as it was.
    EXPECT_GE(d.left, 10);
    EXPECT_GE(d.right, kWidth - 10) << "reaches the edge";
    // Back to no message: the picture again, exactly.
    splash.draw(page.block.data(), page.stride, &have, PageState{true, 50, ""});
    // Compares the whole block, padding included, so removing a message must leave no trace of it.
    EXPECT_EQ(page.block, bare);
}

TEST_P(Strides, AUtf8MessageIsDrawnByItsCharactersUpToTheEdge)
{
    // U+00FC three hundred times, in UTF-8 and in Latin-1: the same
    // characters, the same pixels, past the screen's edge.
    std::string utf8, latin1;
    for (int i = 0; i < 300; ++i) {
        utf8 += "\xC3\xBC";
        latin1 += "\xFC";
    }
    std::vector<uint16_t> drawn[2];
    for (int i = 0; i < 2; ++i) {
        // Each spelling gets its own page and state, so the two results can be compared as whole
        // blocks. A byte 0xFC on its own is not valid UTF-8, which is how the second text can be
        // told to be Latin-1.
        Page page(GetParam());
        Splash splash(test_layout(), kWidth, kHeight, page.picture());
        PageState have;
        splash.draw(page.block.data(), page.stride, &have, PageState{true, 50, i == 0 ? utf8 : latin1});
        EXPECT_TRUE(page.guard_intact());
        drawn[i] = page.block;
    }
    EXPECT_EQ(drawn[0], drawn[1]);
    // The difference from an untouched page includes the bar, but the bar ends at column 223, so a
    // right side of 470 or more can only come from the message.
    const Diff d = diff(Page(GetParam()).block, drawn[0], GetParam());
    EXPECT_GE(d.right, kWidth - 10) << "reaches the edge";
}

INSTANTIATE_TEST_SUITE_P(Rows, Strides, ::testing::Values(kWidth, 512));

TEST(ProgressSplash, TheMessageTakesItsColourOverThePictureOrItsBox)
{
    Layout l = test_layout();
    l.message_color = {255, 255, 0};
    l.message_size = 30;
    l.message_y = 60;
    Page page;
    Splash splash(l, kWidth, kHeight, page.picture());
    PageState have;
    splash.draw(page.block.data(), page.stride, &have, PageState{true, 0, "\xdb"}); // a block
    int solid = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            solid += page.at(x, y) == rgb565(255, 255, 0);
    // The picture itself has this yellow in five places, for instance at 420,104: 420 * 37 + 104 *
    // 101 = 26044, or 0x65BC, which the formula turns into 0xFFE0. The limit must stay well above
    // that number to prove that the message was drawn.
    EXPECT_GT(solid, 50) << "fully covered pixels are the message colour";

    l.message_boxed = true;
    l.message_background = {0, 0, 0};
    Page boxed;
    // A second Splash on a fresh page and state, so that nothing from the unboxed drawing is left
    // in the band.
    Splash boxed_splash(l, kWidth, kHeight, boxed.picture());
    PageState fresh;
    boxed_splash.draw(boxed.block.data(), boxed.stride, &fresh, PageState{true, 0, ""});
    const progress::Band band = progress::message_band(l);
    // The message is empty, yet the top row of the band is black from edge to edge: the box
    // belongs to the band and does not depend on the text or its width.
    for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(boxed.at(x, band.top), 0) << x;
}

TEST(ProgressSplash, ABarPastTheEdgesAndAMessageOverTheBarStayOnThePage)
{
    Layout l = test_layout();
    // The bar runs from column -30 to 569 and from row 260 to 299, so it passes the left, right
    // and bottom edges at once. Inside the border it begins at column -27 and ends before 567.
    l.bar_x = -30, l.bar_y = 260, l.bar_width = 600, l.bar_height = 40, l.bar_border = 3;
    l.message_x = -5, l.message_y = 275, l.message_size = 20;
    Page page;
    Splash splash(l, kWidth, kHeight, page.picture());
    PageState have;
    // One page and one state go through all four values, so these are updates over earlier
    // drawing, with a change of side from 40 to -70 and back to 100.
    for (int p : {0, 40, -70, 100}) {
        splash.draw(page.block.data(), page.stride, &have,
                    PageState{true, p, "Over the bar " + std::to_string(p)});
        EXPECT_TRUE(page.guard_intact());
        // The bar is drawn again over the message's band.
        const progress::Span s = progress::filled_span(l, p);
        if (s.begin < s.end) {
            // The fill may begin left of the screen, so the probe is moved to a visible column: at
            // 40 percent the span begins at -27 and column 1 is read. At -70 it covers 415 columns
            // and begins at 152, so column 153 is read. Row 268 is inside the border, which takes
            // rows 260 to 262. At 0 there is no filled column to read.
            EXPECT_EQ(page.at(std::max(0, s.begin) + 1, 268), rgb565(255, 0, 0)) << p;
        }
    }
}

TEST(ProgressLayout, OptionsAreCheckedAndSet)
{
    Layout l;
    std::string why;
    EXPECT_TRUE(progress::set_option(&l, "--bar", "1,2,300,20", &why));
    EXPECT_EQ(l.bar_x, 1);
    EXPECT_EQ(l.bar_height, 20);
    EXPECT_TRUE(progress::set_option(&l, "--message-background", "1,2,3", &why));
    EXPECT_TRUE(l.message_boxed);
    // A colour switches the box on and "none" switches it off again, so the last option given
    // decides.
    EXPECT_TRUE(progress::set_option(&l, "--message-background", "none", &why));
    EXPECT_FALSE(l.message_boxed);
    EXPECT_TRUE(progress::set_option(&l, "--message", "-4,300", &why));
    EXPECT_EQ(l.message_x, -4);
    struct Bad {
        const char *name, *value, *why;
    };
    // Places may be negative but sizes may not, so -4 is accepted for the message and -3 refused
    // as a bar width. The number of values must match exactly; a comma at the end counts as a
    // missing value.
    for (const Bad b : {Bad{"--bar", "1,2,3", "--bar 1,2,3: expected X,Y,WIDTH,HEIGHT"},
                        Bad{"--bar", "1,2,-3,4", "--bar 1,2,-3,4: expected X,Y,WIDTH,HEIGHT"},
                        Bad{"--bar-color", "1,2,256", "--bar-color 1,2,256: expected R,G,B (0 to 255)"},
                        Bad{"--message-size", "0", "--message-size 0: expected N (1 to 200)"},
                        Bad{"--bar-border", "x", "--bar-border x: expected N (0 to 1000)"},
                        Bad{"--message", "1,2,", "--message 1,2,: expected X,Y"},
                        Bad{"--nope", "1", "unknown option --nope"}}) {
        EXPECT_FALSE(progress::set_option(&l, b.name, b.value, &why)) << b.name;
        EXPECT_EQ(why, b.why);
    }
}


// The defaults follow another (or a turned) screen: places scaled from the
// 480 x 272 panel's, sizes kept; what was given stays as given.  800 x 480:
// 40 * 800 / 480 = 66, 400 * 800 / 480 = 666, 214 * 480 / 272 = 377,
// 204 * 480 / 272 = 360; 272 x 480 (turned): 40 * 272 / 480 = 22,
// 400 * 272 / 480 = 226, 214 * 480 / 272 = 377.
TEST(ProgressSplash, TheDefaultPlacesFollowTheScreen)
{
    struct Case {
        int32_t width, height;
        int32_t bar_x, bar_y, bar_width, message_x, message_y;
    };
    for (const Case &c : {Case{480, 272, 40, 214, 400, 40, 204}, Case{800, 480, 66, 377, 666, 66, 360},
                          Case{272, 480, 22, 377, 226, 22, 360}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const progress::Layout l = progress::fit(progress::Layout{}, c.width, c.height);
        EXPECT_EQ(l.bar_x, c.bar_x);
        EXPECT_EQ(l.bar_y, c.bar_y);
        EXPECT_EQ(l.bar_width, c.bar_width);
        EXPECT_EQ(l.bar_height, 14);
        EXPECT_EQ(l.message_x, c.message_x);
        EXPECT_EQ(l.message_y, c.message_y);
        EXPECT_EQ(l.message_size, 11);
    }
    // The layout has to remember which places were set, since fit() cannot tell from the numbers
    // alone. Scaled like a default, the bar's 10 would become 10 * 800 / 480 = 16.
    progress::Layout given;
    std::string why;
    ASSERT_TRUE(progress::set_option(&given, "--bar", "10,20,30,5", &why)) << why;
    ASSERT_TRUE(progress::set_option(&given, "--message", "7,9", &why)) << why;
    const progress::Layout l = progress::fit(given, 800, 480);
    EXPECT_EQ(l.bar_x, 10);
    EXPECT_EQ(l.bar_y, 20);
    EXPECT_EQ(l.bar_width, 30);
    EXPECT_EQ(l.message_x, 7);
    EXPECT_EQ(l.message_y, 9);
}

// The picture's place and the panel's turn are options like the others.
TEST(ProgressSplash, PictureAndAngleOptions)
{
    progress::Layout l;
    std::string why;
    EXPECT_TRUE(progress::set_option(&l, "--picture-at", "-5,12", &why)) << why;
    // The flag tells a place that was asked for from a default one, which the coordinates alone
    // could not do.
    EXPECT_TRUE(l.picture_given);
    EXPECT_EQ(l.picture_x, -5);
    EXPECT_EQ(l.picture_y, 12);
    for (const char *angle : {"0", "90", "180", "270"}) {
        EXPECT_TRUE(progress::set_option(&l, "--angle", angle, &why)) << why;
        EXPECT_EQ(l.angle, std::stoi(angle));
    }
    // Only the four exact spellings pass: 360 and -90 are refused, not reduced to 0 and 270, and a
    // number followed by other characters is no number.
    for (const char *bad : {"45", "360", "-90", "90x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(progress::set_option(&l, "--angle", bad, &why));
        EXPECT_EQ(why, std::string("--angle ") + bad + ": expected 0, 90, 180 or 270");
    }
    EXPECT_FALSE(progress::set_option(&l, "--picture-at", "3", &why));
    EXPECT_EQ(why, "--picture-at 3: expected X,Y");
}

} // namespace
