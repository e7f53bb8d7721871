// The demo's screen: layout, drawing, and copying what changed.

#include "application/demo_ui.h"

#include <linux/input.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct ButtonLayout {
    const char *label;
    int32_t red, green, blue;
    DemoUi::Action action;
};

// Four buttons in a row along the bottom of the screen.
const ButtonLayout kButtons[] = {
    {"+1", 40, 140, 60, DemoUi::Action::Up},
    {"-1", 170, 90, 30, DemoUi::Action::Down},
    {"Reset", 50, 90, 170, DemoUi::Action::Reset},
    {"Quit", 140, 40, 40, DemoUi::Action::Quit},
};
constexpr int32_t kBackground[3] = {24, 32, 48};
constexpr int32_t kBox[3] = {8, 12, 20};

// The layout is the board's 480 x 272 screen's, scaled: positions with the
// screen's width and height, font sizes and borders with the smaller of the
// two ratios (so that labels keep fitting their boxes and buttons).
constexpr int32_t kDesignWidth = 480, kDesignHeight = 272;

int32_t across(int32_t width, int32_t design) { return int32_t(int64_t(design) * width / kDesignWidth); }
int32_t down(int32_t height, int32_t design)
{
    return int32_t(int64_t(design) * height / kDesignHeight);
}
int32_t scaled(int32_t width, int32_t height, int32_t design, int32_t least)
{
    const int64_t by_width = int64_t(width) * kDesignHeight, by_height = int64_t(height) * kDesignWidth;
    const int64_t size = int64_t(design) * std::min(by_width, by_height) /
                         (int64_t(kDesignWidth) * kDesignHeight);
    return int32_t(std::max<int64_t>(size, least));
}

} // namespace

DemoUi::~DemoUi()
{
    for (auto *b : buttons_)
        simplewidget_button_delete(b);
    if (label_ != nullptr)
        simplewidget_text_delete(label_);
}

bool DemoUi::create(simplewidget_display *display, std::string *why)
{
    screen_ = simplewidget_display_screen(display);
    if (screen_ == nullptr || screen_->width <= 0 || screen_->height <= 0) {
        *why = "no screen";
        return false;
    }
    display_ = display;
    const int32_t width = width_ = screen_->width;
    const int32_t height = height_ = screen_->height;
    // On 480 x 272: buttons 100 x 64 at columns 16, 132, 248, 364 and row
    // 176, with 16-point labels and borders of 4.  The last button's
    // bottom-right mitre stays on the screen.
    const int32_t margin = across(width, 16);
    const int32_t button_width = (width - 5 * margin) / 4;
    const int32_t button_height = down(height, 64);
    const int32_t button_y = height - button_height - down(height, 32);
    const int32_t button_font = scaled(width, height, 16, 8);
    const int32_t border = scaled(width, height, 4, 2);
    int32_t x = margin;
    for (const ButtonLayout &layout : kButtons) {
        simplewidget_button *b = nullptr;
        if (simplewidget_button_create(x, button_y, button_width, button_height, layout.red,
                                       layout.green, layout.blue, button_font, border,
                                       layout.label, &b) != 0) {
            *why = "no button record";
            return false;
        }
        buttons_.push_back(b);
        x += button_width + margin;
    }
    label_size_ = scaled(width, height, 32, 8);
    if (simplewidget_text_create(0, 0, label_size_, "", &label_) != 0) {
        *why = "no text record";
        return false;
    }
    // Room for "Count: -99999": 320 x 64 from (80, 72) on 480 x 272.
    label_box_ = {across(width, 80), down(height, 72), across(width, 320), down(height, 64)};
    title_x_ = margin;
    title_y_ = down(height, 32);
    title_size_ = scaled(width, height, 14, 8);
    simplewidget_button_tracker_init(&tracker_);
    redraw();
    return true;
}

void DemoUi::redraw()
{
    simplewidget_screen_draw_rectangle(screen_, 0, 0, width_, height_, kBackground[0],
                                       kBackground[1], kBackground[2]);
    simplewidget_text *title = nullptr;
    if (simplewidget_text_create(title_x_, title_y_, title_size_, "velquist demo: tap the buttons",
                                 &title) == 0) {
        simplewidget_text_show(title, screen_);
        simplewidget_text_delete(title);
    }
    for (auto *b : buttons_)
        simplewidget_button_show(b, screen_);
    draw_label();
    changed({0, 0, width_, height_});
}

// Where the toolkit's text puts ink, against its pen: columns from x and
// rows from the baseline (negative above it).  Measured by drawing it, as the
// pen's advances (not the glyphs' widths) place each glyph.
DemoUi::Rect DemoUi::ink(const char *text, int32_t size)
{
    const int32_t width = std::max<int32_t>(width_, 1), height = 3 * size;
    const int32_t pen_x = size, baseline = 2 * size;
    std::vector<uint16_t> scratch(std::size_t(width) * std::size_t(height), 0);
    simplewidget_screen *screen = nullptr;
    simplewidget_text *probe = nullptr;
    Rect found{0, 0, 0, 0};
    if (simplewidget_screen_init(scratch.data(), width, height, &screen) == 0 &&
        simplewidget_text_create(pen_x, baseline, size, text, &probe) == 0) {
        simplewidget_text_show(probe, screen);
        int32_t left = width, right = -1, top = height, bottom = -1;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (scratch[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right >= 0)
            found = {left - pen_x, top - baseline, right - left + 1, bottom - top + 1};
    }
    if (probe != nullptr)
        simplewidget_text_delete(probe);
    if (screen != nullptr)
        simplewidget_screen_exit(screen);
    return found;
}

void DemoUi::draw_label()
{
    const Rect &r = label_box_;
    simplewidget_screen_draw_rectangle(screen_, r.x, r.y, r.width, r.height, kBox[0], kBox[1],
                                       kBox[2]);
    std::snprintf(label_->text, sizeof label_->text, "Count: %d", count_);
    // The ink centred in the box, both ways.
    const Rect text = ink(label_->text, label_size_);
    label_->x = r.x + (r.width - text.width) / 2 - text.x;
    label_->y = r.y + (r.height - text.height) / 2 - text.y;
    simplewidget_text_show(label_, screen_);
    changed(r);
}

void DemoUi::set_count(int count)
{
    count_ = std::clamp(count, -kMaxCount, kMaxCount);
    draw_label();
}

void DemoUi::changed(Rect r)
{
    // The display keeps what each page lacks (clipped to the screen).
    simplewidget_display_damage(display_, r.x, r.y, r.width, r.height);
    changes_ = true;
}

DemoUi::Action DemoUi::handle(const simplewidget_input_event &e)
{
    switch (e.type) {
    case SIMPLEWIDGET_POINTER_DOWN:
    case SIMPLEWIDGET_POINTER_MOVE:
    case SIMPLEWIDGET_POINTER_UP: {
        int32_t clicked = -1;
        simplewidget_button_track(&tracker_, buttons_.data(), int32_t(buttons_.size()), screen_,
                                  e.type, e.x, e.y, &clicked);
        if (tracker_.changed >= 0) {
            Rect drawn{0, 0, 0, 0};
            simplewidget_button_bounds(buttons_[std::size_t(tracker_.changed)], &drawn.x,
                                       &drawn.y, &drawn.width, &drawn.height);
            changed(drawn);
        }
        return clicked >= 0 ? kButtons[clicked].action : Action::None;
    }
    case SIMPLEWIDGET_KEY_DOWN:
    case SIMPLEWIDGET_KEY_REPEAT:
        switch (e.code) {
        case KEY_UP: case KEY_RIGHT: case KEY_KPPLUS: case KEY_EQUAL:
            return Action::Up;
        case KEY_DOWN: case KEY_LEFT: case KEY_KPMINUS: case KEY_MINUS:
            return Action::Down;
        case KEY_R: case KEY_0: case KEY_BACKSPACE:
            return e.type == SIMPLEWIDGET_KEY_DOWN ? Action::Reset : Action::None;
        case KEY_Q: case KEY_ESC:
            return e.type == SIMPLEWIDGET_KEY_DOWN ? Action::Quit : Action::None;
        default:
            return Action::None;
        }
    default:
        return Action::None;
    }
}

void DemoUi::apply(Action action)
{
    const int before = count_;
    if (action == Action::Up)
        ++count_;
    else if (action == Action::Down)
        --count_;
    else if (action == Action::Reset)
        count_ = 0;
    // Kept to what the label shows without growing past its box.
    count_ = std::clamp(count_, -kMaxCount, kMaxCount);
    if (count_ != before)
        draw_label();
}
