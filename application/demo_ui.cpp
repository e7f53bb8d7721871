// The demo's screen: layout, drawing, and copying what changed.

#include "application/demo_ui.h"

#include <linux/input.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "toolkit/font.h"

namespace {

// Draws a counter screen into picture_, held in memory, and copies only what changed to the
// framebuffer pages. create must succeed before anything is drawn, as it makes the toolkit records
// that drawing uses. handle turns an input event into an Action without touching the count; the
// caller passes that Action to apply, which redraws the label when the number moves. Drawing
// reports its rectangle to changed, which queues it for both pages, and present empties the queue
// of the page it copies to.
const char kFont[] = "data/fonts/decker.ttf";

// The order of the table matters: create fills buttons_ in this order, and handle looks up the
// action of a clicked button here by the same index.
struct ButtonLayout {
    const char *label;
    int32_t x, red, green, blue;
    DemoUi::Action action;
};

// Along the bottom of a 480 x 272 screen; the bottom-right mitre of the last
// one stays on the screen.
const ButtonLayout kButtons[] = {
    {"+1", 16, 40, 140, 60, DemoUi::Action::Up},
    {"-1", 132, 170, 90, 30, DemoUi::Action::Down},
    {"Reset", 248, 50, 90, 170, DemoUi::Action::Reset},
    {"Quit", 364, 140, 40, 40, DemoUi::Action::Quit},
};
constexpr int32_t kButtonY = 176, kButtonWidth = 100, kButtonHeight = 64;
constexpr int32_t kBackground[3] = {24, 32, 48};
constexpr int32_t kBox[3] = {8, 12, 20};
constexpr int32_t kLabelSize = 32;

} // namespace

// Also cleans up after a create that stopped halfway: what was not made is still null or absent
// from buttons_. picture_ is freed after this body, so the screen record goes before its pixels.
DemoUi::~DemoUi()
{
    for (auto *b : buttons_)
        simplewidget_button_delete(b);
    if (label_ != nullptr)
        simplewidget_text_delete(label_);
    if (screen_ != nullptr)
        simplewidget_screen_exit(screen_);
}

bool DemoUi::create(int32_t width, int32_t height, std::string *why)
{
    // Tested before the conversion to std::size_t below, where a negative size would turn into a
    // huge one.
    if (width <= 0 || height <= 0) {
        *why = "no screen";
        return false;
    }
    width_ = width;
    height_ = height;
    picture_.assign(std::size_t(width) * std::size_t(height), 0);
    if (simplewidget_screen_init(picture_.data(), width, height, &screen_) != 0) {
        *why = "no screen record";
        return false;
    }
    for (const ButtonLayout &layout : kButtons) {
        simplewidget_button *b = nullptr;
        if (simplewidget_button_create(layout.x, kButtonY, kButtonWidth, kButtonHeight, layout.red,
                                       layout.green, layout.blue, 16, 4, layout.label, &b) != 0) {
            *why = "no button record";
            return false;
        }
        // Stored at once, so that the destructor frees it if a later record cannot be made.
        buttons_.push_back(b);
    }
    if (simplewidget_text_create(0, 0, kLabelSize, "", &label_) != 0) {
        *why = "no text record";
        return false;
    }
    label_box_ = {80, 72, 320, 64}; // room for "Count: -99999"
    simplewidget_button_tracker_init(&tracker_);
    redraw();
    return true;
}

void DemoUi::redraw()
{
    // The background covers everything drawn before, so it has to come first and the title,
    // buttons and label after it.
    simplewidget_screen_draw_rectangle(screen_, 0, 0, width_, height_, kBackground[0],
                                       kBackground[1], kBackground[2]);
    simplewidget_text *title = nullptr;
    if (simplewidget_text_create(16, 32, 14, "velquist demo: tap the buttons", &title) == 0) {
        simplewidget_text_show(title, screen_);
        simplewidget_text_delete(title);
    }
    for (auto *b : buttons_)
        simplewidget_button_show(b, screen_);
    draw_label();
    changed({0, 0, width_, height_});
}

void DemoUi::draw_label()
{
    const Rect &r = label_box_;
    simplewidget_screen_draw_rectangle(screen_, r.x, r.y, r.width, r.height, kBox[0], kBox[1],
                                       kBox[2]);
    std::snprintf(label_->text, sizeof label_->text, "Count: %d", count_);
    font_init(kFont);
    int32_t tw = 0, th = 0;
    font_string_size(label_->text, kLabelSize, &tw, &th);
    // Centres the text in the box: with tw 200 and th 24, x is 80 + 60 = 140 and y is 72 + 44 =
    // 116, 20 rows above the box's lower edge at 136.
    label_->x = r.x + (r.width - tw) / 2;
    label_->y = r.y + (r.height + th) / 2;
    simplewidget_text_show(label_, screen_);
    changed(r);
}

void DemoUi::changed(Rect r)
{
    // Clipped to the screen; the whole screen replaces everything else.
    const int32_t left = std::max(r.x, 0), top = std::max(r.y, 0);
    const int32_t right = std::min(r.x + r.width, width_), bottom = std::min(r.y + r.height, height_);
    if (left >= right || top >= bottom)
        return;
    const Rect clipped{left, top, right - left, bottom - top};
    // True when the waiting rectangle o covers all of the new one, not the other way round.
    auto inside = [&clipped](const Rect &o) {
        return o.x <= clipped.x && o.y <= clipped.y && o.x + o.width >= clipped.x + clipped.width &&
               o.y + o.height >= clipped.y + clipped.height;
    };
    const bool everything = clipped.width == width_ && clipped.height == height_;
    // Each page has its own list, because the two are brought up to date at different times.
    for (auto &list : pending_) {
        // Already waiting to be copied (the label changed twice, or all).
        if (std::any_of(list.begin(), list.end(), inside))
            continue;
        // The whole screen, or many small changes: one copy of everything.
        if (everything || list.size() >= 64)
            list.assign(1, Rect{0, 0, width_, height_});
        else
            list.push_back(clipped);
    }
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
            const simplewidget_button *b = buttons_[std::size_t(tracker_.changed)];
            // The face reaches one column and one row past its rectangle.
            changed({b->x, b->y, b->width + 1, b->height + 1});
        }
        // Only reports the action; count_ stays as it is until apply is called with it.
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
            // A held key goes on counting up or down, but Reset and Quit answer to the first press
            // alone.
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
    count_ = std::clamp(count_, -99999, 99999);
    // At 99999 an Up is clamped back to 99999, equal to before, so nothing is redrawn or queued;
    // the same goes for a Reset at 0.
    if (count_ != before)
        draw_label();
}

std::size_t DemoUi::present(uint16_t *page, int32_t stride, unsigned index, bool two_pages)
{
    // Only this page's list is used, so the other page still gets the same changes on its own
    // turn.
    std::vector<Rect> &list = pending_[index % 2];
    std::size_t bytes = 0;
    for (const Rect &r : list)
        for (int32_t row = r.y; row < r.y + r.height; ++row) {
            // Rows are copied one by one because page and picture_ may have different row lengths,
            // stride and width_. A button's 101 x 65 rectangle costs 101 * 65 * 2 = 13130 bytes,
            // the whole 480 x 272 screen 261120.
            const std::size_t n = std::size_t(r.width) * sizeof(uint16_t);
            std::memcpy(page + std::size_t(row) * std::size_t(stride) + std::size_t(r.x),
                        picture_.data() + std::size_t(row) * std::size_t(width_) + std::size_t(r.x),
                        n);
            bytes += n;
        }
    list.clear();
    // changed fills both lists even when there is one page; without this the unused one would stay
    // dirty.
    if (!two_pages)
        pending_[(index + 1) % 2].clear();
    return bytes;
}
