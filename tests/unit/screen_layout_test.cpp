// Screens of both formats, with and without padding between rows: every
// drawing path writes exactly the pixels it writes on a plain RGB565 screen
// (packed back to RGB565 they are equal), XRGB8888 screens keep 8-bit
// colours whole, padding and the words around the block are never written,
// and the damage recorded covers every pixel that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "toolkit/gfx.h"
#include "toolkit/internal.h"
#include "toolkit/simplewidget.h"

using fixtures::GuardedScreen;

namespace
{

// The operations' coordinates, the sampled pixels and the expected damage below are all written
// for a 40 x 30 screen, so a new size means working those numbers out again.
constexpr int kWidth = 40;
constexpr int kHeight = 30;
constexpr int kGuard = 16; // words before and after the block
// Both halves are equal, so an RGB565 block holds the truncated value 0xA5A5. On XRGB8888 the top
// byte is set, which no background pixel has.
constexpr uint32_t kSentinel = 0xA5A5A5A5u;
// It is not black, so clearing and hiding, which write 0, change every pixel they touch. It also
// leaves one bit set in each channel, which shows whether glyphs are ORed in or stored.
constexpr uint16_t kBackground = 0x0841; // (8, 8, 8) on XRGB8888: 0x00080808

// Records every rectangle a screen reports as written.
struct DamageLog {
    // One entry per report, in the order of the reports and without merging; DamageTest compares
    // the entries by index.
    std::vector<sw::Rect> rects;
    // The lambda captures nothing and finds its log through the stored pointer. That pointer is
    // this object's address, so a copied or moved log would go on pushing into the original; a log
    // has to stay where it was made.
    sw::DamageSink sink{
        [](void *self, const sw::Rect &r) { static_cast<DamageLog *>(self)->rects.push_back(r); },
        this};
};

struct Layout {
    const char *name;
    int32_t format;
    // Counted in pixels, not bytes, so the same number pads twice as many bytes on XRGB8888.
    int32_t padding; // stride - width
};

// A screen made by simplewidget_screen_setup over a block of exactly
// (height - 1) * stride + width pixels, with guard words around it; the
// padding and the guards hold a sentinel, the pixels the background (widened
// on XRGB8888 so that it packs to the same RGB565 value).
class LayoutScreen
{
public:
    LayoutScreen(const Layout &layout, int width = kWidth, int height = kHeight)
        : format_(layout.format), width_(width), height_(height), stride_(width + layout.padding)
    {
        // The last row has no padding behind it: 40 x 30 with padding 5 gives 29 * 45 + 40 = 1345
        // pixels. A write past the end of that row therefore lands straight in the rear guard.
        const std::size_t pixels = std::size_t(height_ - 1) * stride_ + width_;
        // Only the vector of the chosen format is filled; the other stays empty, so every access
        // has to go through wide() first.
        if (wide())
            words32_.assign(pixels + 2 * kGuard, kSentinel);
        else
            words16_.assign(pixels + 2 * kGuard, uint16_t(kSentinel));
        // The background is stored directly in the words, before the sink is attached, so it never
        // appears in the damage.
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                set(x, y, wide() ? sw::expand565(kBackground) : kBackground);
        void *memory = wide() ? static_cast<void *>(words32_.data() + kGuard)
                              : static_cast<void *>(words16_.data() + kGuard);
        // A fatal assertion cannot be used in a constructor, hence EXPECT_EQ.
        EXPECT_EQ(simplewidget_screen_setup(memory, width_, height_, stride_, format_, &screen_),
                  0);
        // The sink is attached by hand because setup leaves damage null, as SetupTest checks.
        screen_->damage = &log_.sink;
    }
    // The body runs before the members are destroyed, so the pixel words and the log still exist
    // while the screen is given up.
    ~LayoutScreen() { simplewidget_screen_exit(screen_); }
    // The screen points into this object's vector and at its log. A copy would share both and call
    // exit on the same screen a second time.
    LayoutScreen(const LayoutScreen &) = delete;
    LayoutScreen &operator=(const LayoutScreen &) = delete;

    simplewidget_screen *screen() { return screen_; }
    bool wide() const { return format_ == SIMPLEWIDGET_FORMAT_XRGB8888; }
    std::vector<sw::Rect> &damage() { return log_.rects; }

    // The stored value of pixel (x, y), and the same packed to RGB565.
    uint32_t raw(int x, int y) const
    {
        // With stride 45, pixel (3, 2) is word 16 + 2 * 45 + 3 = 109. Coordinates are not checked,
        // so callers stay within width and height.
        const std::size_t i = kGuard + std::size_t(y) * stride_ + x;
        return wide() ? words32_[i] : words16_[i];
    }
    // Brings both formats to one form, so that a single RGB565 reference serves all layouts. On
    // XRGB8888 the low bits of each channel are lost here, which is why FullColourTest reads raw()
    // instead.
    uint16_t packed(int x, int y) const
    {
        const uint32_t v = raw(x, y);
        return wide() ? fixtures::rgb565(v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF) : uint16_t(v);
    }
    // The rows follow each other without padding, so pixel (x, y) is element y * width + x
    // whatever the stride; the layout test relies on this when it compares snapshots.
    std::vector<uint32_t> raws() const
    {
        std::vector<uint32_t> all;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                all.push_back(raw(x, y));
        return all;
    }
    std::vector<uint16_t> packed_pixels() const
    {
        std::vector<uint16_t> all;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                all.push_back(packed(x, y));
        return all;
    }
    // Every word that is no pixel (guards, row padding) still the sentinel.
    bool untouched_outside() const
    {
        const std::size_t total = wide() ? words32_.size() : words16_.size();
        for (std::size_t i = 0; i < total; ++i) {
            // The lower bound is tested first because i - kGuard is unsigned and would wrap inside
            // the front guard. With width 40 and stride 45, offset 44 leaves remainder 44 and is
            // padding, while offset 45 leaves 0 and is pixel (0, 1).
            const bool pixel = i >= kGuard && i < total - kGuard &&
                               std::size_t(i - kGuard) % stride_ < std::size_t(width_);
            const uint32_t v = wide() ? words32_[i] : words16_[i];
            // A 16-bit word is widened with zeros when read, so it has to be compared with the
            // truncated sentinel, not with the 32-bit one.
            if (!pixel && v != (wide() ? kSentinel : uint16_t(kSentinel)))
                return false;
        }
        return true;
    }

private:
    void set(int x, int y, uint32_t v)
    {
        const std::size_t i = kGuard + std::size_t(y) * stride_ + x;
        if (wide())
            words32_[i] = v;
        else
            words16_[i] = uint16_t(v);
    }

    int32_t format_;
    int width_, height_, stride_;
    std::vector<uint16_t> words16_;
    std::vector<uint32_t> words32_;
    DamageLog log_;
    simplewidget_screen *screen_ = nullptr;
};

// A 12 x 9 picture of varied values, the first row hand-picked.
struct Picture {
    // The image made below points into this vector. The picture has to outlive every call that
    // shows it, and a copy's image would still point at the original's pixels.
    Picture() : pixels(12 * 9)
    {
        // These six are the pixels FullColourTest samples along row 0. For instance 0x8410 has the
        // fields 16, 32 and 16, which widen to 132, 130 and 132, that is 0x00848284.
        const uint16_t first[] = {0xF800, 0x8410, 0x0821, 0xFFFF, 0x07E0, 0x001F};
        // A multiplicative hash gives scattered but repeatable values: i = 6 gives 0x99B4. Only
        // bits 7 to 22 of the product are kept, so a 32-bit and a 64-bit size_t produce the same
        // picture.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = i < 6 ? first[i] : uint16_t(i * 2654435761u >> 7);
        image = {12, 9, pixels.data()};
    }
    std::vector<uint16_t> pixels;
    simplewidget_image image;
};

// Makes a button in the colour (100, 150, 200), text size 10 and border 3, the values from which
// the expected shades further down are worked out. The caller has to delete it.
simplewidget_button *button(int32_t x, int32_t y, int32_t w, int32_t h, const char *label)
{
    simplewidget_button *b = nullptr;
    EXPECT_EQ(simplewidget_button_create(x, y, w, h, 100, 150, 200, 10, 3, label, &b), 0);
    return b;
}

struct Operation {
    const char *name;
    // Takes nothing but the screen and creates and deletes its own widgets, so the same operation
    // can run on the plain reference, on each layout and on the hand-made bad records.
    std::function<void(simplewidget_screen *)> draw;
    // False for pictures, text and the labelled button: some of their pixels may keep the
    // background's value, so the recorded area can rightly be larger than the changed one.
    bool fills; // every pixel written changes (a solid fill over the background)
};

// The list is built on the first call and never changed afterwards, so indices and references into
// it stay valid. A new entry joins both LayoutTest and BadRecordTest by itself; it has to change
// at least one pixel of the plain screen, and its name must be unique and usable in a test name.
const std::vector<Operation> &operations()
{
    static const std::vector<Operation> all = {
        {"Rectangle", [](simplewidget_screen *s) { draw_rectangle(s, 3, 4, 10, 7, 250, 190, 41); },
         true},
        {"RectangleOverEveryEdge",
         [](simplewidget_screen *s) {
             // Spans x from -5 to 54 and y from -3 to 46, so the whole screen is covered and all
             // four edges clip. The channels exceed 8 bits on purpose: 300, 256 and 511 keep their
             // low bytes 44, 0 and 255.
             simplewidget_screen_draw_rectangle(s, -5, -3, 60, 50, 300, 256, 511);
         },
         true},
        {"HLine", [](simplewidget_screen *s) { simplewidget_draw_hline(s, -2, 5, 20, 1, 2, 3); },
         true},
        {"VLine",
         [](simplewidget_screen *s) { simplewidget_draw_vline(s, 7, -4, 50, 200, 100, 50); }, true},
        {"Triangle",
         [](simplewidget_screen *s) {
             simplewidget_draw_triangle(s, 2, 2, 30, 10, 10, 25, 90, 180, 45);
         },
         true},
        {"TriangleOverEdges",
         [](simplewidget_screen *s) {
             // All three corners lie off the screen, past its top left, its right and its bottom,
             // so just the clipped middle of the triangle is drawn.
             simplewidget_draw_triangle(s, -10, -5, 50, 15, 5, 40, 9, 99, 199);
         },
         true},
        {"TriangleRgb565Value",
         [](simplewidget_screen *s) { fill_triangle(35, 1, 20, 28, 39, 20, uint16_t(0x8410), s); },
         true},
        {"ButtonShow",
         [](simplewidget_screen *s) {
             // The label brings glyph drawing into the comparison along with the bevelled face,
             // and is the reason this entry does not count as a solid fill.
             simplewidget_button *b = button(2, 3, 30, 20, "Hi");
             simplewidget_button_show(b, s);
             simplewidget_button_delete(b);
         },
         false},
        {"ButtonPressPastEdges",
         [](simplewidget_screen *s) {
             // Reaches x = 55 and y = 38, so the right and bottom borders are cut away. The empty
             // label keeps glyphs out, leaving only shades that differ from the background.
             simplewidget_button *b = button(25, 18, 30, 20, "");
             simplewidget_button_press(b, s);
             simplewidget_button_delete(b);
         },
         true},
        {"ButtonHide",
         [](simplewidget_screen *s) {
             // Of the button's 20 x 30 area only columns 0 to 15 and rows 10 to 29 are on the
             // screen.
             simplewidget_button *b = button(-4, 10, 20, 30, "");
             simplewidget_button_hide(b, s);
             simplewidget_button_delete(b);
         },
         true},
        {"Clear", [](simplewidget_screen *s) { simplewidget_screen_clear(s, 2, 2, 20, 10); }, true},
        {"ClearWhole",
         [](simplewidget_screen *s) { simplewidget_screen_clear(s, 0, 0, kWidth, kHeight); }, true},
        {"PngInside",
         [](simplewidget_screen *s) {
             Picture p;
             simplewidget_png_show(&p.image, s, 5, 6);
         },
         false},
        {"PngPastTopLeft",
         [](simplewidget_screen *s) {
             Picture p;
             // The first three columns and two rows are cut off, so screen pixel (0, 0) has to
             // show picture pixel (3, 2); a clip that moved only the target would shift the image.
             simplewidget_png_show(&p.image, s, -3, -2);
         },
         false},
        {"JpegPastBottomRight",
         [](simplewidget_screen *s) {
             Picture p;
             // Only the picture's first 7 columns and 5 rows fit, so the source rows are longer
             // than what is copied from them.
             simplewidget_jpeg_show(&p.image, s, 33, 25);
         },
         false},
        {"Text",
         [](simplewidget_screen *s) {
             simplewidget_text *t = nullptr;
             simplewidget_text_create(3, 20, 14, "HAg", &t);
             simplewidget_text_show(t, s);
             simplewidget_text_delete(t);
         },
         false},
        {"TextPastLeftAndTop",
         [](simplewidget_screen *s) {
             simplewidget_text *t = nullptr;
             simplewidget_text_create(-6, 6, 14, "Wq", &t);
             simplewidget_text_show(t, s);
             simplewidget_text_delete(t);
         },
         false},
    };
    return all;
}

// Tests take an index instead of the operation itself, which keeps the parameter small and
// printable; the name is looked up again when the test is named.
std::vector<std::size_t> operation_indices()
{
    std::vector<std::size_t> all(operations().size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

const Layout kLayouts[] = {
    {"Rgb565", SIMPLEWIDGET_FORMAT_RGB565, 0},
    {"Rgb565Padded", SIMPLEWIDGET_FORMAT_RGB565, 5},
    {"Xrgb8888", SIMPLEWIDGET_FORMAT_XRGB8888, 0},
    {"Xrgb8888Padded", SIMPLEWIDGET_FORMAT_XRGB8888, 3},
};

// GoogleTest finds this by argument-dependent lookup and prints the name. Without it the raw bytes
// of the struct would be printed, pointer included.
void PrintTo(const Layout &layout, std::ostream *os)
{
    *os << layout.name;
}

class LayoutTest : public ::testing::TestWithParam<std::tuple<Layout, std::size_t>>
{
};

TEST_P(LayoutTest, DrawsThePixelsOfAPlainScreenAndRecordsThem)
{
    const Layout layout = std::get<0>(GetParam());
    const Operation &op = operations()[std::get<1>(GetParam())];
    GuardedScreen reference(kWidth, kHeight, kBackground);
    op.draw(reference.screen());
    // Two screens on which nothing was drawn would also be equal, so the operation must first
    // prove that it changes the reference.
    ASSERT_NE(reference.pixels(), GuardedScreen(kWidth, kHeight, kBackground).pixels())
        << "the operation draws something";

    LayoutScreen screen(layout);
    const std::vector<uint32_t> before = screen.raws();
    op.draw(screen.screen());
    EXPECT_EQ(screen.packed_pixels(), reference.pixels());
    EXPECT_TRUE(screen.untouched_outside());

    // Every changed pixel lies in a recorded rectangle; every rectangle lies
    // on the screen.
    const std::vector<uint32_t> after = screen.raws();
    // The box starts inside out, so the first changed pixel sets all four sides. Right and bottom
    // are exclusive, hence the + 1 below, to match right() and bottom() of a rectangle.
    int64_t left = kWidth, top = kHeight, right = 0, bottom = 0; // changed pixels' box
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The stored words are compared, not the packed ones, so a change in the low bits or
            // the top byte of an XRGB8888 pixel counts too.
            if (after[std::size_t(y * kWidth + x)] == before[std::size_t(y * kWidth + x)])
                continue;
            // One rectangle holding the pixel is enough; an operation may report several, and they
            // may overlap.
            bool covered = false;
            for (const sw::Rect &r : screen.damage())
                covered |= x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
            EXPECT_TRUE(covered) << "pixel " << x << "," << y << " changed unrecorded";
            left = std::min<int64_t>(left, x);
            top = std::min<int64_t>(top, y);
            right = std::max<int64_t>(right, x + 1);
            bottom = std::max<int64_t>(bottom, y + 1);
        }
    ASSERT_FALSE(screen.damage().empty());
    // The same kind of box, now around all the recorded rectangles together, so that the two can
    // be compared side by side.
    int64_t d_left = kWidth, d_top = kHeight, d_right = 0, d_bottom = 0;
    for (const sw::Rect &r : screen.damage()) {
        EXPECT_FALSE(r.empty());
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.right() <= kWidth && r.bottom() <= kHeight)
            << r.x << "," << r.y << " " << r.width << "x" << r.height;
        d_left = std::min(d_left, r.x);
        d_top = std::min(d_top, r.y);
        d_right = std::max(d_right, r.right());
        d_bottom = std::max(d_bottom, r.bottom());
    }
    // A solid fill changes every pixel it writes, so what it records is no
    // larger than what changed.
    if (op.fills) {
        EXPECT_EQ(d_left, left);
        EXPECT_EQ(d_top, top);
        EXPECT_EQ(d_right, right);
        EXPECT_EQ(d_bottom, bottom);
    }
}

INSTANTIATE_TEST_SUITE_P(Everything, LayoutTest,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(operation_indices())),
                         [](const ::testing::TestParamInfo<std::tuple<Layout, std::size_t>> &info) {
                             // Gives names such as Xrgb8888Padded_HLine; GoogleTest needs them
                             // unique within the suite.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    operations()[std::get<1>(info.param)].name;
                         });

// Full 8-bit colours on XRGB8888 screens, padded or not: values worked out
// by hand from the channels.
struct FullColourCase {
    const char *name;
    std::function<void(simplewidget_screen *)> draw;
    int x, y;
    // The whole stored word, so the unused top byte has to be 0 as well.
    uint32_t expected;
};

void PrintTo(const FullColourCase &c, std::ostream *os)
{
    *os << c.name;
}

class FullColourTest : public ::testing::TestWithParam<std::tuple<int32_t, FullColourCase>>
{
};

// Looks at one raw pixel, because packing would hide lost bits. A colour passed through RGB565 on
// its way would show: (250, 190, 41) would come back as 0x00FFBE29 instead of 0x00FABE29.
TEST_P(FullColourTest, KeepsEveryChannelWhole)
{
    const FullColourCase c = std::get<1>(GetParam());
    LayoutScreen screen({"", SIMPLEWIDGET_FORMAT_XRGB8888, std::get<0>(GetParam())});
    c.draw(screen.screen());
    EXPECT_EQ(screen.raw(c.x, c.y), c.expected) << std::hex << screen.raw(c.x, c.y);
    EXPECT_TRUE(screen.untouched_outside());
}

// Shown at the origin, so screen pixel (i, 0) is picture pixel i and the first six are the
// hand-picked values.
void show_picture(simplewidget_screen *s)
{
    Picture p;
    simplewidget_png_show(&p.image, s, 0, 0);
}

// Show, press and hide share one signature, so one wrapper serves all three. The function pointer
// is captured by value and stays valid after the return, and each run makes a fresh, unlabelled
// button.
auto button_call(int (*call)(const simplewidget_button *, simplewidget_screen *))
{
    return [call](simplewidget_screen *s) {
        simplewidget_button *b = button(2, 3, 30, 20, "");
        call(b, s);
        simplewidget_button_delete(b);
    };
}

// The bands differ from the base by 16 per channel: (100, 150, 200) gives dark (84, 134, 184) and
// light (116, 166, 216). Pressing adds 64 first. Of the blue 264 the base keeps the low byte, 8;
// dark is taken from the unwrapped value, 264 - 16 = 248; light, 280, stops at 255. Wrapping
// before shading would give other band colours.
INSTANTIATE_TEST_SUITE_P(
    Colours, FullColourTest,
    ::testing::Combine(
        ::testing::Values(0, 7),
        ::testing::Values(
            FullColourCase{
                "Rectangle",
                [](simplewidget_screen *s) { draw_rectangle(s, 3, 4, 10, 7, 250, 190, 41); }, 5, 5,
                0x00FABE29},
            FullColourCase{
                "LowEightBits",
                [](simplewidget_screen *s) { draw_rectangle(s, 0, 0, 4, 4, 300, 256, 511); }, 3, 3,
                0x002C00FF},
            FullColourCase{"HLine", [](simplewidget_screen *s) { draw_hline(s, 0, 5, 9, 1, 2, 3); },
                           8, 5, 0x00010203},
            FullColourCase{"VLine",
                           [](simplewidget_screen *s) { draw_vline(s, 7, 0, 30, 7, 3, 7); }, 7, 29,
                           0x00070307},
            FullColourCase{
                "Triangle",
                [](simplewidget_screen
                       *s) { simplewidget_draw_triangle(s, 2, 2, 30, 10, 10, 25, 90, 180, 45); },
                12, 12, 0x005AB42D},
            // The button (2, 3), 30 x 20, border 3 in (100, 150, 200).
            FullColourCase{"ButtonBase", button_call(simplewidget_button_show), 17, 13, 0x006496C8},
            FullColourCase{"ButtonDarkLeftBand", button_call(simplewidget_button_show), 3, 12,
                           0x005486B8},
            FullColourCase{"ButtonLightRightBand", button_call(simplewidget_button_show), 30, 12,
                           0x0074A6D8},
            FullColourCase{"ButtonLightMitreCorner", button_call(simplewidget_button_show), 32, 23,
                           0x0074A6D8},
            // Pressed: (164, 214, 264), blue wrapping to 8 in the base shade.
            FullColourCase{"PressedBase", button_call(simplewidget_button_press), 17, 13,
                           0x00A4D608},
            FullColourCase{"PressedDark", button_call(simplewidget_button_press), 3, 12,
                           0x0094C6F8},
            FullColourCase{"PressedLight", button_call(simplewidget_button_press), 30, 12,
                           0x00B4E6FF},
            FullColourCase{"Hidden", button_call(simplewidget_button_hide), 17, 13, 0},
            FullColourCase{
                "Cleared",
                [](simplewidget_screen *s) { simplewidget_screen_clear(s, 0, 0, 40, 30); }, 39, 29,
                0},
            FullColourCase{"Untouched", [](simplewidget_screen *) {}, 0, 0, 0x00080808},
            // RGB565 pictures widen each field, its top bits repeated below.
            FullColourCase{"PictureRed", show_picture, 0, 0, 0x00FF0000},
            FullColourCase{"PictureGrey", show_picture, 1, 0, 0x00848284},
            FullColourCase{"PictureLowest", show_picture, 2, 0, 0x00080408},
            FullColourCase{"PictureWhite", show_picture, 3, 0, 0x00FFFFFF},
            FullColourCase{"PictureGreen", show_picture, 4, 0, 0x0000FF00},
            FullColourCase{"PictureBlue", show_picture, 5, 0, 0x000000FF})),
    [](const auto &info) {
        return std::string(std::get<1>(info.param).name) + "_Padding" +
               std::to_string(std::get<0>(info.param));
    });

// Glyphs on XRGB8888 OR the grey level into each 8-bit channel.
TEST(LayoutText, IsGreyInEveryChannel)
{
    LayoutScreen screen({"", SIMPLEWIDGET_FORMAT_XRGB8888, 2});
    simplewidget_text *t = nullptr;
    ASSERT_EQ(simplewidget_text_create(3, 22, 16, "HM", &t), 0);
    simplewidget_text_show(t, screen.screen());
    simplewidget_text_delete(t);
    int full = 0, partial = 0;
    // Walks the pixels only, since the sentinel in padding and guards would fail the checks on the
    // top byte and on equal channels.
    for (uint32_t v : screen.raws()) {
        const uint32_t r = v >> 16, g = v >> 8 & 0xFF, b = v & 0xFF;
        ASSERT_EQ(v >> 24, 0u);
        ASSERT_TRUE(r == g && g == b) << std::hex << v;
        // An OR can set bits but never clear them, so bit 3 of the background must survive under
        // every glyph pixel; storing or blending the grey could lose it.
        ASSERT_EQ(r & 0x08, 0x08u) << "the background's bits stay set";
        // A grey of 0xF7 also counts as full, because the background supplies the missing bit.
        // Pixels left at 0x00080808 count as neither full nor partial.
        full += v == 0x00FFFFFF;
        partial += v != 0x00FFFFFF && v != 0x00080808;
    }
    EXPECT_GT(full, 0) << "stems of full coverage";
    EXPECT_GT(partial, 0) << "anti-aliased edges";
}

TEST(ScreenInit, FillsTheNewFields)
{
    uint16_t pixels[6] = {};
    simplewidget_screen *screen = nullptr;
    ASSERT_EQ(simplewidget_screen_init(pixels, 3, 2, &screen), 0);
    EXPECT_EQ(screen->pixels, pixels);
    // Init is given no stride or format, so it has to supply the ones of a tightly packed RGB565
    // screen: stride equal to width.
    EXPECT_EQ(screen->stride, 3);
    EXPECT_EQ(screen->format, SIMPLEWIDGET_FORMAT_RGB565);
    EXPECT_EQ(screen->pixels32, nullptr);
    EXPECT_EQ(screen->damage, nullptr);
    simplewidget_screen_exit(screen);
    // Still unchecked: the values are stored as given.
    ASSERT_EQ(simplewidget_screen_init(nullptr, -4, 9, &screen), 0);
    // Unlike setup, init accepts a negative width and null pixels, and the stride copies the width
    // even then.
    EXPECT_EQ(screen->width, -4);
    EXPECT_EQ(screen->stride, -4);
    simplewidget_screen_exit(screen);
}

struct SetupCase {
    const char *name;
    // Whether the test passes its block or a null pointer.
    bool memory;
    int32_t width, height, stride, format;
};

void PrintTo(const SetupCase &c, std::ostream *os)
{
    *os << c.name;
}

class SetupTest : public ::testing::TestWithParam<SetupCase>
{
};

TEST_P(SetupTest, Accepts)
{
    const SetupCase c = GetParam();
    // Room for the largest accepted row: 6 x 5 with stride 11 needs 4 * 11 + 6 = 50 words. The
    // 32-bit element type gives alignment that suits both formats.
    uint32_t memory[64] = {};
    simplewidget_screen *screen = nullptr;
    ::testing::internal::CaptureStderr();
    // Fatal on failure, because the checks below read through the screen pointer.
    ASSERT_EQ(simplewidget_screen_setup(c.memory ? memory : nullptr, c.width, c.height, c.stride,
                                        c.format, &screen),
              0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(screen->width, c.width);
    EXPECT_EQ(screen->height, c.height);
    EXPECT_EQ(screen->stride, c.stride);
    EXPECT_EQ(screen->format, c.format);
    const bool wide = c.format == SIMPLEWIDGET_FORMAT_XRGB8888;
    // Exactly one of the two pointers is set, the one belonging to the format, and the other is
    // null. Without memory both are null.
    EXPECT_EQ(static_cast<void *>(screen->pixels), wide || !c.memory ? nullptr : memory);
    EXPECT_EQ(static_cast<void *>(screen->pixels32), !wide || !c.memory ? nullptr : memory);
    EXPECT_EQ(screen->damage, nullptr);
    simplewidget_screen_exit(screen);
}

// The last three rows have no pixels, since width or height is 0, and for those a null block is
// accepted. A stride above the width is valid even when the width is 0.
INSTANTIATE_TEST_SUITE_P(
    Screens, SetupTest,
    ::testing::Values(
        SetupCase{"Rgb565", true, 8, 4, 8, SIMPLEWIDGET_FORMAT_RGB565},
        SetupCase{"Rgb565Padded", true, 5, 4, 9, SIMPLEWIDGET_FORMAT_RGB565},
        SetupCase{"Xrgb8888", true, 8, 4, 8, SIMPLEWIDGET_FORMAT_XRGB8888},
        SetupCase{"Xrgb8888Padded", true, 6, 5, 11, SIMPLEWIDGET_FORMAT_XRGB8888},
        SetupCase{"EmptyWithoutMemory", false, 0, 0, 0, SIMPLEWIDGET_FORMAT_RGB565},
        SetupCase{"NoRowsWithoutMemory", false, 20, 0, 20, SIMPLEWIDGET_FORMAT_XRGB8888},
        SetupCase{"NoColumnsWithoutMemory", false, 0, 7, 3, SIMPLEWIDGET_FORMAT_RGB565}),
    [](const auto &info) { return std::string(info.param.name); });

class SetupRefusal : public ::testing::TestWithParam<SetupCase>
{
};

TEST_P(SetupRefusal, PrintsOneLineAndLeavesThePlace)
{
    const SetupCase c = GetParam();
    uint32_t memory[64] = {};
    simplewidget_screen sentinel{};
    // The place starts at a known address, not at null, so that a refusal which wrote null into it
    // would be noticed.
    simplewidget_screen *screen = &sentinel;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_screen_setup(c.memory ? memory : nullptr, c.width, c.height, c.stride,
                                        c.format, &screen),
              -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Simplewidget Error: ", 0), 0u) << err;
    // One newline, which is also the last character, means exactly one complete line was printed.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(screen, &sentinel);
}

// The rows break one condition at a time while the other values stay acceptable. A stride has to
// reach the width, so 7, 0 and -8 all fail for width 8, and a null block is refused as soon as
// there is a single pixel.
INSTANTIATE_TEST_SUITE_P(
    Screens, SetupRefusal,
    ::testing::Values(SetupCase{"NegativeWidth", true, -1, 4, 8, SIMPLEWIDGET_FORMAT_RGB565},
                      SetupCase{"NegativeHeight", true, 8, -4, 8, SIMPLEWIDGET_FORMAT_XRGB8888},
                      SetupCase{"StrideBelowWidth", true, 8, 4, 7, SIMPLEWIDGET_FORMAT_RGB565},
                      SetupCase{"StrideZero", true, 8, 4, 0, SIMPLEWIDGET_FORMAT_RGB565},
                      SetupCase{"NegativeStride", true, 8, 4, -8, SIMPLEWIDGET_FORMAT_XRGB8888},
                      SetupCase{"UnknownFormat", true, 8, 4, 8, 2},
                      SetupCase{"NegativeFormat", true, 8, 4, 8, -1},
                      SetupCase{"NoMemory", false, 8, 4, 8, SIMPLEWIDGET_FORMAT_RGB565},
                      SetupCase{"NoMemoryXrgb", false, 1, 1, 1, SIMPLEWIDGET_FORMAT_XRGB8888}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SetupRefusal, NullPlaceWithoutALine)
{
    uint16_t pixels[4] = {};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_screen_setup(pixels, 2, 2, 2, SIMPLEWIDGET_FORMAT_RGB565, nullptr), -1);
    // Width, stride and format are wrong here too, yet nothing is printed: a null place is refused
    // silently whatever else is wrong.
    EXPECT_EQ(simplewidget_screen_setup(pixels, -2, 2, 0, 9, nullptr), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(SetupRefusal, AllocationFailure)
{
    uint16_t pixels[4] = {};
    simplewidget_screen sentinel{};
    simplewidget_screen *screen = &sentinel;
    // Set right before the call so that the allocation of the screen object is the one that fails;
    // all the arguments are valid, so nothing else can cause the refusal.
    sw::fail_alloc_after(1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(simplewidget_screen_setup(pixels, 2, 2, 2, SIMPLEWIDGET_FORMAT_RGB565, &screen), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Simplewidget Error: Failed to allocate memory for screen object\n");
    // Put back to 0 before the test ends, so that the forced failure does not carry over into
    // later tests.
    sw::fail_alloc_after(0);
    EXPECT_EQ(screen, &sentinel);
}

// Records made by hand that describe no writable pixels: every operation
// leaves the block that their other pointer names untouched.
struct BadRecord {
    const char *name;
    // Which of the screen's two pointers is set to the test's block; the other one is null.
    bool pixels, pixels32;
    int32_t stride, format;
};

void PrintTo(const BadRecord &c, std::ostream *os)
{
    *os << c.name;
}

class BadRecordTest : public ::testing::TestWithParam<std::tuple<BadRecord, std::size_t>>
{
};

TEST_P(BadRecordTest, IsDrawnOnNowhere)
{
    const BadRecord c = std::get<0>(GetParam());
    const Operation &op = operations()[std::get<1>(GetParam())];
    // Has 40 x 30 words of 32 bits, enough for a full screen in either format, so a drawing call
    // that wrongly went ahead would leave its mark here.
    std::vector<uint32_t> block(std::size_t(kWidth) * kHeight, kSentinel);
    // The record is filled by hand instead of by setup, which would refuse it, so the drawing
    // calls have to notice the bad values themselves.
    simplewidget_screen screen{};
    screen.pixels = c.pixels ? reinterpret_cast<uint16_t *>(block.data()) : nullptr;
    screen.pixels32 = c.pixels32 ? block.data() : nullptr;
    screen.width = kWidth;
    screen.height = kHeight;
    screen.stride = c.stride;
    screen.format = c.format;
    DamageLog log;
    screen.damage = &log.sink;
    op.draw(&screen);
    EXPECT_EQ(block, std::vector<uint32_t>(block.size(), kSentinel));
    // Nothing written also means nothing reported: damage must not be recorded before the screen
    // has been found drawable.
    EXPECT_TRUE(log.rects.empty());
}

// The first two rows set only the pointer their format does not use, to catch a fall back to the
// wrong one. The others set both, so that only the stride or the format can stop the drawing.
const BadRecord kBadRecords[] = {
    {"Rgb565WithoutPixels", false, true, 0, SIMPLEWIDGET_FORMAT_RGB565},
    {"Xrgb8888WithoutPixels32", true, false, kWidth, SIMPLEWIDGET_FORMAT_XRGB8888},
    {"NegativeStride", true, true, -kWidth, SIMPLEWIDGET_FORMAT_RGB565},
    {"StrideBelowWidth", true, true, kWidth - 1, SIMPLEWIDGET_FORMAT_XRGB8888},
    {"UnknownFormat", true, true, kWidth, 5},
};

INSTANTIATE_TEST_SUITE_P(
    Records, BadRecordTest,
    ::testing::Combine(::testing::ValuesIn(kBadRecords), ::testing::ValuesIn(operation_indices())),
    [](const ::testing::TestParamInfo<std::tuple<BadRecord, std::size_t>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               operations()[std::get<1>(info.param)].name;
    });

// What is recorded is the clipped rectangle written, nothing larger.
struct DamageCase {
    const char *name;
    std::function<void(simplewidget_screen *)> draw;
    // One entry per report in the order they are made; an empty list means that no report at all
    // may arrive.
    std::vector<sw::Rect> expected;
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

class DamageTest : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(DamageTest, RecordsTheClippedRectangle)
{
    const DamageCase c = GetParam();
    LayoutScreen screen({"", SIMPLEWIDGET_FORMAT_XRGB8888, 1});
    c.draw(screen.screen());
    // Fatal on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(screen.damage().size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const sw::Rect &r = screen.damage()[i], &e = c.expected[i];
        EXPECT_TRUE(r.x == e.x && r.y == e.y && r.width == e.width && r.height == e.height)
            << i << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

// For the first row, x from -5 to 4 keeps columns 0 to 4 and y from 28 to 37 keeps rows 28 and 29,
// giving 5 x 2. A rectangle starting at x = 40 is wholly outside and must report nothing, not an
// empty rectangle.
INSTANTIATE_TEST_SUITE_P(
    Writes, DamageTest,
    ::testing::Values(
        DamageCase{"Rectangle",
                   [](simplewidget_screen *s) { draw_rectangle(s, -5, 28, 10, 10, 1, 2, 3); },
                   {{0, 28, 5, 2}}},
        DamageCase{"VLine",
                   [](simplewidget_screen *s) { draw_vline(s, 39, -3, 5, 1, 2, 3); },
                   {{39, 0, 1, 2}}},
        DamageCase{"Nothing",
                   [](simplewidget_screen *s) { draw_rectangle(s, 40, 0, 10, 10, 1, 2, 3); },
                   {}},
        DamageCase{"Triangle",
                   [](simplewidget_screen *s) {
                       // Corners are inclusive: columns 10 to 18 make a width of 9 and rows 20 to
                       // 24 a height of 5.
                       simplewidget_draw_triangle(s, 10, 20, 14, 24, 18, 20, 1, 2, 3);
                   },
                   {{10, 20, 9, 5}}},
        DamageCase{"TriangleClipped",
                   [](simplewidget_screen *s) {
                       // Columns -4 to -1 and row 30 fall away, leaving columns 0 to 4 and rows 26
                       // to 29, so 5 x 4.
                       simplewidget_draw_triangle(s, -4, 26, 0, 30, 4, 26, 1, 2, 3);
                   },
                   {{0, 26, 5, 4}}},
        DamageCase{"Picture",
                   [](simplewidget_screen *s) {
                       Picture p;
                       // Columns 35 to 39 remain of the 12, and rows 0 to 4 of the 9, the
                       // picture's first four rows being above the screen.
                       simplewidget_jpeg_show(&p.image, s, 35, -4);
                   },
                   {{35, 0, 5, 5}}},
        DamageCase{"Clear",
                   [](simplewidget_screen *s) { simplewidget_screen_clear(s, 1, 2, 3, 4); },
                   {{1, 2, 3, 4}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
