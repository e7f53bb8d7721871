// The screen of velquist-demo: a counter that three buttons raise, lower and
// reset, and a Quit button.  Drawn with the toolkit into a picture in memory;
// what changed is copied to the framebuffer page by page, so that a tap
// rewrites only the button and the label, on each of the two pages.
#ifndef VELQUIST_DEMO_UI_H
#define VELQUIST_DEMO_UI_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/input.h"
#include "toolkit/simplewidget.h"

class DemoUi {
public:
    enum class Action { None, Up, Down, Reset, Quit };

    struct Rect {
        int32_t x, y, width, height;
    };

    DemoUi() = default;
    ~DemoUi();
    DemoUi(const DemoUi &) = delete;
    DemoUi &operator=(const DemoUi &) = delete;

    // Lays the screen out for width x height pixels and draws all of it.
    // false with a reason when a record cannot be made.
    bool create(int32_t width, int32_t height, std::string *why);

    const std::vector<simplewidget_button *> &buttons() const { return buttons_; }
    int count() const { return count_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // One input event: redraws what it changes, and does what a click or a
    // key asks (Quit is only reported).
    Action handle(const simplewidget_input_event &event);
    void apply(Action action);

    // Copies into page `index` (pixels with rows stride pixels apart) all
    // that changed since that page was last brought up to date; with
    // two_pages false there is one page only.  Returns the bytes written.
    std::size_t present(uint16_t *page, int32_t stride, unsigned index, bool two_pages);
    // Something is waiting to be copied to page index.
    bool dirty(unsigned index) const { return !pending_[index % 2].empty(); }

    // Draws the whole screen again (for comparison: a full redraw).
    void redraw();

private:
    void changed(Rect rect);
    void draw_label();

    int32_t width_ = 0, height_ = 0;
    std::vector<uint16_t> picture_;
    simplewidget_screen *screen_ = nullptr;
    std::vector<simplewidget_button *> buttons_;
    simplewidget_text *label_ = nullptr;
    simplewidget_button_tracker tracker_{};
    Rect label_box_{};
    int count_ = 0;
    std::vector<Rect> pending_[2];
};

#endif
