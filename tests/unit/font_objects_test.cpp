// Faces as objects: two faces and three sizes in one program, their metrics,
// and text in a colour blended over a picture by each pixel's coverage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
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

// unique_ptr runs its deleter only on a non-null pointer, so a Font left empty by a failed open
// never reaches simplewidget_font_close.
struct FontCloser {
    void operator()(simplewidget_font *font) const { simplewidget_font_close(font); }
};
using Font = std::unique_ptr<simplewidget_font, FontCloser>;

// Returns a value, so it can't use ASSERT_EQ, which needs a void function. A failed open is
// recorded and comes back as an empty Font, so callers must check for null before they call get().
Font open(const std::string &path)
{
    simplewidget_font *font = nullptr;
    EXPECT_EQ(simplewidget_font_open(path.c_str(), &font), 0) << path;
    return Font(font);
}

// A picture to draw over: every pixel a different mix of the three fields.
GuardedScreen picture(int w, int h)
{
    GuardedScreen screen(w, h, 0);
    // The mix depends on x and y alone, so two calls with the same size give equal screens, and
    // tests use a second call as the untouched background. The unsigned product wraps by design
    // and the cast keeps bits 7 to 22: x = 1, y = 0 gives 0x9E3779B1 >> 7, stored as 0x6EF3.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            screen.at(x, y) = uint16_t((x * 2654435761u + y * 40503u) >> 7);
    return screen;
}

// The blend of the headers, written out: the RGB565 pixel below widened by
// repeating its top bits, each channel (c * a + below * (255 - a) + 127) /
// 255, packed by dropping the low bits.
uint16_t blended(uint16_t below, unsigned r, unsigned g, unsigned b, unsigned a)
{
    // Widening repeats the top bits so that a full field becomes 255, and rgb565 then drops
    // exactly the bits that were added. For below = 0x8410 the fields 16, 32, 16 widen to 132,
    // 130, 132.
    const unsigned r5 = below >> 11, g6 = (below >> 5) & 63, b5 = below & 31;
    const unsigned br = (r5 << 3) | (r5 >> 2), bg = (g6 << 2) | (g6 >> 4), bb = (b5 << 3) | (b5 >> 2);
    // Adding 127 rounds to the nearest level: c = 200 over d = 132 at a = 128 is (25600 + 16764 +
    // 127) / 255 = 166. The ends are exact, a = 0 giving d and a = 255 giving c.
    auto mix = [a](unsigned c, unsigned d) { return (c * a + d * (255 - a) + 127) / 255; };
    return fixtures::rgb565(mix(r, br), mix(g, bg), mix(b, bb));
}

// Works out the whole expected screen from the reference face, without calling the toolkit's text
// drawing. Text comes as code points here, while the toolkit calls take UTF-8, so each test spells
// its string twice and the two must agree. The const_cast is there to call screen(); only the
// width and height are read through it, and below keeps its pixels.
std::vector<uint16_t> expected_colour(Face &face, const std::u32string &text, int x, int y,
                                      int points, unsigned r, unsigned g, unsigned b,
                                      const GuardedScreen &below)
{
    std::vector<uint16_t> pixels = below.pixels();
    const simplewidget_screen *s = const_cast<GuardedScreen &>(below).screen();
    font_reference::each_pixel(face, text, x, y, points, s->width, s->height,
                               [&](std::size_t i, unsigned a) {
                                   // Blends over the current value and not over the original
                                   // background, so a pixel reported for two glyphs takes both
                                   // layers in text order.
                                   pixels[i] = blended(pixels[i], r, g, b, a);
                               });
    return pixels;
}

TEST(FontColour, BlendsTheColourByCoverageOverAPicture)
{
    Face reference(kDeckerPath);
    simplewidget_font *font = nullptr;
    ASSERT_EQ(simplewidget_font_default(&font), 0);
    const int w = 220, h = 50;
    GuardedScreen screen = picture(w, h);
    const GuardedScreen before = picture(w, h);
    ASSERT_EQ(simplewidget_font_draw(font, "Velquist \xE2\x82\xAC W@g", 4, 38, 22, 200, 30, 90,
                                     screen.screen()),
              0);
    EXPECT_TRUE(screen.guard_intact());
    const auto want = expected_colour(reference, U"Velquist \u20AC W@g", 4, 38, 22, 200, 30, 90,
                                      before);
    EXPECT_EQ(screen.pixels(), want);

    // Coverage 0 leaves the picture, full coverage gives the colour, and
    // there is coverage in between.
    std::vector<unsigned> cover(std::size_t(w) * h, 0);
    // The maximum is enough where glyphs overlap. Once a pixel has the full colour, blending the
    // same colour over it again stays between two values with the same top bits: red 200 is stored
    // as 25, widens to 206, and anything from 200 to 206 packs to 25 again.
    font_reference::each_pixel(reference, U"Velquist \u20AC W@g", 4, 38, 22, w, h,
                               [&](std::size_t i, unsigned a) { cover[i] = std::max(cover[i], a); });
    std::size_t full = 0, partial = 0;
    const auto got = screen.pixels(), under = before.pixels();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (cover[i] == 0) {
            // ASSERT stops at the first wrong pixel, where EXPECT could print up to 11000 failures
            // for one fault.
            ASSERT_EQ(got[i], under[i]) << "pixel " << i;
        } else if (cover[i] == 255) {
            ++full;
            ASSERT_EQ(got[i], fixtures::rgb565(200, 30, 90)) << "pixel " << i;
        } else {
            ++partial;
        }
    }
    // Without these counts the loop would also pass for a text with no fully covered pixel, or
    // with no blended edges at all.
    EXPECT_GT(full, 0u);
    EXPECT_GT(partial, 0u);
}

TEST(FontColour, TextAndButtonCallsDrawTheColouredLabel)
{
    Face reference(kDeckerPath);
    const int w = 120, h = 40;
    simplewidget_text *text = nullptr;
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // so \x9Fe would be read as one escape.
    ASSERT_EQ(simplewidget_text_create(5, 30, 16, "Gr\xC3\xBC\xC3\x9F" "e", &text), 0);
    GuardedScreen screen = picture(w, h);
    ASSERT_EQ(simplewidget_text_show_color(text, screen.screen(), 10, 250, 120), 0);
    EXPECT_EQ(screen.pixels(),
              expected_colour(reference, U"Gr\u00FC\u00DF" "e", 5, 30, 16, 10, 250, 120,
                              picture(w, h)));
    simplewidget_text_delete(text);

    simplewidget_button *button = nullptr;
    ASSERT_EQ(simplewidget_button_create(2, 2, 100, 30, 60, 60, 160, 12, 2, "OK \xE2\x9C\x93",
                                         &button),
              0);
    const Size size = font_reference::measure(reference, U"OK \u2713", 12);
    for (const bool pressed : {false, true}) {
        GuardedScreen got(w, h, 0), face(w, h, 0);
        // The pressed face is expected 64 levels brighter in each channel: 60 becomes 124 and 160
        // becomes 224.
        const int32_t shade = pressed ? 124 : 60, blue = pressed ? 224 : 160;
        ASSERT_EQ(pressed ? simplewidget_button_press_color(button, got.screen(), 255, 220, 0)
                          : simplewidget_button_show_color(button, got.screen(), 255, 220, 0),
                  0);
        gfx_render_button(button, face.screen(), shade, shade, blue);
        // The label is centred on the button's middle, (2 + 50, 2 + 15), with halves rounded down:
        // a label 31 wide and 9 high would start at 52 - 15 = 37 on baseline 17 + 4 = 21. It is
        // blended over the bare face just rendered.
        EXPECT_EQ(got.pixels(), expected_colour(reference, U"OK \u2713", 2 + 50 - size.width / 2,
                                                2 + 15 + size.height / 2, 12, 255, 220, 0, face))
            << (pressed ? "pressed" : "shown");
    }
    simplewidget_button_delete(button);
}

TEST(FontObjects, TwoFacesAndThreeSizesInOneProgram)
{
    const std::string boxes = font_reference::fixture_font("damaged_glyph.ttf");
    Font decker = open(kDeckerPath), fixture = open(boxes);
    ASSERT_NE(decker, nullptr);
    ASSERT_NE(fixture, nullptr);
    Face decker_reference(kDeckerPath), fixture_reference(boxes);
    const int w = 160, h = 70;
    // Interleaved: each call sets its own face and size.
    for (const int points : {9, 20, 36}) {
        // The second round repeats each size after the other face has used its own, so a size left
        // over from the previous call would show. The fixture runs at 45 - points, that is 36, 25
        // and 9, which makes the faces swap sizes between the first and last pass.
        for (int round = 0; round < 2; ++round) {
            Size size{-1, -1};
            ASSERT_EQ(simplewidget_font_text_size(decker.get(), "Hag", points, &size.width,
                                                  &size.height),
                      0);
            EXPECT_EQ(size, font_reference::measure(decker_reference, U"Hag", points));
            // The fixture's texts use only A and C, because its B is damaged and would end the
            // text early.
            ASSERT_EQ(simplewidget_font_text_size(fixture.get(), "ACA", 45 - points, &size.width,
                                                  &size.height),
                      0);
            EXPECT_EQ(size, font_reference::measure(fixture_reference, U"ACA", 45 - points));

            GuardedScreen got = picture(w, h);
            ASSERT_EQ(simplewidget_font_draw(decker.get(), "Hag", 3, 50, points, 255, 255, 255,
                                             got.screen()),
                      0);
            ASSERT_EQ(simplewidget_font_draw(fixture.get(), "CA", 70, 60, 45 - points, 0, 0, 255,
                                             got.screen()),
                      0);
            const auto after_decker =
                expected_colour(decker_reference, U"Hag", 3, 50, points, 255, 255, 255,
                                picture(w, h));
            // The second text is drawn over the first, so the expected picture is built in two
            // layers. expected_colour takes its background as a screen, hence the copy of the
            // row-major pixels into one.
            GuardedScreen middle(w, h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    middle.at(x, y) = after_decker[std::size_t(y * w + x)];
            EXPECT_EQ(got.pixels(), expected_colour(fixture_reference, U"CA", 70, 60, 45 - points,
                                                    0, 0, 255, middle))
                << points << " points";
            EXPECT_TRUE(got.guard_intact());
        }
    }
}

TEST(FontObjects, MetricsAtASizeAreFreeTypesRoundedUp)
{
    const std::string boxes = font_reference::fixture_font("damaged_glyph.ttf");
    Font decker = open(kDeckerPath), fixture = open(boxes);
    // The fixture: 1000 units per em, ascent 800, descent 200, no line gap;
    // 72, 36 and 18 points are 100, 50 and 25 pixels per em.
    const struct {
        int points;
        simplewidget_font_metrics want;
    } boxes_cases[] = {{72, {80, 20, 100}}, {36, {40, 10, 50}}, {18, {20, 5, 25}}};
    // These sizes come out as whole pixels, for example 800 / 1000 * 50 = 40 for the ascent at 36
    // points, so they check the scale but not the rounding. The second loop covers that.
    for (const auto &c : boxes_cases) {
        simplewidget_font_metrics m{-1, -1, -1};
        ASSERT_EQ(simplewidget_font_metrics_at(fixture.get(), c.points, &m), 0);
        EXPECT_EQ(m.ascent, c.want.ascent) << c.points;
        EXPECT_EQ(m.descent, c.want.descent) << c.points;
        EXPECT_EQ(m.line_height, c.want.line_height) << c.points;
    }
    Face reference(kDeckerPath);
    for (const int points : {8, 11, 24}) {
        // The face's size metrics describe the size last set, so this must come before they are
        // read.
        reference.set_size(points);
        const FT_Size_Metrics &r = reference.face()->size->metrics;
        simplewidget_font_metrics m{-1, -1, -1};
        ASSERT_EQ(simplewidget_font_metrics_at(decker.get(), points, &m), 0);
        // FreeType gives these in 64ths of a pixel, and adding 63 before dividing rounds up: 641
        // becomes 704 / 64 = 11. The descender is negative below the baseline, so it is negated
        // first to round away from the baseline too.
        EXPECT_EQ(m.ascent, (r.ascender + 63) / 64) << points;
        EXPECT_EQ(m.descent, (-r.descender + 63) / 64) << points;
        EXPECT_EQ(m.line_height, (r.height + 63) / 64) << points;
        EXPECT_GT(m.line_height, m.ascent);
    }
}

TEST(FontObjects, RefusalsAndTheDefaultFace)
{
    simplewidget_font *font = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_font_open("/nonexistent/x.ttf", &font), -1);
    EXPECT_EQ(simplewidget_font_open(font_reference::fixture_font("no_unicode_cmap.ttf").c_str(),
                                     &font),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Font Error: Failed to load font /nonexistent/x.ttf\n"
              "Font Error: Invalid charmap [1970170211]\n");
    // Both failed opens were given this pointer, so neither may have stored a face in it.
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(simplewidget_font_open(nullptr, &font), -1);
    EXPECT_EQ(simplewidget_font_open(kDeckerPath, nullptr), -1);
    EXPECT_EQ(simplewidget_font_close(nullptr), -1);
    EXPECT_EQ(simplewidget_font_draw(nullptr, "x", 0, 0, 9, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(simplewidget_font_metrics_at(nullptr, 9, nullptr), -1);

    // The default face is the toolkit's: closing it leaves it usable.
    simplewidget_font *shared = nullptr;
    ASSERT_EQ(simplewidget_font_default(&shared), 0);
    EXPECT_EQ(simplewidget_font_close(shared), 0);
    int32_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(simplewidget_font_text_size(shared, "Hi", 12, &a, &b), 0);
    EXPECT_EQ(font_string_size("Hi", 12, &c, &d), 0);
    // With no face loaded both calls would report 0 and still agree, so equality alone would prove
    // nothing.
    EXPECT_GT(a, 0);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
}

TEST(ButtonBounds, TheFaceReachesOneColumnAndOneRowPast)
{
    simplewidget_button *button = nullptr;
    ASSERT_EQ(simplewidget_button_create(7, 9, 30, 12, 90, 90, 90, 10, 2, "", &button), 0);
    int32_t x = -1, y = -1, w = -1, h = -1;
    ASSERT_EQ(simplewidget_button_bounds(button, &x, &y, &w, &h), 0);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    // Width 30 gives 31 columns, 7 to 37, and height 12 gives 13 rows, 9 to 21.
    EXPECT_EQ(w, 31);
    EXPECT_EQ(h, 13);
    EXPECT_EQ(simplewidget_button_bounds(nullptr, &x, &y, &w, &h), -1);
    EXPECT_EQ(simplewidget_button_bounds(button, &x, nullptr, &w, &h), -1);
    simplewidget_button_delete(button);
}

// Whatever the border, everything the face draws lies in its bounds, and
// the bounds' corners are drawn: borders past half the width or past the
// height take the bands and mitres beyond the rectangle.
TEST(ButtonBounds, HoldEverythingTheFaceDrawsForAnyBorder)
{
    // The borders cover a plain one, none, exactly half the width (15 of 30), more than half the
    // width and more than the height (20 against 30 x 12), more than half of a narrow button (9 of
    // 6), and a single-pixel rectangle.
    const struct {
        int32_t width, height, border;
    } cases[] = {{30, 12, 2}, {30, 12, 0}, {30, 12, 15}, {30, 12, 20}, {6, 20, 9}, {1, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", border " +
                     std::to_string(c.border));
        simplewidget_button *button = nullptr;
        ASSERT_EQ(simplewidget_button_create(20, 30, c.width, c.height, 90, 90, 90, 10, c.border, "",
                                             &button),
                  0);
        int32_t x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(simplewidget_button_bounds(button, &x, &y, &w, &h), 0);
        // The background must be a colour the face doesn't use, or drawn pixels would be missed.
        // 0x1111 has fields 2, 8 and 17, which is no grey, while the button is grey and its label
        // empty. The button sits at (20, 30) to leave room for drawing outside its rectangle.
        GuardedScreen screen(100, 90, 0x1111);
        ASSERT_EQ(simplewidget_button_show(button, screen.screen()), 0);
        // The extremes start inside out so that the first drawn pixel sets all four. If nothing is
        // drawn, left stays 100 and right -1, which no bounds of positive width can match.
        int32_t left = 100, right = -1, top = 90, bottom = -1;
        for (int row = 0; row < 90; ++row)
            for (int col = 0; col < 100; ++col)
                if (screen.at(col, row) != 0x1111) {
                    left = std::min(left, col), right = std::max(right, col);
                    top = std::min(top, row), bottom = std::max(bottom, row);
                }
        EXPECT_EQ(x, left);
        EXPECT_EQ(y, top);
        // right and bottom are the last drawn column and row, hence the - 1: x = 20 with w = 31
        // ends at column 50.
        EXPECT_EQ(x + w - 1, right);
        EXPECT_EQ(y + h - 1, bottom);
        simplewidget_button_delete(button);
    }
}

} // namespace
