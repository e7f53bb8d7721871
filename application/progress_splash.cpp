// The bar and the message line, drawn with the toolkit over the picture.

#include "application/progress_splash.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "toolkit/font.h"

namespace progress {

namespace {

// Reads exactly count integers separated by commas, each within low to high, with nothing after
// the last: for a count of 2, "10,20" passes while "10" and "10,20,30" fail. On failure out may be
// partly filled, so callers use it only after true.
bool numbers(const std::string &value, int count, long *out, long low, long high)
{
    const char *p = value.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        // strtol reports overflow only through errno, which it never resets itself.
        errno = 0;
        out[i] = std::strtol(p, &end, 10);
        if (end == p || errno != 0 || out[i] < low || out[i] > high)
            return false;
        p = end;
        if (i + 1 < count) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

// Drops the low bits of each channel to pack 5, 6 and 5 bits: (255, 128, 0) becomes 31, 32 and 0,
// that is 0xFC00.
uint16_t rgb565(Rgb c)
{
    return uint16_t(((c.r & 0xFF) >> 3) << 11 | ((c.g & 0xFF) >> 2) << 5 | (c.b & 0xFF) >> 3);
}

// The part of a rectangle on a width x height screen.
bool clip(int32_t width, int32_t height, int32_t *x, int32_t *y, int32_t *w, int32_t *h)
{
    // The sums are made in 64 bits, so a far-off position cannot overflow. With x = -10 and w = 30
    // the result is x = 0 and w = 20. A zero or negative size gives false and leaves the arguments
    // as they were.
    int64_t x0 = std::max<int64_t>(*x, 0), y0 = std::max<int64_t>(*y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(*x) + *w, width);
    int64_t y1 = std::min<int64_t>(int64_t(*y) + *h, height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    *x = int32_t(x0);
    *y = int32_t(y0);
    *w = int32_t(x1 - x0);
    *h = int32_t(y1 - y0);
    return true;
}

// Inside of the bar, within its border.
void inside(const Layout &l, int32_t *x, int32_t *y, int32_t *w, int32_t *h)
{
    *x = l.bar_x + l.bar_border;
    *y = l.bar_y + l.bar_border;
    *w = std::max(0, l.bar_width - 2 * l.bar_border);
    *h = std::max(0, l.bar_height - 2 * l.bar_border);
}

} // namespace

// These names have to match the branches of set_option: a name missing here is not recognised as
// an option, and one missing there ends as "unknown option".
bool is_option(const std::string &name)
{
    static const char *const names[] = {"--bar",          "--bar-border",    "--bar-color",
                                        "--bar-background", "--border-color", "--message",
                                        "--message-size", "--message-color", "--message-background",
                                        "--picture-at",   "--angle"};
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

bool set_option(Layout *l, const std::string &name, const std::string &value, std::string *why)
{
    // Four places for --bar, the option with the most numbers.
    long v[4];
    // Bounds positions and sizes so that sums such as bar_x + bar_width stay well inside 32 bits.
    const long big = 100000;
    auto colour = [&](Rgb *c) {
        if (!numbers(value, 3, v, 0, 255))
            return false;
        *c = Rgb{int32_t(v[0]), int32_t(v[1]), int32_t(v[2])};
        return true;
    };
    bool ok = true;
    if (name == "--bar") {
        ok = numbers(value, 4, v, -big, big) && v[2] >= 0 && v[3] >= 0;
        if (ok) {
            l->bar_x = int32_t(v[0]);
            l->bar_y = int32_t(v[1]);
            l->bar_width = int32_t(v[2]);
            l->bar_height = int32_t(v[3]);
            // Marks the coordinates as real screen pixels, which fit then leaves unscaled.
            // message_given does the same for the message.
            l->bar_given = true;
        }
    } else if (name == "--bar-border") {
        ok = numbers(value, 1, v, 0, 1000);
        if (ok)
            l->bar_border = int32_t(v[0]);
    } else if (name == "--bar-color") {
        ok = colour(&l->bar_color);
    } else if (name == "--bar-background") {
        ok = colour(&l->bar_background);
    } else if (name == "--border-color") {
        ok = colour(&l->border_color);
    } else if (name == "--message") {
        ok = numbers(value, 2, v, -10000, 10000);
        if (ok) {
            l->message_x = int32_t(v[0]);
            l->message_y = int32_t(v[1]);
            l->message_given = true;
        }
    } else if (name == "--picture-at") {
        ok = numbers(value, 2, v, -big, big);
        if (ok) {
            l->picture_x = int32_t(v[0]);
            l->picture_y = int32_t(v[1]);
            l->picture_given = true;
        }
    } else if (name == "--angle") {
        // The range and the remainder together admit just 0, 90, 180 and 270.
        ok = numbers(value, 1, v, 0, 270) && v[0] % 90 == 0;
        if (ok)
            l->angle = int32_t(v[0]);
    } else if (name == "--message-size") {
        ok = numbers(value, 1, v, 1, 200);
        if (ok)
            l->message_size = int32_t(v[0]);
    } else if (name == "--message-color") {
        ok = colour(&l->message_color);
    } else if (name == "--message-background") {
        if (value == "none") {
            l->message_boxed = false;
        } else {
            ok = colour(&l->message_background);
            l->message_boxed = ok;
        }
    } else {
        *why = "unknown option " + name;
        return false;
    }
    if (!ok) {
        const char *form = "N";
        if (name == "--bar") form = "X,Y,WIDTH,HEIGHT";
        else if (name == "--message" || name == "--picture-at") form = "X,Y";
        else if (name == "--angle") form = "0, 90, 180 or 270";
        else if (name == "--message-background") form = "R,G,B (0 to 255) or none";
        else if (name.find("color") != std::string::npos || name == "--bar-background")
            form = "R,G,B (0 to 255)";
        else if (name == "--message-size") form = "N (1 to 200)";
        else if (name == "--bar-border") form = "N (0 to 1000)";
        *why = name + " " + value + ": expected " + form;
    }
    return ok;
}

// The rows that a message may touch, bottom excluded. It reaches further above message_y than
// below. Size 18 gives an em of 25, so message_y = 200 gives rows 168 to 212. draw_message
// repaints this whole band, and draw uses it to find out whether the bar was hit.
Band message_band(const Layout &l)
{
    // The toolkit sets s points as s * 100 / 72 pixels per em.
    const int32_t em = (l.message_size * 100 + 71) / 72;
    return Band{l.message_y - em - em / 4 - 1, l.message_y + em / 2 + 1};
}

// The filled columns of the bar's inside, end excluded. With 200 columns inside, 37 fills the
// first 74 and -25 fills the last 50. Magnitudes over 100 count as 100, so the span never leaves
// the inside.
Span filled_span(const Layout &l, int percent)
{
    int32_t x, y, w, h;
    inside(l, &x, &y, &w, &h);
    const int magnitude = percent < 0 ? -percent : percent;
    const int32_t filled = int32_t(int64_t(w) * std::min(magnitude, 100) / 100);
    if (percent < 0)
        return Span{x + w - filled, x + w};
    return Span{x, x + filled};
}

// Default positions are laid out for a 480 x 272 screen and scaled to the real one: on 800 x 480,
// an x of 40 becomes 66 and a y of 136 becomes 240. Bar height, border and message size are not
// scaled.
Layout fit(const Layout &layout, int32_t width, int32_t height)
{
    Layout l = layout;
    const auto across = [width](int32_t v) { return int32_t(int64_t(v) * width / 480); };
    const auto down = [height](int32_t v) { return int32_t(int64_t(v) * height / 272); };
    if (!l.bar_given) {
        l.bar_x = across(l.bar_x);
        l.bar_width = across(l.bar_width);
        l.bar_y = down(l.bar_y);
    }
    if (!l.message_given) {
        l.message_x = across(l.message_x);
        l.message_y = down(l.message_y);
    }
    return l;
}

Splash::Splash(const Layout &layout, int32_t width, int32_t height, std::vector<uint16_t> picture)
    : layout_(layout), width_(width), height_(height), picture_(std::move(picture))
{
    // Makes the picture exactly one screen, with black for missing pixels, because draw_message
    // indexes it by row and column without checking its size.
    picture_.resize(std::size_t(width) * height);
}

std::size_t Splash::fill(simplewidget_screen *screen, int32_t x, int32_t y, int32_t w, int32_t h,
                         Rgb c)
{
    // Clipping first lets callers pass empty, negative or off-screen rectangles: these draw
    // nothing, record no box and count 0 bytes.
    if (!clip(width_, height_, &x, &y, &w, &h))
        return 0;
    simplewidget_screen_draw_rectangle(screen, x, y, w, h, c.r, c.g, c.b);
    written_.push_back(Box{x, y, w, h});
    // Two bytes for each 16-bit pixel.
    return std::size_t(w) * h * 2;
}

std::size_t Splash::draw_bar(simplewidget_screen *screen, int percent)
{
    const Layout &l = layout_;
    // A border thicker than the bar is cut to the bar's own size, so that no strip reaches outside
    // it.
    const int32_t b = std::min({l.bar_border, l.bar_width, l.bar_height});
    std::size_t bytes = 0;
    if (b > 0) {
        bytes += fill(screen, l.bar_x, l.bar_y, l.bar_width, b, l.border_color);
        bytes += fill(screen, l.bar_x, l.bar_y + l.bar_height - b, l.bar_width, b, l.border_color);
        // The sides run only between the top and bottom strips: with a height of 20 and a border
        // of 2 they are 16 rows high. If the strips already meet, the height is zero or less and
        // fill skips it.
        bytes += fill(screen, l.bar_x, l.bar_y + b, b, l.bar_height - 2 * b, l.border_color);
        bytes += fill(screen, l.bar_x + l.bar_width - b, l.bar_y + b, b, l.bar_height - 2 * b,
                      l.border_color);
    }
    int32_t x, y, w, h;
    inside(l, &x, &y, &w, &h);
    const Span s = filled_span(l, percent);
    // Background, fill, background cover the inside once, with no column painted twice. One
    // background run is always empty, since the span starts at the left edge or, for a negative
    // percentage, ends at the right one.
    bytes += fill(screen, x, y, s.begin - x, h, l.bar_background);
    bytes += fill(screen, s.begin, y, s.end - s.begin, h, l.bar_color);
    bytes += fill(screen, s.end, y, x + w - s.end, h, l.bar_background);
    return bytes;
}

// Only the columns whose state differs between the two percentages.
std::size_t Splash::draw_fill(simplewidget_screen *screen, int from, int to)
{
    int32_t x, y, w, h;
    inside(layout_, &x, &y, &w, &h);
    // With 200 columns inside, going from 20 to 50 paints only columns 40 to 99 in the bar colour.
    // Going from 30 to -30 fills columns 140 to 199 and clears 0 to 59. The page must already show
    // from, since the other columns and the border are not touched.
    const Span a = filled_span(layout_, from), b = filled_span(layout_, to);
    std::size_t bytes = 0;
    // Columns filled now but not before, then the other way round; each set
    // is at most two runs at the ends of the union.
    auto paint = [&](Span now, Span before, Rgb colour) {
        // The part of now that lies left of before. The second run below is the part that lies
        // right of it.
        const int32_t left_end = std::min(now.end, before.begin);
        if (now.begin < left_end)
            bytes += fill(screen, now.begin, y, left_end - now.begin, h, colour);
        const int32_t right_begin = std::max(now.begin, before.end);
        if (right_begin < now.end)
            bytes += fill(screen, right_begin, y, now.end - right_begin, h, colour);
    };
    paint(b, a, layout_.bar_color);
    paint(a, b, layout_.bar_background);
    return bytes;
}

std::size_t Splash::draw_message(simplewidget_screen *screen, const std::string &text)
{
    const Band band = message_band(layout_);
    // The band takes the full width, whatever the text's length, so that a shorter message leaves
    // nothing of a longer one behind.
    int32_t x = 0, y = band.top, w = width_, h = band.bottom - band.top;
    if (!clip(width_, height_, &x, &y, &w, &h))
        return 0;
    // Recorded here because the pixels below are written directly, not through fill.
    written_.push_back(Box{x, y, w, h});
    const uint16_t box = rgb565(layout_.message_background);
    if (text.empty()) {
        // No text: the band is the picture (or its background) again, row
        // by row, with nothing to blend.
        for (int32_t row = 0; row < h; ++row) {
            // Rows of the page are screen->width apart, which is the stride given to draw, while
            // rows of picture_ are width_ apart. The two must not be mixed.
            uint16_t *out = screen->pixels + std::size_t(y + row) * screen->width;
            if (layout_.message_boxed)
                std::fill(out, out + w, box);
            else
                std::copy_n(picture_.data() + std::size_t(y + row) * width_, w, out);
        }
        return std::size_t(w) * h * 2;
    }
    // The text in grey on black in a scratch screen of the band: the
    // toolkit clips it to the band, so a long message is cut at the edge.
    scratch_.assign(std::size_t(w) * h, 0);
    {
        simplewidget_screen *band_screen = nullptr;
        if (simplewidget_screen_init(scratch_.data(), w, h, &band_screen) == 0) {
            // Glyphs are at least a quarter of an em apart: what lies beyond
            // the screen's edge is never rendered (FreeType's rasteriser
            // also refuses glyphs very far out).
            const std::size_t em = std::size_t(layout_.message_size) * 100 / 72 + 1;
            // On a 480-pixel screen with message_x = 40 and size 18, room is 440 and em 26: that
            // allows 68 characters, or 272 bytes at four bytes each.
            const std::size_t room = std::size_t(std::max(0, width_ - layout_.message_x));
            // As many bytes as that many characters take in UTF-8, cut where
            // a character starts, so that a UTF-8 message stays UTF-8.
            std::size_t cut = std::min(text.size(), (room * 4 / em + 1) * 4);
            // A byte of the form 10xxxxxx continues a character, so the cut moves back to that
            // character's first byte.
            while (cut > 0 && cut < text.size() && (text[cut] & 0xC0) == 0x80)
                --cut;
            std::string shown = text.substr(0, cut);
            // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed,
            // from being taken for control characters.
            for (char &c : shown)
                if ((unsigned char)c < 0x20 || c == 0x7f)
                    c = ' ';
            // White on black: the grey level of each pixel is its coverage.
            simplewidget_font *font = nullptr;
            // Without a font the scratch band stays black, so the band shows its background and no
            // text. The y passed is relative to the clipped band's top, as the scratch screen
            // starts there.
            if (simplewidget_font_default(&font) == 0)
                simplewidget_font_draw(font, shown.c_str(), layout_.message_x,
                                       layout_.message_y - y, layout_.message_size, 255, 255,
                                       255, band_screen);
            simplewidget_screen_exit(band_screen);
        }
    }
    // Its grey level is the coverage of the message colour over the picture
    // (or over the band's own background).
    const Rgb fg = layout_.message_color;
    for (int32_t row = 0; row < h; ++row) {
        uint16_t *out = screen->pixels + std::size_t(y + row) * screen->width;
        const uint16_t *under = picture_.data() + std::size_t(y + row) * width_;
        const uint16_t *cover = scratch_.data() + std::size_t(row) * w;
        for (int32_t col = 0; col < w; ++col) {
            const uint16_t back = layout_.message_boxed ? box : under[col];
            // Green is the channel with the most bits in this format, so it gives the finest
            // coverage.
            const int a = (cover[col] >> 5) & 0x3F; // 0..63
            if (a == 0) {
                out[col] = back;
                continue;
            }
            // The channels are widened to the 0 to 255 scale of the message colour before mixing.
            // With a = 21, a red of 255 over 0 gives 255 * 21 / 63 = 85.
            const int br = ((back >> 11) & 0x1F) << 3, bg = ((back >> 5) & 0x3F) << 2,
                      bb = (back & 0x1F) << 3;
            const Rgb mixed{(fg.r * a + br * (63 - a)) / 63, (fg.g * a + bg * (63 - a)) / 63,
                            (fg.b * a + bb * (63 - a)) / 63};
            out[col] = rgb565(mixed);
        }
    }
    return std::size_t(w) * h * 2;
}

// Brings one page from the state in have to the state in want, drawing only what differs, and
// returns the bytes written. have must describe this very page, or stale pixels remain. written_
// afterwards holds the boxes of this call alone.
std::size_t Splash::draw(uint16_t *page, int32_t stride, PageState *have, const PageState &want)
{
    simplewidget_screen *screen = nullptr;
    written_.clear();
    // The stride serves as the toolkit's screen width so that its row offsets match the page.
    // Drawing is still clipped to width_. On failure have is unchanged, so a later call draws the
    // same difference again.
    if (simplewidget_screen_init(page, stride, height_, &screen) != 0)
        return 0;
    std::size_t bytes = 0;
    const bool message = !have->drawn || have->message != want.message;
    if (message)
        bytes += draw_message(screen, want.message);
    // The band is redrawn from the picture: a bar that it overlaps is drawn
    // again after it.
    const Band band = message_band(layout_);
    // Comparing rows is enough because the band spans the whole width. A band of rows 168 to 212
    // hits a bar that starts at row 205, and the bar is then drawn in full, border included.
    const bool overlap = message && band.top < layout_.bar_y + layout_.bar_height &&
                         layout_.bar_y < band.bottom;
    if (!have->drawn || overlap)
        bytes += draw_bar(screen, want.percent);
    else if (have->percent != want.percent)
        bytes += draw_fill(screen, have->percent, want.percent);
    simplewidget_screen_exit(screen);
    *have = want;
    // Set after the copy, since want.drawn may be false and the next call would then redraw
    // everything.
    have->drawn = true;
    return bytes;
}

} // namespace progress
